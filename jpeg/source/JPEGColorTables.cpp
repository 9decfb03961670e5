// The encoder's colour tables. Every product is evaluated in single
// precision, step by step, then rounded to the nearest integer with halves
// away from zero, so the entries do not depend on the compiler's choice of
// intermediate precision or contraction.
#include "jpeg/include/JPEGColorTables.h"

#include <cmath>
#include <mutex>

#include "jpeg/include/JPEGColorConverter.h"

namespace {

enum { kYR, kYG, kYB, kCbR, kCbG, kCrG, kCrB, kPR, kPG, kPB, kTableCount };

int32_t gColorTables[kTableCount][256];
std::once_flag gColorTablesBuilt;

// Forces a single-precision result (no wider intermediates, no fused
// multiply-add across steps).
float Single(float v) {
    volatile float stored = v;
    return stored;
}

int32_t Nearest(float v) { return int32_t(std::lround(v)); }

void BuildTables() {
    for (int i = 0; i < 256; ++i) {
        const float x = float(i);
        int32_t* t[kTableCount];
        for (int k = 0; k < kTableCount; ++k) t[k] = &gColorTables[k][i];
        *t[kYR] = Nearest(Single(Single(Single(0.299f * x) * 256.0f) - 32768.0f));
        *t[kYG] = Nearest(Single(Single(0.587f * x) * 256.0f));
        *t[kYB] = Nearest(Single(Single(0.114f * x) * 256.0f));
        *t[kCbR] = Nearest(Single(-43.1872f * x));
        *t[kCbG] = Nearest(Single(-84.8128f * x));
        *t[kCrG] = Nearest(Single(-107.1872f * x));
        *t[kCrB] = Nearest(Single(-20.8128f * x));
        const int64_t packedR =
            int64_t(Nearest(Single(32768.0f + Single(-76.544f * x)))) + int64_t(Nearest(Single(43.1872f * x))) * 65536;
        const int64_t packedG = int64_t(*t[kYG]) + int64_t(Nearest(Single(107.1872f * x))) * 65536;
        const int64_t packedB = int64_t(*t[kYB]) + int64_t(Nearest(Single(20.8128f * x))) * 65536;
        *t[kPR] = int32_t(packedR);
        *t[kPG] = int32_t(packedG);
        *t[kPB] = int32_t(packedB);
    }
}

}  // namespace

namespace VXJPEG::Impl {

const int32_t (&kYFromR)[256] = gColorTables[kYR];
const int32_t (&kYFromG)[256] = gColorTables[kYG];
const int32_t (&kYFromB)[256] = gColorTables[kYB];
const int32_t (&kCbFromR)[256] = gColorTables[kCbR];
const int32_t (&kCbFromG)[256] = gColorTables[kCbG];
const int32_t (&kCrFromG)[256] = gColorTables[kCrG];
const int32_t (&kCrFromB)[256] = gColorTables[kCrB];
const int32_t (&kPackedR)[256] = gColorTables[kPR];
const int32_t (&kPackedG)[256] = gColorTables[kPG];
const int32_t (&kPackedB)[256] = gColorTables[kPB];

void VXJPEGBuildColorTables() { std::call_once(gColorTablesBuilt, BuildTables); }

}  // namespace VXJPEG::Impl
