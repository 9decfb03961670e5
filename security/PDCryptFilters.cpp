// Named crypt filters: reading /CF of an encryption dictionary into the Cos
// layer's crypt-filter records with the security handler's consent and
// keys, and what depends on those records.
#include <cstring>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "security/PDCryptFilterCalls.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDSecurityInternal.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomV = 525;
constexpr KEAtom kAtomIdentity = 766;
constexpr KEAtom kAtomNone = 1607;
constexpr KEAtom kAtomCF = 2051;
constexpr KEAtom kAtomCFM = 2052;
constexpr KEAtom kAtomAuthEvent = 2053;
constexpr KEAtom kAtomStmF = 2055;
constexpr KEAtom kAtomStrF = 2056;
constexpr KEAtom kAtomEFF = 2057;
constexpr KEAtom kAtomEFOpen = 2059;
constexpr KEAtom kAtomV2 = 2060;
constexpr KEAtom kAtomV3 = 2061;
constexpr KEAtom kAtomAESV1 = 2062;
constexpr KEAtom kAtomAESV2 = 2063;
constexpr KEAtom kAtomAESV3 = 2064;

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }
bool IsName(CosObj obj) { return CosObjGetType(obj) == kCosName; }

// A missing entry and one of another type both give the fallback, so a /V that is not an integer
// reads as 0 and counts as an encryption without crypt filters.
int32_t IntOr(CosObj dict, KEAtom key, int32_t fallback) {
    const CosObj value = CosDictGet(dict, key);
    return CosObjGetType(value) == kCosInteger ? CosIntegerValue(value) : fallback;
}

// A name entry's atom; `fallback` when absent or not a name.
KEAtom NameOr(CosObj dict, KEAtom key, KEAtom fallback) {
    const CosObj value = CosDictGet(dict, key);
    return IsName(value) ? CosNameValue(value) : fallback;
}

struct CFEntry {
    CosObj key;
    CosObj value;
};

// The entries of /CF, collected before any handler is called.
std::vector<CFEntry> CFEntries(CosObj cf) {
    std::vector<CFEntry> entries;
    CosObjEnum(
        cf,
        [](CosObj key, CosObj value, void* data) -> KEBool16 {
            static_cast<std::vector<CFEntry>*>(data)->push_back({key, value});
            return 1;
        },
        &entries);
    return entries;
}

// Stores record under name by the rules of the set-up: a new record, or a
// record with a key over one without (and over one with a key while
// saving).
void StoreRecord(_t_CosDoc* cosDoc, KEAtom name, const CosCryptFilterInfoRec& record, bool opening) {
    CosCryptFilterInfoRec existing;
    const bool own = !opening;
    // While opening, the file's map is consulted and written first; while saving, only the
    // document's own map is.
    if (!CosDocGetCryptFilterInfo(cosDoc, name, &existing, own)) {
        CosDocPutCryptFilterInfo(cosDoc, name, record, own);
    } else if (record.keyLength > 0 && !(opening && existing.keyLength > 0)) {
        // With a 16-byte key already stored and another 16-byte key arriving, opening keeps the
        // first and saving takes the second. A record without a key never replaces an existing
        // one.
        CosDocPutCryptFilterInfo(cosDoc, name, record, own);
    }
    CosCryptFilterInfoClear(&existing);
    // Opening also seeds the own map, so a later save finds the filter. An entry already there is
    // left alone, even if it has no key.
    if (opening && !CosDocGetCryptFilterInfo(cosDoc, name, nullptr, true))
        CosDocPutCryptFilterInfo(cosDoc, name, record, true);
}

// One /CF entry; false when the handler refused the filter.
bool SetUpFilter(PDDoc doc, CosObj encryptDict, KEAtom name, CosObj filterDict, bool opening, uint16_t pass) {
    // Opening asks the handler the file was secured with; saving asks the one chosen for the new
    // security.
    const PDCryptHandlerRec* ops = PDCryptHandlerEntryRecord(opening ? PDDocSec(doc).currentHandler
                                                                     : PDDocSec(doc).newHandler);
    if (!IsName(CosDictGet(encryptDict, kAtomFilter))) KERaiseFatal(PD_ERR_CRYPT_FILTERS);
    // Identity is the reserved name for passing data through unchanged, so /CF may not define it.
    if (name == kAtomIdentity) KERaiseFatal(PD_ERR_CRYPT_FILTERS);
    const KEAtom strF = NameOr(encryptDict, kAtomStrF, kAtomIdentity);
    const KEAtom stmF = NameOr(encryptDict, kAtomStmF, kAtomIdentity);
    const CosObj cfm = CosDictGet(filterDict, kAtomCFM);
    // Without a /CFM name the method is None: no key is requested below, and the stream filter
    // later hands such data to the handler's own procedures.
    const int32_t method = IsName(cfm) ? PDCryptMethodFromName(CosNameValue(cfm), PD_ERR_CRYPT_METHOD) : kCosCryptNone;
    CosCryptFilterInfoRec record;
    CosCryptFilterInfoInit(&record, method);
    record.method = method;
    // Method codes below 4 double as the key version, so code 2 gives version 2; higher codes take
    // the version from the document.
    record.version = method < 4 ? method : PDDocCryptVersion(doc);
    _t_CosDoc* cosDoc = doc->cosDoc;
    const CosDoc cosHandle = PDDocGetCosDoc(doc);
    bool authorised = true;
    // A filter that neither /StmF nor /StrF names and whose /AuthEvent is EFOpen is not needed to
    // open the document itself. The handler is not asked about it now: its record is stored
    // without a key and the entry counts as authorised. The key can be fetched later, when a
    // stream uses the filter or by PDDocFetchCryptFilterKeys.
    const bool embeddedOnly =
        name != stmF && name != strF && NameOr(filterDict, kAtomAuthEvent, kKEAtomNone) == kAtomEFOpen;
    if (!embeddedOnly) {
        // Consent is sought only while opening; when saving, the flag keeps its initial true and
        // the key is requested directly.
        if (opening) authorised = PDCryptAuthorizeFilter(ops, cosHandle, name, encryptDict, 0, pass);
        if (authorised && method != kCosCryptNone) {
            uint8_t* key = nullptr;
            const int32_t length = PDCryptGetFilterKey(ops, cosHandle, name, &key, opening ? 0 : 1, pass);
            PDCryptRecordSetKey(&record, key, length);
        }
    }
    // A refused filter is stored as well, without a key, before the refusal is returned.
    StoreRecord(cosDoc, name, record, opening);
    CosCryptFilterInfoClear(&record);
    // Absent /StmF or /StrF entries arrive here as Identity. The call runs once for each entry,
    // with the same two names each time.
    CosDocSetDefaultCryptFilters(cosDoc, int32_t(stmF), int32_t(strF), 4, !opening);
    return authorised;
}

}  // namespace

// The caller picks the error for an unknown name: reading a dictionary raises PD_ERR_CRYPT_METHOD,
// while the setters raise KE_ERR_BAD_PARAMETER.
int32_t PDCryptMethodFromName(KEAtom name, KEErrorCode unknown) {
    switch (name) {
        case kAtomNone: return kCosCryptNone;
        case kAtomV2: return kCosCryptV2;
        case kAtomV3: return kCosCryptV3;
        case kAtomAESV1: return kCosCryptAESV1;
        case kAtomAESV2: return kCosCryptAESV2;
        case kAtomAESV3: return kCosCryptAESV3;
        default: KERaiseFatal(unknown);
    }
}

// V2, V3 and AESV3 map to 2, 3 and 5; None, AESV1 and AESV2 all fall to the default, 4.
int32_t PDCryptKeyVersionOfMethod(int32_t method) noexcept {
    switch (method) {
        case kCosCryptV2: return 2;
        case kCosCryptV3: return 3;
        case kCosCryptAESV3: return 5;
        default: return 4;
    }
}

void PDCryptRecordSetKey(CosCryptFilterInfoRec* record, const uint8_t* key, int32_t length) noexcept {
    // With nothing to copy the record stays as it was, so a fresh one keeps a key length of 0,
    // which the other functions read as having no key.
    if (!key || length <= 0) return;
    // A handler may report more bytes than the record can hold: a length of 40 copies 32 bytes and
    // records 32.
    const int32_t kept = length > 32 ? 32 : length;
    memcpy(record->key, key, size_t(kept));
    // Never more than the record holds.
    record->keyLength = kept;
}

// Sets up the /CF entries in turn and stops at the first refusal. Records stored before that stay
// in the maps, and later entries are not set up.
bool PDDocCheckCryptFilters(PDDoc doc, CosObj encryptDict, bool opening, uint16_t pass) {
    // A /V of 3 or less uses one key for the whole file, so there are no filters to check.
    if (!IsDict(encryptDict) || IntOr(encryptDict, kAtomV, 0) <= 3) return true;
    const CosObj cf = CosDictGet(encryptDict, kAtomCF);
    if (!IsDict(cf)) KERaiseFatal(PD_ERR_CRYPT_FILTERS);
    for (const CFEntry& entry : CFEntries(cf)) {
        if (!IsName(entry.key) || !IsDict(entry.value)) continue;
        if (!SetUpFilter(doc, encryptDict, CosNameValue(entry.key), entry.value, opening, pass)) return false;
    }
    return true;
}

// Tells from the stored records alone whether strings can be read; the handler is not asked.
// Without a handler or an encryption dictionary nothing is encrypted, so the answer is true.
bool PDDocStringsDecryptable(PDDoc doc) {
    if (!doc || !PDDocSec(doc).currentHandler) return true;
    const CosObj dict = PDDocEncryptDict(doc);
    if (!IsDict(dict)) return true;
    _t_CosDoc* cosDoc = doc->cosDoc;
    if (IntOr(dict, kAtomV, 0) < 4) return CosDocHasFileKey(cosDoc);
    const CosObj strF = CosDictGet(dict, kAtomStrF);
    // An absent /StrF means Identity, so strings are not encrypted and need no key.
    if (CosObjGetType(strF) == kCosNull) return true;
    if (!IsName(strF)) return CosDocHasFileKey(cosDoc);
    const KEAtom name = CosNameValue(strF);
    if (name == kAtomIdentity) return true;
    CosCryptFilterInfoRec record;
    // Only the file's map counts here, because the strings were encrypted under the file's present
    // security and not under the one being set up.
    const bool found = CosDocGetCryptFilterInfo(cosDoc, name, &record, false);
    const bool keyed = found && record.keyLength > 0;
    CosCryptFilterInfoClear(&record);
    return keyed;
}

bool PDDocCryptFiltersHaveKeys(PDDoc doc) {
    if (!doc || !PDDocSec(doc).currentHandler) return true;
    const CosObj dict = PDDocEncryptDict(doc);
    if (!IsDict(dict) || IntOr(dict, kAtomV, 0) <= 3) return true;
    const CosObj cf = CosDictGet(dict, kAtomCF);
    if (!IsDict(cf)) return true;
    for (const CFEntry& entry : CFEntries(cf)) {
        if (!IsName(entry.key) || !IsDict(entry.value)) continue;
        CosCryptFilterInfoRec record;
        const bool found = CosDocGetCryptFilterInfo(doc->cosDoc, CosNameValue(entry.key), &record, false);
        // A filter of method None counts as having no key, so a single one makes the whole answer
        // false.
        const bool keyed = found && record.method != kCosCryptNone && record.keyLength > 0;
        CosCryptFilterInfoClear(&record);
        if (!keyed) return false;
    }
    return true;
}

// Asks the current handler for each key still missing from the file's map. Unlike
// PDDocCheckCryptFilters it goes on after a refusal, so one refused filter does not keep the
// others from getting their keys; the result is false if any was refused or gave no key.
bool PDDocFetchCryptFilterKeys(PDDoc doc) {
    if (!doc || !PDDocSec(doc).currentHandler) return true;
    const CosObj dict = PDDocEncryptDict(doc);
    if (!IsDict(dict) || IntOr(dict, kAtomV, 0) <= 3) return true;
    const CosObj cf = CosDictGet(dict, kAtomCF);
    if (!IsDict(cf)) return true;
    const PDCryptHandlerRec* ops = PDCryptHandlerEntryRecord(PDDocSec(doc).currentHandler);
    _t_CosDoc* cosDoc = doc->cosDoc;
    bool result = true;
    for (const CFEntry& entry : CFEntries(cf)) {
        if (!IsName(entry.key) || !IsDict(entry.value)) continue;
        const KEAtom name = CosNameValue(entry.key);
        CosCryptFilterInfoRec record;
        const bool found = CosDocGetCryptFilterInfo(cosDoc, name, &record, false);
        // Filters that already have a key are skipped, so a repeated call does not ask the handler
        // about them again.
        if (found && record.keyLength > 0 && record.method != kCosCryptNone) {
            CosCryptFilterInfoClear(&record);
            continue;
        }
        // Consent is also sought for filters that are not in the map or have method None; for
        // those, consent alone is enough and no key is requested.
        if (!PDCryptAuthorizeFilter(ops, PDDocGetCosDoc(doc), name, dict, 0, 1)) {
            result = false;
        } else if (found && record.method != kCosCryptNone) {
            uint8_t* key = nullptr;
            const int32_t length = PDCryptGetFilterKey(ops, PDDocGetCosDoc(doc), name, &key, 0, 1);
            if (key && length > 0) {
                PDCryptRecordSetKey(&record, key, length);
                PDCryptStoreKeyedRecord(cosDoc, name, record, true);
            } else {
                result = false;
            }
        }
        CosCryptFilterInfoClear(&record);
    }
    return result;
}

void PDCryptStoreKeyedRecord(_t_CosDoc* cosDoc, KEAtom name, const CosCryptFilterInfoRec& record, bool inFile) {
    if (inFile) CosDocPutCryptFilterInfo(cosDoc, name, record, false);
    CosCryptFilterInfoRec own;
    const bool found = CosDocGetCryptFilterInfo(cosDoc, name, &own, true);
    // A key already in the own map is kept, so one chosen for the next save is not overwritten by
    // the key that reads the present file.
    if (!found || own.keyLength <= 0) CosDocPutCryptFilterInfo(cosDoc, name, record, true);
    CosCryptFilterInfoClear(&own);
}

void PDDocCheckEFFFilter(PDDoc doc, CosObj encryptDict) {
    if (!doc || !IsDict(encryptDict) || !PDDocSec(doc).newHandler) return;
    const CosObj eff = CosDictGet(encryptDict, kAtomEFF);
    if (!IsName(eff)) return;
    const KEAtom name = CosNameValue(eff);
    if (name == kAtomIdentity) return;
    // The null record pointer makes this a test of existence only: /EFF must name a filter the own
    // map already has, so the filters have to be set up before this check.
    if (!CosDocGetCryptFilterInfo(doc->cosDoc, name, nullptr, true)) KERaiseFatal(kPDErrNoDecryptProc);
    CosDocCryptFilterChanged(doc->cosDoc, name);
}
