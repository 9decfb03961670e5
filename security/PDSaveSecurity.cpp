// The save's side of document security: the encryption dictionary and the
// key a save writes with, and what becomes of the new security afterwards.
#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDNewSecurity.h"
#include "security/PDPermCache.h"
#include "security/PDSecurityInternal.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomV = 525;
constexpr KEAtom kAtomCF = 2051;
constexpr KEAtom kAtomCFM = 2052;
constexpr KEAtom kAtomStandard = 469;
constexpr KEAtom kAtomAESV2 = 2063;
constexpr KEAtom kAtomAESV3 = 2064;
constexpr KEErrorCode kErrFillNeedsKeys = 0x20030027;
constexpr KEErrorCode kErrNoFilterKeys = 0x2A;
constexpr KEErrorCode kErrBareParameter = 3;
constexpr KEErrorCode kErrSaveCancelled = 0x2001002A;
constexpr KEErrorCode kErrSaveCancelledDoc = 0x40030041;

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }

// A missing entry and one that is not an integer both give the fallback.
int32_t IntOr(CosObj dict, KEAtom key, int32_t fallback) {
    const CosObj value = CosDictGet(dict, key);
    return CosObjGetType(value) == kCosInteger ? CosIntegerValue(value) : fallback;
}

// In restricted-encryption mode only crypt filters of AES may be written.
void CheckRestricted(PDDoc doc, CosObj dict, int32_t version) {
    if (version <= 3) KERaiseFatal(PD_ERR_RESTRICTED_ENCRYPTION);
    if (IntOr(dict, kAtomV, 0) <= 3) return;
    const CosObj cf = CosDictGet(dict, kAtomCF);
    if (!IsDict(cf)) return;
    struct Walk {
        PDDoc doc;
        bool ok = true;
    } walk{doc};
    CosObjEnum(
        cf,
        [](CosObj key, CosObj value, void* data) -> KEBool16 {
            auto* w = static_cast<Walk*>(data);
            if (CosObjGetType(key) != kCosName || !IsDict(value)) return 1;
            // Filters for which the Cos document has no information are passed over and do not
            // count against the save.
            if (!CosDocGetCryptFilterInfo(w->doc->cosDoc, CosNameValue(key), nullptr, true)) return 1;
            const CosObj cfm = CosDictGet(value, kAtomCFM);
            const KEAtom method = CosObjGetType(cfm) == kCosName ? CosNameValue(cfm) : kKEAtomNone;
            // A /CFM that is missing or not a name gives kKEAtomNone and so fails like any other
            // method. Returning 0 ends the walk at the first failure.
            if (method != kAtomAESV2 && method != kAtomAESV3) w->ok = false;
            return w->ok ? 1 : 0;
        },
        &walk);
    if (!walk.ok) KERaiseFatal(PD_ERR_RESTRICTED_ENCRYPTION);
}

// Only kErrFillNeedsKeys leads to a second try, after the crypt filter keys have been fetched. The
// procedure then gets the same dictionary again, with whatever the first try put in it; an error
// from the second try goes to the caller.
void Fill(PDDoc doc, const PDCryptHandlerRec* record, CosObj dict) {
    auto fill = PD_CRYPT_PROC(record, FillEncryptDict);
    if (!fill) return;
    const KEErrorCode code = KECatchRaise([&] { fill(doc, dict); });
    if (code == 0) return;
    if (code != kErrFillNeedsKeys) KERaiseFatal(code);
    if (!PDDocFetchCryptFilterKeys(doc)) KERaiseFatal(kErrNoFilterKeys);
    fill(doc, dict);
}

void Prepare(PDDoc doc, uint8_t** key, int32_t* keyLength, int32_t* version) {
    PDDocSecurityState& state = PDDocSec(doc);
    _t_CosDoc* cosDoc = doc->cosDoc;
    const _t_PDCryptHandlerEntry* entry = state.newHandler;
    if (!entry) {
        // No new handler means the save is not encrypted: an existing encryption dictionary is
        // dropped, and the key stays null as the caller set it.
        if (IsDict(CosDocGetEncryptDict(cosDoc))) CosDocSetEncryptDict(cosDoc, CosNullObj());
        return;
    }
    const bool restricted = PDGlobalGetRestrictEncryptionSwitch() != 0;
    if (restricted && entry->name == kAtomStandard) KERaiseFatal(PD_ERR_RESTRICTED_ENCRYPTION);
    const PDCryptHandlerRec* record = entry->record;
    CosObj dict = CosDocGetEncryptDict(cosDoc);
    // The existing dictionary is kept only if the handler is unchanged. Any other handler starts
    // from a new one holding just /Filter, so entries of the old handler do not carry over.
    if (entry != state.currentHandler || !IsDict(dict)) {
        dict = CosNewDict(cosDoc, 1, 7);
        CosDictPut(dict, kAtomFilter, CosNewName(cosDoc, 0, entry->name));
    }
    Fill(doc, record, dict);
    PDDocCheckEFFFilter(doc, dict);
    // The Ex form is preferred because it also reports the version; a key from GetCryptKey is
    // taken as version 1.
    if (auto getKeyEx = PD_CRYPT_PROC(record, GetCryptKeyEx)) {
        getKeyEx(doc, key, keyLength, version);
        if (*version < 1 || *version > CosCryptGetMaxVersion()) KERaiseFatal(kErrBareParameter);
    } else if (auto getKey = PD_CRYPT_PROC(record, GetCryptKey)) {
        getKey(doc, key, keyLength);
        *version = 1;
    }
    if (IntOr(dict, kAtomV, -1) != *version || CosObjGetType(CosDictGet(dict, kAtomV)) != kCosInteger)
        CosDictPut(dict, kAtomV, CosNewInteger(cosDoc, 0, *version));
    if (*version == 2 || *version == 3) {
        // keyLength counts bytes while /Length is written in bits: 16 gives 128. The limit is
        // checked before the entry is written.
        if (*keyLength > CosCryptGetKeyLength(*version)) KERaiseFatal(kErrBareParameter);
        CosDictPut(dict, kAtomLength, CosNewInteger(cosDoc, 0, *keyLength * 8));
    }
    // The dictionary is set before the filter checks because CheckRestricted looks the filters up
    // through the Cos document.
    CosDocSetEncryptDict(cosDoc, dict);
    if (*version > 3) PDDocCheckCryptFilters(doc, dict, false, 0);
    if (restricted) CheckRestricted(doc, dict, *version);
}

}  // namespace

void PDDocFreeCryptData(PDDoc doc, uint8_t** key) noexcept {
    if (!key || !*key) return;
    // The key is released through the record of newHandler, the handler that made it, so this must
    // run before newHandler is changed, for instance by PDDocRevertNewSecurity.
    const PDCryptHandlerRec* record = doc ? PDCryptHandlerEntryRecord(PDDocSec(doc).newHandler) : nullptr;
    uint8_t* bytes = *key;
    *key = nullptr;
    // A raise from the handler is swallowed because this function is noexcept. The caller's
    // pointer is already null by then, so a second call does nothing.
    KECatchRaise([&] { PDCryptHandlerFreeKey(record, doc, bytes, kCosCryptMaxKeyBytes); });
}

void PDDocPrepareEncryptDictForSave(PDDoc doc, uint8_t** key, int32_t* keyLength, int32_t* version) {
    *key = nullptr;
    *keyLength = 0;
    *version = 0;
    _t_CosDoc* cosDoc = doc->cosDoc;
    const PDKeepDirtyState keep(cosDoc);
    const KEErrorCode code = KECatchRaise([&] { Prepare(doc, key, keyLength, version); });
    if (code == 0) return;
    // After a failure the caller holds no key and both numbers are 0. After success it owns the
    // key, to be released by PDDocFreeCryptData or PDDocCommitNewSecurity.
    PDDocFreeCryptData(doc, key);
    *keyLength = 0;
    *version = 0;
    KERaiseFatal(code == kErrSaveCancelled ? kErrSaveCancelledDoc : code);
}

// Makes the new security current once the file is written. The data and the handler are switched
// before the caches are reset, so the requests below are answered by the new handler.
void PDDocCommitNewSecurity(PDDoc doc, uint8_t** key) {
    PDDocFreeCryptData(doc, key);
    PDDocSecurityState& state = PDDocSec(doc);
    PDDocSetCurrentSecurityData(doc, state.newData);
    state.currentHandler = state.newHandler;
    // The encryption dictionary is read again from the file now written.
    state.encryptDict = CosNullObj();
    PDDocResetPermCaches(doc, 0);
    // Stored after the reset, which could otherwise discard it.
    PDPermCacheStore(state.cacheA, 1, 8, true);
    static const PDPermReqObj kTypes[] = {1, 2, 4, 3, 5, 7, 8, 6};
    // The answers are not returned: the requests run to fill the cache under the new handler. Each
    // type that is not granted op 1 leads to a request for (1, 22).
    for (PDPermReqObj t : kTypes)
        if (PDDocPermRequestAnswer(doc, t, 1, nullptr) != PD_PERM_GRANTED) PDDocPermRequestAnswer(doc, 1, 22, nullptr);
    // This comes last so that the withheld groups are refused even where the requests above have
    // just cached a grant.
    PDDocMarkPermGroupsRefused(doc, state.withheldPermissions);
}

// The opposite of the commit: the new data and handler are set back to the current ones, and the
// default crypt filters are set again from the document's own settings.
void PDDocRevertNewSecurity(PDDoc doc) {
    PDDocSecurityState& state = PDDocSec(doc);
    PDDocSetNewSecurityDataBlock(doc, state.currentData);
    state.newHandler = state.currentHandler;
    int32_t stmF = -1;
    int32_t strF = -1;
    int32_t version = 0;
    CosDocGetCryptFilterSettings(doc->cosDoc, &stmF, &strF, &version, false);
    CosDocSetDefaultCryptFilters(doc->cosDoc, stmF, strF, version, true);
}
