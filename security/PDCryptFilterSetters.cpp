/*
 * Changes crypt filters in a document's own map, the one new security encrypts with. The method is
 * set first, which leaves a changed filter without a key; the key comes second, because storing
 * one needs a filter that already exists with a method other than None. A thread-local flag,
 * raised by a scope object, lets a caller skip the permission check on the method.
 */
#include "security/PDCryptFilterSetters.h"

#include <cstring>

#include "cos/CosCrypt.h"
#include "cos/CosCryptParams.h"
#include "pd/PDDoc.h"
#include "security/PDSecurityInternal.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrFilterUndefined = 0x40030069;

thread_local bool t_bypass = false;

void RequireNewHandler(PDDoc doc) {
    if (!doc || !PDDocSec(doc).newHandler) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

}  // namespace

// The earlier flag is kept, so when two scopes nest, leaving the inner one puts back true and the
// outer one goes on skipping the check.
PDCryptFilterSetterBypass::PDCryptFilterSetterBypass() noexcept : previous_(t_bypass) { t_bypass = true; }

PDCryptFilterSetterBypass::~PDCryptFilterSetterBypass() { t_bypass = previous_; }

void PDDocSetCryptFilterMethod(PDDoc doc, KEAtom filter, KEAtom method, int32_t version) {
    const int32_t code = PDCryptMethodFromName(method, KE_ERR_BAD_PARAMETER);
    _t_CosDoc* cosDoc = doc->cosDoc;
    CosCryptFilterInfoRec record;
    const bool found = CosDocGetCryptFilterInfo(cosDoc, filter, &record, true);
    const bool same = found && record.method == code;
    CosCryptFilterInfoClear(&record);
    // Returning here keeps the stored key; going on would replace the record with one that has
    // none.
    if (same) return;
    CosCryptFilterInfoRec fresh;
    CosCryptFilterInfoInit(&fresh, code);
    fresh.method = code;
    fresh.version = version;
    CosDocPutCryptFilterInfo(cosDoc, filter, fresh, true);
}

void PDDocSetCryptFilterKind(PDDoc doc, KEAtom filter, KEAtom method) {
    RequireNewHandler(doc);
    if (!t_bypass && PDDocPermRequestAnswer(doc, 1, 9, nullptr) != PD_PERM_GRANTED) KERaiseFatal(PD_ERR_PERMISSION);
    const int32_t code = PDCryptMethodFromName(method, KE_ERR_BAD_PARAMETER);
    PDDocSetCryptFilterMethod(doc, filter, method, PDCryptKeyVersionOfMethod(code));
}

void PDDocSetCryptFilterKey(PDDoc doc, KEAtom filter, const uint8_t* key, int32_t length) {
    RequireNewHandler(doc);
    if (length < 0 || length > kCosCryptMaxKeyBytes) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    _t_CosDoc* cosDoc = doc->cosDoc;
    CosCryptFilterInfoRec record;
    if (!CosDocGetCryptFilterInfo(cosDoc, filter, &record, true)) KERaiseFatal(kErrFilterUndefined);
    if (record.method == kCosCryptNone) {
        CosCryptFilterInfoClear(&record);
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
    // The buffer is zeroed first, so a 16-byte key leaves no tail of a longer earlier key behind
    // it.
    memset(record.key, 0, sizeof record.key);
    if (key && length > 0) memcpy(record.key, key, size_t(length));
    record.keyLength = length;
    record.version = PDCryptKeyVersionOfMethod(record.method);
    // The local record holds the key, so it is cleared on the failing path too before the error
    // goes on.
    try {
        CosDocPutCryptFilterInfo(cosDoc, filter, record, true);
    } catch (...) {
        CosCryptFilterInfoClear(&record);
        throw;
    }
    CosCryptFilterInfoClear(&record);
}
