#include "cos/DictBody.h"

#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "support/KEExceptions.h"

namespace {
constexpr uint64_t kPackedKeyMark = uint64_t(1) << 32;
}

DictBody::DictBody(CosStorageManager* storage) : CosBody(storage) { RegisterFootprint(); }

DictBody::~DictBody() { UnregisterFootprint(); }

CosObj DictBody::Get(const Key& key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? CosNullObj() : found->second;
}

bool DictBody::Known(const Key& key) const {
    auto found = entries_.find(key);
    return found != entries_.end() && CosObjGetType(found->second) != kCosNull;
}

bool DictBody::Put(const Key& key, CosObj value, CosObj self, bool strict) {
    const Key own = CosCanonicalNameKey(GetDoc(), key);
    if (CosObjIsZero(value)) return Remove(own, self);
    auto found = entries_.find(own);
    if (found == entries_.end()) {
        CosObjAttach(value, self, strict);
        SizeTracker track(this);
        try {
            entries_.emplace(own, value);
        } catch (...) {
            storage_->DetachChild(value, self);
            throw;
        }
        return true;
    }
    const CosObj old = found->second;
    if (CosObjSame(old, value)) return false;
    CosObjAttach(value, self, strict);
    found->second = value;
    storage_->DetachChild(old, self);
    return true;
}

bool DictBody::Remove(const Key& key, CosObj self) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return false;
    const CosObj old = found->second;
    {
        SizeTracker track(this);
        entries_.erase(found);
    }
    storage_->DetachChild(old, self);
    return true;
}

int32_t DictBody::CountNonNull() const {
    int32_t count = 0;
    for (const auto& entry : entries_)
        if (CosObjGetType(entry.second) != kCosNull) ++count;
    return count;
}

bool DictBody::Enum(CosObjEnumProc proc, void* clientData) {
    const Map copy(entries_);
    _t_CosDoc* doc = GetDoc();
    for (const auto& entry : copy) {
        if (CosObjGetType(entry.second) == kCosNull) continue;
        const CosObj name = CosNewNameFromKey(doc, false, entry.first);
        if (uint16_t(proc(name, entry.second, clientData)) == 0) return false;
    }
    return true;
}

bool DictBody::IsWeak(const Key& key, CosObj self) const {
    const auto& sets = GetDoc()->weakKeys;
    auto found = sets.find(self);
    return found != sets.end() && found->second.count(key) != 0;
}

bool DictBody::SetWeak(const Key& key, bool on, CosObj self) {
    _t_CosDoc* doc = GetDoc();
    auto found = doc->weakKeys.find(self);
    if (on) {
        if (found != doc->weakKeys.end() && found->second.count(key)) return false;
        const Key own = CosCanonicalNameKey(doc, key);
        return doc->weakKeys[self].insert(own).second;
    }
    return found != doc->weakKeys.end() && found->second.erase(key) != 0;
}

void DictBody::ReleaseChildren(bool destroy, CosObj self) {
    SizeTracker track(this);
    for (const auto& entry : entries_) {
        if (!CosHandleIsDirectComposite(entry.second)) continue;
        if (destroy)
            storage_->QueueChildFree(entry.second, self);
        else
            storage_->DetachChild(entry.second, self);
    }
    entries_.clear();
}

void DictBody::Pack(StructuredDataBuffer& buffer) const {
    _t_CosDoc* doc = GetDoc();
    for (const auto& entry : entries_) {
        buffer.Put<uint64_t>(kPackedKeyMark | CosNameWordOfKey(doc, entry.first));
        buffer.Put<CosObj>(entry.second);
    }
    buffer.Put<uint64_t>(0);
}

void DictBody::Unpack(StructuredDataBuffer& buffer) {
    _t_CosDoc* doc = GetDoc();
    SizeTracker track(this);
    for (;;) {
        const uint64_t word = buffer.Get<uint64_t>();
        if (word == 0) break;
        if ((word >> 32) != 1) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        const CosObj value = buffer.Get<CosObj>();
        // A dictionary holds no null value, and only objects of its own
        // document.
        if (CosObjIsZero(value) || (CosHandleIsDocObj(value) && CosHandleDocIndex(value) != doc->index))
            KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        entries_[CosKeyOfNameWord(doc, uint32_t(word))] = value;
    }
}
