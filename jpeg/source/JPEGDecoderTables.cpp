// Codec-wide tables of the decoder's pixel output and the sample limits.
#include <mutex>

#include "jpeg/include/JPEGInverseDCT.h"
#include "jpeg/include/JPEGPixelWriters.h"

namespace {

// Covers -256 to 511, enough for a sample that overshoots 0..255 by a full range on either side.
constexpr int kLimitLow = 256, kLimitSize = 768;
constexpr int kChromaLow = 1344, kChromaSize = 1344 + 1337;
constexpr int kSignedLow = 256, kSignedSize = 512;

uint8_t gRangeLimit[kLimitSize];
int32_t gCrToR[kChromaSize];
int32_t gCbToB[kChromaSize];
int32_t gCrToG[kChromaSize];
int32_t gCbToG[kChromaSize];
int8_t gSignedClamp[kSignedSize];

std::once_flag gTablesBuilt;

// Index s >> 10 of a 16-bit sample, -32..31, stored from -32.
constexpr uint16_t MaskAt(int i) { return (i == -1 || i == 0) ? 0xFFFF : 0; }
// Below -1024 the offset supplies the limit, above 1023 the other one, and between them it is 0 so
// the masked sample passes unchanged.
constexpr int16_t OffsetAt(int i) { return i <= -2 ? -1024 : (i <= 0 ? 0 : 1023); }

struct ClampTables {
    uint16_t mask[64];
    int16_t offset[64];
    constexpr ClampTables() : mask(), offset() {
        for (int i = -32; i < 32; ++i) {
            mask[i + 32] = MaskAt(i);
            offset[i + 32] = OffsetAt(i);
        }
    }
};
constexpr ClampTables kClamp;

void BuildTables() {
    for (int i = -256; i < 256; ++i) gSignedClamp[i + kSignedLow] = int8_t(i < -128 ? -128 : (i > 127 ? 127 : i));
    for (int i = -256; i < 512; ++i) gRangeLimit[i + kLimitLow] = uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
    for (int k = -1344; k <= 1336; ++k) {
        const bool neutral = k >= -8 && k <= 8;
        // The factors are the usual YCbCr weights scaled by 65536, for example 1.402 for 91881.
        // Chroma within 8 of neutral counts as grey and adds no colour.
        gCrToR[k + kChromaLow] = neutral ? 0 : 91881 * k;
        gCbToB[k + kChromaLow] = neutral ? 0 : 116130 * k;
        gCrToG[k + kChromaLow] = neutral ? 0 : 46802 * k;
        gCbToG[k + kChromaLow] = neutral ? 0 : 22554 * k;
    }
    VXJPEG::Impl::gVectorIDCT = VXJPEGQueryVectorUnit();
}

}  // namespace

// The public pointers are moved to the entry for zero, so negative indexes down to the low bound
// are valid. The tables hold only zeros until VXJPEGInitDecoderTables has run.
const uint8_t* const gVXJPEGRangeLimit = gRangeLimit + kLimitLow;
const int32_t* const gVXJPEGCrToR = gCrToR + kChromaLow;
const int32_t* const gVXJPEGCbToB = gCbToB + kChromaLow;
const int32_t* const gVXJPEGCrToG = gCrToG + kChromaLow;
const int32_t* const gVXJPEGCbToG = gCbToG + kChromaLow;
const int8_t* const gVXJPEGSignedClamp = gSignedClamp + kSignedLow;

void VXJPEGInitDecoderTables() { std::call_once(gTablesBuilt, BuildTables); }

int16_t VXJPEGClamp1024(int16_t s) {
    // Clamps without branching: 1500 >> 10 is 1, whose mask is 0 and offset 1023, giving 1023; -5
    // >> 10 is -1, whose full mask and zero offset keep -5.
    const int i = (s >> 10) + 32;
    return int16_t((uint16_t(s) & kClamp.mask[i]) | uint16_t(kClamp.offset[i]));
}

int16_t VXJPEGClampSample(int16_t s) { return s < -1024 ? int16_t(-1024) : (s > 1023 ? int16_t(1023) : s); }

uint8_t VXJPEGQueryVectorUnit() { return 0; }
