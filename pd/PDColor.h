// Colour values of the document layer and their packed 32-bit form.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/PDModel.h"

enum : uint8_t {
    kPDColorSpaceGray = 0,
    kPDColorSpaceRGB = 1,
    kPDColorSpaceCMYK = 2,
};

// Unpacks a colour of the given kind, each byte divided by 255: gray takes
// bits 0-7 (where packing puts it), RGB red from bits 16-23, green 8-15,
// blue 0-7, and CMYK cyan from bits 24-31 down to black in 0-7. Any other
// kind leaves the record unchanged.
void PDColorValueFromPacked(uint32_t packed, PDColorValueRec* out, int32_t kind) noexcept;

// Raises error code 1 without looking at its arguments. Nothing calls it:
// colour cabinets are converted to a target space by KEColorValue::InSpace
// (text/KEColorValue.h) before packing.
[[noreturn]] void KERaiseErrorOne(const PDColorValueRec* value, int32_t kind);

// Whether b lies within tolerance of a, component by component (one for
// gray, three for RGB, four for any other kind): within [a - tolerance,
// a + tolerance], the lower bound being 0 for a component of a that does
// not exceed the tolerance. Colours of different kinds, or a null colour,
// raise 0x40000003.
bool PDColorValueEqualWithin(const PDColorValueRec* a, const PDColorValueRec* b, double tolerance);

// Packs a colour: each component c becomes the integer part of 255 x c
// (components outside 0..1 are taken as their nearest bound); gray gives
// that value, RGB and CMYK are packed as PDColorValueFromPacked reads
// them; any other kind gives 0xFFFFFFFF.
uint32_t PDColorValueToPacked(const PDColorValueRec* value) noexcept;

// Byte-wise order of two Cos strings: over the shorter length the first
// differing byte decides (as unsigned), else the shorter string comes
// first.
bool CosStringLess(CosObj a, CosObj b);

// A random value from 0 to n - 1: a random value below 32768 divided by
// 32768 / n rounded up. n below 1 raises 0x40000003.
uint16_t KERandBelow(int32_t n);
