// The body of an array object: its elements in order. A running
// enumeration walks the elements in place until the first change of the
// element count; every running enumeration then takes a copy of what it
// has still to visit, so that the procedure it calls may change the array.
// Weak marks of elements live in the document, keyed by the array's
// handle, and move with the elements.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/CosBody.h"
#include "support/KEContainers.h"

class ArrayBody : public CosBody {
public:
    ArrayBody(CosStorageManager* storage, int32_t room);
    ~ArrayBody() override;

    // Element i; null when i is out of range.
    CosObj Get(int32_t i) const noexcept;
    int32_t Count() const noexcept { return int32_t(elements_.size()); }
    // The first element equal to value (CosObjEqual), else -1.
    int32_t IndexOf(CosObj value) const;

    // self is the array's own handle; strict is handed to CosObjAttach.
    // Inserts before i (appends when i >= count); raises 0x40010037 when
    // the array cannot grow.
    void InsertAt(int32_t i, CosObj value, CosObj self, bool strict);
    // Appending many values: ReserveMore makes room for count more (raising
    // as InsertAt does), after which AppendReserved adds each value, attached
    // as InsertAt would, without growing or reporting a size of its own.
    void ReserveMore(size_t count);
    void AppendReserved(CosObj value, CosObj self, bool strict);
    // Stores at i, growing with nulls; false when the same handle is there
    // already. The new value is attached before the old one is let go, so a
    // refused value leaves the old element in place and attached.
    bool Put(int32_t i, CosObj value, CosObj self, bool strict);
    // Remove the element; false when there was none.
    bool RemoveAt(int32_t i, CosObj self);
    bool RemoveValue(CosObj value, CosObj self);
    // Truncates or grows with nulls; false when the count stays.
    bool SetLength(int32_t n, CosObj self);

    // Calls proc(element, null, clientData) for each element; 0 from proc
    // stops with false.
    bool Enum(CosObjEnumProc proc, void* clientData);

    bool IsWeak(int32_t i, CosObj self) const;
    // Returns whether the mark changed.
    bool SetWeak(int32_t i, bool on, CosObj self);

    void ReleaseChildren(bool destroy, CosObj self) override;
    uint32_t ElementCount() const noexcept override { return uint32_t(elements_.size()); }
    // What the body holds: itself and the room of its vector.
    uint32_t MemorySize() const noexcept override {
        return uint32_t(sizeof(ArrayBody) + sizeof(CosObj) * elements_.capacity());
    }
    uint32_t PackedSize() const noexcept override;
    // The count as a varint, then the packed values.
    void Pack(StructuredDataBuffer& buffer) const override;
    void Unpack(StructuredDataBuffer& buffer) override;

private:
    // One running enumeration; records of nested enumerations are chained,
    // innermost first.
    struct ECRec {
        ECRec* previous;
        uint32_t cursor;
        uint32_t end;
        bool copied;
        KE_vector<CosObj> copy;
    };

    // Before the element count changes: every running enumeration copies
    // the elements it has still to visit.
    void SnapshotEnumerations();
    // Makes room for count elements; raises 0x40010037 when it cannot.
    void Reserve(uint64_t count);
    // The document's weak-index list of self, or null.
    KE_vector<uint32_t>* WeakList(CosObj self) const;

    std::vector<CosObj, KEAllocator<CosObj>> elements_;
    ECRec* enumerations_ = nullptr;
};
