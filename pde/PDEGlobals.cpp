/*
 * Keeps the calling thread's table from Cos documents to their content states, together with one
 * scratch document made on demand. Access starts from PDEGlobalsGet, which reads the record from
 * the thread's globals; without a record, lookups and removals quietly do nothing, while adding a
 * state or acquiring the scratch document raises. The table owns its states, so replacing one
 * deletes it, and a removal must match by identity as well as by key. The permission check goes
 * from an object to its Cos document and on to the model's document, if there is one.
 */
#include "pde/PDEGlobals.h"

#include "cos/CosCrypt.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cos/CosDocVersion.h"
#include "include/KEErrors.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pd/PDPermissions.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEDoc.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"
#include "support/KEThreadContext.h"
#include "support/KEThreadKeys.h"

namespace {

constexpr KEErrorCode kPermissionRefused = 0x40030028;

}  // namespace

PDEGlobals::~PDEGlobals() {
    PDEScratchDocClose();
    // Each state's destructor takes itself out of the map.
    while (!docs.empty()) {
        _t_PDEDoc* doc = docs.begin()->second;
        // Erased before the delete, so the destructor finds no entry of its own. The loop starts
        // again from begin() and holds no iterator across the delete.
        docs.erase(docs.begin());
        delete doc;
    }
}

void PDEGlobals::DumpAll(uint32_t level, PDEDumpProc proc, void* clientData) {
    for (auto& entry : docs) entry.second->DumpObjects(level + 1, proc, clientData);
}

PDEGlobals* PDEGlobalsGet() noexcept {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    return thread ? thread->pde.globals : nullptr;
}

PDEGlobals& PDEGlobalsRequire() {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals) KERaiseFatal(KE_ERR_GENERAL);
    return *globals;
}

_t_PDEDoc* PDEGlobalsFindDoc(_t_CosDoc* cosDoc) noexcept {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals) return nullptr;
    auto it = globals->docs.find(cosDoc);
    return it == globals->docs.end() ? nullptr : it->second;
}

// The key is doc->cosDoc, which must be set before the call.
void PDEGlobalsAddDoc(_t_PDEDoc* doc) {
    PDEGlobals& globals = PDEGlobalsRequire();
    auto it = globals.docs.find(doc->cosDoc);
    if (it != globals.docs.end()) {
        _t_PDEDoc* old = it->second;
        // The new state takes the slot before the old one dies, so a lookup during the delete
        // finds the new one. Entering the same state twice changes nothing.
        it->second = doc;
        if (old != doc) {
            // The old state must not take the new one out of the map.
            old->cosDoc = nullptr;
            delete old;
        }
        return;
    }
    globals.docs.emplace(doc->cosDoc, doc);
}

void PDEGlobalsRemoveDoc(_t_PDEDoc* doc) noexcept {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals || !doc->cosDoc) return;
    auto it = globals->docs.find(doc->cosDoc);
    // The identity test keeps a state from erasing an entry that now belongs to another state of
    // the same document. The state itself is not deleted here.
    if (it != globals->docs.end() && it->second == doc) globals->docs.erase(it);
}

void PDEGlobalsForEachDoc(void (*proc)(_t_PDEDoc* doc, void* data), void* data) {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals) return;
    // proc must not add or remove states, since that could invalidate the iterator this loop
    // stands on.
    for (auto& entry : globals->docs) proc(entry.second, data);
}

_t_CosDoc* PDEScratchCosDocGet() noexcept {
    PDEGlobals* globals = PDEGlobalsGet();
    return globals ? globals->scratchCosDoc : nullptr;
}

_t_CosDoc* PDEScratchCosDocAcquire() {
    PDEGlobals& globals = PDEGlobalsRequire();
    if (!globals.scratchDoc) {
        PDDocCreateOptions options = {16, 1};
        _t_PDDoc* doc = PDDocCreateInternal(&options);
        // Stored only after creation succeeded; if it raises, both pointers stay null and the next
        // call tries again.
        globals.scratchDoc = doc;
        globals.scratchCosDoc = doc->cosDoc;
    }
    return globals.scratchCosDoc;
}

void PDEScratchDocClose() noexcept {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals || !globals->scratchDoc) return;
    _t_PDDoc* doc = globals->scratchDoc;
    // Both pointers are cleared before the close, so code that runs during it sees no scratch
    // document and cannot close it twice.
    globals->scratchDoc = nullptr;
    globals->scratchCosDoc = nullptr;
    KECatchRaise([&] { PDDocClose(doc); });
}

void PDEScratchDocCloseIfEmpty() noexcept {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals || !globals->scratchDoc) return;
    _t_PDEDoc* state = PDEGlobalsFindDoc(globals->scratchCosDoc);
    // A scratch document without a content state counts as empty and is closed too.
    if (state && !state->liveWrappers.empty()) return;
    PDEScratchDocClose();
}

void PDEScratchDocSave(void) {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals || !globals->scratchDoc) return;
    int16_t major = 1;
    int16_t minor = 7;
    CosDocGetVersion(globals->scratchCosDoc, &major, &minor);
    // Only the minor number is capped: 1.9 is written as 1.7, while 2.0 stays 2.0.
    if (minor > 7) minor = 7;
    char header[50];
    KEsprintf_safe(header, "%%PDF-%d.%d", int(major), int(minor));
    CosSaveParams params = {};
    params.size = sizeof(CosSaveParams);
    params.header = header;
    CosDocSaveWithParamsRec(globals->scratchCosDoc, nullptr, 3, &params);
}

namespace {

// A Cos document whose source file is encrypted, or that is to be saved
// encrypted.
bool CosDocIsEncrypted(_t_CosDoc* doc) {
    return CosDocHasFileKey(doc) || CosObjIsNonNull(CosDocGetEncryptDict(doc));
}

}  // namespace

bool PDEDocCheckPermission(CosObj obj, int32_t objectType, int32_t operation) {
    bool granted = false;
    const KEErrorCode code = KECatchRaise([&] {
        _t_CosDoc* cosDoc = PDECosObjGetDoc(obj);
        if (!cosDoc) {
            granted = true;
            return;
        }
        if (_t_PDDoc* doc = PDDocFindByCosDoc(cosDoc)) {
            // A result of 0 means the request was granted.
            granted = PDDocPermRequest(doc, objectType, operation, nullptr) == 0;
            return;
        }
        // No document of the model to ask: only a document nobody
        // protects may be changed.
        granted = !CosDocIsEncrypted(cosDoc);
    });
    // Failing to ask is a refusal, never a grant.
    return code == 0 && granted;
}

void PDEDocRequirePermission(CosObj obj, int32_t objectType, int32_t operation) {
    // The caller sees this one code even when the refusal came from a different error raised while
    // asking.
    if (!PDEDocCheckPermission(obj, objectType, operation)) KERaiseFatal(kPermissionRefused);
}
