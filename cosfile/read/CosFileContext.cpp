#include "cosfile/read/CosFileContext.h"

#include <utility>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/ObjStmReader.h"
#include "cosfile/read/TokenQueue.h"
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

// Every stream section may make this many rows, and one more for each
// byte of the file: far beyond what any real file needs.
constexpr uint64_t kMinStreamRows = uint64_t(1) << 19;
// Decoded row bytes likewise.
constexpr uint64_t kMinStreamBytes = uint64_t(1) << 24;
constexpr uint64_t kStreamBytesPerFileByte = 16;

}  // namespace

// ---- entries

void InfoForObjInFile::CompleteIfPending() {
    if (state == kCosEntryPending && owner) owner->CompleteEntry(objNum);
}

uint32_t InfoForObjInFile::GetGeneration() {
    CompleteIfPending();
    if (state == kCosEntryUntouched || state == kCosEntryPending) return 0xFFFFFFFFu;
    return generation;
}

int64_t InfoForObjInFile::GetFileOffset() {
    CompleteIfPending();
    return state == kCosEntryInUse ? offset : 0;
}

uint32_t InfoForObjInFile::GetObjStmNum() {
    CompleteIfPending();
    if (state != kCosEntryCompressed || !owner) return 0;
    uint32_t number = 0;
    uint16_t generation = 0;
    return owner->GetFileObjNumAndGen(objStm, &number, &generation) ? number : 0;
}

uint32_t InfoForObjInFile::GetIndexInObjStm() {
    CompleteIfPending();
    return state == kCosEntryCompressed ? indexInObjStm : 0;
}

bool InfoForObjInFile::IsBoundLive() {
    CompleteIfPending();
    return IsInUse() && owner && !CosObjIsZero(obj) && owner->doc->storage->IsLiveIndirect(obj);
}

CosObj InfoForObjInFile::GetMaster() { return IsBoundLive() ? obj : CosNullObj(); }

CosObj InfoForObjInFile::GetObjForGeneration(uint16_t g) {
    return IsBoundLive() && generation == g ? obj : CosNullObj();
}

void InfoForObjInFile::SetParsedExtent(int64_t start, int64_t end) noexcept {
    offset = start;
    endOffset = end;
    writeStamp = 0;
}

// ---- construction

CosFileContext::CosFileContext(_t_CosDoc* owner, const KEIOStmPtr& source)
    : IndObjFreeNotifClient(owner), doc(owner), stream(source) {
    Init();
}

CosFileContext::CosFileContext(_t_CosDoc* owner, KEFile source, bool owns)
    : IndObjFreeNotifClient(owner), doc(owner), file(source), ownsFile(owns) {
    Init();
    CosFileIStmOpen(stream, file, int32_t(blockSize), 0, uint64_t(KEFileGetEOF64(file)), 0);
}

void CosFileContext::Init() {
    doc->storage->indirect.placeholderCheck = PlaceholderStillInFile;
    InfoForObjInFile& zero = entries[0];
    zero.owner = this;
    zero.state = kCosEntryFree;
    zero.objNum = 0;
    zero.generation = 0xFFFF;
    zero.nextFree = 0;
}

CosFileContext::~CosFileContext() {
    eofRecords.DeleteAll();
    sections.DeleteAll();
    stream = KEIOStmPtr();
    if (ownsFile) KEFileClose(file);
}

void CosFileContextDelete(CosFileContext* context) noexcept { delete context; }

void CosFileContext::ClearXrefData() {
    newestSection = oldestSection = nullptr;
    eofRecords.DeleteAll();
    sections.DeleteAll();
    // Placeholders handed out so far name nothing any more; the storage
    // frees them when they are next looked at.
    binding_.clear();
    entries.clear();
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

InfoForObjInFile* CosFileContext::GetRawEntry(uint32_t n) {
    InfoForObjInFile& entry = entries[n];
    if (!CosEntryStateKnown(entry.state)) {
        entry.owner = this;
        entry.objNum = n;
        if (settled && !repaired) {
            // Everything the sections name was decided when the entries
            // were settled.
            entry.state = kCosEntryFree;
            entry.generation = 0;
            entry.nextFree = 0xFFFF;
        } else {
            entry.state = kCosEntryPending;
        }
    }
    return &entry;
}

InfoForObjInFile* CosFileContext::GetEntry(uint32_t n) {
    if (n > highestObjNum_) return &nullEntry_;
    return GetRawEntry(n);
}

InfoForObjInFile* CosFileContext::FindEntry(uint32_t number) {
    InfoForObjInFile* entry = GetEntry(number);
    if (entry == &nullEntry_) return nullptr;
    entry->CompleteIfPending();
    return entry;
}

void CosFileContext::CompleteEntry(uint32_t n) {
    if (repaired) return;
    XrefSectionRec* oldest = oldestSection;
    if (oldest && !oldest->IsComplete() && n <= oldest->highestObjNum) {
        if (oldest->IsStream()) {
            oldest->Load();
        } else {
            auto* table = static_cast<XrefTable*>(oldest);
            const KEErrorCode code = KECatchRaise([&] { table->CompleteEntry(n); });
            if (code != 0 && !(code == kCosErrKeepAsIs && table->HasSeen(n))) KERaiseFatal(code);
        }
    }
    auto found = entries.find(n);
    if (found == entries.end()) return;
    InfoForObjInFile& entry = found->second;
    if (!CosEntryStateKnown(entry.state) || entry.state == kCosEntryPending) {
        // No section names the number.
        entry.state = kCosEntryMissing;
        entry.generation = 0xFFFF;
        for (const CosEntryPlaceholder& placeholder : std::exchange(entry.placeholders, {}))
            DropPlaceholder(placeholder.obj);
    }
}

void CosFileContext::FreeAllPending() {
    if (settled || repaired) return;
    if (XrefSectionRec* oldest = oldestSection; oldest && !oldest->IsComplete()) {
        if (oldest->IsStream())
            oldest->Load();
        else
            static_cast<XrefTable*>(oldest)->DropBitmapAndCompleteAll();
    }
    // Only entries somebody asked for exist; numbers never asked for
    // become free when they are (GetRawEntry).
    for (auto& [number, entry] : entries) {
        if (number == 0 || entry.state != kCosEntryPending) continue;
        SetEntryFree(0xFFFF, 0, &entry);
    }
    settled = true;
}

// ---- binding and placeholders

void CosFileContext::Bind(CosObj obj, uint32_t number, uint16_t generation) {
    binding_[CosHandleSlot(obj)] = Binding{obj, number, generation};
}

uint32_t CosFileContext::Unbind(CosObj obj) {
    auto found = binding_.find(CosHandleSlot(obj));
    if (found == binding_.end() || !CosObjSame(found->second.obj, obj)) return 0;
    const uint32_t number = found->second.number;
    binding_.erase(found);
    return number;
}

bool CosFileContext::GetFileObjNumAndGen(CosObj obj, uint32_t* number, uint16_t* generation) const {
    if (!CosHandleIsIndirect(obj) || CosHandleDocIndex(obj) != doc->index) return false;
    auto found = binding_.find(CosHandleSlot(obj));
    if (found == binding_.end() || !CosObjSame(found->second.obj, obj)) return false;
    *number = found->second.number;
    *generation = found->second.generation;
    return true;
}

CosObj CosFileContext::NewPlaceholder(uint32_t n, uint16_t generation) {
    const CosObj obj = doc->storage->NewIndirect(nullptr);
    try {
        Bind(obj, n, generation);
    } catch (...) {
        doc->storage->indirect.ReleaseSlot(CosHandleSlot(obj), CosHandleStamp(obj));
        throw;
    }
    return obj;
}

void CosFileContext::DropPlaceholder(CosObj obj) {
    Unbind(obj);
    // A placeholder nobody gave a master yet has nothing to refuse with.
    KECatchRaise([&] { doc->storage->Free(obj); });
}

void CosFileContext::AttachEntryObj(uint32_t n, uint16_t generation, InfoForObjInFile* entry) {
    if (!CosObjIsZero(entry->obj)) return;
    CosObj kept = CosNullObj();
    KE_vector<CosEntryPlaceholder> list = std::exchange(entry->placeholders, {});
    for (const CosEntryPlaceholder& placeholder : list) {
        if (placeholder.generation != generation) continue;
        if (!CosObjIsZero(kept)) DropPlaceholder(kept);
        kept = placeholder.obj;
    }
    for (const CosEntryPlaceholder& placeholder : list)
        if (placeholder.generation != generation) DropPlaceholder(placeholder.obj);
    if (CosObjIsZero(kept)) kept = NewPlaceholder(n, generation);
    entry->generation = generation;
    entry->obj = kept;
}

CosObj CosFileContext::GetOrMakeObj(uint32_t number, uint16_t generation) {
    // In a repaired file every reference names a number, up to the cap.
    if (repaired && number <= kCosMaxObjNum) NoteObjNum(number, true);
    InfoForObjInFile* entry = GetEntry(number);
    if (entry == &nullEntry_) return CosNullObj();
    if (entry->IsPending()) {
        for (const CosEntryPlaceholder& placeholder : entry->placeholders)
            if (placeholder.generation == generation) return placeholder.obj;
        const CosObj obj = NewPlaceholder(number, generation);
        try {
            entry->placeholders.push_back(CosEntryPlaceholder{generation, obj});
        } catch (...) {
            DropPlaceholder(obj);
            throw;
        }
        return obj;
    }
    return entry->GetObjForGeneration(generation);
}

CosObj CosFileContext::GetMasterByNumGen(uint32_t number, uint16_t generation) {
    InfoForObjInFile* entry = GetEntry(number);
    return entry == &nullEntry_ ? CosNullObj() : entry->GetObjForGeneration(generation);
}

InfoForObjInFile* CosFileContext::FindEntryForHandle(CosObj obj, uint32_t* number) {
    uint32_t n = 0;
    uint16_t generation = 0;
    if (!GetFileObjNumAndGen(obj, &n, &generation) || n == 0) return nullptr;
    InfoForObjInFile* entry = FindEntry(n);
    if (!entry || !entry->IsInUse() || !CosObjSame(entry->obj, obj)) return nullptr;
    *number = n;
    return entry;
}

bool CosFileContext::AcceptPlaceholder(CosObj obj) {
    uint32_t number = 0;
    return FindEntryForHandle(obj, &number) != nullptr;
}

void CosFileContext::OnIndObjFreed(CosObj obj) {
    const uint32_t n = Unbind(obj);
    if (n == 0) return;
    auto found = entries.find(n);
    if (found == entries.end()) return;
    InfoForObjInFile& entry = found->second;
    if (entry.IsPending()) {
        // A placeholder let go before its entry was decided.
        auto& list = entry.placeholders;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (CosObjSame(it->obj, obj)) {
                list.erase(it);
                break;
            }
        return;
    }
    if (!entry.IsInUse() || !CosObjSame(entry.obj, obj)) return;
    entry.obj = CosNullObj();
    entry.state = kCosEntryMissing;
    KECatchRaise([&] { freedNumbers.insert(n); });
}

// ---- entry setters

void CosFileContext::SetEntryInUse(uint32_t n, int64_t offset, uint16_t generation, InfoForObjInFile* entry) {
    entry->generation = generation;
    entry->offset = offset;
    entry->endOffset = 0;
    entry->state = kCosEntryInUse;
    entry->objStm = CosNullObj();
    entry->indexInObjStm = 0;
    entry->writeStamp = 0;
    AttachEntryObj(n, generation, entry);
}

void CosFileContext::SetEntryFree(uint32_t nextFree, uint16_t generation, InfoForObjInFile* entry) {
    entry->state = kCosEntryFree;
    entry->generation = generation;
    entry->nextFree = nextFree;
    entry->writeStamp = 0;
    for (const CosEntryPlaceholder& placeholder : std::exchange(entry->placeholders, {}))
        DropPlaceholder(placeholder.obj);
    entry->obj = CosNullObj();
}

void CosFileContext::SetEntryCompressed(uint32_t n, uint32_t streamNumber, uint32_t index,
                                        InfoForObjInFile* entry) {
    entry->state = kCosEntryCompressed;
    entry->offset = 0;
    entry->endOffset = 0;
    entry->generation = 0;
    entry->objStm = GetOrMakeObj(streamNumber, 0);
    entry->indexInObjStm = index;
    entry->writeStamp = 0;
    AttachEntryObj(n, 0, entry);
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
    Obj body;
    int64_t start = 0;
    int64_t end = 0;
    {
        TokenQueue queue(stream, Absolute(offset));
        CosParseIndirectObject(&body, queue, &start, &end);
    }
    if (body->objNum != number || body->generation != generation) KERaiseFatal(kCosErrObjMismatch);
    // The entry may have moved while the body was parsed.
    if (InfoForObjInFile* current = FindEntry(number))
        current->SetParsedExtent(start - readStart, body->Type() == kCosParseStream ? 0 : end - readStart);
    ObjMasterHolder hold(master);
    CosMasterSetFromParsed(master, body);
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
    InfoForObjInFile* entry = FindEntryForHandle(master->handle, &number);
    if (!entry || (repaired && entry->state == kCosEntryInUse && entry->offset == 0)) {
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
    const uint16_t generation = entry->generation;
    const int64_t offset = entry->offset;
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
    CosFileContext* context = master->doc->fileContext;
    if (!context) {
        master->type = kCosNull;
        return;
    }
    context->LoadObject(master);
}
