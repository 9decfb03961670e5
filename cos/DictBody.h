// The body of a dictionary object: values by key, the keys ordered by
// their text, kept as one flat vector of {key record, value}: an entry
// costs its 24 bytes rather than a tree node's 64, and most dictionaries
// are small. Up to 32 entries the vector is kept in key order on every
// change. A larger one takes keys that come out of order into an unsorted
// tail of about the square root of its size, and marks removed keys by a
// null value; both are settled before the entries are read in order, so
// that no sequence of changes costs quadratic time. A key record's text is the atom table's copy or, for a name
// that has no atom, the copy in the thread's store that the document holds
// a reference on, so keys stay valid as long as the body. A dictionary
// never holds a null value: storing null removes the key. Weak marks of
// keys live in the document, keyed by the dictionary's handle.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cos/CosBody.h"
#include "cos/CosIndexedStore.h"
#include "support/KEContainers.h"

class DictBody : public CosBody {
public:
    using Key = NOV_NT_MT::CNOVStringAtom;
    using Entry = std::pair<Key, CosObj>;
    using Map = std::vector<Entry, KEAllocator<Entry>>;

    // room: entries to make room for at once (a reader that knows how many
    // keys it will put avoids growing the vector step by step).
    explicit DictBody(CosStorageManager* storage, int32_t room = 0);
    ~DictBody() override;

    // The value, or null when the key is absent.
    CosObj Get(const Key& key) const;
    // True when the key is present with a value whose type is not null.
    bool Known(const Key& key) const;
    // self is the dictionary's own handle; strict is handed to
    // CosObjAttach. A null value removes the key. Returns whether anything
    // changed; a refused value leaves the old one in place and attached.
    bool Put(const Key& key, CosObj value, CosObj self, bool strict);
    // Fills an empty dictionary from count entries whose keys are canonical
    // (CosCanonicalNameKey) and strictly increasing in key order and whose
    // values are not null, attaching each value as Put does. A refused
    // value raises with the entries before it in place and attached.
    void FillOrdered(const Entry* entries, size_t count, CosObj self, bool strict);
    bool Remove(const Key& key, CosObj self);
    int32_t CountNonNull() const;
    // proc(key name, value, clientData) for each entry whose value is not
    // null, as the entries were when it started: proc may change the
    // dictionary freely. 0 from proc stops with false.
    bool Enum(CosObjEnumProc proc, void* clientData);

    bool IsWeak(const Key& key, CosObj self) const;
    // Returns whether the mark changed.
    bool SetWeak(const Key& key, bool on, CosObj self);

    // The entries in key order.
    const Map& Entries() const noexcept {
        Settle();
        return entries_;
    }
    // The position of the first entry whose key orders after key.
    size_t UpperBound(const Key& key) const noexcept;

    void ReleaseChildren(bool destroy, CosObj self) override;
    uint32_t ElementCount() const noexcept override { return uint32_t(entries_.size() - removed_); }
    // What the body holds: itself and the room of its vector.
    uint32_t MemorySize() const noexcept override {
        return uint32_t(sizeof(DictBody) + sizeof(Entry) * entries_.capacity());
    }
    uint32_t PackedSize() const noexcept override;
    // The entry count as a varint, then per entry in key order: the key as
    // a varint name word (the atom, or the extended-name index with bit
    // 30), then the packed value. No addresses are written.
    void Pack(StructuredDataBuffer& buffer) const override;
    void Unpack(StructuredDataBuffer& buffer) override;

private:
    // Every change of the entries starts here: the body is marked changed,
    // and each running enumeration of it first copies the entries it has
    // still to visit.
    void BeforeChange();
    // Gives each running enumeration of this body the entries it has still
    // to visit, as they are now; the body is about to go.
    void HandOverEnumerations() noexcept;
    // In the ordered part: the position of key, or of the first entry
    // after it; *found tells which.
    size_t Seek(const Key& key, bool* found) const noexcept;
    // The position of key's entry (perhaps a removed one), else the count.
    size_t Locate(const Key& key) const noexcept;
    // Merges the tail into the ordered part and drops removed entries.
    void Settle() const noexcept;
    // Places an entry for a key not present, in room already taken.
    void InsertNew(const Key& key, CosObj value) noexcept;
    // Room for count entries: one at a time up to five, then growth by
    // half.
    void Reserve(size_t count);

    mutable Map entries_;
    // Entries [0, sorted_) are in key order; removed_ of them are removed.
    mutable uint32_t sorted_ = 0;
    mutable uint32_t removed_ = 0;
};

// One running enumeration of a dictionary. It walks the body's own entries
// until the body is about to change, and then a copy of those it had still
// to visit; enumerations that meet no change copy nothing.
struct CosDictEnumRec {
    CosDictEnumRec* previous;
    const DictBody* body;
    uint32_t cursor;
    uint32_t end;
    bool copied;
    DictBody::Map copy;
};
