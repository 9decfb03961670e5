// The encoder's preview: each strip's quantised blocks are reconstructed by
// an internal decoder into pixels, so the caller sees what the JPEG data
// being written decodes to. One set of work areas per lane of the pool.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

using PreviewDecoder = JPEGDecoder<JPEGStreamReaderCache>;

class EncodePreviewGenerator : public JPEGAllocator {
public:
    // Lane tables of lanes entries (at least one); throws std::bad_alloc.
    explicit EncodePreviewGenerator(uint32_t lanes);
    ~EncodePreviewGenerator() override;
    EncodePreviewGenerator(const EncodePreviewGenerator&) = delete;
    EncodePreviewGenerator& operator=(const EncodePreviewGenerator&) = delete;

    // Once: the decoder, the lane areas and the decoder's frame. tables[i]
    // is component i's quantisation table in natural order; sixteenBit
    // keeps 16 bits of each entry (else 8, as an 8-bit DQT holds them). On
    // any failure nothing stays allocated and -103 is thrown.
    void Prepare(uint16_t width, uint16_t height, uint8_t maxH, uint8_t maxV, uint8_t count, int32_t colorType,
                 const JPEGSampling* sampling, const int32_t* const* tables, int32_t sixteenBit);
    bool Prepared() const noexcept { return fPrepared != 0; }
    uint32_t LaneCount() const noexcept { return fLaneCount; }

    // The lane's coefficient area and two sample areas, and the
    // coefficients of one MCU; nulls for a lane out of range or before
    // preparation.
    void GetLaneAreas(uint32_t lane, JPEGInt16** coefficients, JPEGInt16** pixels1, JPEGInt16** pixels2,
                      uint32_t* perMCU) const noexcept;
    // Per-component positions inside a lane's areas (MCU row of mcusPerRow
    // MCUs); false when the lane has none.
    bool LanePositions(uint32_t lane, JPEGInt16** coefficients, JPEGInt16** pixels1,
                       JPEGInt16** pixels2) const noexcept;

    // The caller's planes. Refused (-102, nothing changed) before
    // preparation, or when the record cannot take the whole image: a plane
    // missing for an output channel, a zero step, rows that overlap, or an
    // extent past the address space.
    int64_t SetOutput(const JPEGStripeDestination& destination) noexcept;
    bool HasOutput() const noexcept { return fHasOutput != 0; }

    // Stores the colour transform a file with (or without) that APP14
    // segment would give. Called on the encoding thread while no lane
    // reconstructs.
    void SetTransform(uint8_t app14, uint32_t transform) noexcept;

    // Dequantisation, inverse DCT, upsampling and colour conversion of one
    // strip into the caller's planes, on the calling thread. Nothing is
    // written before the caller has given planes.
    void ReconstructStrip(JPEGInt16* const* coefficients, JPEGInt16* const* pixels1, JPEGInt16* const* pixels2,
                          uint32_t mcuCount, uint32_t firstRow, uint32_t firstPixel, uint32_t stripWidth,
                          uint32_t rowsTaken, uint8_t app14, uint32_t transform);

private:
    void Clear() noexcept;

    PreviewDecoder* fDecoder = nullptr;
    JPEGInt16** fCoefficientAreas = nullptr;
    JPEGInt16** fPixelAreas1 = nullptr;
    JPEGInt16** fPixelAreas2 = nullptr;
    void* fBlocks[3] = {};
    uint8_t fPrepared = 0;
    uint32_t fLaneCount = 0;
    uint32_t fCoefficientsPerMCU = 0;
    // Geometry kept from the preparation.
    uint16_t fWidth = 0;
    uint16_t fHeight = 0;
    uint8_t fComponentCount = 0;
    JPEGSampling fSampling[4] = {};
    uint32_t fMCUsPerRow = 0;
    uint32_t fPixelsPerMCU = 0;  // 64 x maxH x maxV
    uint8_t fHasOutput = 0;
};

}  // namespace VXJPEG::Impl

// The front end's decoder for the preview: no byte source, full-size
// output, its own work operations. Null when it cannot be made.
VXJPEG::Impl::PreviewDecoder* VXJPEGCreatePreviewDecoder() noexcept;
// Frame of count components, component i with the H and V of its bytes
// (three per component: H, V, unused) and quantisation table i built from
// tables[i]; output in the given colour space with the given fill byte.
void VXJPEGPreviewSetFrame(VXJPEG::Impl::PreviewDecoder* decoder, uint16_t width, uint16_t height, uint8_t maxH,
                           uint8_t maxV, uint8_t count, int32_t space, const uint8_t* componentBytes,
                           const int32_t* const* tables, int32_t sixteenBit, uint8_t fill) noexcept;
// A decoder quantisation record from 64 natural-order entries, as a DQT
// segment of the matching precision would give it.
void VXJPEGPreviewBuildQuantTable(VXJPEG::Impl::JPEGQuantTable* out, const int32_t* table,
                                  int32_t sixteenBit) noexcept;
void VXJPEGPreviewSetDestination(VXJPEG::Impl::PreviewDecoder* decoder,
                                 const JPEGStripeDestination& destination) noexcept;
void VXJPEGPreviewSetTransform(VXJPEG::Impl::PreviewDecoder* decoder, int32_t app14, int32_t transform) noexcept;
void VXJPEGPreviewDeleteDecoder(VXJPEG::Impl::PreviewDecoder* decoder) noexcept;
