// Colour values: their cabinet form and their conversion between the device
// spaces gray, RGB and CMYK.
#include "text/KEColorValue.h"

#include <algorithm>
#include <cfloat>

#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "text/KECab.h"

namespace {

enum : uint8_t { kGray = 0, kRGB = 1, kCMYK = 2 };

// The names a colour cabinet starts with: "G", "RGB", "CMYK".
constexpr KEAtom kSpaceAtoms[3] = {43, 44, 45};
constexpr int32_t kComponentCounts[3] = {1, 3, 4};

// A component taken into 0..1 (NaN as 0).
double Unit(double c) { return c > 0.0 ? std::min(c, 1.0) : 0.0; }

// A double rounded to single precision; values beyond its range stop at
// the largest single.
double Single(double c) { return c != c ? c : double(float(std::clamp(c, double(-FLT_MAX), double(FLT_MAX)))); }

}  // namespace

KECab KEColorValue::ToCab() const {
    KECabHolder cab(KECabNew());
    if (space <= kCMYK) {
        KECabPutAtom(cab.get(), nullptr, kSpaceAtoms[space]);
        for (int32_t i = 0; i < kComponentCounts[space]; ++i) KECabPutDouble(cab.get(), nullptr, Single(value[i]));
    }
    return cab.release();
}

KEColorValue KEColorValue::InSpace(int32_t kind) const {
    if (space > kCMYK || kind < kGray || kind > kCMYK) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    double c[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < kComponentCounts[space]; ++i) c[i] = Unit(value[i]);
    KEColorValue out{};
    out.space = uint8_t(kind);
    double* o = out.value;
    if (kind == space) {
        std::copy(c, c + 4, o);
        return out;
    }
    switch (space) {
        case kGray:
            if (kind == kRGB) {
                o[0] = o[1] = o[2] = c[0];
            } else {
                o[3] = 1.0 - c[0];
            }
            break;
        case kRGB:
            if (kind == kGray) {
                o[0] = std::min(1.0, 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]);
            } else {
                const double k = std::min({1.0 - c[0], 1.0 - c[1], 1.0 - c[2]});
                for (int i = 0; i < 3; ++i) o[i] = 1.0 - c[i] - k;
                o[3] = k;
            }
            break;
        default:  // CMYK
            if (kind == kGray) {
                o[0] = 1.0 - std::min(1.0, 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2] + c[3]);
            } else {
                for (int i = 0; i < 3; ++i) o[i] = 1.0 - std::min(1.0, c[i] + c[3]);
            }
            break;
    }
    return out;
}
