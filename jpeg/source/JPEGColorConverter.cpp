// The encoder's colour converter family: geometry setters and the choice of
// kernel for each colour model and sampling pattern. Patterns without a
// kernel convert nothing.
#include "jpeg/include/JPEGColorConverter.h"

#include "jpeg/include/JPEGColorConverterKernels.h"

namespace VXJPEG::Impl {
namespace {

// Only the first components entries are compared, so factors left in unused slots do not affect
// the choice.
bool AllOne(const ColorConverter& c, int components) {
    for (int k = 0; k < components; ++k)
        if (c.hFactor[k] != 1 || c.vFactor[k] != 1) return false;
    return true;
}

// Component 0 (and 3 of four) full resolution, components 1 and 2 (only 1
// of two) halved both ways.
bool ChromaHalved(const ColorConverter& c, int components) {
    for (int k = 0; k < components; ++k) {
        // The factors are divisors: 1, 2, 2 matches for three components, while 2, 1, 1, the way a
        // JPEG frame header states the same sampling, does not.
        const uint8_t want = (k == 1 || k == 2) ? 2 : 1;
        if (c.hFactor[k] != want || c.vFactor[k] != want) return false;
    }
    return true;
}

// An index outside 0 to 3 is dropped, which keeps the writes inside the four slots. The vertical
// factor comes before the horizontal one, as in SetComponent.
void Store(ColorConverter& c, uint32_t planeWidth, uint8_t vFactor, uint8_t hFactor, int32_t index) {
    if (index < 0 || index > 3) return;
    c.planeWidth[index] = planeWidth;
    c.vFactor[index] = vFactor;
    c.hFactor[index] = hFactor;
}

// The kernel for an RGB or CMYK converter with the given factors; false
// when the pattern has none.
bool ColourKernel(const ColorConverter& c, bool cmyk, ColorKernel* kernel) {
    const int components = cmyk ? 4 : 3;
    if (AllOne(c, components)) {
        *kernel = cmyk ? ColorKernel::kCMYK : ColorKernel::kRGB;
        return true;
    }
    if (ChromaHalved(c, components)) {
        *kernel = cmyk ? ColorKernel::kCMYKSub : ColorKernel::kRGBSub;
        return true;
    }
    // Chroma halved in one direction only, such as h 2 with v 1, ends here; the callers then
    // return without writing samples or *offset.
    return false;
}

}  // namespace

ColorConverter::ColorConverter() = default;

void ColorConverter::ConvertStrip(uint32_t, uint32_t, uint32_t, uint32_t, JPEGInt16**, JPEGStripeDestination,
                                  uint32_t*, uint32_t, uint8_t) {}
void ColorConverter::ConvertSampled(uint32_t, uint32_t, uint32_t, uint32_t, JPEGInt16**, JPEGStripeDestination,
                                    uint32_t*, uint32_t) {}
void ColorConverter::SetImageSize(uint16_t, uint16_t) {}
void ColorConverter::SetMCUCounts(uint32_t, uint32_t) {}
void ColorConverter::SetComponent(uint32_t, uint8_t, uint8_t, int32_t) {}

// Native: level shift only; the strip and sampled forms share their paths.

ColorConverterNative::ColorConverterNative(uint8_t channels) : channelCount(channels) {}

// Only the channel count is copied; image size, MCU counts and factors keep this object's own
// values.
ColorConverterNative& ColorConverterNative::operator=(const ColorConverterNative& other) {
    channelCount = other.channelCount;
    return *this;
}

// Because this forwards, native strips get the packed layout too, unlike RGB and CMYK strips,
// which use the plane layout.
void ColorConverterNative::ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8,
                                        JPEGInt16** out, JPEGStripeDestination description, uint32_t* offset,
                                        uint32_t endColumn, uint8_t) {
    ConvertSampled(rows, firstRow, startColumn, step8, out, description, offset, endColumn);
}

// The plane pointers in description must already stand at firstRow, but at column 0: the kernel
// adds firstColumn itself and uses firstRow only for the row limit and the offset. With height
// 100, firstRow 96 and rows 8, 4 rows are valid and the last is repeated to fill the block.
void ColorConverterNative::ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8,
                                          JPEGInt16** out, JPEGStripeDestination description, uint32_t* offset,
                                          uint32_t endColumn) {
    ColorKernel kernel;
    switch (channelCount) {
        // One channel has no chroma to average, so its factors are not looked at.
        // ColorConverterGrey relies on this.
        case 1: kernel = ColorKernel::kNative1; break;
        case 2:
            if (AllOne(*this, 2))
                kernel = ColorKernel::kNative2;
            else if (ChromaHalved(*this, 2))
                kernel = ColorKernel::kNative2Sub;
            else
                return;
            break;
        case 3:
        case 4:
            if (AllOne(*this, channelCount))
                kernel = channelCount == 3 ? ColorKernel::kNative3 : ColorKernel::kNative4;
            else if (ChromaHalved(*this, channelCount))
                kernel = channelCount == 3 ? ColorKernel::kNative3Sub : ColorKernel::kNative4Sub;
            else
                return;
            break;
        default: return;
    }
    // The packed layout takes one tile in every step8 / 8 and closes the gaps. With 100 MCUs per
    // row and step8 16, a full-resolution row holds 50 blocks; if endColumn is 0, *offset is
    // overwritten with firstRow * 8 * 50, which is 3200 for firstRow 8.
    RunColorKernel(*this, kernel, ColorLayout::kPacked,
                   {rows, firstRow, firstColumn, step8, out, description, offset, endColumn});
}

void ColorConverterNative::SetImageSize(uint16_t h, uint16_t w) {
    height = h;
    width = w;
}

// perRow sets the packed row length of the full-resolution kernels; the halved ones work from
// planeWidth[0] instead.
void ColorConverterNative::SetMCUCounts(uint32_t perRow, uint32_t count) {
    mcusPerRow = perRow;
    mcuRows = count;
}

void ColorConverterNative::SetComponent(uint32_t pw, uint8_t v, uint8_t h, int32_t index) {
    Store(*this, pw, v, h, index);
}

// Grey: one channel, level shift only.

ColorConverterGrey::ColorConverterGrey() : native(1) {}

void ColorConverterGrey::ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8,
                                      JPEGInt16** out, JPEGStripeDestination description, uint32_t* offset,
                                      uint32_t endColumn, uint8_t) {
    // With other factors the packed path is taken, where native runs the same one-channel kernel
    // but honours step8.
    if (hFactor[0] != 1 || vFactor[0] != 1) {
        ConvertSampled(rows, firstRow, startColumn, step8, out, description, offset, endColumn);
        return;
    }
    // The plane layout ignores step8 and reads *offset without changing it, so the caller has to
    // place each strip. Block rows lie planeWidth[0] / 8 blocks apart: 640 gives 80 blocks, or
    // 5120 samples.
    RunColorKernel(*this, ColorKernel::kNative1, ColorLayout::kPlane,
                   {rows, firstRow, startColumn, step8, out, description, offset, endColumn});
}

void ColorConverterGrey::ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8,
                                        JPEGInt16** out, JPEGStripeDestination description, uint32_t* offset,
                                        uint32_t endColumn) {
    native.ConvertSampled(rows, firstRow, firstColumn, step8, out, description, offset, endColumn);
}

void ColorConverterGrey::SetImageSize(uint16_t h, uint16_t w) {
    height = h;
    width = w;
    // ConvertSampled works from native's geometry, so each setter has to update both objects;
    // otherwise the two paths would use different sizes.
    native.SetImageSize(h, w);
}

void ColorConverterGrey::SetMCUCounts(uint32_t perRow, uint32_t count) {
    mcusPerRow = perRow;
    mcuRows = count;
    native.SetMCUCounts(perRow, count);
}

void ColorConverterGrey::SetComponent(uint32_t pw, uint8_t v, uint8_t h, int32_t index) {
    Store(*this, pw, v, h, index);
    native.SetComponent(pw, v, h, index);
}

// RGB: to Y, Cb, Cr.

ColorConverterRGB::ColorConverterRGB() : native(3) {}

void ColorConverterRGB::ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8,
                                     JPEGInt16** out, JPEGStripeDestination description, uint32_t* offset,
                                     uint32_t endColumn, uint8_t) {
    ColorKernel kernel;
    if (!ColourKernel(*this, false, &kernel)) return;
    // With endColumn set, halved chroma starts at *offset / 2, since an MCU takes 128 luma samples
    // in a block row but 64 in each chroma plane: three MCUs in, that is 384 and 192.
    RunColorKernel(*this, kernel, ColorLayout::kPlane,
                   {rows, firstRow, startColumn, step8, out, description, offset, endColumn});
}

void ColorConverterRGB::ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8,
                                       JPEGInt16** out, JPEGStripeDestination description, uint32_t* offset,
                                       uint32_t endColumn) {
    ColorKernel kernel;
    // Factors and geometry come from native, but the kernel is still an RGB one, so the result is
    // Y, Cb, Cr and not a plain level shift.
    if (!ColourKernel(native, false, &kernel)) return;
    // A halved kernel fills one row of 16-line MCUs per call. With endColumn 0, planeWidth[0] 640
    // and step8 8, firstRow 16 puts *offset at 16 * 8 * 80 = 10240, two luma block rows, and
    // chroma at a quarter of that, 2560, one chroma block row.
    RunColorKernel(native, kernel, ColorLayout::kPacked,
                   {rows, firstRow, firstColumn, step8, out, description, offset, endColumn});
}

void ColorConverterRGB::SetImageSize(uint16_t h, uint16_t w) {
    height = h;
    width = w;
    native.SetImageSize(h, w);
}

void ColorConverterRGB::SetMCUCounts(uint32_t perRow, uint32_t count) {
    mcusPerRow = perRow;
    mcuRows = count;
    native.SetMCUCounts(perRow, count);
}

void ColorConverterRGB::SetComponent(uint32_t pw, uint8_t v, uint8_t h, int32_t index) {
    Store(*this, pw, v, h, index);
    native.SetComponent(pw, v, h, index);
}

// CMYK: inverted C, M, Y to Y, Cb, Cr; K kept as it is.

ColorConverterCMYK::ColorConverterCMYK() : native(4) {}

void ColorConverterCMYK::ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8,
                                      JPEGInt16** out, JPEGStripeDestination description, uint32_t* offset,
                                      uint32_t endColumn, uint8_t) {
    ColorKernel kernel;
    // Four components are tested, so K must have factors of 1 for either kernel.
    if (!ColourKernel(*this, true, &kernel)) return;
    // All four input planes must be non-null, or nothing is written. A nonzero endColumn sets the
    // block count: 100 columns from startColumn give 13 blocks, or 7 MCUs when halved, with the
    // last valid column repeated to fill them.
    RunColorKernel(*this, kernel, ColorLayout::kPlane,
                   {rows, firstRow, startColumn, step8, out, description, offset, endColumn});
}

void ColorConverterCMYK::ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8,
                                        JPEGInt16** out, JPEGStripeDestination description, uint32_t* offset,
                                        uint32_t endColumn) {
    ColorKernel kernel;
    if (!ColourKernel(native, true, &kernel)) return;
    // Halved kernels step by whole MCUs: with step8 16, MCU m is read from column 32 * m after
    // firstColumn, and a planeWidth[0] of 640 gives 20 MCUs per row.
    RunColorKernel(native, kernel, ColorLayout::kPacked,
                   {rows, firstRow, firstColumn, step8, out, description, offset, endColumn});
}

void ColorConverterCMYK::SetImageSize(uint16_t h, uint16_t w) {
    height = h;
    width = w;
    native.SetImageSize(h, w);
}

void ColorConverterCMYK::SetMCUCounts(uint32_t perRow, uint32_t count) {
    mcusPerRow = perRow;
    mcuRows = count;
    native.SetMCUCounts(perRow, count);
}

void ColorConverterCMYK::SetComponent(uint32_t pw, uint8_t v, uint8_t h, int32_t index) {
    Store(*this, pw, v, h, index);
    // Both objects ignore an index out of range, so their factors stay alike.
    native.SetComponent(pw, v, h, index);
}

}  // namespace VXJPEG::Impl
