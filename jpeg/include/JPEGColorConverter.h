// The encoder's input colour converters: caller rows of 8-bit samples in,
// level-shifted 8.8 fixed-point samples out, in block-major planes (64
// consecutive values per 8x8 block, blocks of a block row side by side).
// One converter per image; strips of one MCU row may be converted on several
// lanes at once, so conversions keep their state in locals.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGDecoderTypes.h"
#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

class ColorConverter : public JPEGAllocator {
public:
    ColorConverter();
    ColorConverter(const ColorConverter&) = default;
    ~ColorConverter() override = default;

    // rows: rows in the band; firstRow: image row of the band's first row;
    // startColumn: first image column; step8: MCU-column step x 8; planes:
    // where the samples go; description: the input rows; offset: sample
    // offset of the call's first block (written by some paths when
    // endColumn is 0); endColumn: column after the strip, 0 for the whole
    // width; edge: 0 when every written column is a valid column.
    virtual void ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8,
                              JPEGInt16** planes, JPEGStripeDestination description, uint32_t* offset,
                              uint32_t endColumn, uint8_t edge);
    // Converts every step-th MCU column into packed planes.
    virtual void ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8,
                                JPEGInt16** planes, JPEGStripeDestination description, uint32_t* offset,
                                uint32_t endColumn);
    virtual void SetImageSize(uint16_t height, uint16_t width);
    virtual void SetMCUCounts(uint32_t mcusPerRow, uint32_t mcuRows);
    // Note the order: vertical factor before horizontal.
    virtual void SetComponent(uint32_t planeWidth, uint8_t vFactor, uint8_t hFactor, int32_t index);

    JPEGInt16* planes[4] = {};
    JPEGInt16* auxPlanes[4] = {};
    uint16_t height = 0;
    uint16_t width = 0;
    uint32_t mcusPerRow = 0;
    uint32_t mcuRows = 0;
    uint32_t planeWidth[4] = {};
    uint8_t hFactor[4] = {1, 1, 1, 1};
    uint8_t vFactor[4] = {1, 1, 1, 1};
};

// Channel k of the input becomes plane k, level shift only.
class ColorConverterNative : public ColorConverter {
public:
    explicit ColorConverterNative(uint8_t channels);
    ColorConverterNative(const ColorConverterNative&) = default;
    ColorConverterNative& operator=(const ColorConverterNative& other);

    void ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8, JPEGInt16** planes,
                      JPEGStripeDestination description, uint32_t* offset, uint32_t endColumn,
                      uint8_t edge) override;
    void ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8, JPEGInt16** planes,
                        JPEGStripeDestination description, uint32_t* offset, uint32_t endColumn) override;
    void SetImageSize(uint16_t height, uint16_t width) override;
    void SetMCUCounts(uint32_t mcusPerRow, uint32_t mcuRows) override;
    void SetComponent(uint32_t planeWidth, uint8_t vFactor, uint8_t hFactor, int32_t index) override;

    uint8_t channelCount;
};

// Owners of an embedded native converter that mirrors every geometry
// setting, so either object can run a kernel.
class ColorConverterGrey : public ColorConverter {
public:
    ColorConverterGrey();
    void ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8, JPEGInt16** planes,
                      JPEGStripeDestination description, uint32_t* offset, uint32_t endColumn,
                      uint8_t edge) override;
    void ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8, JPEGInt16** planes,
                        JPEGStripeDestination description, uint32_t* offset, uint32_t endColumn) override;
    void SetImageSize(uint16_t height, uint16_t width) override;
    void SetMCUCounts(uint32_t mcusPerRow, uint32_t mcuRows) override;
    void SetComponent(uint32_t planeWidth, uint8_t vFactor, uint8_t hFactor, int32_t index) override;

    ColorConverterNative native;
};

class ColorConverterRGB : public ColorConverter {
public:
    ColorConverterRGB();
    void ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8, JPEGInt16** planes,
                      JPEGStripeDestination description, uint32_t* offset, uint32_t endColumn,
                      uint8_t edge) override;
    void ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8, JPEGInt16** planes,
                        JPEGStripeDestination description, uint32_t* offset, uint32_t endColumn) override;
    void SetImageSize(uint16_t height, uint16_t width) override;
    void SetMCUCounts(uint32_t mcusPerRow, uint32_t mcuRows) override;
    void SetComponent(uint32_t planeWidth, uint8_t vFactor, uint8_t hFactor, int32_t index) override;

    ColorConverterNative native;
};

class ColorConverterCMYK : public ColorConverter {
public:
    ColorConverterCMYK();
    void ConvertStrip(uint32_t rows, uint32_t firstRow, uint32_t startColumn, uint32_t step8, JPEGInt16** planes,
                      JPEGStripeDestination description, uint32_t* offset, uint32_t endColumn,
                      uint8_t edge) override;
    void ConvertSampled(uint32_t rows, uint32_t firstRow, uint32_t firstColumn, uint32_t step8, JPEGInt16** planes,
                        JPEGStripeDestination description, uint32_t* offset, uint32_t endColumn) override;
    void SetImageSize(uint16_t height, uint16_t width) override;
    void SetMCUCounts(uint32_t mcusPerRow, uint32_t mcuRows) override;
    void SetComponent(uint32_t planeWidth, uint8_t vFactor, uint8_t hFactor, int32_t index) override;

    ColorConverterNative native;
};

// Builds the process-wide colour tables once; called when the codec starts.
void VXJPEGBuildColorTables();

// Integer forward DCT of a block of (sample - 128) x 256 values in natural
// order, then quantisation by 65536 / divisor reciprocals (natural order);
// leaves the quantised coefficients in zig-zag order, in place.
void JPEGForwardDCTQuantize(JPEGInt16* block, const int32_t* reciprocals);
// Float variant: level-shifted samples (not scaled), float divisors.
void JPEGForwardDCTQuantizeFloat(JPEGInt16* block, const float* divisors);

}  // namespace VXJPEG::Impl
