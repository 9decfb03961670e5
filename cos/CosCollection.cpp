#include "cos/CosCollection.h"

#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "support/KEExceptions.h"

namespace {

// Keeps member sets in step when a member is freed: the object leaves its
// collection before its master goes.
class CollectionMemberWatch : public IndObjFreeNotifClient {
public:
    explicit CollectionMemberWatch(_t_CosDoc* doc) : IndObjFreeNotifClient(doc) {}

    void OnIndObjFreed(CosObj obj) override {
        _t_CosDoc* doc = GetDoc();
        auto& collections = doc->collections;
        MasterStorageManager<IndirectMaster>& slots = doc->storage->indirect;
        // Looked up without reading anything back: a spilled master is
        // simply searched for in every collection.
        if (ObjMaster* master = slots.MasterAt(slots.Find(CosHandleSlot(obj), CosHandleStamp(obj)))) {
            const CosObj owner = master->owner;
            if (CosCollectionHandleTest(owner) && owner.payload < collections.size())
                collections[owner.payload]->RemoveObj(obj);
            return;
        }
        for (CollectionRef& collection : collections) collection->RemoveObj(obj);
    }
};

// Sets a collection's busy flag for a scope and clears it on every way out.
class DissolveScope {
public:
    explicit DissolveScope(CollectionRec& collection) noexcept : collection_(collection) { collection_.busy = 1; }
    ~DissolveScope() { collection_.busy = 0; }
    DissolveScope(const DissolveScope&) = delete;
    DissolveScope& operator=(const DissolveScope&) = delete;

private:
    CollectionRec& collection_;
};

}  // namespace

void CollectionRecDelete(CollectionRec* collection) noexcept { delete collection; }

void CollectionRec::Dissolve() {
    if (busy) KERaiseFatal(COS_ERR_OBJECT_GONE);
    DissolveScope scope(*this);
    // Reading a member in may run the object-stream loader, which makes
    // collections of its own: walk a copy.
    const KE_vector<CosObj> snapshot(members.begin(), members.end());
    for (const CosObj member : snapshot) {
        ObjMasterHolder master;
        CosObjGetMaster(master, member);
        if (!master) {
            members.erase(member);
            continue;
        }
        if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
        // Out first, then read: a member read back from its object stream
        // joins the loader's new collection instead of being refused there.
        if (CosObjSame(master->owner, handle)) {
            master->owner = CosNullObj();
        }
        members.erase(member);
        master->GetType();
    }
    members.clear();
}

void CollectionRec::RegisterObjStm(CosFileContext*, CosObj) noexcept {}

CollectionRef CollectionRefFromHandle(CosObj handle) {
    if (!CosCollectionHandleTest(handle)) KERaiseFatal(COS_ERR_NOT_COLLECTION);
    CosGlobals* globals = CosGlobalsFind();
    _t_CosDoc* doc = globals ? globals->GetDoc(CosCollectionDocIndex(handle)) : nullptr;
    if (!doc || handle.payload >= doc->collections.size()) KERaiseFatal(COS_ERR_NOT_COLLECTION);
    return doc->collections[handle.payload];
}

CosObj CosDocAppendCollection(_t_CosDoc* doc) {
    if (!doc->collectionWatch) doc->collectionWatch = new CollectionMemberWatch(doc);
    const size_t position = doc->collections.size();
    if (position >= UINT32_MAX) KERaiseFatal(KE_ERR_NO_MEMORY);
    const CosObj handle = CosMakeCollectionHandle(doc->index, uint32_t(position));
    CollectionRef collection(new CollectionRec(doc, uint32_t(position), handle));
    doc->collections.push_back(std::move(collection));
    return handle;
}

void CosDocDropCollections(_t_CosDoc* doc) noexcept {
    delete doc->collectionWatch;
    doc->collectionWatch = nullptr;
    for (CollectionRef& collection : doc->collections) collection->document = nullptr;
    doc->collections.clear();
}

bool CollectionInDocEImpl::Next(CollectionRef* out) {
    if (!doc_ || next_ >= doc_->collections.size()) return false;
    *out = doc_->collections[next_++];
    return true;
}

bool CosDocObjAtIndexIsCompressible(_t_CosDoc* doc, uint32_t index) {
    if (index > uint32_t(INT32_MAX)) return false;
    const CosObj obj = CosDocGetObjByIndex(doc, int32_t(index));
    if (!CosHandleIsIndirect(obj)) return false;
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    return master && master->indirect && master->compressible;
}
