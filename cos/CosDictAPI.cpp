#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/DictBody.h"
#include "cos/StreamBody.h"
#include "support/KEExceptions.h"

namespace {

using Key = NOV_NT_MT::CNOVStringAtom;

// Binds a dictionary through an accessor; the body it works on and the
// handle of its master. A stream stands for its dictionary.
DictBody* BindDict(CosObjectRec& rec, CosObj dict, int32_t expectedType) {
    if (rec.Set(dict, expectedType) == kCosStream) {
        const CosObj own = static_cast<StreamBody*>(rec.GetMaster()->GetBody())->Dict();
        rec.Set(own, kCosDict);
    }
    DictBody* body = rec.GetMaster() ? rec.GetMaster()->GetDictBody() : nullptr;
    if (!body) KERaiseFatal(COS_ERR_EXPECTED_DICT);
    return body;
}

Key KeyOfName(CosObj name) { return CosKeyOfNameWord(nullptr, CosNameWord(name)); }

}  // namespace

CosObj CosNewDict(_t_CosDoc* doc, KEBool16 indirect, int32_t sizeHint) {
    CosDocRequire(doc);
    return CosNewComposite(doc, indirect != 0, new DictBody(doc->storage, sizeHint), kCosDict);
}

CosObj CosNewDict(CosDoc doc, KEBool16 indirect, int32_t sizeHint) {
    return CosNewDict(CosDocCheck(doc), indirect, sizeHint);
}

CosObj CosDictGetByKey(CosObj dict, const Key& key) {
    CosObjectRec rec;
    return BindDict(rec, dict, kCosDictOrStream)->Get(key);
}

bool CosDictKnownByKey(CosObj dict, const Key& key) {
    CosObjectRec rec;
    return BindDict(rec, dict, kCosDictOrStream)->Known(key);
}

void CosDictPutByKey(CosObj dict, const Key& key, CosObj value) {
    CosObjectRec rec;
    DictBody* body = BindDict(rec, dict, kCosDictOrStream);
    if (body->Put(key, value, rec.GetMaster()->handle, true)) rec.GetMaster()->MarkModified();
}

void CosDictRemoveByKey(CosObj dict, const Key& key) {
    CosObjectRec rec;
    DictBody* body = BindDict(rec, dict, kCosDictOrStream);
    if (body->Remove(key, rec.GetMaster()->handle)) rec.GetMaster()->MarkModified();
}

bool CosDictLookupObj(const CosObj* dict, const Key& key, CosObj* value) {
    const CosObj found = CosDictGetByKey(*dict, key);
    if (value) *value = found;
    return CosObjGetType(found) != kCosNull;
}

CosObj CosDictGet(CosObj dict, KEAtom key) { return CosDictGetByKey(dict, CosKeyOfAtom(key)); }
KEBool16 CosDictKnown(CosObj dict, KEAtom key) { return CosDictKnownByKey(dict, CosKeyOfAtom(key)) ? 1 : 0; }
void CosDictPut(CosObj dict, KEAtom key, CosObj value) { CosDictPutByKey(dict, CosKeyOfAtom(key), value); }
void CosDictRemove(CosObj dict, KEAtom key) { CosDictRemoveByKey(dict, CosKeyOfAtom(key)); }
void CosDictRemoveKey(CosObj dict, KEAtom key) { CosDictRemove(dict, key); }
bool CosDictLookup(const CosObj* dict, KEAtom key, CosObj* value) {
    return CosDictLookupObj(dict, CosKeyOfAtom(key), value);
}

CosObj CosDictGetByName(CosObj dict, CosObj key) { return CosDictGetByKey(dict, KeyOfName(key)); }
KEBool16 CosDictKnownByName(CosObj dict, CosObj key) { return CosDictKnownByKey(dict, KeyOfName(key)) ? 1 : 0; }
void CosDictPutByName(CosObj dict, CosObj key, CosObj value) { CosDictPutByKey(dict, KeyOfName(key), value); }
void CosDictRemoveByName(CosObj dict, CosObj key) { CosDictRemoveByKey(dict, KeyOfName(key)); }

CosObj CosDictGetByString(CosObj dict, const char* key) { return CosDictGetByKey(dict, CosKeyOfClientText(key)); }
KEBool16 CosDictKnownByString(CosObj dict, const char* key) {
    return CosDictKnownByKey(dict, CosKeyOfClientText(key)) ? 1 : 0;
}
void CosDictPutByString(CosObj dict, const char* key, CosObj value) {
    CosDictPutByKey(dict, CosKeyOfClientText(key), value);
}
void CosDictRemoveByString(CosObj dict, const char* key) { CosDictRemoveByKey(dict, CosKeyOfClientText(key)); }
bool CosDictLookupByString(const CosObj* dict, const char* key, CosObj* value) {
    return CosDictLookupObj(dict, CosKeyOfClientText(key), value);
}

int32_t CosDictCount(CosObj dict) {
    CosObjectRec rec;
    return BindDict(rec, dict, kCosDictOrStream)->CountNonNull();
}

void CosDictSetWeakByString(CosObj dict, const char* key, KEBool16 weak) {
    const Key record = CosKeyOfClientText(key);
    CosObjectRec rec;
    DictBody* body = BindDict(rec, dict, kCosDictOrStream);
    if (body->SetWeak(record, weak != 0, rec.GetMaster()->handle)) rec.GetMaster()->weakMarks += weak != 0 ? 1 : -1;
}

KEBool16 CosDictIsWeakByString(CosObj dict, const char* key) {
    const Key record = CosKeyOfClientText(key);
    CosObjectRec rec;
    return BindDict(rec, dict, kCosDictOrStream)->IsWeak(record, rec.GetMaster()->handle) ? 1 : 0;
}

KEBool16 CosDictIsWeakByName(CosObj dict, CosObj key) {
    const Key record = KeyOfName(key);
    CosObjectRec rec;
    return BindDict(rec, dict, kCosDictOrStream)->IsWeak(record, rec.GetMaster()->handle) ? 1 : 0;
}
