#include "cos/ObjMaster.h"

#include "cos/ArrayBody.h"
#include "cos/CosBody.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosGlobals.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosFileContext.h"
#include "cos/DictBody.h"
#include "cos/StringBody.h"
#include "support/KEExceptions.h"

namespace {

// The master of a handle of doc without a raise (null when there is none
// or it cannot be had).
ObjMaster* FindMasterQuietly(_t_CosDoc* doc, CosObj obj) noexcept {
    ObjMaster* found = nullptr;
    KECatchRaise([&] { found = doc->storage->FindMaster(obj); });
    return found;
}

_t_CosDoc* DocOfHandle(CosObj obj) noexcept {
    CosGlobals* globals = CosGlobalsFind();
    return globals ? globals->GetDoc(CosHandleDocIndex(obj)) : nullptr;
}

bool TypeMatches(uint8_t type, int32_t expected) noexcept {
    if (expected == kCosAnyType) return true;
    if (expected == kCosDictOrStream) return type == kCosDict || type == kCosStream;
    return type == expected;
}

}  // namespace

ObjMaster::~ObjMaster() { delete GetBody(); }

_t_CosDoc* ObjMaster::Doc() const noexcept { return storage->doc; }

void ObjMaster::RelinkUnlocked() noexcept {
    if (!storage || storage->closing) return;
    if (lockCount > 0) {
        if (linked) storage->Unlink(this);
    } else if (!linked) {
        storage->LinkAtHead(this);
    } else if (storage->head != this) {
        storage->Unlink(this);
        storage->LinkAtHead(this);
    }
}

StringBody* ObjMaster::GetStringBody() const noexcept {
    return type == kCosString ? static_cast<StringBody*>(GetBody()) : nullptr;
}

ArrayBody* ObjMaster::GetArrayBody() const noexcept {
    return type == kCosArray ? static_cast<ArrayBody*>(GetBody()) : nullptr;
}

DictBody* ObjMaster::GetDictBody() const noexcept {
    return type == kCosDict ? static_cast<DictBody*>(GetBody()) : nullptr;
}

void ObjMaster::SetBody(CosBody* body, uint8_t newType) {
    if (CosBody* old = GetBody()) {
        if (type == kCosDict || type == kCosArray || type == kCosStream) {
            // Keep this master in memory while its children go. Children
            // are queued and freed once the body is gone; when even the
            // queue cannot grow they are only detached.
            ObjMasterHolder hold(this);
            const bool queue = KECatchRaise([&] { storage->ReservePendingFrees(old->ElementCount()); }) == 0;
            old->ReleaseChildren(queue, handle);
        }
        value = 0;
        type = kCosTypeNotLoaded;
        delete old;
    }
    // A body that comes from elsewhere matches no record of this master.
    if (body) body->MarkChanged();
    type = newType;
    value = reinterpret_cast<uint64_t>(body);
    storage->DrainPendingFrees();
}

uint8_t ObjMaster::GetType() {
    if (type >= 9) Load();
    return type;
}

void ObjMaster::Load() {
    if (!indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    // Kept in memory while its value is read, which loads other objects.
    ObjMasterHolder hold(this);
    // Objects are read from the document's file by its structure context;
    // a document without one has nothing to read, so the object is null.
    CosFileContextLoad(this);
}

namespace {

// An upper bound for walks up a chain of containers: every live object,
// in memory or spilled.
uint32_t WalkBound(const CosStorageManager* storage) noexcept {
    return uint32_t(storage->direct.live) + uint32_t(storage->indirect.live) + 1;
}

}  // namespace

void ObjMaster::Stamp(bool dirty) noexcept {
    _t_CosDoc* owningDoc = Doc();
    const uint64_t newSerial = owningDoc->NextModSerial();
    ObjMasterHolder hold;
    ObjMaster* master = this;
    // Containers never form a cycle (CosObjAttach refuses one); the bound
    // only guards the walk.
    for (uint32_t steps = 0; steps <= WalkBound(storage); ++steps) {
        master->serial = newSerial;
        if (master->indirect) {
            if (dirty) owningDoc->SetDirty(true);
            return;
        }
        if (CosObjIsZero(master->owner)) return;
        ObjMaster* next = FindMasterQuietly(owningDoc, master->owner);
        if (!next) return;
        hold = ObjMasterHolder(next);
        master = next;
    }
}

void ObjMaster::CheckFreeable() const {
    if (lockCount > 0 || Doc()->IsObjAcquired(handle)) KERaiseFatal(COS_ERR_OBJECT_GONE);
}

void ObjMaster::PrepareFreeChecked() {
    _t_CosDoc* doc = Doc();
    if (weakMarks != 0) {
        doc->weakKeys.erase(handle);
        doc->weakIndexes.erase(handle);
        weakMarks = 0;
    }
    // A released count of 0 may remain from CosObjRelease.
    doc->acquireCounts.erase(handle);
    if (!indirect)
        Touch();
    else
        owner = CosNullObj();  // leaves its collection
    SetBody(nullptr, kCosTypeNotLoaded);
}

void CosObjGetMaster(ObjMasterHolder& holder, CosObj obj) {
    holder.Reset();
    if (!CosHandleIsDocObj(obj)) return;
    _t_CosDoc* doc = DocOfHandle(obj);
    if (!doc) return;
    if (ObjMaster* master = doc->storage->FindMasterNoUse(obj, true)) holder = ObjMasterHolder(master);
}

void CosObjGetMasterOfType(ObjMasterHolder& holder, CosObj obj, int32_t expectedType) {
    holder.Reset();
    if (!CosHandleIsDocObj(obj)) {
        CosRaiseTypeError(expectedType);
        return;
    }
    CosObjGetMaster(holder, obj);
    if (!holder) KERaiseFatal(COS_ERR_OBJECT_GONE);
    if (!TypeMatches(holder->GetType(), expectedType)) {
        holder.Reset();
        CosRaiseTypeErrorFatal(expectedType);
    }
}

void CosObjAttach(CosObj value, CosObj container, bool strict) {
    if (CosHandleIsDocObj(container)) return CosObjAttachIn(DocOfHandle(container), value, container, strict);
    if (!CosHandleIsDocObj(value) || CosHandleIsIndirect(value)) return;
    _t_CosDoc* doc = DocOfHandle(value);
    ObjMasterHolder master(doc ? doc->storage->FindMasterNoUse(value, true) : nullptr);
    if (!master) return;
    if (master->indirect) KERaiseFatal(COS_ERR_DIRECT_IS_INDIRECT);
    master->owner = CosNullObj();
}

void CosObjAttachIn(_t_CosDoc* doc, CosObj value, CosObj container, bool strict) {
    if (!CosHandleIsDocObj(value)) {
        if (doc) doc->RegisterScalar(value);
        return;
    }
    if (CosHandleDocIndex(value) != CosHandleDocIndex(container)) KERaiseFatal(COS_ERR_ATTACH_REFUSED);
    if (CosHandleIsIndirect(value)) return;
    // Held for the walk below, which may reload spilled containers and so
    // start a spill pass.
    ObjMasterHolder master(doc ? doc->storage->FindMasterNoUse(value, true) : nullptr);
    if (!master) return;
    if (master->indirect) KERaiseFatal(COS_ERR_DIRECT_IS_INDIRECT);
    if (!CosObjIsZero(master->owner) && (strict || !CosObjSame(master->owner, container)))
        KERaiseFatal(COS_ERR_ATTACH_REFUSED);
    // A container may not hold itself or any container around it: walk
    // from the container up to the first indirect object.
    CosObj above = container;
    for (uint32_t steps = 0; steps <= WalkBound(doc->storage); ++steps) {
        if (CosObjSame(above, value)) KERaiseFatal(COS_ERR_ATTACH_REFUSED);
        if (CosHandleIsIndirect(above)) break;
        ObjMaster* step = doc->storage->FindMaster(above);
        if (!step || CosObjIsZero(step->owner)) break;
        above = step->owner;
    }
    master->owner = container;
}

CosObj CosObjGetOwner(CosObj obj) {
    if (!CosHandleIsDocObj(obj) || CosHandleIsIndirect(obj)) return CosNullObj();
    _t_CosDoc* doc = DocOfHandle(obj);
    ObjMaster* master = doc ? doc->storage->FindMaster(obj) : nullptr;
    return master ? master->owner : CosNullObj();
}

CosObj CosObjFindIndirectOwner(CosObj obj) {
    if (!CosHandleIsDocObj(obj)) return CosNullObj();
    _t_CosDoc* doc = DocOfHandle(obj);
    if (!doc) return CosNullObj();
    CosObj current = obj;
    for (uint32_t steps = 0; steps <= WalkBound(doc->storage); ++steps) {
        if (CosHandleIsIndirect(current)) return current;
        ObjMaster* master = doc->storage->FindMaster(current);
        if (!master || CosObjIsZero(master->owner)) return CosNullObj();
        current = master->owner;
    }
    return CosNullObj();
}
