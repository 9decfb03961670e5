// The document's security state: its current and new handler and data
// blocks, their release, and the encryption dictionary it is read with.
#include "cos/CosContainers.h"
#include "cos/CosCryptParams.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefSection.h"
#include "pd/PDDoc.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDSecurityInternal.h"
#include "security/PDTrustManager.h"
#include "security/std/PDStdPasswordMemo.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEAtom kAtomV = 525;

// The trailer's /Encrypt (older revisions' when the newest lacks one).
CosObj TrailerEncrypt(_t_CosDoc* cosDoc) {
    // A null document, or one without a file context, has no trailer to ask and counts as
    // unencrypted.
    CosFileContext* context = cosDoc ? cosDoc->fileContext : nullptr;
    Obj value;
    if (!context || !context->TrailerEncrypt(&value)) return CosNullObj();
    return CosMaterialiseDirect(cosDoc, value);
}

}  // namespace

// A handler with FreeCryptKey takes back its own key, even a null one. Otherwise the key is wiped
// before it is freed. The length test matters because a negative length, cast to size_t, would
// become a huge count.
void PDCryptHandlerFreeKey(const PDCryptHandlerRec* record, PDDoc doc, uint8_t* key, int32_t length) {
    if (auto freeKey = PD_CRYPT_PROC(record, FreeCryptKey)) {
        freeKey(doc, key);
    } else if (key) {
        if (length > 0) CosCryptWipe(key, size_t(length));
        KEMemFree(key);
    }
}


PDDocSecurityState& PDDocSec(PDDoc doc) noexcept { return doc->security; }

CosObj PDDocEncryptDict(PDDoc doc) {
    PDDocSecurityState& state = PDDocSec(doc);
    // A dictionary once found is reused. Without one the trailer is asked again on each call.
    if (CosObjGetType(state.encryptDict) != kCosDict) state.encryptDict = TrailerEncrypt(doc->cosDoc);
    return state.encryptDict;
}

_t_PDCryptHandlerEntry* PDDocGetCryptHandlerEntry(PDDoc doc) { return doc ? PDDocSec(doc).currentHandler : nullptr; }

_t_PDCryptHandlerEntry* PDDocGetNewCryptHandlerEntry(PDDoc doc) { return doc ? PDDocSec(doc).newHandler : nullptr; }

PDCryptHandlerRec* PDCryptHandlerEntryRecord(const _t_PDCryptHandlerEntry* entry) noexcept {
    return entry ? entry->record : nullptr;
}

KEAtom PDCryptHandlerEntryName(const _t_PDCryptHandlerEntry* entry) noexcept {
    return entry ? entry->name : kKEAtomNone;
}

void* PDDocGetCurrentSecurityData(PDDoc doc) { return doc ? PDDocSec(doc).currentData : nullptr; }

void* PDDocGetNewSecurityDataBlock(PDDoc doc) { return doc ? PDDocSec(doc).newData : nullptr; }

// The entry must be the handler the data came from, because its FreeSecurityData decides how the
// block is released.
void PDCryptHandlerFreeData(const _t_PDCryptHandlerEntry* entry, PDDoc doc, void* data) {
    if (!data) return;
    if (auto freeData = PD_CRYPT_PROC(PDCryptHandlerEntryRecord(entry), FreeSecurityData))
        freeData(doc, data);
    else
        KEMemFree(data);
}

void PDDocSetCurrentSecurityData(PDDoc doc, void* data) {
    PDDocSecurityState& state = PDDocSec(doc);
    if (state.currentData == data) return;
    void* old = state.currentData;
    // The slot changes before the old block is freed, so a raise from the handler cannot leave the
    // document pointing at that block.
    state.currentData = data;
    PDStdMemoDrop(&state.passwordMemo);
    // One block may sit in both slots. If both hold A, clearing the current slot leaves A alone,
    // and clearing the new slot afterwards frees it once.
    if (old && old != state.newData) PDCryptHandlerFreeData(state.currentHandler, doc, old);
}

void PDDocSetNewSecurityDataBlock(PDDoc doc, void* data) {
    PDDocSecurityState& state = PDDocSec(doc);
    if (state.newData == data) return;
    void* old = state.newData;
    state.newData = data;
    PDStdMemoDrop(&state.passwordMemo);
    // Freed through newHandler, so a change of handler must replace the data before it replaces
    // newHandler, as PDDocSetNewCryptHandlerEntry does.
    if (old && old != state.currentData) PDCryptHandlerFreeData(state.newHandler, doc, old);
}

void PDDocReleaseSecurityState(_t_PDDoc* doc) noexcept {
    if (!doc) return;
    // Each release has its own catch, so a handler that raises in one does not stop the rest.
    KECatchRaise([&] { PDDocSetCurrentSecurityData(doc, nullptr); });
    KECatchRaise([&] { PDDocSetNewSecurityDataBlock(doc, nullptr); });
    // A handler that raised keeps its block; the document forgets it.
    doc->security.currentData = nullptr;
    doc->security.newData = nullptr;
    // These blocks were handed out and no set has taken them. Each goes back to the handler
    // recorded with it, since newHandler may have changed in between.
    for (const PDDocSecurityState::HandedOut& block : doc->security.handedOut)
        KECatchRaise([&] { PDCryptHandlerFreeData(block.handler, doc, block.data); });
    doc->security.handedOut.clear();
    // Needed even after the setters, which return early, before their own drop, when a slot is
    // already null.
    PDStdMemoDrop(&doc->security.passwordMemo);
    TrustManagerForgetDoc(doc);
}

int32_t PDDocCryptVersion(PDDoc doc) {
    if (!doc) return 0;
    const PDCryptHandlerRec* record = PDCryptHandlerEntryRecord(PDDocSec(doc).newHandler);
    // The new handler's version comes first; the encryption dictionary is read only when it has no
    // GetCryptKeyEx. The key that comes with the version is released at once.
    if (auto getKeyEx = PD_CRYPT_PROC(record, GetCryptKeyEx)) {
        uint8_t* key = nullptr;
        int32_t length = 0;
        int32_t version = 0;
        getKeyEx(doc, &key, &length, &version);
        PDCryptHandlerFreeKey(record, doc, key, length);
        return version;
    }
    const CosObj dict = PDDocEncryptDict(doc);
    if (CosObjGetType(dict) != kCosDict) return 0;
    const CosObj v = CosDictGet(dict, kAtomV);
    // A missing /V, or one that is not an integer, counts as 0.
    return CosObjGetType(v) == kCosInteger ? CosIntegerValue(v) : 0;
}
