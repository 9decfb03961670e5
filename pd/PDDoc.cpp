/*
 * Manages the lifetime, lookup and error log of document records. Construction puts a record on
 * the thread's open list, and the entries that take a PDDoc search that list by address before
 * reading the record, so an unlisted pointer is refused without being dereferenced. Releases count
 * references down; the last one, or a forced close, destroys the record, then unlists it, then
 * frees the Cos document and the owned file unless keepCosDoc is set.
 */
#include "pd/PDDoc.h"

#include <algorithm>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "files/KEFileAPI.h"
#include "pd/PDAnnotInfoCache.h"
#include "pd/PDContentHooks.h"
#include "pd/PDGlobals.h"
#include "pd/PDPage.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"

namespace {

constexpr KEAtom kAtomCropBox = 87;

// Null when there is no global state; lookups then find nothing and PDDocValidate raises.
KE_vector<_t_PDDoc*>* OpenList() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? &global->openDocs : nullptr;
}

void FreeErrorLog(_t_PDDoc* doc) noexcept {
    for (_t_PDDocErrLog& entry : doc->errorLog)
        if (entry.message) KETextDestroy(entry.message);
    doc->errorLog.clear();
    doc->errorLogWord = 0;
}

}  // namespace

_t_PDDoc::_t_PDDoc(_t_CosDoc* cosDocument)
    : cosDoc(cosDocument), serial(PDGlobalNextDocSerial()), viewArea(kAtomCropBox), viewClip(kAtomCropBox) {
    pageRecords.reserve(32);
    pageFlags.reserve(32);
    KE_vector<_t_PDDoc*>& list = PDGlobalRequire().openDocs;
    // The vectors grow before the record is registered: a constructor that fails runs no
    // destructor, so a failure in push_back would leave the Cos document pointing at freed memory.
    list.reserve(list.size() + 1);
    if (cosDoc) CosDocSetPDDoc(cosDoc, this);
    list.push_back(this);
}

// Does not take the record off the open list; PDDocRelease does that after the delete, so
// destruction has to go through it.
_t_PDDoc::~_t_PDDoc() {
    // The content layer lets go of the document while all of it is there.
    PDContentHookReleased(this);
    // The handlers free their data while the document is still listed.
    PDDocReleaseSecurity(this);
    PDDocFreePageRecords(this);
    // No reply index may outlive its document: a later document at the
    // same address would meet it.
    CPDPageAnnotInfoCache::DropDocument(this);
    FreeErrorLog(this);
    refCount = 0;
}

void _t_PDDoc::LogErrorHost(int32_t code, const char* message) {
    KEText text = KETextFromEncoded(message ? message : "", static_cast<KEHostEncoding>(KEGetHostEncoding()));
    errorLog.reserve(errorLog.size() + 1);
    errorLog.push_back({code, text});
}

bool PDDocIsOpen(const _t_PDDoc* p) noexcept {
    if (!p) return false;
    const KE_vector<_t_PDDoc*>* list = OpenList();
    return list && std::find(list->begin(), list->end(), p) != list->end();
}

void PDDocValidate(const _t_PDDoc* p) {
    if (!PDDocIsOpen(p)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

_t_PDDoc* PDDocFindByCosDoc(const _t_CosDoc* cosDoc) noexcept {
    const KE_vector<_t_PDDoc*>* list = OpenList();
    if (!list || !cosDoc) return nullptr;
    for (_t_PDDoc* doc : *list)
        if (doc->cosDoc == cosDoc) return doc;
    return nullptr;
}

_t_PDDoc* PDDocFindOpenByPath(KEPathName path, KEFileSys fileSys) {
    if (!path || !KEFileSysIsPathOpen(fileSys, path)) return nullptr;
    const KE_vector<_t_PDDoc*>* list = OpenList();
    if (!list) return nullptr;
    for (_t_PDDoc* doc : *list) {
        // This is the replacement file when there is one; the original file's path is then not
        // considered.
        KEFile file = PDDocFileOf(doc);
        if (file && KEFileIsSameAsPath(file, path, fileSys)) return doc;
    }
    return nullptr;
}

_t_PDDoc* PDDocFindOpenByFile(KEFile file) noexcept {
    const KE_vector<_t_PDDoc*>* list = OpenList();
    if (!list || !file) return nullptr;
    for (_t_PDDoc* doc : *list)
        if (PDDocFileOf(doc) == file) return doc;
    return nullptr;
}

int32_t PDDocGetPageFlags(const _t_PDDoc* doc, int32_t pageNumber) noexcept {
    for (const PDPageFlagEntry& entry : doc->pageFlags)
        if (entry.pageNumber == pageNumber) return entry.flags;
    return 0;
}

void PDDocAcquire(PDDoc doc) {
    PDDocValidate(doc);
    ++doc->refCount;
}

void PDDocRelease(PDDoc doc) {
    // A forced close can leave references outstanding; their later releases find the document
    // unlisted and return here.
    if (!PDDocIsOpen(doc)) return;
    if (doc->forcedClose) {
        // The record stays listed while it is being destroyed, so a release made from a hook or
        // handler during a forced close gets this far; closing stops a second delete.
        if (doc->closing) return;
        doc->closing = 1;
    } else if (doc->refCount != 1) {
        --doc->refCount;
        return;
    }
    // Copied out because the record is gone after the delete, yet its Cos document and file are
    // released afterwards.
    KEFile file = doc->file;
    _t_CosDoc* cosDoc = doc->cosDoc;
    const bool ownsFile = doc->ownsFile != 0;
    const uint32_t flags = doc->flags;
    const bool keep = doc->keepCosDoc != 0;
    // Nothing a failing destruction raises keeps the document listed or its
    // Cos document and file from being released.
    KECatchRaise([&] { delete doc; });
    if (KE_vector<_t_PDDoc*>* list = OpenList()) list->erase(std::remove(list->begin(), list->end(), doc), list->end());
    // With keepCosDoc the Cos document outlives the record, so its pointer back must be cleared
    // before the return below.
    if (cosDoc) CosDocSetPDDoc(cosDoc, nullptr);
    if (keep) return;
    if (cosDoc) CosDocFree(cosDoc);
    // The Cos document goes first, while its file is still open; a file the document does not own
    // is left open.
    if (file && ownsFile) {
        if (flags & PD_DOC_DELETE_ON_CLOSE)
            KEFileCloseAndRemove(file);
        else
            KEFileClose(file);
    }
}

void PDDocClose(PDDoc doc) { PDDocRelease(doc); }

void PDDocForceClose(_t_PDDoc* doc) {
    if (!PDDocIsOpen(doc)) return;
    doc->forcedClose = 1;
    PDDocRelease(doc);
}

// A null document gives null; any other handle must name an open
// document of the calling thread.
CosDoc PDDocGetCosDoc(PDDoc doc) {
    if (!doc) return nullptr;
    PDDocValidate(doc);
    return CosDocHandle(doc->cosDoc);
}

KEFile PDDocGetFile(PDDoc doc) {
    if (!doc) return nullptr;
    PDDocValidate(doc);
    return PDDocFileOf(doc);
}

KEFile PDDocFileOf(const _t_PDDoc* doc) noexcept {
    return doc->replacementFile ? doc->replacementFile : doc->file;
}

PDDoc PDDocFromCosDoc(CosDoc cosDoc) {
    if (!cosDoc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Searches only the calling thread's list, so a Cos document whose record belongs to another
    // thread raises too. The result carries no new reference.
    _t_PDDoc* doc = PDDocFindByCosDoc(CosDocFind(cosDoc));
    if (!doc) KERaiseFatal(PD_ERR_NO_DOCUMENT);
    return doc;
}

void PDDocClearErrorLog(PDDoc doc) {
    PDDocValidate(doc);
    FreeErrorLog(doc);
}

int32_t PDDocGetErrorLogCount(PDDoc doc) {
    PDDocValidate(doc);
    return static_cast<int32_t>(doc->errorLog.size());
}

int32_t PDDocGetErrorLogEntry(PDDoc doc, int32_t index, int32_t* code, char* buffer, int32_t size) {
    // Without a buffer nothing is validated or written, not even the code.
    if (!buffer || size <= 0) return 0;
    PDDocValidate(doc);
    if (index < 0 || static_cast<size_t>(index) >= doc->errorLog.size()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const _t_PDDocErrLog& entry = doc->errorLog[static_cast<size_t>(index)];
    if (code) *code = entry.code;
    buffer[0] = '\0';
    if (!entry.message) return 0;
    KETextGetEncodedToBuffer(entry.message, static_cast<KEHostEncoding>(KEGetHostEncoding()), buffer, size);
    return static_cast<int32_t>(strnlen(buffer, static_cast<size_t>(size)));
}
