// Atoms: 32-bit numbers that stand for names. Equal names always get the same
// atom, so the library compares and stores names as numbers. One process-wide
// table maps names to atoms and back; it is built with the predefined names
// at fixed numbers (KEAtomNames.h), and names met later are added at the end
// in the order they are first asked for. Atoms are the same on every thread.
#pragma once

#include <cstdint>

#include "include/KETypes.h"

// 0 is the empty name; 0xFFFFFFFF is no atom at all.
constexpr KEAtom kKEAtomEmpty = 0;
constexpr KEAtom kKEAtomNone = 0xFFFFFFFFu;
// Atoms 1 to kKEAtomPredefinedCount are the predefined names; the names added
// while the library runs start right after them.
constexpr KEAtom kKEAtomPredefinedCount = 2714;
constexpr KEAtom kKEAtomFirstRunTime = kKEAtomPredefinedCount + 1;

namespace NOV_NT_MT {

// An atom together with the table's copy of its name, as dictionary keys and
// name objects keep them. The name belongs to the table and stays valid until
// the table is torn down; copies of the pair share it.
struct CNOVStringAtom {
    uint64_t atom;     // a KEAtom, kept in a 64-bit word
    const char* name;  // the table's copy of the name

    // {KEAtomFromString (text), KEAtomGetString (that atom)}.
    void InitFromString(const char* text);
    // Stores both as given; tableName must be the table's copy of the name.
    void InitFromNameAndAtom(const char* tableName, KEAtom value);
    void CopyFrom(const CNOVStringAtom* other);
    // {0, null}.
    void InitEmpty();
    CNOVStringAtom& AssignString(const char* text);
    // The name "0x" followed by 16 lower-case hexadecimal digits of value.
    CNOVStringAtom& InitFromHex64(uint64_t value);
};

}  // namespace NOV_NT_MT

// The atom of name, added when it is new; kKEAtomNone for a null name and
// kKEAtomEmpty for the empty one. Raises KE_ERR_NO_MEMORY when the name
// cannot be added (no memory, or no atom numbers left),
// KE_ERR_BAD_PARAMETER for a name of 0x7FFFFFFE bytes or more, and
// KE_ERR_GENERAL when there is no table. The lock is released before any
// raise leaves.
KEAtom KEAtomFromString(const char* name);
// Looks name up without adding it. True with its atom when present (the empty
// name is present as 0); false with kKEAtomNone when not, and for a null name.
// atom may be null.
bool KEAtomExistsForString(const char* name, KEAtom* atom) noexcept;
// The name of atom: the empty name for 0 and for kKEAtomNone, null for an
// atom the table does not hold.
const char* KEAtomGetString(KEAtom atom) noexcept;
// Fills out: {kKEAtomNone, the empty name} for kKEAtomNone, the table's pair
// for an atom it holds, {0, null} otherwise. Returns out.
NOV_NT_MT::CNOVStringAtom* KEAtomGetStringAtom(NOV_NT_MT::CNOVStringAtom* out, KEAtom atom) noexcept;
// The number of atoms in the table, the empty name included (0 while there
// is no table).
uint32_t KEAtomGetCount() noexcept;

// Builds the process-wide table; does nothing when it exists or when the
// process initialisation count is not 0. Raises KE_ERR_NO_MEMORY.
void KEAtomTableInit();
// Destroys the table while the process initialisation count is 0, and does
// nothing otherwise. Atoms and names handed out before become invalid.
void KEAtomTableTerm() noexcept;
