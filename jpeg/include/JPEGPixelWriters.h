// The decoder's last arithmetic steps: the codec-wide range-limit and
// YCbCr tables, and the pixel writers that turn component samples
// ((sample - 128) x 8, in [-1024, 1023]) into 8-bit output samples.
//
// Every writer takes: pixel count w, row count h, source row length in
// samples, first destination column x and row y, the source planes (one
// int16 plane per component, sample (i, j) at plane + i x length + j), the
// destination planes, the pixel step and the row stride. Output sample
// (i, j) of plane k goes to plane k + (x + j) x step + (y + i) x stride.
// Nothing outside the w x h rectangle, and no plane a writer does not name,
// is touched. Writers keep no state; lanes call them at once on disjoint
// rectangles.
#pragma once

#include <cstdint>

// Built once by VXJPEGInitDecoderTables and only read afterwards. Each
// pointer addresses index 0 of its table.
extern const uint8_t* const gVXJPEGRangeLimit;  // -256..511
extern const int32_t* const gVXJPEGCrToR;       // -1344..1336
extern const int32_t* const gVXJPEGCbToB;
extern const int32_t* const gVXJPEGCrToG;
extern const int32_t* const gVXJPEGCbToG;
extern const int8_t* const gVXJPEGSignedClamp;  // -256..255

// Builds the tables the first time it runs; later calls do nothing, so a
// codec restarted while other threads decode never rewrites them.
void VXJPEGInitDecoderTables();

// The sample limited to [-1024, 1023], branch-free through two small tables.
int16_t VXJPEGClamp1024(int16_t s);
inline int16_t VXJPEGClamp1024(int32_t s) { return VXJPEGClamp1024(int16_t(uint16_t(uint32_t(s)))); }
// The same limit by comparisons.
int16_t VXJPEGClampSample(int16_t s);

// The codec has no vector unit code; always 0.
uint8_t VXJPEGQueryVectorUnit();

using VXJPEGSourcePlanes = const int16_t* const*;
using VXJPEGDestPlanes = uint8_t* const*;

#define VXJPEG_WRITER_ARGS                                                                                  \
    uint32_t w, uint32_t h, uint32_t length, uint32_t x, uint32_t y, VXJPEGSourcePlanes src, VXJPEGDestPlanes dst, \
        uint32_t step, uint32_t stride

// Plane k = component k as stored, for k < count.
void VXJPEGWriteNative(VXJPEG_WRITER_ARGS, uint32_t count);
// Plane 0 = the first component.
void VXJPEGWriteGrey(VXJPEG_WRITER_ARGS);
// Planes 0..2 = grey; with the flag plane 0 = fill and planes 1..3 = grey.
void VXJPEGWriteGreyAsRGB(VXJPEG_WRITER_ARGS, uint8_t fillFlag, uint8_t fill);
// Planes 0..2 = the three components as stored.
void VXJPEGWriteThreeAsStored(VXJPEG_WRITER_ARGS);
// YCbCr to RGB; with the flag plane 0 = fill and planes 1..3 = RGB.
void VXJPEGWriteYCbCrAsRGB(VXJPEG_WRITER_ARGS, uint8_t fillFlag, uint8_t fill);
// YCbCr to RGB into one buffer of packed pixels (RGB, or fill then RGB with
// the flag) at dst + (x + j) x (3 or 4) + (y + i) x stride; the chroma
// planes hold one sample for every two pixels, row i / chromaRows of
// chromaLength samples serving row i: replicated chroma, never expanded.
void VXJPEGWritePackedYCbCrHalfAsRGB(uint32_t w, uint32_t h, uint32_t length, uint32_t chromaLength,
                                     uint32_t chromaRows, uint32_t x, uint32_t y, VXJPEGSourcePlanes src,
                                     uint8_t* dst, uint32_t stride, uint8_t fillFlag, uint8_t fill);
// CMYK as stored, multiplied by the fourth component.
void VXJPEGWriteCMYKAsRGB(VXJPEG_WRITER_ARGS);
void VXJPEGWriteCMYKAsFillRGB(VXJPEG_WRITER_ARGS, uint8_t fill);
// YCCK: the colour of the first three inverted and multiplied by the fourth.
void VXJPEGWriteYCCKAsRGB(VXJPEG_WRITER_ARGS);
void VXJPEGWriteYCCKAsFillRGB(VXJPEG_WRITER_ARGS, uint8_t fill);
// Four planes as stored.
void VXJPEGWriteCMYKAsCMYK(VXJPEG_WRITER_ARGS);
// Planes 0..2 = 255 - RGB of the first three, plane 3 = the fourth.
void VXJPEGWriteYCCKAsCMYK(VXJPEG_WRITER_ARGS);

namespace VXJPEG::Impl {

// The 8-bit value of a sample.
uint8_t SampleToByte(int16_t s);
// The same value formed as low byte minus high byte (the native writer's).
uint8_t SampleToByteNative(int16_t s);
// RGB of one YCbCr sample triple.
void YCbCrToRGB(int16_t y, int16_t cb, int16_t cr, uint8_t* r, uint8_t* g, uint8_t* b);

}  // namespace VXJPEG::Impl
