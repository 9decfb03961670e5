// Masters: the record behind every document object (indirect object or
// direct composite). A master holds the object's type and value or body,
// its flags, its container, its modification serial and its lock count.
// Code reaches a master only through a holder, which owns one lock on it;
// a locked master is never freed or moved out of memory, and unlocked
// masters sit in their storage's list, most recently released first.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "cos/CosHandle.h"
#include "support/KEAlloc.h"

struct _t_CosDoc;
class CosStorageManager;
class CosBody;
class StringBody;
class ArrayBody;
class DictBody;

// A document holds one master per object in memory, and its memory budget
// counts them: the record is kept small (no virtual table, flags in bits,
// the document reached through the storage).
class ObjMaster : public KEAllocNoVD {
public:
    ObjMaster(const ObjMaster&) = delete;
    ObjMaster& operator=(const ObjMaster&) = delete;
    // Deletes a master of either kind, with the body of a composite.
    static void Delete(ObjMaster* master) noexcept;

    // The document of the master's storage.
    _t_CosDoc* Doc() const noexcept;

    // Locks. Taking a lock is count + 1 and a relink; Unlock the reverse.
    void Lock() noexcept {
        ++lockCount;
        RelinkUnlocked();
    }
    void Unlock() noexcept {
        --lockCount;
        RelinkUnlocked();
    }
    // Keeps the storage's list of unlocked masters in step with the count.
    void RelinkUnlocked() noexcept;
    bool IsLocked() const noexcept { return lockCount > 0; }

    // Value and body.
    bool HasBody() const noexcept { return type >= kCosString && type <= kCosStream && value != 0; }
    CosBody* GetBody() const noexcept { return HasBody() ? reinterpret_cast<CosBody*>(value) : nullptr; }
    StringBody* GetStringBody() const noexcept;
    ArrayBody* GetArrayBody() const noexcept;
    DictBody* GetDictBody() const noexcept;
    // Replaces the value: the old body releases its direct children (freed,
    // or detached when they are acquired or in use) and is deleted.
    void SetBody(CosBody* body, uint8_t newType);
    void ClearBody() { SetBody(nullptr, kCosNull); }
    void Unload() {
        SetBody(nullptr, kCosTypeNotLoaded);
        serial = 0;
    }
    // Scalar setters, for fresh or not-loaded masters only.
    void SetInteger(int64_t v) noexcept {
        type = kCosInteger;
        value = uint64_t(v);
    }
    void SetBoolean(bool v) noexcept {
        type = kCosBoolean;
        value = v ? 1 : 0;
    }
    void SetName(uint32_t word) noexcept {
        type = kCosName;
        value = word;
    }
    // Digits are kept within 6..16.
    void SetReal(uint32_t realDigits, double v) noexcept {
        type = kCosReal;
        digits = uint8_t(realDigits < 7 ? 6 : (realDigits > 16 ? 16 : realDigits));
        memcpy(&value, &v, sizeof v);
    }
    int64_t GetValue64() const noexcept { return int64_t(value); }
    uint32_t GetValue32() const noexcept { return uint32_t(value); }
    bool GetBoolean() const noexcept { return value != 0; }
    double GetReal() const noexcept {
        double v;
        memcpy(&v, &value, sizeof v);
        return v;
    }

    // The type, reading the object first when it is not loaded.
    uint8_t GetType();
    // Reads a not-loaded object. A direct master raises 0x4001002C.
    void Load();

    // Stamps the object and its direct containers with a new serial;
    // MarkModified also marks the document dirty when it reaches an
    // indirect object.
    void Touch() noexcept { Stamp(false); }
    void MarkModified() noexcept { Stamp(true); }

    // Whether the object may be freed now: raises 0x40010017 when it is
    // locked or acquired.
    void CheckFreeable() const;
    // The rest of freeing, once CheckFreeable passed: weak marks go, a
    // direct master is touched, and the body goes with its children.
    void PrepareFreeChecked();

    // Words first, then the counts, then the bytes, so that no padding
    // lies between them.
    CosObj handle = CosNullObj();
    CosStorageManager* storage = nullptr;
    // A body pointer for types 5 to 8, else the scalar's bits.
    uint64_t value = 0;
    // A direct object's container; an indirect object's collection.
    CosObj owner = CosNullObj();
    uint64_t serial = 0;
    ObjMaster* newer = nullptr;
    ObjMaster* older = nullptr;
    int32_t lockCount = 0;
    int32_t weakMarks = 0;
    uint8_t type = kCosTypeNotLoaded;
    uint8_t digits = 6;
    uint8_t indirect : 1;
    uint8_t reserved : 1 = 0;
    uint8_t reportMark : 1 = 0;
    uint8_t hex : 1 = 0;
    uint8_t compressible : 1;
    uint8_t objStm : 1 = 0;
    uint8_t xrefStm : 1 = 0;
    uint8_t linked : 1 = 0;
    // Set when the master was read back from a spill record: only then may
    // the storage keep that record for it.
    uint8_t fromSpillRecord : 1 = 0;

protected:
    explicit ObjMaster(bool isIndirect) noexcept : indirect(isIndirect ? 1 : 0), compressible(isIndirect ? 1 : 0) {}
    // Deletes the body of a composite; Delete picks the kind.
    ~ObjMaster();

private:
    void Stamp(bool dirty) noexcept;
};

class IndirectMaster : public ObjMaster {
public:
    IndirectMaster() noexcept : ObjMaster(true) {}
    ~IndirectMaster() = default;
    // Set while the object's value is read from the file.
    uint8_t parseInProgress = 0;
};

class DirectMaster : public ObjMaster {
public:
    DirectMaster() noexcept : ObjMaster(false) {}
    ~DirectMaster() = default;
};

// Both kinds fit in the same 72 bytes (an indirect master's parse mark sits
// in the base's tail padding).
static_assert(sizeof(IndirectMaster) == 72 && sizeof(DirectMaster) == 72);

inline void ObjMaster::Delete(ObjMaster* master) noexcept {
    if (!master) return;
    if (master->indirect)
        delete static_cast<IndirectMaster*>(master);
    else
        delete static_cast<DirectMaster*>(master);
}

// Owns one lock on a master for its scope; copies own a lock of their own.
class ObjMasterHolder {
public:
    ObjMasterHolder() noexcept = default;
    explicit ObjMasterHolder(ObjMaster* master) noexcept : master_(master) {
        if (master_) master_->Lock();
    }
    ObjMasterHolder(const ObjMasterHolder& other) noexcept : ObjMasterHolder(other.master_) {}
    ObjMasterHolder(ObjMasterHolder&& other) noexcept : master_(std::exchange(other.master_, nullptr)) {}
    ObjMasterHolder& operator=(const ObjMasterHolder& other) noexcept {
        ObjMasterHolder copy(other);
        std::swap(master_, copy.master_);
        return *this;
    }
    ObjMasterHolder& operator=(ObjMasterHolder&& other) noexcept {
        ObjMasterHolder taken(std::move(other));
        std::swap(master_, taken.master_);
        return *this;
    }
    ~ObjMasterHolder() { Reset(); }

    void Reset() noexcept {
        if (ObjMaster* master = std::exchange(master_, nullptr)) master->Unlock();
    }
    ObjMaster* get() const noexcept { return master_; }
    ObjMaster* operator->() const noexcept { return master_; }
    explicit operator bool() const noexcept { return master_ != nullptr; }

private:
    ObjMaster* master_ = nullptr;
};

// The master of a document object, locked into the holder, or an empty
// holder for a scalar, a stale handle or a closed document.
void CosObjGetMaster(ObjMasterHolder& holder, CosObj obj);
// The same with a required type: a scalar or a wrong type raises the
// wrong-type error of the type, a stale handle 0x40010017; 14 accepts a
// dictionary or a stream.
void CosObjGetMasterOfType(ObjMasterHolder& holder, CosObj obj, int32_t expectedType);

// Records that container now holds value (a null container detaches it).
// Raises 0x40010015 for a value of another document, for a direct value
// that already has a container (always when strict, else when it is
// another container), and for a value that is the container itself or one
// of the containers around it; 0x40010020 for a direct handle whose master
// is indirect. Scalars are registered with the container's document.
void CosObjAttach(CosObj value, CosObj container, bool strict);
// The same for a container (a document object) of doc, which the caller
// already holds: a body attaching to its own object.
void CosObjAttachIn(_t_CosDoc* doc, CosObj value, CosObj container, bool strict);
// A document object's container (null for an indirect or stale handle).
CosObj CosObjGetOwner(CosObj obj);
// The first indirect object reached from obj up through its containers.
CosObj CosObjFindIndirectOwner(CosObj obj);
