// Lossless turning of a JPEG image by quarter and half turns: the decoder
// hands every quantised block and quantisation table to a rotating content
// handler, which transposes and negates coefficients inside each block,
// moves the block to its turned place in a per-component buffer and
// transposes the tables; an encoder then codes the buffers again, reading
// them through the handler's DCTReader side. No sample is ever decoded.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGContentHandler.h"
#include "jpeg/include/JPEGDCTReader.h"
#include "jpeg/include/JPEGDecoderTypes.h"
#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

using JPEGError = int64_t;

// Where the blocks of one component go in its output buffer. The buffer is
// in MCU order over the output's MCU grid: MCU rows top to bottom, MCUs left
// to right, inside an MCU v rows of h blocks, so a block at MCU (mcuX, mcuY),
// row y and column x inside the MCU sits at ((A mcuY + mcuX) v + y) h + x
// (A MCUs per row, B MCU rows; h, v the output's sampling factors).
class RotateHelper : public JPEGAllocator {
public:
    ~RotateHelper() override = default;
    virtual void Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows);
    // Index (in blocks) of the next block when blocks arrive in the order of
    // an interleaved scan of the source; the helper then steps on.
    virtual int64_t NextBlockIndex() = 0;
    // Index (in blocks) of the source block at block row row and column col
    // of the component's full MCU grid; -1 outside the grid.
    int64_t BlockIndex(uint32_t row, uint32_t col) const noexcept;
    // Blocks of the component over the output grid.
    uint64_t Blocks() const noexcept { return uint64_t(fH) * fV * fA * fB; }

protected:
    // Output block column and row of a source block.
    virtual void Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept = 0;
    int64_t Index(int32_t mcuX, int32_t mcuY, int32_t x, int32_t y) const noexcept {
        return ((int64_t(fA) * mcuY + mcuX) * fV + y) * fH + x;
    }

    int32_t fH = 1;
    int32_t fV = 1;
    int32_t fA = 0;
    int32_t fB = 0;
};

class DefaultRotateHelper : public RotateHelper {
public:
    void Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) override;
    int64_t NextBlockIndex() override { return fCounter++; }

protected:
    void Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept override;

private:
    int64_t fCounter = 0;
};

// The stepping helpers keep the position of the next block.
class SteppingRotateHelper : public RotateHelper {
protected:
    int32_t fX = 0;
    int32_t fY = 0;
    int32_t fMCUX = 0;
    int32_t fMCUY = 0;
};

class ClockwiseRotateHelper : public SteppingRotateHelper {
public:
    void Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) override;
    int64_t NextBlockIndex() override;

protected:
    void Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept override;
};

class AntiClockwiseRotateHelper : public SteppingRotateHelper {
public:
    void Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) override;
    int64_t NextBlockIndex() override;

protected:
    void Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept override;
};

class FlipRotateHelper : public SteppingRotateHelper {
public:
    void Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) override;
    int64_t NextBlockIndex() override;

protected:
    void Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept override;
};

// Receives the decoder's tables and blocks and keeps them turned; the
// encoder reads the blocks back through ReadBlocks. The base class leaves
// the image as it is (rotation code 0).
//
// Blocks are placed by their block coordinates in the source, worked out
// from the order in which the decoder delivers them: blocks decoded from a
// scan that holds every component come through DecodedBlock in interleaved
// MCU order; images decoded into whole-image stores (several scans,
// progressive) hand every block over through Block in MCU order once all
// scans are in, which then supersedes what came before.
class RotateContentHandler : public DefaultDecodeContentHandler, public DCTReader {
public:
    RotateContentHandler() = default;
    RotateContentHandler(const RotateContentHandler&) = delete;
    RotateContentHandler& operator=(const RotateContentHandler&) = delete;
    ~RotateContentHandler() override;

    void QuantTable(uint8_t precision, const uint16_t* natural, uint8_t slot) override;
    void RestartInterval(uint16_t) override {}
    void Frame(uint16_t width, uint16_t height, const JPEGFrameComponent* components, uint8_t count) override;
    void Scan(const JPEGScanInfo* scan) override;
    void DecodedBlock(const JPEGInt16* block, uint8_t component, int32_t one) override;
    void Block(const JPEGInt16* block, uint8_t component, int32_t one) override;
    int64_t Status() override { return fError; }
    bool ReadBlocks(JPEGInt16* buffer, uint32_t count, int32_t index) override;

    virtual void TransformTable(uint16_t* destination, const uint16_t* source) const noexcept;
    virtual void TransformBlock(JPEGInt16* destination, const JPEGInt16* source, int32_t step) const noexcept;

    // After the decode: records an error unless every block of every
    // component arrived exactly once through one of the two deliveries.
    void Finish() noexcept;

    const JPEGFrameParams& FrameParams() const noexcept { return fParams; }
    uint16_t OutputWidth() const noexcept { return fWidth; }
    uint16_t OutputHeight() const noexcept { return fHeight; }
    // A component's buffer: blocks in output MCU order, coefficients in
    // zig-zag order; and its length in values.
    const JPEGInt16* Buffer(int component) const noexcept { return fBuffers[component & 3]; }
    uint64_t BufferValues(int component) const noexcept { return fBufferValues[component & 3]; }
    uint8_t TablePrecision() const noexcept { return fPrecision; }

protected:
    // Whether the turn swaps width and height.
    virtual bool QuarterTurn() const noexcept { return false; }
    virtual RotateHelper* MakeHelper() const { return new DefaultRotateHelper; }
    // Whether the source's geometry lets every block land in its place.
    virtual bool Placeable(uint16_t width, uint16_t height, uint32_t hmax, uint32_t vmax) const noexcept;

private:
    void FreeAll() noexcept;
    void Place(const JPEGInt16* block, uint8_t component, uint64_t ordinal, uint64_t* count);

    JPEGFrameParams fParams{};
    uint16_t fWidth = 0;
    uint16_t fHeight = 0;
    RotateHelper* fHelpers[4] = {};
    JPEGInt16* fBuffers[4] = {};
    int64_t fError = 0;

    // Source geometry and delivery counts.
    uint8_t fPrecision = 0;
    uint8_t fFrameSeen = 0;
    uint8_t fSourceH[4] = {};
    uint8_t fSourceV[4] = {};
    uint32_t fSourceMCUsPerRow = 0;
    uint64_t fBufferValues[4] = {};
    uint8_t fScanHoldsAll = 0;
    uint8_t fTablesSeen = 0;
    uint64_t fDecoded[4] = {};
    uint64_t fDelivered[4] = {};
};

class ClockwiseRotateContentHandler : public RotateContentHandler {
public:
    void TransformTable(uint16_t* destination, const uint16_t* source) const noexcept override;
    void TransformBlock(JPEGInt16* destination, const JPEGInt16* source, int32_t step) const noexcept override;

protected:
    bool QuarterTurn() const noexcept override { return true; }
    RotateHelper* MakeHelper() const override { return new ClockwiseRotateHelper; }
    bool Placeable(uint16_t width, uint16_t height, uint32_t hmax, uint32_t vmax) const noexcept override;
};

class AntiClockwiseRotateContentHandler : public RotateContentHandler {
public:
    void TransformTable(uint16_t* destination, const uint16_t* source) const noexcept override;
    void TransformBlock(JPEGInt16* destination, const JPEGInt16* source, int32_t step) const noexcept override;

protected:
    bool QuarterTurn() const noexcept override { return true; }
    RotateHelper* MakeHelper() const override { return new AntiClockwiseRotateHelper; }
    bool Placeable(uint16_t width, uint16_t height, uint32_t hmax, uint32_t vmax) const noexcept override;
};

class FlipRotateContentHandler : public RotateContentHandler {
public:
    void TransformBlock(JPEGInt16* destination, const JPEGInt16* source, int32_t step) const noexcept override;

protected:
    RotateHelper* MakeHelper() const override { return new FlipRotateHelper; }
    bool Placeable(uint16_t width, uint16_t height, uint32_t hmax, uint32_t vmax) const noexcept override;
};

// The handler for a rotation code (0 none, 1 clockwise, 2 half turn, 3
// anticlockwise); null for other codes.
RotateContentHandler* MakeRotateContentHandler(int32_t rotation);

class JPEGRotater {
public:
    JPEGRotater() = default;
    ~JPEGRotater() = default;

    // Reads the source, turns it and writes the turned image; 0 or a codec
    // code. No exception leaves it.
    JPEGError Rotate(VXJPEGReader source, JPEGWriter writer, JPEGRotateOptions options) noexcept;

    // Decodes the source's blocks into handler (header read, then the
    // whole image in block-delivery mode); header receives what the header
    // read reported, transform (when not null) the APP14 colour transform
    // the blocks were coded with, or -1 for images of one or two
    // components. 0, a decoder code or the handler's code. Throws what the
    // decoder throws.
    static JPEGError DecodeInto(VXJPEGReader source, RotateContentHandler* handler, JPEGHeaderInfo* header,
                                int32_t* transform = nullptr);
};

}  // namespace VXJPEG::Impl
