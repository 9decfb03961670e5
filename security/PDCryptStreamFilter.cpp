// The "Crypt" stream filter, which decrypts or encrypts a stream with the
// named crypt filter of its /DecodeParms, and the Cos layer's crypt-data
// procedures, which hand strings of handler-defined filters to the
// security handler.
#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "filters/CosFilterAdaptors.h"
#include "pd/PDDoc.h"
#include "security/PDCryptFilterCalls.h"
#include "security/PDCryptStreams.h"
#include "security/PDSecurityInternal.h"

namespace {

constexpr KEAtom kAtomName = 202;
constexpr KEAtom kAtomIdentity = 766;

PDDoc DocOf(CosDoc cosDoc) { return PDDocFindByCosDoc(CosDocFind(cosDoc)); }

// The filter a stream names: Identity without parameters.
KEAtom FilterName(CosObj params) {
    switch (CosObjGetType(params)) {
        case kCosNull: return kAtomIdentity;
        case kCosName: return CosNameValue(params);
        case kCosDict: {
            const CosObj name = CosDictGet(params, kAtomName);
            // Parameters without a usable /Name are an error and do not fall back to Identity,
            // which would pass encrypted data through as if it were plain.
            if (CosObjGetType(name) != kCosName) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            return CosNameValue(name);
        }
        default: KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
}

// A null document gives a null record; the procedure macros turn that into a null procedure, and
// the calls that require filter procedures raise kPDErrNoFilterProcs.
const PDCryptHandlerRec* CurrentRecord(PDDoc doc) {
    return doc ? PDCryptHandlerEntryRecord(PDDocSec(doc).currentHandler) : nullptr;
}

const PDCryptHandlerRec* NewRecord(PDDoc doc) {
    return doc ? PDCryptHandlerEntryRecord(PDDocSec(doc).newHandler) : nullptr;
}

CosObj EncryptDictOf(PDDoc doc) { return doc ? PDDocEncryptDict(doc) : CosNullObj(); }

// A record without a key gets the handler's key for the filter, which is
// kept for later streams (in the file's settings when decrypting, the
// document's own when encrypting); no key refuses the stream.
void FetchMissingKey(CosCryptFilterInfoRec& record, const PDCryptHandlerRec* ops, CosDoc cosHandle,
                     _t_CosDoc* cosDoc, KEAtom name, uint16_t forEncrypt) {
    // Filters set up without a key, such as those for embedded files only, get theirs here when a
    // stream first needs it.
    if (record.keyLength > 0) return;
    uint8_t* key = nullptr;
    const int32_t length = PDCryptGetFilterKey(ops, cosHandle, name, &key, forEncrypt, 0);
    if (!key || length <= 0) {
        // Clearing comes before the raise, since the caller's own clearing is not reached from
        // here.
        CosCryptFilterInfoClear(&record);
        KERaiseFatal(PD_ERR_PERMISSION);
    }
    PDCryptRecordSetKey(&record, key, length);
    // When decrypting, the file's map is written and the own map only if it lacks a key; when
    // encrypting, only the own map is considered.
    PDCryptStoreKeyedRecord(cosDoc, name, record, forEncrypt == 0);
}

}  // namespace

// Finds the named filter's record, makes sure it has a key and opens a decrypting stream over the
// source. A filter of method None goes to the handler's own stream procedures instead.
KEStm PDCryptStreamOpenDecode(CosDoc cosHandle, KEStm source, uint16_t options, CosObj params, uint32_t lengthHint) {
    const KEAtom name = FilterName(params);
    if (name == kAtomIdentity) return CosOpenIdentityDecodeFilter(source, options);
    _t_CosDoc* cosDoc = CosDocCheck(cosHandle);
    PDDoc doc = DocOf(cosHandle);
    CosCryptFilterInfoRec record;
    const PDCryptHandlerRec* ops = nullptr;
    // The file's map comes first because it describes how the existing data was encrypted; the own
    // map is only a fallback.
    bool found = CosDocGetCryptFilterInfo(cosDoc, name, &record, false) ||
                 CosDocGetCryptFilterInfo(cosDoc, name, &record, true);
    if (!found) {
        // The handler that secured the file is preferred, and the new one serves only when there
        // is no current record.
        ops = CurrentRecord(doc) ? CurrentRecord(doc) : NewRecord(doc);
        if (!PDCryptAuthorizeFilter(ops, cosHandle, name, EncryptDictOf(doc), 0, 0)) KERaiseFatal(PD_ERR_PERMISSION);
        // The handler may define the filter while it is being asked, so both maps are searched
        // again after it consents.
        found = CosDocGetCryptFilterInfo(cosDoc, name, &record, false) ||
                CosDocGetCryptFilterInfo(cosDoc, name, &record, true);
        if (!found) KERaiseFatal(kPDErrNoDecryptProc);
    }
    if (!ops) ops = CurrentRecord(doc);
    if (record.method == kCosCryptNone) {
        CosCryptFilterInfoClear(&record);
        const PDCryptFilterProcsRec* procs = PD_CRYPT_PROC(ops, CryptFilterProcs);
        // Checked before the reader is built, so a handler whose record is too short for the
        // procedure, or leaves it null, fails here and not at the first read.
        if (!PD_FILTER_PROC(procs, OpenDecryptStream)) KERaiseFatal(kPDErrNoDecryptProc);
        return PDCryptStreamNewReader(procs, name, cosHandle, source, options, params, int32_t(lengthHint));
    }
    FetchMissingKey(record, ops, cosHandle, cosDoc, name, 0);
    KEStm stm = nullptr;
    // The raise is held back so that the local copy of the key is cleared before the error goes
    // on.
    const KEErrorCode code = KECatchRaise([&] {
        stm = CosCryptOpenDecryptFilterKey(source, int64_t(lengthHint), record.key, record.keyLength, record.method);
    });
    CosCryptFilterInfoClear(&record);
    if (code != 0) KERaiseFatal(code);
    return stm;
}

// The encrypting counterpart of PDCryptStreamOpenDecode, with two differences: only the document's
// own map is searched, since that is what a save writes with, and the new handler comes before the
// current one. When a file secured by one handler is saved under another, reading asks the first
// and writing asks the second.
KEStm PDCryptStreamOpenEncode(CosDoc cosHandle, KEStm target, uint16_t options, CosObj params, uint32_t value) {
    const KEAtom name = FilterName(params);
    if (name == kAtomIdentity) return CosOpenIdentityEncodeFilter(target, options);
    _t_CosDoc* cosDoc = CosDocCheck(cosHandle);
    PDDoc doc = DocOf(cosHandle);
    const PDCryptHandlerRec* ops = NewRecord(doc) ? NewRecord(doc) : CurrentRecord(doc);
    CosCryptFilterInfoRec record;
    if (!CosDocGetCryptFilterInfo(cosDoc, name, &record, true)) {
        // As in decoding, consent may bring the filter into being, so the map is read a second
        // time. The 1 tells the handler that the filter is wanted for encryption.
        if (!PDCryptAuthorizeFilter(ops, cosHandle, name, EncryptDictOf(doc), 1, 0)) KERaiseFatal(PD_ERR_PERMISSION);
        if (!CosDocGetCryptFilterInfo(cosDoc, name, &record, true)) KERaiseFatal(kPDErrNoEncryptProc);
    }
    if (record.method == kCosCryptNone) {
        CosCryptFilterInfoClear(&record);
        const PDCryptFilterProcsRec* procs = PD_CRYPT_PROC(ops, CryptFilterProcs);
        if (!PD_FILTER_PROC(procs, OpenEncryptStream)) KERaiseFatal(kPDErrNoEncryptProc);
        return PDCryptStreamNewWriter(procs, name, cosHandle, target, options, params, int32_t(value));
    }
    // Passing 1 requests the key for encryption and keeps it in the own map, so the next stream
    // with this filter does not ask the handler again.
    FetchMissingKey(record, ops, cosHandle, cosDoc, name, 1);
    KEStm stm = nullptr;
    const KEErrorCode code = KECatchRaise(
        [&] { stm = CosCryptOpenEncryptFilterKey(target, record.key, record.keyLength, record.method); });
    CosCryptFilterInfoClear(&record);
    if (code != 0) KERaiseFatal(code);
    return stm;
}

// Hands the data straight to the current handler and returns its result unchanged. The new handler
// is not tried, as it did not encrypt the existing data.
int32_t PDCryptDecryptDataProc(CosDoc cosHandle, KEAtom filter, uint8_t* destination, const uint8_t* source,
                               int32_t destinationSize, int32_t sourceLength, int32_t generation, int32_t objNum) {
    const PDCryptFilterProcsRec* procs = PD_CRYPT_PROC(CurrentRecord(DocOf(cosHandle)), CryptFilterProcs);
    auto decrypt = PD_FILTER_PROC(procs, DecryptData);
    if (!decrypt) KERaiseFatal(kPDErrNoDecryptProc);
    return decrypt(cosHandle, filter, destination, source, destinationSize, sourceLength, generation, objNum);
}

int32_t PDCryptEncryptDataProc(CosDoc cosHandle, KEAtom filter, uint8_t* destination, const uint8_t* source,
                               int32_t destinationSize, int32_t sourceLength, int32_t generation, int32_t objNum) {
    PDDoc doc = DocOf(cosHandle);
    // The new handler comes first, as for encrypting streams, so strings and streams of one save
    // go to the same handler; without one, the current handler encrypts.
    const PDCryptHandlerRec* record = NewRecord(doc) ? NewRecord(doc) : CurrentRecord(doc);
    auto encrypt = PD_FILTER_PROC(PD_CRYPT_PROC(record, CryptFilterProcs), EncryptData);
    if (!encrypt) KERaiseFatal(kPDErrNoEncryptProc);
    return encrypt(cosHandle, filter, destination, source, destinationSize, sourceLength, generation, objNum);
}
