// Argument checks, rounding and point helpers of the content layer.
#include "pde/content/PDEEmitChecks.h"

#include <cmath>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"

namespace {

// Entry i is 10^i, so the six entries serve the indexes 0 to -5.
constexpr double kScales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5};

}  // namespace

void PDERaiseBadParmIf(uint16_t flag) {
    if (flag) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

void PDERequireParm(uint16_t flag) {
    if (!flag) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

void PDERequireNonNull(const void* pointer) {
    if (!pointer) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

double PDERoundToDecimals(int32_t index, double value) {
    // This check must come before the table lookup, which an index outside the range would take
    // past kScales.
    if (index < -5 || index > 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Negative zero also comes back as plain 0.
    if (value == 0 || !std::isfinite(value)) return value == 0 ? 0 : value;
    const double scale = kScales[-index];
    const double scaled = value * scale;
    // Beyond this every double is whole: nothing is left to round.
    if (std::fabs(scaled) >= 4503599627370496.0) return value;
    // With index -2, 1.236 becomes 123.6, then floor(124.1) = 124, so 1.24. Negative halves also
    // go up: -2.5 with index 0 gives -2.
    return std::floor(0.5 + scaled) / scale;
}

void PDEPointRound(KEDoublePoint* point, int32_t index) {
    PDERequireNonNull(point);
    // A bad index raises here, before either coordinate has changed.
    point->h = PDERoundToDecimals(index, point->h);
    point->v = PDERoundToDecimals(index, point->v);
}

void PDEPointSetZero(KEDoublePoint* point) { PDEPointSet(point, 0, 0); }

void PDEPointSet(KEDoublePoint* point, double h, double v) {
    PDERequireNonNull(point);
    point->h = h;
    point->v = v;
}

void PDEPointCopy(KEDoublePoint* to, const KEDoublePoint* from) {
    PDERequireNonNull(to);
    PDERequireNonNull(from);
    *to = *from;
}

void PDEPointOffset(KEDoublePoint* point, double dh, double dv) {
    PDERequireNonNull(point);
    point->h += dh;
    point->v += dv;
}

bool PDEPointEqual(const KEDoublePoint* first, const KEDoublePoint* second) {
    PDERequireNonNull(first);
    PDERequireNonNull(second);
    // The comparison is exact: NaN equals nothing, and 0 equals -0.
    return first->h == second->h && first->v == second->v;
}
