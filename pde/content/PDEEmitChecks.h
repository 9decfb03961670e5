// Small argument checks, decimal rounding and two-coordinate point helpers
// shared by the page-content entries, the content reader and the content
// writer.
#pragma once

#include <cstdint>

#include "include/KEGeometry.h"

// Raise KE_ERR_BAD_PARAMETER when the flag is set, when it is clear, or
// when the pointer is null.
void PDERaiseBadParmIf(uint16_t flag);
void PDERequireParm(uint16_t flag);
void PDERequireNonNull(const void* pointer);

// The value rounded half up to -index decimals (index -5 to 0; others
// raise KE_ERR_BAD_PARAMETER): floor(0.5 + value * 10^-index) / 10^-index,
// and 0 for 0. NaN and the infinities come back unchanged.
double PDERoundToDecimals(int32_t index, double value);
// Both coordinates through PDERoundToDecimals.
void PDEPointRound(KEDoublePoint* point, int32_t index);

void PDEPointSetZero(KEDoublePoint* point);
void PDEPointSet(KEDoublePoint* point, double h, double v);
void PDEPointCopy(KEDoublePoint* to, const KEDoublePoint* from);
void PDEPointOffset(KEDoublePoint* point, double dh, double dv);
// True when both coordinates compare equal.
bool PDEPointEqual(const KEDoublePoint* first, const KEDoublePoint* second);
