// Colour cabinets to and from packed colours: the cabinet side is the
// colour value's (text/KEColorValue.h), the packing the document layer's.
#pragma once

#include <cstdint>

#include "text/KECab.h"

// A colour cabinet as a packed colour of the target kind (the packing of
// PDColorValueToPacked): a null cabinet gives defaultValue. A cabinet whose
// first entry names no device space, or that lacks one of the space's
// components, or whose entries after the first hold something other than
// a number (up to four of them are looked at; -1.0 counts as no number),
// raises 0x40000003, as does a target kind outside 0..2.
int32_t KECabToPackedColor(KECab cab, int32_t targetKind, int32_t defaultValue);

// A new colour cabinet from a packed colour of the given kind (unpacked by
// PDColorValueFromPacked); an unknown kind gives an empty cabinet.
KECab KECabFromPackedColor(uint32_t packed, int32_t kind);
