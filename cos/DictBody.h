// The body of a dictionary object: values by key, the keys ordered by
// their text. A key record's text is the atom table's copy or, for a name
// that has no atom, the copy in the thread's store that the document holds
// a reference on, so keys stay valid as long as the body. A dictionary
// never holds a null value: storing null removes the key. Weak marks of
// keys live in the document, keyed by the dictionary's handle.
#pragma once

#include <cstdint>

#include "cos/CosBody.h"
#include "cos/CosIndexedStore.h"
#include "support/KEContainers.h"

class DictBody : public CosBody {
public:
    using Key = NOV_NT_MT::CNOVStringAtom;
    using Map = KE_map<Key, CosObj, CNSALess>;

    explicit DictBody(CosStorageManager* storage);
    ~DictBody() override;

    // The value, or null when the key is absent.
    CosObj Get(const Key& key) const;
    // True when the key is present with a value whose type is not null.
    bool Known(const Key& key) const;
    // self is the dictionary's own handle; strict is handed to
    // CosObjAttach. A null value removes the key. Returns whether anything
    // changed; a refused value leaves the old one in place and attached.
    bool Put(const Key& key, CosObj value, CosObj self, bool strict);
    bool Remove(const Key& key, CosObj self);
    int32_t CountNonNull() const;
    // proc(key name, value, clientData) for each entry whose value is not
    // null, over a copy of the entries taken first; 0 from proc stops with
    // false.
    bool Enum(CosObjEnumProc proc, void* clientData);

    bool IsWeak(const Key& key, CosObj self) const;
    // Returns whether the mark changed.
    bool SetWeak(const Key& key, bool on, CosObj self);

    const Map& Entries() const noexcept { return entries_; }

    void ReleaseChildren(bool destroy, CosObj self) override;
    uint32_t ElementCount() const noexcept override { return uint32_t(entries_.size()); }
    uint32_t MemorySize() const noexcept override { return 88 + 24 * uint32_t(entries_.size()); }
    uint32_t PackedSize() const noexcept override { return 8 + 16 * uint32_t(entries_.size()); }
    // Per entry in key order: the key as a name word (the atom, or the
    // extended-name index with bit 30) with bit 32 set, then the value;
    // then 8 zero bytes. No addresses are written.
    void Pack(StructuredDataBuffer& buffer) const override;
    void Unpack(StructuredDataBuffer& buffer) override;

private:
    Map entries_;
};
