// The encryption dictionary of a document as a save sees it: replaced by
// the security layer for a save with new security, else the file's own.
#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosCryptParams.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrBadParameter = 0x40000003;
constexpr KEErrorCode kErrUndefinedFilter = 0x20010028;

}  // namespace

// The flag is kept beside the handle because a null dict is a meaningful value here, so the handle
// alone could not tell "replaced by nothing" from "not replaced".
void CosDocSetEncryptDict(_t_CosDoc* doc, CosObj dict) {
    if (!doc) KERaiseFatal(kErrBadParameter);
    doc->crypt.encryptDict = dict;
    doc->crypt.encryptDictReplaced = true;
}

bool CosDocEncryptDictReplaced(_t_CosDoc* doc) { return doc && doc->crypt.encryptDictReplaced; }

// The sources are tried in a fixed order: the replacement, the handle the file context holds, then
// the trailer's value, turned into an object of doc. That last result is not stored here, so a
// later call may build it again.
CosObj CosDocGetEncryptDict(_t_CosDoc* doc) {
    if (!doc) KERaiseFatal(kErrBadParameter);
    if (doc->crypt.encryptDictReplaced) return doc->crypt.encryptDict;
    CosFileContext* context = doc->fileContext;
    if (!context) return CosNullObj();
    if (!CosObjIsZero(context->crypt.encryptDict)) return context->crypt.encryptDict;
    Obj value;
    if (!context->TrailerEncrypt(&value)) return CosNullObj();
    return CosMaterialiseDirect(doc, value);
}

bool CosDocEFFIsIdentity(_t_CosDoc* doc) {
    const CosObj dict = CosDocGetEncryptDict(doc);
    if (CosObjGetType(dict) != kCosDict) return false;
    const CosObj eff = CosDictGetByString(dict, "EFF");
    if (CosObjGetType(eff) != kCosName) return false;
    CosCryptFilterInfoRec record;
    if (!CosDocGetCryptFilterInfo(doc, CosNameValue(eff), &record, true)) KERaiseFatal(kErrUndefinedFilter);
    // A record of method kCosCryptNone is handed out with keyLength 0, so it counts as identity
    // too.
    const bool identity = record.keyLength == 0;
    // The copy holds the key unscrambled and must be wiped before it goes out of scope.
    CosCryptFilterInfoClear(&record);
    return identity;
}
