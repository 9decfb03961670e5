// The document-level entries: creating and closing documents, the catalog
// and Info dictionary, the modification state and the file identifiers.
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosGlobals.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/ArrayBody.h"
#include "support/KEExceptions.h"

namespace {

// Predefined atoms.
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomCatalog = 52;

void AssignID(KE_basic_string<char>& to, const uint8_t* bytes, int32_t length) {
    if (length < 0 || (length > 0 && !bytes)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    to.assign(reinterpret_cast<const char*>(bytes), size_t(length));
}

}  // namespace

CosDoc CosDocCreate(uint32_t flags) {
    _t_CosDoc* doc = CosDocAlloc(false);
    const KEErrorCode code = KECatchRaise([&] {
        doc->root = CosNewDict(doc, 1, 0);
        CosDictPut(doc->root, kAtomType, CosNewName(doc, 0, kAtomCatalog));
        if (flags & COS_DOC_CREATE_INFO_DICT) doc->info = CosNewDict(doc, 1, 0);
    });
    if (code != 0) {
        CosDocFree(doc);
        KERaiseFatal(code);
    }
    return CosDocHandle(doc);
}

void CosDocClose(CosDoc doc) {
    _t_CosDoc* owner = CosDocCheck(doc);
    // An enumeration of one of its objects is still running (the document
    // is being closed from inside its procedure): closing now would pull
    // the objects from under it.
    if (owner->storage->LockedMasterCount() != 0) KERaiseFatal(COS_ERR_OBJECT_GONE);
    CosDocFree(owner);
}

CosObj CosDocGetRoot(CosDoc doc) { return CosDocCheck(doc)->root; }

CosObj CosDocGetInfoDict(CosDoc doc) { return CosDocCheck(doc)->info; }

void CosDocSetInfoDict(_t_CosDoc* doc, CosObj info) { CosDocRequire(doc)->info = info; }

void CosDocSetDirty(CosDoc doc, KEBool16 dirty) { CosDocCheck(doc)->SetDirty(dirty != 0); }

bool CosDocIsDirty(_t_CosDoc* doc) { return CosDocRequire(doc)->IsDirty(); }

KEBool16 CosDocGetID(CosDoc doc, const uint8_t** instance, const uint8_t** permanent, int32_t* instanceLength,
                     int32_t* permanentLength) {
    _t_CosDoc* owner = CosDocCheck(doc);
    if (owner->instanceID.empty() && owner->permanentID.empty()) return 0;
    if (instance) *instance = reinterpret_cast<const uint8_t*>(owner->instanceID.data());
    if (permanent) *permanent = reinterpret_cast<const uint8_t*>(owner->permanentID.data());
    if (instanceLength) *instanceLength = int32_t(owner->instanceID.size());
    if (permanentLength) *permanentLength = int32_t(owner->permanentID.size());
    return 1;
}

void CosDocSetID(_t_CosDoc* doc, const uint8_t* instance, const uint8_t* permanent, int32_t instanceLength,
                 int32_t permanentLength) {
    _t_CosDoc* owner = CosDocRequire(doc);
    KE_basic_string<char> newInstance, newPermanent;
    AssignID(newInstance, instance, instanceLength);
    AssignID(newPermanent, permanent, permanentLength);
    owner->instanceID.swap(newInstance);
    owner->permanentID.swap(newPermanent);
}

void CosDocSetIDFromArray(_t_CosDoc* doc, CosObj idArray) {
    _t_CosDoc* owner = CosDocRequire(doc);
    if (CosObjGetType(idArray) != kCosArray) return;
    int32_t permanentLength = 0, instanceLength = 0;
    const char* permanent = CosStringValue(CosArrayGet(idArray, 0), &permanentLength);
    KE_basic_string<char> newPermanent(permanent, size_t(permanentLength));
    const char* instance = CosStringValue(CosArrayGet(idArray, 1), &instanceLength);
    KE_basic_string<char> newInstance(instance, size_t(instanceLength));
    KE_basic_string<char> asRead(newPermanent);
    owner->instanceID.swap(newInstance);
    owner->permanentID.swap(newPermanent);
    owner->permanentIDAsRead.swap(asRead);
}

bool CosDocGetIDStrings(_t_CosDoc* doc, KE_basic_string<char>* instance, KE_basic_string<char>* permanent) {
    _t_CosDoc* owner = CosDocRequire(doc);
    if (owner->instanceID.empty() || owner->permanentID.empty()) return false;
    if (instance) *instance = owner->instanceID;
    if (permanent) *permanent = owner->permanentID;
    return true;
}

bool CosDocIDsDiffer(_t_CosDoc* doc) {
    _t_CosDoc* owner = CosDocRequire(doc);
    return owner->permanentID != owner->permanentIDAsRead;
}

void CosDocSetPDDoc(_t_CosDoc* doc, void* pdDoc) { CosDocRequire(doc)->pdDoc = pdDoc; }

void* CosDocGetPDDoc(_t_CosDoc* doc) { return CosDocRequire(doc)->pdDoc; }

CosObj CosDocGetObjByIndex(_t_CosDoc* doc, int32_t slot) {
    _t_CosDoc* owner = CosDocRequire(doc);
    if (slot <= 0) return CosNullObj();
    return owner->storage->GetIndirectHandleBySlot(uint32_t(slot));
}

int32_t CosDocGetIndirectCount(_t_CosDoc* doc) {
    CosStorageManager* storage = CosDocRequire(doc)->storage;
    if (storage->indirect.placeholderMakeAll) storage->indirect.placeholderMakeAll(storage);
    return storage->GetIndirectCount();
}

bool CosDocHasWeakRefs(_t_CosDoc* doc) {
    _t_CosDoc* owner = CosDocRequire(doc);
    return !owner->weakKeys.empty() || !owner->weakIndexes.empty();
}

void CosDocEnumWeakRefs(_t_CosDoc* doc, CosWeakRefProc proc, void* clientData) {
    if (!proc) KERaiseFatal(COS_ERR_NO_PROC);
    _t_CosDoc* owner = CosDocRequire(doc);
    // The marks are listed first: proc may change them.
    struct Marked {
        CosObj container;
        NOV_NT_MT::CNOVStringAtom key;
        uint32_t index;
    };
    KE_vector<Marked> marked;
    for (const auto& dict : owner->weakKeys)
        for (const auto& key : dict.second) marked.push_back({dict.first, key, 0});
    const size_t dictionaries = marked.size();
    for (const auto& array : owner->weakIndexes)
        for (uint32_t index : array.second) marked.push_back({array.first, {}, index});
    for (size_t i = 0; i < marked.size(); ++i) {
        ObjMasterHolder master;
        CosObjGetMaster(master, marked[i].container);
        if (!master) continue;
        CosObj value = CosNullObj();
        if (i < dictionaries) {
            if (DictBody* body = master->GetDictBody()) value = body->Get(marked[i].key);
        } else if (ArrayBody* body = master->GetArrayBody()) {
            value = body->Get(int32_t(marked[i].index));
        }
        master.Reset();
        proc(value, clientData);
    }
}
