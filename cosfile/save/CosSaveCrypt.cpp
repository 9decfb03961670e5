#include "cosfile/save/CosSaveCrypt.h"

#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosCryptParams.h"
#include "cos/CosCryptTarget.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/IncrSaver.h"
#include "support/KEExceptions.h"
#include "support/KEWarnings.h"

namespace {

constexpr KEErrorCode kErrKeyLengthOfDict = 1;
constexpr KEErrorCode kErrKeyTooLong = 3;
constexpr KEAtom kAtomIdentity = 766;
constexpr int32_t kShortKeyBytes = 5;
constexpr uint32_t kWarningCategory = 2;
constexpr uint32_t kWarningKeyCut = 4;

struct SaveWarningInfo {
    int32_t kind;
    void* data;
};

int64_t IntegerOr(CosObj dict, const char* key, int64_t otherwise) {
    const CosObj value = CosDictGetByString(dict, key);
    return CosObjGetType(value) == kCosInteger ? CosInteger64Value(value) : otherwise;
}

// The crypt version a key is used with: 0 and below count as 1.
int32_t VersionOf(const CosSaveCryptInfo& crypt) { return crypt.cryptVersion < 1 ? 1 : crypt.cryptVersion; }

// The key bytes that count for a version: version 1 keeps at most 5.
int32_t EffectiveLength(const CosSaveCryptInfo& crypt) {
    return VersionOf(crypt) <= 1 ? std::min(crypt.keyLength, kShortKeyBytes) : crypt.keyLength;
}

bool SameKey(const CosFileContext* source, const CosSaveCryptInfo& crypt) {
    CosCryptKey fileKey;
    CosFileContextGetFileKey(source, &fileKey);
    const int32_t length = EffectiveLength(crypt);
    if (fileKey.length != length) return false;
    uint8_t differ = 0;
    for (int32_t i = 0; i < length; ++i) differ |= uint8_t(fileKey.bytes[i] ^ crypt.key[i]);
    return differ == 0;
}

// The atom of a default filter the encryption dictionary names; Identity
// when it names none.
int32_t DictFilter(CosObj dict, const char* key) {
    const CosObj name = CosDictGetByString(dict, key);
    return CosObjGetType(name) == kCosName ? int32_t(CosNameValue(name)) : int32_t(kAtomIdentity);
}

}  // namespace

bool CosDocCryptKeyLengthOK(_t_CosDoc* doc) {
    const CosObj dict = CosDocGetEncryptDict(doc);
    if (CosObjGetType(dict) != kCosDict) return true;
    const int64_t version = IntegerOr(dict, "V", 0);
    if (version != 2 && version != 3) return true;
    const int64_t bits = IntegerOr(dict, "Length", 40);
    return bits / 8 <= CosCryptGetKeyLength(int32_t(version));
}

bool CosDocCryptParamsChanged(_t_CosDoc* doc, const CosSaveCryptInfo& crypt) {
    if (crypt.keyLength < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosFileContext* source = doc->fileContext;
    const bool fileEncrypts = source && source->crypt.version != 0 && !source->fileKey.Empty();
    const bool saveEncrypts = crypt.keyLength > 0;
    if (!fileEncrypts || !saveEncrypts) return fileEncrypts != saveEncrypts;
    if (source->crypt.version != VersionOf(crypt)) return true;
    // A replaced encryption dictionary is new security.
    if (CosDocEncryptDictReplaced(doc) && !CosObjSame(CosDocGetEncryptDict(doc), source->crypt.encryptDict))
        return true;
    if (source->crypt.version > 3) {
        if (CosDocCryptFiltersChanged(doc)) return true;
        // Without filters of its own the document writes with the file's,
        // which the key must then be.
        if (!doc->crypt.filters.empty()) return false;
    }
    return !SameKey(source, crypt);
}

void CosSaveCheckCrypt(_t_CosDoc* doc, CosSaveCryptInfo* crypt, bool full) {
    if (crypt->keyLength < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosFileContext* source = doc->fileContext;
    // Strings and streams stored encrypted can only be written out once
    // they can be read in the clear.
    if (source && source->NamesEncryption() && source->crypt.version == 0) KERaiseFatal(kCosErrSaveNotBuilt);
    if (!CosDocCryptKeyLengthOK(doc)) KERaiseFatal(kErrKeyLengthOfDict);
    // An update, and an auto-save (merged back as an update of the
    // document's file), are written under the file's own key and filters.
    if (!full && CosDocCryptParamsChanged(doc, *crypt)) KERaiseFatal(kCosErrFullSaveRequired);
    if (crypt->keyLength == 0) {
        // An encrypted document is written in the clear only once its
        // encryption dictionary was taken away: a save that merely lacks
        // the key must not drop the encryption.
        if (CosObjGetType(CosDocGetEncryptDict(doc)) == kCosDict) KERaiseFatal(kCosErrSaveNotBuilt);
        return;
    }
    const int32_t version = VersionOf(*crypt);
    if (version <= 1) {
        if (crypt->keyLength > kShortKeyBytes) {
            crypt->keyLength = kShortKeyBytes;
            if (KEExternalWarningHandlersPresent()) {
                SaveWarningInfo info{2, nullptr};
                KEExternalWarningSend(kWarningCategory, kWarningKeyCut, doc, 0, 0, &info);
            }
        }
    } else if (crypt->keyLength > CosCryptGetKeyLength(version)) {
        KERaiseFatal(kErrKeyTooLong);
    }
    if (!crypt->key) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Encrypted data without an encryption dictionary could not be read.
    if (CosObjGetType(CosDocGetEncryptDict(doc)) != kCosDict) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

void CosDocFileSaveKey(_t_CosDoc* doc, CosCryptKey* key, int32_t* version) {
    key->Wipe();
    *version = 0;
    const CosFileContext* source = CosDocRequire(doc)->fileContext;
    if (!source || source->crypt.version == 0 || source->fileKey.Empty()) return;
    CosFileContextGetFileKey(source, key);
    *version = source->crypt.version;
}

void CosFileContext::SetupSaveCrypt(const CosSaveCryptInfo& info) {
    crypt.ClearFilters();
    crypt.version = 0;
    crypt.encryptDict = CosNullObj();
    fileKey.Wipe();
    metadataPlain = false;
    if (info.keyLength <= 0) return;
    const int32_t version = VersionOf(info);
    const CosFileContext* source = doc->fileContext;
    const CosObj dict = CosDocGetEncryptDict(doc);
    crypt.version = version;
    crypt.encryptDict = dict;
    {
        CosCryptKey scrambled;
        scrambled.Assign(info.key, EffectiveLength(info));
        CosCryptScramble(scrambled.bytes, scrambled.length);
        fileKey.Assign(scrambled.bytes, scrambled.length);
    }
    if (version < 4) return;
    // Filters: the document's own (new security), else the file's when the
    // file's encryption goes on. Both maps hold their keys scrambled.
    const CosCryptParams& own = doc->crypt;
    const bool keepsFile = source && source->crypt.version == version && !source->fileKey.Empty();
    if (!own.filters.empty())
        crypt.filters = own.filters;
    else if (keepsFile)
        crypt.filters = source->crypt.filters;
    crypt.streamFilter = own.streamFilter != kCosCryptFilterUnset ? own.streamFilter : DictFilter(dict, "StmF");
    crypt.stringFilter = own.stringFilter != kCosCryptFilterUnset ? own.stringFilter : DictFilter(dict, "StrF");
    const CosObj encryptMetadata = CosDictGetByString(dict, "EncryptMetadata");
    metadataPlain = CosObjGetType(encryptMetadata) == kCosBoolean && !CosBooleanValue(encryptMetadata);
    if (keepsFile && CosObjSame(dict, source->crypt.encryptDict) && source->metadataPlain) metadataPlain = true;
}
