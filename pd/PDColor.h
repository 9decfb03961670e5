// Colour values of the document layer and their packed 32-bit form.
#pragma once

#include <cstdint>

#include "include/PDModel.h"

enum : uint8_t {
    kPDColorSpaceGray = 0,
    kPDColorSpaceRGB = 1,
    kPDColorSpaceCMYK = 2,
};

// Unpacks a colour of the given kind: gray stores the packed value itself as
// its component; RGB takes red from bits 16-23, green 8-15, blue 0-7, and
// CMYK cyan from bits 24-31 down to black in 0-7, each divided by 255. Any
// other kind leaves the record unchanged.
void PDColorValueFromPacked(uint32_t packed, PDColorValueRec* out, int32_t kind) noexcept;

// Stands where a colour value would be converted to the target space before
// packing: no conversion exists, so it raises error code 1.
[[noreturn]] void KERaiseErrorOne(const PDColorValueRec* value, int32_t kind);
