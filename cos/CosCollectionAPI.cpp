#include "cos/CosCollectionAPI.h"

#include "cos/CosCollection.h"
#include "cos/CosDoc.h"
#include "cos/ObjMaster.h"
#include "support/KEExceptions.h"

namespace {

// Restores a collection's busy flag as it was, on every way out: walks may
// nest.
class WalkScope {
public:
    explicit WalkScope(CollectionRec& collection) noexcept : collection_(collection), saved_(collection.busy) {
        collection_.busy = 1;
    }
    ~WalkScope() { collection_.busy = saved_; }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

private:
    CollectionRec& collection_;
    uint8_t saved_;
};

void SetOwner(ObjMaster* master, CosObj collection) noexcept {
    if (CosObjSame(master->owner, collection)) return;
    // The owner word is in the header of the master's spill record, so a
    // record read back before no longer holds once this changes.
    master->owner = collection;
}

}  // namespace

CosObj CosDocNewObjCollection(CosDoc doc) {
    if (!doc) return CosNullObj();
    return CosDocAppendCollection(CosDocCheck(doc));
}

KEBool16 CosObjCollectionIsNull(CosObj handle) { return CosCollectionHandleTest(handle) ? 0 : 1; }

CosObj CosObjGetCollection(CosObj obj) {
    // Only indirect objects belong to collections; a direct object's owner
    // word holds its container.
    if (!CosHandleIsIndirect(obj)) KERaiseFatal(COS_ERR_NOT_COLLECTION);
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    if (!master->indirect || !CosCollectionHandleTest(master->owner)) KERaiseFatal(COS_ERR_NOT_COLLECTION);
    return master->owner;
}

KEBool16 CosObjCollectionAddObj(CosObj collection, CosObj obj) {
    if (!CosCollectionHandleTest(collection) || !CosHandleIsIndirect(obj)) return 0;
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    // A stale handle has neither a master nor a document to compare.
    if (!master) return 0;
    if (CosHandleDocIndex(obj) != CosCollectionDocIndex(collection)) KERaiseFatal(COS_ERR_STALE_OBJECT);
    if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    // An object belongs to one collection at most and is never moved.
    if (CosCollectionHandleTest(master->owner) && !CosObjCollectionEqual(master->owner, collection)) return 0;
    if (!master->compressible) return 0;
    CollectionRef rec = CollectionRefFromHandle(collection);
    rec->members.insert(obj);
    SetOwner(master.get(), collection);
    return 1;
}

void CosObjCollectionRemoveObj(CosObj obj) {
    const CosObj collection = CosObjGetCollection(obj);
    CollectionRefFromHandle(collection)->RemoveObj(obj);
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master || !master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    SetOwner(master.get(), CosNullObj());
}

uint32_t CosObjCollectionSize(CosObj collection) {
    if (!CosCollectionHandleTest(collection)) return 0;
    return uint32_t(CollectionRefFromHandle(collection)->GetSize());
}

KEBool16 CosObjCollectionEqual(CosObj a, CosObj b) { return CosObjSame(a, b) ? 1 : 0; }

KEBool16 CosObjCollectionEnum(CosObj collection, CosObjEnumProc proc, void* clientData) {
    if (!CosCollectionHandleTest(collection)) return 1;
    // The reference keeps the collection alive even when the procedure
    // closes its document.
    CollectionRef rec = CollectionRefFromHandle(collection);
    if (!proc) KERaiseFatal(COS_ERR_NO_PROC);
    WalkScope scope(*rec);
    const CosObjSortedSet& members = rec->members;
    // The next member is found again after each call, from the one just
    // given: the procedure may remove any member, or add some.
    auto next = members.begin();
    while (next != members.end()) {
        const CosObj member = *next;
        if (!proc(member, CosNullObj(), clientData)) return 0;
        next = members.upper_bound(member);
    }
    return 1;
}
