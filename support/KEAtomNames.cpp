// The table of predefined names, built from KEAtomNames.inc. The numbers in
// the rows are checked at compile time, so a missing or misplaced row stops
// the build.
#include "support/KEAtomNames.h"

#include <cstddef>

namespace {

constexpr KEAtom kRowNumbers[] = {
    0,
#define KE_ATOM(n, name) n,
#define KE_ATOM_RESERVED(n) n,
#include "support/KEAtomNames.inc"
#undef KE_ATOM
#undef KE_ATOM_RESERVED
};

constexpr bool RowsAreNumberedInOrder() {
    for (size_t i = 0; i < sizeof(kRowNumbers) / sizeof(kRowNumbers[0]); ++i)
        if (kRowNumbers[i] != i) return false;
    return true;
}

static_assert(sizeof(kRowNumbers) / sizeof(kRowNumbers[0]) == kKEAtomPredefinedCount + 1,
              "one row per predefined atom");
static_assert(RowsAreNumberedInOrder(), "rows numbered 1, 2, 3, ... without gaps");

}  // namespace

const char* const kKEAtomPredefinedNames[kKEAtomPredefinedCount + 1] = {
    "",
#define KE_ATOM(n, name) name,
#define KE_ATOM_RESERVED(n) KE_ATOM_RESERVED_PREFIX #n,
#include "support/KEAtomNames.inc"
#undef KE_ATOM
#undef KE_ATOM_RESERVED
};
