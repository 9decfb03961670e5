// The predefined atoms: the names that atoms 1 to kKEAtomPredefinedCount
// stand for. They are PDF names (keys, values, operators, CMap, encoding,
// font and glyph names) and the names of the library's own tables, file
// systems and configuration entries; library code uses their numbers as
// constants.
//
// Some numbers are reserved: they keep their place in the numbering but no
// name of the library's stands behind them. Each is spelled
// KE_ATOM_RESERVED_PREFIX followed by its number in decimal, so the spellings
// are distinct from each other and, because the prefix begins with the
// control character 0x01, which no name the library uses contains, from
// every spelled name. A name from outside that happens to have the same
// bytes simply gets the reserved atom: the table maps equal bytes to one
// atom, gives the name back unchanged, and nothing in the library attaches a
// meaning to reserved atoms.
#pragma once

#include "support/KEAtom.h"

#define KE_ATOM_RESERVED_PREFIX "\x01" "reserved:"

// Entry n is the name of atom n; entry 0 is the empty name. The strings are
// constant data that lives as long as the process.
extern const char* const kKEAtomPredefinedNames[kKEAtomPredefinedCount + 1];
