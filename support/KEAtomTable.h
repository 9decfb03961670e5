// The data of the atom table: an open-addressing hash map from name to atom
// and entries from atom to {atom, name}. Lookups take no lock: slots are
// published with release stores and read with acquire loads, a grown slot
// array is published whole and the old one kept until the table goes, and
// entries live in chunks that never move. Additions must be made by one
// thread at a time; KEAtom.cpp keeps the one process-wide instance and
// serialises them under its lock.
//
// Slot arrays and entry chunks are made with the global operator new; the
// copies of names added at run time come from the library allocator.
// Predefined names point into constant data.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/KEAtom.h"

class KEAtomTable {
public:
    // A table holding the empty name and the predefined names. Raises
    // KE_ERR_NO_MEMORY or throws std::bad_alloc; nothing is left behind.
    static KEAtomTable* Create();
    ~KEAtomTable();
    KEAtomTable(const KEAtomTable&) = delete;
    KEAtomTable& operator=(const KEAtomTable&) = delete;

    // The atom of name, when the table holds it. Safe beside an addition.
    bool Find(const char* name, KEAtom* atom) const noexcept;
    // The atom of name, added at the end when it is new. On failure (raise
    // or std::bad_alloc) no atom is added. One adding thread at a time.
    KEAtom FindOrAdd(const char* name);
    // The pair of atom, or null when atom is not below Count(). The pair
    // stays in place until the table goes. Safe beside an addition.
    const NOV_NT_MT::CNOVStringAtom* Entry(KEAtom atom) const noexcept;
    uint32_t Count() const noexcept { return count_.load(std::memory_order_acquire); }
    size_t SlotCount() const noexcept;

    // The hash of a name: h = 5h + c over its bytes, each byte taken as a
    // signed value, in unsigned 64-bit arithmetic.
    static uint64_t Hash(const char* name) noexcept;

private:
    // A power-of-two array of slots. A slot holds 0 while empty, else the
    // upper half of the name's mixed hash above atom + 1.
    struct Slots {
        size_t mask;
        std::unique_ptr<std::atomic<uint64_t>[]> words;
        Slots* retired;  // the array this one replaced
    };
    // Entry chunk k holds kChunkBase << k entries.
    static constexpr uint32_t kChunkBase = 4096;
    static constexpr int kChunkCount = 21;

    KEAtomTable() = default;
    static Slots* NewSlots(size_t count);
    // Puts atom in a free slot of slots; the name must not be in it.
    static void Place(Slots* slots, uint64_t mixed, KEAtom atom) noexcept;
    const NOV_NT_MT::CNOVStringAtom* EntryAt(KEAtom atom) const noexcept;
    // Makes sure the chunk for atom exists.
    void ReserveEntry(KEAtom atom);
    // Makes sure the slots stay at most half full with one more name.
    void ReserveSlot();
    const Slots* FindSlots() const noexcept { return slots_.load(std::memory_order_acquire); }

    std::atomic<Slots*> slots_{nullptr};
    std::atomic<NOV_NT_MT::CNOVStringAtom*> chunks_[kChunkCount] = {};
    std::atomic<uint32_t> count_{0};
    size_t used_ = 0;  // slots filled
};
