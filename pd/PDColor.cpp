#include "pd/PDColor.h"

#include "support/KEExceptions.h"

namespace {

double Channel(uint32_t packed, int shift) noexcept { return double((packed >> shift) & 0xFF) / 255.0; }

}  // namespace

void PDColorValueFromPacked(uint32_t packed, PDColorValueRec* out, int32_t kind) noexcept {
    if (!out) return;
    switch (kind) {
        case kPDColorSpaceGray:
            out->space = kPDColorSpaceGray;
            out->value[0] = double(packed);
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
