#include "support/KEAtomTable.h"

#include <bit>
#include <cstring>
#include <memory>

#include "include/KEErrors.h"
#include "support/KEAtomNames.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// The table starts with room for this many names, so that it does not grow
// while the predefined names go in.
constexpr size_t kInitialSlots = 8192;

// Names of this many bytes or more are refused.
constexpr size_t kNameLengthLimit = 0x7FFFFFFE;

// Spreads the bits of a name's hash: the low bits pick the slot, the high
// ones are kept in it and compared before the names are.
uint64_t Mix(uint64_t hash) noexcept {
    uint64_t m = hash * 0x9E3779B97F4A7C15ull;
    return m ^ (m >> 29);
}
constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;

}  // namespace

uint64_t KEAtomTable::Hash(const char* name) noexcept {
    uint64_t hash = 0;
    for (const char* p = name; *p; ++p) hash = 5 * hash + uint64_t(int64_t(static_cast<signed char>(*p)));
    return hash;
}

KEAtomTable::Slots* KEAtomTable::NewSlots(size_t count) {
    std::unique_ptr<Slots> slots(new Slots{count - 1, std::make_unique<std::atomic<uint64_t>[]>(count), nullptr});
    return slots.release();
}

void KEAtomTable::Place(Slots* slots, uint64_t mixed, KEAtom atom) noexcept {
    size_t index = size_t(mixed) & slots->mask;
    while (slots->words[index].load(std::memory_order_relaxed) != 0) index = (index + 1) & slots->mask;
    slots->words[index].store((mixed & kTagMask) | (uint64_t(atom) + 1), std::memory_order_release);
}

KEAtomTable* KEAtomTable::Create() {
    std::unique_ptr<KEAtomTable> table(new KEAtomTable);
    table->slots_.store(NewSlots(kInitialSlots), std::memory_order_relaxed);
    table->chunks_[0].store(new NOV_NT_MT::CNOVStringAtom[kChunkBase], std::memory_order_relaxed);
    // Entry 0 is the empty name; then the predefined names in order. Should a
    // name occur twice, looking it up gives its first atom.
    static_assert(kKEAtomPredefinedCount < kChunkBase);
    NOV_NT_MT::CNOVStringAtom* entries = table->chunks_[0].load(std::memory_order_relaxed);
    for (KEAtom atom = 0; atom <= kKEAtomPredefinedCount; ++atom) {
        const char* name = kKEAtomPredefinedNames[atom];
        entries[atom] = {atom, name};
        table->count_.store(atom + 1, std::memory_order_relaxed);
        KEAtom found;
        if (!table->Find(name, &found)) {
            Place(table->slots_.load(std::memory_order_relaxed), Mix(Hash(name)), atom);
            ++table->used_;
        }
    }
    return table.release();
}

KEAtomTable::~KEAtomTable() {
    // Only names added at run time are copies of the table's own.
    const uint32_t count = count_.load(std::memory_order_relaxed);
    for (KEAtom atom = kKEAtomFirstRunTime; atom < count; ++atom)
        KEMemFree(const_cast<char*>(EntryAt(atom)->name));
    for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
    Slots* slots = slots_.load(std::memory_order_relaxed);
    while (slots) {
        Slots* older = slots->retired;
        delete slots;
        slots = older;
    }
}

size_t KEAtomTable::SlotCount() const noexcept { return FindSlots()->mask + 1; }

const NOV_NT_MT::CNOVStringAtom* KEAtomTable::EntryAt(KEAtom atom) const noexcept {
    const uint64_t position = uint64_t(atom) / kChunkBase + 1;
    const int chunk = std::bit_width(position) - 1;
    const uint64_t first = uint64_t(kChunkBase) * ((uint64_t(1) << chunk) - 1);
    return chunks_[chunk].load(std::memory_order_acquire) + (atom - first);
}

bool KEAtomTable::Find(const char* name, KEAtom* atom) const noexcept {
    const uint64_t mixed = Mix(Hash(name));
    const Slots* slots = FindSlots();
    for (size_t index = size_t(mixed) & slots->mask;; index = (index + 1) & slots->mask) {
        const uint64_t word = slots->words[index].load(std::memory_order_acquire);
        if (word == 0) return false;
        if ((word & kTagMask) != (mixed & kTagMask)) continue;
        const KEAtom candidate = KEAtom(word) - 1;
        if (strcmp(EntryAt(candidate)->name, name) == 0) {
            *atom = candidate;
            return true;
        }
    }
}

KEAtom KEAtomTable::FindOrAdd(const char* name) {
    // A name this long cannot be in the table; refuse it before reading
    // further.
    const size_t length = strnlen(name, kNameLengthLimit);
    if (length >= kNameLengthLimit) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEAtom atom = kKEAtomNone;
    if (Find(name, &atom)) return atom;

    // The new atom is the count; 0xFFFFFFFF is not an atom.
    const uint32_t count = count_.load(std::memory_order_relaxed);
    if (count >= kKEAtomNone) KERaiseFatal(KE_ERR_NO_MEMORY);
    atom = KEAtom(count);
    // Make room first, so that a failure adds nothing.
    KEMemPtr<char> copy(static_cast<char*>(KEMemAllocOrRaise(length + 1)));
    memcpy(copy.get(), name, length + 1);
    ReserveEntry(atom);
    ReserveSlot();
    // Publish the entry, then the slot that leads to it.
    auto* entry = const_cast<NOV_NT_MT::CNOVStringAtom*>(EntryAt(atom));
    *entry = {atom, copy.release()};
    count_.store(count + 1, std::memory_order_release);
    Place(slots_.load(std::memory_order_relaxed), Mix(Hash(name)), atom);
    ++used_;
    return atom;
}

const NOV_NT_MT::CNOVStringAtom* KEAtomTable::Entry(KEAtom atom) const noexcept {
    return atom < Count() ? EntryAt(atom) : nullptr;
}

void KEAtomTable::ReserveEntry(KEAtom atom) {
    const uint64_t position = uint64_t(atom) / kChunkBase + 1;
    const int chunk = std::bit_width(position) - 1;
    if (chunks_[chunk].load(std::memory_order_relaxed)) return;
    chunks_[chunk].store(new NOV_NT_MT::CNOVStringAtom[size_t(kChunkBase) << chunk], std::memory_order_release);
}

void KEAtomTable::ReserveSlot() {
    Slots* slots = slots_.load(std::memory_order_relaxed);
    const size_t capacity = slots->mask + 1;
    if ((used_ + 1) * 2 <= capacity) return;
    if (capacity > SIZE_MAX / 2 / sizeof(uint64_t)) KERaiseFatal(KE_ERR_NO_MEMORY);
    Slots* grown = NewSlots(capacity * 2);
    for (size_t i = 0; i < capacity; ++i) {
        const uint64_t word = slots->words[i].load(std::memory_order_relaxed);
        if (word == 0) continue;
        const KEAtom atom = KEAtom(word) - 1;
        Place(grown, Mix(Hash(EntryAt(atom)->name)), atom);
    }
    // Readers still on the old array find every name it held.
    grown->retired = slots;
    slots_.store(grown, std::memory_order_release);
}
