// The data of the atom table: a chained hash map from name to atom and a
// vector from atom to {atom, name}. It has no lock of its own; KEAtom.cpp
// keeps the one process-wide instance under its lock.
//
// The record, the bucket array and the hash nodes are made with the global
// operator new; the vector and the copies of names added at run time come
// from the library allocator. Predefined names point into constant data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/KEAtom.h"

class KEAtomTable {
public:
    // A table holding the empty name and the predefined names. Raises
    // KE_ERR_NO_MEMORY or throws std::bad_alloc; nothing is left behind.
    static KEAtomTable* Create();
    ~KEAtomTable();
    KEAtomTable(const KEAtomTable&) = delete;
    KEAtomTable& operator=(const KEAtomTable&) = delete;

    // The atom of name, when the table holds it.
    bool Find(const char* name, KEAtom* atom) const noexcept;
    // The atom of name, added at the end when it is new. On failure (raise
    // or std::bad_alloc) the table is unchanged.
    KEAtom FindOrAdd(const char* name);
    // The pair of atom, or null when atom is not below Count().
    const NOV_NT_MT::CNOVStringAtom* Entry(KEAtom atom) const noexcept;
    uint32_t Count() const noexcept { return uint32_t(size_); }
    size_t BucketCount() const noexcept { return bucketCount_; }

    // The hash of a name: h = 5h + c over its bytes, each byte taken as a
    // signed value, in unsigned 64-bit arithmetic.
    static uint64_t Hash(const char* name) noexcept;
    // The first bucket count of the growth sequence not below count (the
    // largest one when count is above them all).
    static size_t BucketCountFor(uint64_t count) noexcept;

private:
    struct Node {
        Node* next;
        const char* name;
        uint64_t hash;  // kept so that growing never reads the names again
        KEAtom atom;
    };

    KEAtomTable() = default;
    const Node* FindNode(const char* name, uint64_t hash) const noexcept;
    void ReserveEntries(size_t count);
    void GrowBucketsFor(size_t nodeCount);
    // Puts node at the front of its bucket; the buckets must have room.
    void Link(Node* node) noexcept;

    Node** buckets_ = nullptr;
    size_t bucketCount_ = 0;
    size_t nodeCount_ = 0;
    NOV_NT_MT::CNOVStringAtom* entries_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
