// Merging an update file into an open document: the header and tail are
// checked, the update's tables are read and checked whole (CosUpdateCheck),
// then the first pass decides the entries, the newest trailer gives the
// catalog and Info dictionary, and the second pass reads the objects.
#include "cosfile/read/CosUpdateFile.h"

#include <cstring>
#include <memory>
#include <utility>

#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosLexInternal.h"
#include "cosfile/read/CosUpdateCheck.h"
#include "cosfile/read/TokenQueue.h"
#include "cosfile/read/XrefTable.h"
#include "files/KEStmHolders.h"
#include "include/CosObj.h"
#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEStringUtils.h"

// ---- which file the context reads

void CosAlternateFile::Swap(CosFileContext* context) noexcept {
    std::swap(stream, context->stream);
    std::swap(file, context->file);
    std::swap(readStart, context->readStart);
    std::swap(fileLength, context->fileLength);
    std::swap(eofRecords, context->eofRecords.records);
    std::swap(sections, context->sections.sections);
    updateIn = !updateIn;
}

CosReadFileScope::CosReadFileScope(CosFileContext* context, bool update) noexcept {
    CosAlternateFile* alternate = context ? context->alternate : nullptr;
    if (!alternate || alternate->updateIn == update) return;
    alternate->Swap(context);
    swapped_ = context;
}

CosReadFileScope::~CosReadFileScope() {
    if (swapped_ && swapped_->alternate) swapped_->alternate->Swap(swapped_);
}

// ---- the first pass

PassOneUpdater::PassOneUpdater(_t_CosDoc* doc, CosAlternateFile* update) : XrefEntryHandler(doc), update_(update) {}

PassOneUpdater::~PassOneUpdater() = default;

namespace {

// The live object bound to the entry of n, without making one; a handle
// whose object is gone is taken off the entry.
CosObj LiveEntryObj(CosFileContext* context, uint32_t n) {
    CosXrefEntry entry = context->GetRawEntry(n);
    if (!entry->IsInUse()) return CosNullObj();
    const CosObj obj = entry->BoundObj();
    if (CosObjIsZero(obj)) return obj;
    if (context->doc->storage->IsLiveIndirect(obj)) return obj;
    context->TakeEntryObj(n);
    return CosNullObj();
}

}  // namespace

bool PassOneUpdater::OnInUse(XrefSectionRec*, uint32_t n, uint64_t offset, uint16_t generation) {
    if (n == 0 || !doneNumbers.insert(n).second) return true;
    const CosObj obj = LiveEntryObj(context, n);
    if (!CosObjIsZero(obj)) {
        if (context->GetRawEntry(n)->Generation() == generation) {
            // The same object: its handle stays, its value is read again.
            ObjMasterHolder master;
            CosObjGetMaster(master, obj);
            if (master) master->Unload();
        } else {
            doc->storage->Free(obj);
        }
    }
    update_->numbers.insert(n);
    context->SetEntryInUse(n, int64_t(offset), generation);
    return true;
}

bool PassOneUpdater::OnFree(XrefSectionRec*, uint32_t n, uint64_t, uint16_t generation) {
    if (n == 0 || !doneNumbers.insert(n).second) return true;
    const CosObj obj = LiveEntryObj(context, n);
    if (!CosObjIsZero(obj)) doc->storage->Free(obj);
    context->SetEntryFree(n, 0, generation);
    return true;
}

bool PassOneUpdater::OnCompressed(XrefSectionRec*, uint32_t, uint64_t, uint32_t) { return true; }

bool PassOneUpdater::OnOtherType(XrefSectionRec*, uint32_t, const KE_vector<uint64_t>&) { return true; }

// ---- the second pass

PassTwoUpdater::PassTwoUpdater(_t_CosDoc* doc, const KEIOStmPtr& update) : XrefEntryHandler(doc), stream(update) {}

PassTwoUpdater::~PassTwoUpdater() = default;

bool PassTwoUpdater::OnInUse(XrefSectionRec*, uint32_t n, uint64_t offset, uint16_t generation) {
    if (n == 0 || doneNumbers.count(n)) return true;
    const CosObj obj = context->GetRawEntry(n)->GetMaster();
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    {
        KEStmPositionSaver keep(stream, int64_t(offset));
        CosReadFileScope update(context, true);
        context->LoadAt(master.get(), n, generation, int64_t(offset));
    }
    master->MarkModified();
    if (master->type == kCosStream) CosStreamDetachFromFile(&obj);
    doneNumbers.insert(n);
    return true;
}

bool PassTwoUpdater::OnFree(XrefSectionRec*, uint32_t n, uint64_t, uint16_t) {
    doneNumbers.insert(n);
    return true;
}

bool PassTwoUpdater::OnCompressed(XrefSectionRec*, uint32_t, uint64_t, uint32_t) { return true; }

bool PassTwoUpdater::OnOtherType(XrefSectionRec*, uint32_t, const KE_vector<uint64_t>&) { return true; }

// ---- the merge

namespace {

constexpr char kUpdateHeader[] = "%PDFUpdate-1.";
constexpr int32_t kHeaderLength = 14;
constexpr int64_t kTailWindow = 1024;

bool IsWhite(uint8_t c) { return (CosCharClass(c) & kCosClassWhite) != 0; }

// The minor version the header names (6 to 9), or -1 for no update file.
int16_t ReadHeader(const KEIOStmPtr& update) {
    char head[kHeaderLength];
    update->SeekTo(0);
    update->Read(head, kHeaderLength);
    if (update->GetLastCount() != kHeaderLength) return -1;
    if (std::memcmp(head, kUpdateHeader, sizeof kUpdateHeader - 1) != 0) return -1;
    if (head[13] < '6' || head[13] > '9') return -1;
    return int16_t(head[13] - '0');
}

// From the "startxref" record in the tail: the offset it names (*requested)
// and where the "xref" keyword found there starts (*actual). False when the
// tail or the keyword is not there.
bool ReadTail(const KEIOStmPtr& update, int64_t length, uint64_t* requested, uint64_t* actual) {
    const int64_t from = length >= kTailWindow ? length - kTailWindow : 0;
    KE_vector<uint8_t> window(size_t(length - from));
    update->SeekTo(from);
    update->Read(window.data(), int32_t(window.size()));
    const int32_t n = update->GetLastCount();
    if (n <= 0) return false;
    const auto* eof = static_cast<const uint8_t*>(KEMemSearchBackward(window.data(), size_t(n), "%%EOF", 5));
    if (!eof) return false;
    // Back over the offset and the keyword before "%%EOF".
    int64_t i = int64_t(eof - window.data()) - 1;
    for (int step = 0; step < 2; ++step) {
        while (i >= 0 && IsWhite(window[size_t(i)])) --i;
        while (i >= 0 && !IsWhite(window[size_t(i)])) --i;
    }
    TokenQueue queue(update, from + i + 1);
    Token keyword;
    Token offset;
    Token eofWord;
    queue.NextToken(&keyword, 1);
    queue.NextToken(&offset, 1);
    // Comments are words here, so that "%%EOF" arrives as one.
    queue.NextToken(&eofWord, 0);
    if (!keyword.IsWord("startxref") || !offset.IsIntegerIn(1, INT64_MAX) || !eofWord.IsWord("%%EOF")) return false;
    if (offset.Int() >= length) return false;
    queue.Seek(offset.Int());
    Token xref;
    queue.NextToken(&xref, 1);
    queue.PushBack(xref);
    if (!xref.IsWord("xref")) return false;
    *requested = uint64_t(offset.Int());
    *actual = uint64_t(xref.start);
    return true;
}

// Puts everything the merge changed about how the context reads back.
class AlternateGuard {
public:
    AlternateGuard(CosFileContext* context, CosAlternateFile* alternate) : context_(context), alternate_(alternate) {
        context_->alternate = alternate_;
    }
    ~AlternateGuard() {
        if (alternate_->updateIn) alternate_->Swap(context_);
        context_->alternate = nullptr;
        // What is kept now is the update's: end records its tables left.
        for (auto& [position, record] : alternate_->eofRecords) delete record;
        alternate_->eofRecords.clear();
    }
    AlternateGuard(const AlternateGuard&) = delete;
    AlternateGuard& operator=(const AlternateGuard&) = delete;

private:
    CosFileContext* context_;
    CosAlternateFile* alternate_;
};

// A trailer value of the newest section as an object of the document; the
// null object when the trailer lacks the key.
CosObj TrailerValue(_t_CosDoc* doc, const XrefSectionRec* newest, const char* key) {
    Obj value;
    if (!newest->TrailerFind(key, &value)) return CosNullObj();
    return CosMaterialiseDirect(doc, value);
}

}  // namespace

bool CosDocMergeUpdateFile(_t_CosDoc* doc, const KEIOStmPtr& update) {
    if (!doc || !update) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    update->Seek(0, 3);
    const int64_t length = update->Tell();
    // A stream that cannot tell its length is not taken for an empty one.
    if (length < 0 || (update->state & KEIOStmRec::kBad)) KERaiseFatal(kKEErrStmFailed);
    if (length == 0) return true;
    CosFileContext* context = CosDocSourceContext(doc);
    // A merge never starts inside another one.
    if (context->alternate) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    context->FreeAllPending();

    const int16_t minor = ReadHeader(update);
    if (minor < 0) return false;
    uint64_t requested = 0;
    uint64_t actual = 0;
    if (!ReadTail(update, length, &requested, &actual)) return false;

    CosAlternateFile alternate;
    alternate.stream = update;
    alternate.file = update->GetKEFile();
    alternate.fileLength = length;
    AlternateGuard guard(context, &alternate);

    // Every table is read, and everything the update will do is checked,
    // before any entry or object of the document changes.
    CosUpdateSections sections;
    KE_map<uint32_t, CosUpdateDecision> decisions;
    CosUpdateReadSections(doc, requested, actual, &sections, &decisions);
    CosUpdateCheck(doc, sections, decisions);

    {
        PassOneUpdater first(doc, &alternate);
        CosReadFileScope reading(context, true);
        for (const auto& section : sections) section->VisitEntries(&first);
    }
    const XrefSectionRec* newest = sections.front().get();
    doc->root = TrailerValue(doc, newest, "Root");
    doc->info = TrailerValue(doc, newest, "Info");
    {
        PassTwoUpdater second(doc, update);
        CosReadFileScope reading(context, true);
        for (const auto& section : sections) section->VisitEntries(&second);
    }
    CosDocRaiseMinorVersion(doc, minor);
    // Freed objects and a new catalog change the document as much as
    // objects read in.
    doc->SetDirty(true);
    return true;
}

bool CosDocMergeUpdateFile(_t_CosDoc* doc, KEStm update) {
    if (!update) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEIOStmPtr stream;
    KEIOStmFromKEStm(stream, update, 1);
    return CosDocMergeUpdateFile(doc, stream);
}
