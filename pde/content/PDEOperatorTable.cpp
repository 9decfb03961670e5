// The process-wide table from an operator's spelling to its handler. It is
// built once, from the lists of the operator groups, by the first lookup of
// the process (a function-local static, so threads that race to build it
// wait for the one that does), and only read afterwards: lookups take no
// lock and never change it. It holds no heap memory, so nothing needs
// freeing at the end of the process.
#include <algorithm>
#include <cstring>

#include "pde/content/PDEOperators.h"

namespace {

// Room for every operator of the groups (72 today).
constexpr size_t kTableRoom = 96;

struct OperatorTable {
    PDEOperatorEntry entries[kTableRoom];
    size_t count = 0;
};

// Shorter spellings first, then bytewise.
bool SpellingLess(const char* a, size_t aLength, const char* b, size_t bLength) noexcept {
    if (aLength != bLength) return aLength < bLength;
    return std::memcmp(a, b, aLength) < 0;
}

OperatorTable BuildTable() noexcept {
    OperatorTable table;
    const struct {
        const PDEOperatorEntry* entries;
        size_t count;
    } groups[] = {
        {kPDETextStateOperators, kPDETextStateOperatorCount}, {kPDEPathOperators, kPDEPathOperatorCount},
        {kPDEGStateOperators, kPDEGStateOperatorCount},       {kPDEColorOperators, kPDEColorOperatorCount},
        {kPDEMarkedOperators, kPDEMarkedOperatorCount},       {kPDETextOperators, kPDETextOperatorCount},
        {kPDEXObjectOperators, kPDEXObjectOperatorCount},
    };
    for (const auto& group : groups)
        for (size_t i = 0; i < group.count && table.count < kTableRoom; ++i)
            table.entries[table.count++] = group.entries[i];
    std::sort(table.entries, table.entries + table.count, [](const PDEOperatorEntry& a, const PDEOperatorEntry& b) {
        return SpellingLess(a.spelling, std::strlen(a.spelling), b.spelling, std::strlen(b.spelling));
    });
    return table;
}

const OperatorTable& Table() noexcept {
    static const OperatorTable table = BuildTable();
    return table;
}

}  // namespace

PDEOperatorHandler PDEOperatorLookup(const char* spelling, size_t length) noexcept {
    const OperatorTable& table = Table();
    // Operators are at most three bytes long.
    if (length == 0 || length > 3) return nullptr;
    size_t low = 0;
    size_t high = table.count;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        const PDEOperatorEntry& entry = table.entries[mid];
        const size_t entryLength = std::strlen(entry.spelling);
        if (SpellingLess(entry.spelling, entryLength, spelling, length))
            low = mid + 1;
        else if (SpellingLess(spelling, length, entry.spelling, entryLength))
            high = mid;
        else
            return entry.handler;
    }
    return nullptr;
}

size_t PDEOperatorCount() noexcept { return Table().count; }
