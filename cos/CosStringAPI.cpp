/*
 * Makes string objects from a client's bytes and reads back their bytes and hex flag. Both
 * creation calls check the bytes before the document. Entries that take an existing string go
 * through BindString, which raises unless the object has a StringBody.
 */
#include "cos/CosContainers.h"

#include "cos/CosNewObj.h"
#include "cos/CosObjectRec.h"
#include "cos/StringBody.h"
#include "support/KEExceptions.h"

namespace {

StringBody* BindString(CosObjectRec& rec, CosObj string) {
    rec.Set(string, kCosString);
    StringBody* body = rec.GetMaster()->GetStringBody();
    if (!body) KERaiseFatal(COS_ERR_EXPECTED_STRING);
    return body;
}

// A string's bytes as a client gives them.
void CheckBytes(const char* bytes, int32_t length) {
    // CosNewString casts the length to uint64_t, where -1 would become 2^64 - 1. Null bytes pass
    // when length is 0.
    if (length < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    if (length > 0 && !bytes) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

}  // namespace

CosObj CosNewString(_t_CosDoc* doc, KEBool16 indirect, const char* bytes, int32_t length) {
    CheckBytes(bytes, length);
    CosDocRequire(doc);
    return CosNewComposite(doc, indirect != 0, new StringBody(doc->storage, bytes, uint64_t(length)), kCosString);
}

CosObj CosNewString(CosDoc doc, KEBool16 indirect, const char* bytes, int32_t length) {
    CheckBytes(bytes, length);
    return CosNewString(CosDocCheck(doc), indirect, bytes, length);
}

const char* CosStringValue(CosObj string, int32_t* length) {
    CosObjectRec rec;
    return BindString(rec, string)->GetBytes(length);
}

KEBool16 CosStringSetHex(CosObj string, KEBool16 hex) {
    CosObjectRec rec;
    BindString(rec, string);
    // The flag sits in the master record, not the StringBody: hex 5 stores 1, yet the call returns
    // 5.
    rec.GetMaster()->hex = hex != 0 ? 1 : 0;
    return hex;
}

KEBool16 CosStringIsHex(CosObj string) {
    CosObjectRec rec;
    BindString(rec, string);
    return rec.GetMaster()->hex;
}
