#include "cosfile/read/CosFileContext.h"

#include <utility>

#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/CosParseValue.h"
#include "cosfile/read/ObjStmReader.h"
#include "cosfile/read/TokenQueue.h"
#include "cosfile/read/CosUpdateFile.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "files/KEFileAPI.h"
#include "include/KEWarningHFT.h"
#include "support/KEExceptions.h"

namespace {

bool PlaceholderStillInFile(CosStorageManager* storage, CosObj obj) {
    CosFileContext* context = storage->doc->fileContext;
    return context && context->AcceptPlaceholder(obj);
}

void MakeAllFileHandles(CosStorageManager* storage) {
    if (CosFileContext* context = storage->doc->fileContext) context->MakeAllHandles();
}

// Blocks the document's reader keeps: objects are loaded in the order
// references lead to them, which keeps returning to places read lately.
constexpr int32_t kReaderCachedBlocks = 32;
// The size of those blocks: objects lie mostly near the ones loaded before
// them, and on a large file every read of the file is a system call, so a
// block takes in several objects at once.
constexpr int32_t kReaderBlockSize = 32768;

// Every stream section may make this many rows, and one more for each
// byte of the file: far beyond what any real file needs.
constexpr uint64_t kMinStreamRows = uint64_t(1) << 19;
// Decoded row bytes likewise.
constexpr uint64_t kMinStreamBytes = uint64_t(1) << 24;
constexpr uint64_t kStreamBytesPerFileByte = 16;

}  // namespace

// ---- construction

CosFileContext::CosFileContext(_t_CosDoc* owner, const KEIOStmPtr& source)
    : IndObjFreeNotifClient(owner), doc(owner), stream(source) {
    Init();
}

CosFileContext::CosFileContext(_t_CosDoc* owner, KEFile source, bool owns)
    : IndObjFreeNotifClient(owner), doc(owner), file(source), ownsFile(owns) {
    Init();
    CosFileIStmOpen(stream, file, kReaderBlockSize, 0, uint64_t(KEFileGetEOF64(file)), 0);
    static_cast<CosFileIStmRec*>(stream.get())->EnableBlockCache(kReaderCachedBlocks);
}

void CosFileContext::Init() {
    doc->storage->indirect.placeholderCheck = PlaceholderStillInFile;
    doc->storage->indirect.placeholderMakeAll = MakeAllFileHandles;
    XrefRecord& zero = entries.At(0);
    zero.state = kCosEntryFree;
    zero.generation = 0xFFFF;
    zero.aux = 0;
}

CosFileContext::~CosFileContext() {
    eofRecords.DeleteAll();
    sections.DeleteAll();
    stream = KEIOStmPtr();
    // A destructor must not raise: a handle already gone is only noted.
    if (ownsFile) KECatchRaise([&] { KEFileClose(file); });
}

void CosFileContextDelete(CosFileContext* context) noexcept { delete context; }

void CosFileContext::ClearXrefData() {
    newestSection = oldestSection = nullptr;
    eofRecords.DeleteAll();
    sections.DeleteAll();
    // Placeholders handed out so far name nothing any more; the storage
    // frees them when they are next looked at.
    binding_.Clear();
    entries.Clear();
    freedNumbers.clear();
    highestObjNum_ = 0;
    declaredSize = 0;
    settled = false;
    hybrid = false;
    movedSection = false;
    streamRows_ = streamBytes_ = 0;
    Init();
}

uint32_t CosFileContext::NoteObjNum(uint32_t n, bool declared) {
    if (n > kCosMaxObjNum) n = kCosMaxObjNum;
    const uint32_t previous = highestObjNum_;
    if (n > highestObjNum_) highestObjNum_ = n;
    if (declared && n + 1 > declaredSize) declaredSize = n + 1;
    return previous;
}

void CosFileContext::ChargeStreamRows(uint64_t rows, uint32_t entrySize) {
    const uint64_t length = uint64_t(fileLength > 0 ? fileLength : 0);
    const uint64_t rowLimit = kMinStreamRows + length;
    const uint64_t byteLimit = kMinStreamBytes + length * kStreamBytesPerFileByte;
    if (rows > rowLimit - streamRows_) KERaiseFatal(kCosErrBadXrefStream);
    const uint64_t bytes = rows * entrySize;  // rows is bounded: no overflow
    if (bytes > byteLimit - streamBytes_) KERaiseFatal(kCosErrBadXrefStream);
    streamRows_ += rows;
    streamBytes_ += bytes;
}

// ---- loading

namespace {

// Failures that say the object is not where its entry leads: PDF syntax,
// or the Cos layer's own (a broken object stream).
bool IsMisplacedObject(KEErrorCode code) {
    const uint32_t system = (uint32_t(code) >> 16) & 0xFF;
    return (system == 1 || system == 2) && code != kCosErrKeepAsIs;
}

}  // namespace

void CosFileContext::LoadAt(ObjMaster* master, uint32_t number, uint16_t generation, int64_t offset) {
    ObjMasterHolder hold(master);
    // While the body is built the object is the current one (its strings
    // take its key); data from elsewhere than this file is plain.
    struct Scope {
        CosFileContext* context;
        bool oldPlain;
        CosObj oldCurrent;
        ~Scope() {
            context->plainData = oldPlain;
            context->currentObj = oldCurrent;
        }
    } scope{this, std::exchange(plainData, IsPlainData(false, master->handle, stream)),
            std::exchange(currentObj, master->handle)};
    // Strings to decrypt go through the parse tree; everything else is
    // read straight into the master.
    if (plainData || crypt.version == 0) return LoadDirect(master, number, generation, offset);

    Obj body;
    int64_t start = 0;
    int64_t end = 0;
    {
        TokenQueue queue(stream, Absolute(offset));
        CosParseIndirectObject(&body, queue, &start, &end);
    }
    if (body->objNum != number || body->generation != generation) KERaiseFatal(kCosErrObjMismatch);
    // The entry may have moved while the body was parsed.
    if (CosXrefEntry current = FindEntry(number))
        current->SetParsedExtent(start - readStart, body->Type() == kCosParseStream ? 0 : end - readStart);
    CosMasterSetFromParsed(master, body, true);
}

void CosFileContext::LoadDirect(ObjMaster* master, uint32_t number, uint16_t generation, int64_t offset) {
    CosIndirectRead read;
    {
        TokenQueue queue(stream, Absolute(offset));
        CosParseIndirectIntoMaster(master, queue, number, generation, &read);
    }
    // A stream's dictionary belongs to nothing until the stream takes it.
    struct DictHold {
        CosObj dict;
        ~DictHold() {
            if (!CosObjIsZero(dict)) KECatchRaise([&] { CosObjDestroy(dict); });
        }
    } dict{read.streamDict};
    if (CosXrefEntry current = FindEntry(number))
        current->SetParsedExtent(read.start - readStart, read.stream ? 0 : read.end - readStart);
    if (read.stream) CosMasterSetStream(master, std::exchange(dict.dict, CosNullObj()), read.streamType, read.stream,
                                        read.dataStart);
}

bool CosFileContext::LoadFoundByScanning(ObjMaster* master, uint32_t number, uint16_t generation,
                                         KEErrorCode failure, int64_t notAt) {
    if (!IsMisplacedObject(failure)) return false;
    const int64_t found = FindObjectByScanning(number, generation);
    if (found < 0 || found == notAt) return false;
    LoadAt(master, number, generation, found);
    XrefSendWarning(doc, KE_WARNING_XREF_OBJECT_MOVED, number, generation);
    return true;
}

void CosFileContext::LoadObject(ObjMaster* master) {
    uint32_t number = 0;
    CosXrefEntry entry = FindEntryForHandle(master->handle, &number);
    if (!entry || (repaired && entry->State() == kCosEntryInUse && entry->Offset() == 0)) {
        master->ClearBody();
        return;
    }
    // An object met again while it is being read (a /Length or a
    // reference that leads back to itself) would recurse without end.
    if (!loading_.insert(number).second) KERaiseFatal(kCosErrLoadCycle);
    struct Leave {
        KE_set<uint32_t>& set;
        uint32_t number;
        ~Leave() { set.erase(number); }
    } leave{loading_, number};

    // While an update file is merged, the objects it defines are read from
    // it (never looked for by scanning), every other one from the
    // document's own file.
    const bool fromUpdate = alternate && alternate->numbers.count(number) != 0;
    CosReadFileScope source(this, fromUpdate);
    if (fromUpdate) return LoadAt(master, number, entry->Generation(), entry->Offset());

    if (entry->IsCompressed()) {
        // A member of an object stream: the loader reads every member of
        // the stream not read yet. Without the stream, or when the stream
        // does not list the object, the object is null. An object stream
        // that cannot be read leaves the object to be looked for in the
        // file, where the client allowed a repair.
        LoadOrLookUp(master, number, 0, -1, [&] {
            const CosObj container = GetMasterByNumGen(entry->GetObjStmNum(), 0);
            if (!CosObjIsZero(container) && CosObjGetType(container) != kCosNull)
                CosObjStmLoadMembers(container, master->handle);
        });
        if (master->type > kCosStream) master->ClearBody();
        return;
    }

    // An entry that does not lead to its object: with repair allowed, the
    // object is looked for in the whole file.
    const uint16_t generation = entry->Generation();
    const int64_t offset = entry->Offset();
    LoadOrLookUp(master, number, generation, offset, [&] { LoadAt(master, number, generation, offset); });
}

template <typename Load>
void CosFileContext::LoadOrLookUp(ObjMaster* master, uint32_t number, uint16_t generation, int64_t notAt,
                                  const Load& load) {
    // Only a client that allowed repair pays for a frame around each load.
    if (!repairAllowed || repaired) return load();
    const KEErrorCode code = KECatchRaise(load);
    if (code != 0 && !LoadFoundByScanning(master, number, generation, code, notAt)) KERaiseFatal(code);
}

void CosFileContextLoad(ObjMaster* master) {
    CosFileContext* context = master->Doc()->fileContext;
    if (!context) {
        master->type = kCosNull;
        return;
    }
    context->LoadObject(master);
}
