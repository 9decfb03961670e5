// Device colours kept in cabinets. A colour cabinet holds, in enumeration
// order, the name of its space ("G", "RGB" or "CMYK", or "DeviceGray",
// "DeviceRGB", "DeviceCMYK" as an atom, a text or a string) and then its
// components as numbers in 0..1. The helpers here make such a cabinet from a
// colour value or a packed colour, and read one back as a packed colour of
// any device space, converting between the spaces on the way.
#pragma once

#include <cstdint>

#include "include/KEExtraHFT.h"
#include "include/PDModel.h"

// A colour value: the record the document layer packs and unpacks (space
// 0 gray, 1 RGB, 2 CMYK; one, three or four components).
struct KEColorValue : PDColorValueRec {
    // A new cabinet describing the colour: under generated keys the atom
    // "G", "RGB" or "CMYK", then the space's components as doubles, each
    // rounded to single precision first. Any other space gives an empty
    // cabinet. The caller owns the cabinet.
    KECab ToCab() const;

    // The same colour in the device space of kind (0 gray, 1 RGB, 2 CMYK),
    // by the usual conversions among device spaces: gray is the weighted
    // sum 0.3 R + 0.59 G + 0.11 B, RGB and CMYK are complements with black
    // taken out in full (k = min(c, m, y)) and added back on the way to RGB
    // or gray. Components are taken into 0..1 first. A kind or a space
    // outside 0..2 raises 0x40000003.
    KEColorValue InSpace(int32_t kind) const;
};

