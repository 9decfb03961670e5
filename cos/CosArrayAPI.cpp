/*
 * The handle-level array calls: each finds the array's master, works on its ArrayBody and marks
 * the master modified when elements changed. Negative indexes and lengths raise before the array
 * is looked up. The holder or accessor is a local of the call, so it is held until the work on the
 * body is done. The body gets the master's own handle as self, which is also the key of its weak
 * marks.
 */
#include "cos/ArrayBody.h"
#include "cos/CosContainers.h"
#include "cos/CosErrors.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjectRec.h"
#include "support/KEExceptions.h"

namespace {

// A typed lock on an array.
ArrayBody* LockArray(ObjMasterHolder& master, CosObj array) {
    // The null tests here and in BindArray turn a missing master or body into the expected-array
    // error, so callers can use the result and the master unchecked.
    CosObjGetMasterOfType(master, array, kCosArray);
    ArrayBody* body = master ? master->GetArrayBody() : nullptr;
    if (!body) KERaiseFatal(COS_ERR_EXPECTED_ARRAY);
    return body;
}

// An accessor on an array.
ArrayBody* BindArray(CosObjectRec& rec, CosObj array) {
    rec.Set(array, kCosArray);
    ArrayBody* body = rec.GetMaster() ? rec.GetMaster()->GetArrayBody() : nullptr;
    if (!body) KERaiseFatal(COS_ERR_EXPECTED_ARRAY);
    return body;
}

}  // namespace

CosObj CosNewArray(_t_CosDoc* doc, KEBool16 indirect, int32_t room) {
    if (room < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    CosDocRequire(doc);
    return CosNewComposite(doc, indirect != 0, new ArrayBody(doc->storage, room), kCosArray);
}

CosObj CosNewArray(CosDoc doc, KEBool16 indirect, int32_t room) {
    // Tested here as well, so that a negative room raises before the document handle is looked at.
    if (room < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    return CosNewArray(CosDocCheck(doc), indirect, room);
}

CosObj CosArrayGet(CosObj array, int32_t index) {
    if (index < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    ObjMasterHolder master;
    // Only negative indexes raise; one past the end reads as null.
    return LockArray(master, array)->Get(index);
}

int32_t CosArrayLength(CosObj array) {
    CosObjectRec rec;
    return BindArray(rec, array)->Count();
}

void CosArrayPut(CosObj array, int32_t index, CosObj value) {
    if (index < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    ObjMasterHolder master;
    // The lock has to be taken before master->handle is read; C++17 evaluates the object
    // expression of a call before its arguments. Storing the handle that is already there returns
    // false and leaves the master unmodified.
    if (LockArray(master, array)->Put(index, value, master->handle, true)) master->MarkModified();
}

void CosArrayInsert(CosObj array, int32_t index, CosObj value) {
    if (index < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    CosObjectRec rec;
    BindArray(rec, array)->InsertAt(index, value, rec.GetMaster()->handle, true);
    // No result to test: InsertAt either inserts or raises, and a raise skips this line.
    rec.GetMaster()->MarkModified();
}

void CosArrayRemoveObj(CosObj array, CosObj value) {
    ObjMasterHolder master;
    // A value that is not in the array is no error: nothing is removed and the master stays
    // unmodified.
    if (LockArray(master, array)->RemoveValue(value, master->handle)) master->MarkModified();
}

void CosArrayRemoveAt(CosObj array, int32_t index) {
    if (index < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    ObjMasterHolder master;
    ArrayBody* body = LockArray(master, array);
    // RemoveAt alone would just return false here; this check makes an index past the end raise.
    if (index >= body->Count()) KERaiseFatal(COS_ERR_BAD_INDEX);
    if (body->RemoveAt(index, master->handle)) master->MarkModified();
}

int32_t CosArrayFind(CosObj array, CosObj value) {
    ObjMasterHolder master;
    return LockArray(master, array)->IndexOf(value);
}

void CosArraySetLength(CosObj array, int32_t length) {
    if (length < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    CosObjectRec rec;
    // Setting the length the array already has changes nothing and does not mark it modified.
    if (BindArray(rec, array)->SetLength(length, rec.GetMaster()->handle)) rec.GetMaster()->MarkModified();
}

void CosArraySetWeak(CosObj array, int32_t index, KEBool16 weak) {
    if (index < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    CosObjectRec rec;
    // The count moves only when the mark really changed, so setting the same mark twice adds 1
    // once. An index past the end changes nothing.
    if (BindArray(rec, array)->SetWeak(index, weak != 0, rec.GetMaster()->handle))
        rec.GetMaster()->weakMarks += weak != 0 ? 1 : -1;
}

KEBool16 CosArrayIsWeak(CosObj array, int32_t index) {
    if (index < 0) KERaiseFatal(COS_ERR_BAD_INDEX);
    CosObjectRec rec;
    return BindArray(rec, array)->IsWeak(index, rec.GetMaster()->handle) ? 1 : 0;
}
