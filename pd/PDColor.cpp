/*
 * Converts colour records to and from a 32-bit word with eight bits per component, compares
 * colours within a tolerance, orders Cos strings by their bytes and draws bounded random numbers.
 * Packing and unpacking use the same shifts for each space, so a change to one layout must be made
 * in the other. The space stored in a record decides how many of its components are read; nothing
 * is kept here between calls.
 */
#include "pd/PDColor.h"

#include <algorithm>
#include <cstring>

#include "cos/CosContainers.h"
#include "files/KEUnixHostServices.h"
#include "support/KEExceptions.h"

namespace {

double Channel(uint32_t packed, int shift) noexcept { return double((packed >> shift) & 0xFF) / 255.0; }

// The integer part of 255 x c in single precision, c taken into 0..1 (a
// value outside would spill into the neighbouring channel).
uint32_t Byte(double c) noexcept {
    if (!(c > 0.0)) return 0;  // also NaN
    if (c > 1.0) c = 1.0;
    // The cast truncates rather than rounds: 0.5 gives 127.5 and is stored as 127.
    return uint32_t(255.0f * float(c));
}

int32_t ComponentCount(uint8_t space) noexcept {
    switch (space) {
        case kPDColorSpaceGray: return 1;
        case kPDColorSpaceRGB: return 3;
        default: return 4;
    }
}

}  // namespace

void PDColorValueFromPacked(uint32_t packed, PDColorValueRec* out, int32_t kind) noexcept {
    if (!out) return;
    switch (kind) {
        case kPDColorSpaceGray:
            out->space = kPDColorSpaceGray;
            out->value[0] = Channel(packed, 0);
            break;
        case kPDColorSpaceRGB:
            out->space = kPDColorSpaceRGB;
            out->value[0] = Channel(packed, 16);
            out->value[1] = Channel(packed, 8);
            out->value[2] = Channel(packed, 0);
            break;
        case kPDColorSpaceCMYK:
            out->space = kPDColorSpaceCMYK;
            out->value[0] = Channel(packed, 24);
            out->value[1] = Channel(packed, 16);
            out->value[2] = Channel(packed, 8);
            out->value[3] = Channel(packed, 0);
            break;
        default:
            break;
    }
}

void KERaiseErrorOne(const PDColorValueRec*, int32_t) { KERaiseFatal(1); }

bool PDColorValueEqualWithin(const PDColorValueRec* a, const PDColorValueRec* b, double tolerance) {
    if (!a || !b || a->space != b->space) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const int32_t count = ComponentCount(a->space);
    for (int32_t i = 0; i < count; ++i) {
        // With a = 0.02 and a tolerance of 0.05, b must lie in 0 to 0.07, so a negative b fails.
        const double low = a->value[i] <= tolerance ? 0.0 : a->value[i] - tolerance;
        const double high = a->value[i] + tolerance;
        // Written as a negated range test so that a NaN in b counts as different.
        if (!(b->value[i] >= low && b->value[i] <= high)) return false;
    }
    return true;
}

uint32_t PDColorValueToPacked(const PDColorValueRec* value) noexcept {
    if (!value) return 0xFFFFFFFFu;
    const double* c = value->value;
    switch (value->space) {
        case kPDColorSpaceGray: return Byte(c[0]);
        case kPDColorSpaceRGB: return Byte(c[0]) << 16 | Byte(c[1]) << 8 | Byte(c[2]);
        case kPDColorSpaceCMYK: return Byte(c[0]) << 24 | Byte(c[1]) << 16 | Byte(c[2]) << 8 | Byte(c[3]);
        default: return 0xFFFFFFFFu;
    }
}

bool CosStringLess(CosObj a, CosObj b) {
    int32_t lengthA = 0;
    int32_t lengthB = 0;
    const char* bytesA = CosStringValue(a, &lengthA);
    const char* bytesB = CosStringValue(b, &lengthB);
    // A negative length counts as 0, and memcmp is skipped when there is nothing to compare.
    const size_t shorter = size_t(std::max(0, std::min(lengthA, lengthB)));
    const int order = shorter ? std::memcmp(bytesA, bytesB, shorter) : 0;
    // "ab" comes before "abc"; equal strings give false both ways, as an ordered container's
    // comparison needs.
    return order != 0 ? order < 0 : lengthA < lengthB;
}

uint16_t KERandBelow(int32_t n) {
    if (n < 1) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Rounding up keeps the quotient below n: for n = 10 the step is 3277 and 32767 / 3277 gives
    // 9, while a step of 3276 would give 10.
    const int32_t step = (32768 + n - 1) / n;
    // The random source may give 32768 itself, which would reach n.
    const int32_t value = std::min(KERandShort(), 32767);
    return uint16_t(value / step);
}
