// A reusable iterator over the entries of an array (keys are the indexes
// as direct integers) or a dictionary (keys are direct names, in the order
// of their text). The object's master stays locked while entries remain,
// so its body stays in memory; the lock goes when the iteration ends or
// the iterator is reset or deleted.
//
// Containers are read live: an array's length is tested on every step, and
// a dictionary goes on with the first key after the last one produced.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/ObjMaster.h"
#include "support/KEAtom.h"
#include "support/KEAlloc.h"

class ArrayBody;
class DictBody;

class CosObjIteratorImplBase : public KEAlloc {
public:
    explicit CosObjIteratorImplBase(CosObj obj) noexcept : obj_(obj) {}
    // The lock goes with the holder.
    ~CosObjIteratorImplBase() override = default;

    // The next entry (any out pointer may be null); false at the end.
    virtual bool Next(CosObj* key, CosObj* value, bool* weak) = 0;
    // A new implementation over the same object, at the same place.
    virtual CosObjIteratorImplBase* Clone() const = 0;

protected:
    // Locks the object's master (a stale handle leaves the holder empty)
    // and returns it when its type, loading it if need be, is expected.
    ObjMaster* Start(uint8_t expectedType);

    CosObj obj_;
    ObjMasterHolder holder_;
    bool hasWeak_ = false;
};

class ArrayIteratorImpl : public CosObjIteratorImplBase {
public:
    explicit ArrayIteratorImpl(CosObj array);
    bool Next(CosObj* key, CosObj* value, bool* weak) override;
    CosObjIteratorImplBase* Clone() const override;

private:
    int32_t next_ = 0;
    ArrayBody* body_ = nullptr;
};

class DictIteratorImpl : public CosObjIteratorImplBase {
public:
    explicit DictIteratorImpl(CosObj dict);
    bool Next(CosObj* key, CosObj* value, bool* weak) override;
    CosObjIteratorImplBase* Clone() const override;

private:
    DictBody* body_ = nullptr;
    _t_CosDoc* doc_ = nullptr;
    // The last key produced; the walk goes on after it in key order, so
    // entries put or removed meanwhile never leave it on a stale position.
    bool started_ = false;
    NOV_NT_MT::CNOVStringAtom last_{};
};

class CosObjReusableIterator : public KEAlloc {
public:
    CosObjReusableIterator() noexcept = default;
    ~CosObjReusableIterator() override;
    CosObjReusableIterator(const CosObjReusableIterator&) = delete;
    CosObjReusableIterator& operator=(const CosObjReusableIterator&) = delete;

    // Starts over on obj: an array or a dictionary is iterated; a stream
    // through its dictionary (once stream objects can report it); any
    // other object gives nothing.
    void Reset(CosObj obj);
    // The next entry; false at the end, where the lock is let go, and on
    // every later call until Reset.
    bool Next(CosObj* key, CosObj* value, bool* weak);

private:
    CosObjIteratorImplBase* impl_ = nullptr;
};
