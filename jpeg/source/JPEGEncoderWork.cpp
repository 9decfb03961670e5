// Per-strip work of the encoder (conversion, forward DCT and quantisation of
// a column strip on a lane) and the whole-image step of an MCU row.
#include <algorithm>

#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

// Finds a block in the whole-image buffers; firstRow is an image row, not an MCU row index.
JPEGInt16* JPEGEncoder::BlockOfMCURow(uint32_t component, uint32_t firstRow, uint32_t mcu, uint32_t v,
                                      uint32_t h) const noexcept {
    const JPEGSampling& s = fSampling[component];
    if (fOptions & kEncDCTInput) {
        // Blocks as the reader stored them: H x V consecutive blocks per MCU,
        // MCUs in coding order.
        const uint64_t mcuIndex = uint64_t(firstRow / MCURowHeight()) * fMCUsPerRow + mcu;
        // With 2 x 2 sampling, MCU 3, v = 1 and h = 0 give block 3 * 4 + 2 = 14, or coefficient
        // offset 896.
        return fBuffers[1][component] + (mcuIndex * s.h * s.v + uint64_t(v) * s.h + h) * 64;
    }
    // The image row is scaled to the component's own rows, then to block rows: with fVmax 2 and
    // s.v 1, image row 32 becomes component row 16 and block row 2. A block row spans 8 * stride
    // values, with the 64 values of each block adjacent.
    const uint64_t blockRow = firstRow / (fVmax / s.v) / 8 + v;
    return fBuffers[1][component] + (uint64_t(s.h) * mcu + h) * 64 + blockRow * 8 * fComponentStride[component];
}

// Conversion fills the planes, then each block is transformed where it lies in buffers, so buffers
// must reach the converted samples; the row ring passes the same planes for both.
void JPEGEncoder::TransformStrip(uint32_t mcuCount, uint32_t firstMCU, uint32_t firstRow, uint8_t edge,
                                 JPEGInt16** planes, const JPEGStripeDestination& rows, JPEGInt16** buffers) {
    if (firstMCU >= fMCUsPerRow) return;
    const uint32_t end = firstMCU + std::min(mcuCount, fMCUsPerRow - firstMCU);
    // Strip edges in columns of component 0, in proportion to the MCUs: stride 640 with 40 MCUs
    // puts MCU 10 at column 160. The product is taken in 64 bits so that it cannot overflow.
    const uint32_t x0 = uint32_t(uint64_t(firstMCU) * fComponentStride[0] / fMCUsPerRow);
    const uint32_t x1 = uint32_t(uint64_t(end) * fComponentStride[0] / fMCUsPerRow);
    // Planes hold 8 x 8 blocks one after another, so each column to the left accounts for 8
    // samples: column 160 starts at 1280, which is block 20.
    uint32_t offset = x0 * 8;
    fConverter->ConvertStrip(MCURowHeight(), firstRow, x0, 8, planes, rows, &offset, x1, edge);
    for (uint32_t c = 0; c < fComponentCount; ++c) {
        const JPEGSampling& s = fSampling[c];
        for (uint32_t v = 0; v < s.v; ++v)
            for (uint32_t h = 0; h < s.h; ++h)
                for (uint32_t m = firstMCU; m < end; ++m) {
                    const uint64_t at = (uint64_t(s.h) * m + h) * 64 + uint64_t(v) * 8 * fComponentStride[c];
                    ForwardDCTQuantize(buffers[c] + at, c);
                }
    }
}

void JPEGThreadEncodeParams::Run() {
    fEncoder->TransformStrip(fMCUCount, fFirstMCU, fFirstRow, fEdge, fPlanes, fRows, fBuffers);
    // The preview reads the quantised blocks, so it has to follow the transform.
    fEncoder->PreviewStrip(fMCUCount, fFirstMCU, fBuffers, fPreview[0], fPreview[1], fPreview[2], fFirstRow,
                           fFirstPixel, fRowsTaken);
}

// Works on a local copy and leaves the submitted item unchanged. The return value is 1 even on
// failure, so the encoder must look at fWorkFailed once the lanes are done.
int64_t JPEGThreadEncodeParams::WorkFunction(void* item, uint32_t) noexcept {
    if (!item) return 1;
    const auto& given = *static_cast<const JPEGThreadEncodeParams*>(item);
    JPEGThreadEncodeParams local;
    local.fEncoder = given.fEncoder;
    local.fRows = given.fRows;
    local.fMCUCount = given.fMCUCount;
    local.fFirstMCU = given.fFirstMCU;
    local.fFirstPixel = given.fFirstPixel;
    local.fFirstRow = given.fFirstRow;
    local.fRowsTaken = given.fRowsTaken;
    local.fEdge = given.fEdge;
    local.fPlanes = given.fPlanes;
    local.fBuffers = given.fBuffers;
    for (int g = 0; g < 3; ++g)
        for (int c = 0; c < 4; ++c) local.fPreview[g][c] = given.fPreview[g][c];
    // An exception leaving a noexcept function would end the process, so it becomes a flag.
    try {
        local.Run();
    } catch (...) {
        if (local.fEncoder) local.fEncoder->fWorkFailed = true;
    }
    return 1;
}

void JPEGEncoder::TransformMCURow(uint32_t firstRow, uint32_t rowsTaken) {
    (void)rowsTaken;
    // DCT input already holds coefficients, and a second transform would spoil them.
    if (!(fOptions & kEncDCTInput)) {
        for (uint32_t m = 0; m < fMCUsPerRow; ++m)
            for (uint32_t c = 0; c < fComponentCount; ++c)
                for (uint32_t v = 0; v < fSampling[c].v; ++v)
                    for (uint32_t h = 0; h < fSampling[c].h; ++h)
                        ForwardDCTQuantize(BlockOfMCURow(c, firstRow, m, v, h), c);
    }
    if (fOutputMode & kOutputPreview) PreviewMCURow(firstRow, rowsTaken);
    // Symbols are counted only when tables are to be fitted to the image; push mode codes with
    // ready-made ones.
    if (Codes() && !fPushMode) {
        // Counting visits blocks in coding order because DC symbols depend on the component's
        // previous block; clearing the predictors afterwards starts the next row from zero.
        for (uint32_t m = 0; m < fMCUsPerRow; ++m)
            for (uint32_t c = 0; c < fComponentCount; ++c)
                for (uint32_t v = 0; v < fSampling[c].v; ++v)
                    for (uint32_t h = 0; h < fSampling[c].h; ++h)
                        GatherBlockStatistics(BlockOfMCURow(c, firstRow, m, v, h), c);
        ClearPredictors();
    }
}

// Transforms and codes in one pass over the planes of a single MCU row. The bit buffer and
// predictors carry over from block to block, so strips must come left to right; MCUs past the
// row's end are skipped.
void JPEGEncoder::TransformAndEncodeStrip(JPEGInt16** blocks, uint32_t firstMCU, uint32_t mcuCount) {
    for (uint32_t m = firstMCU; m < firstMCU + mcuCount && m < fMCUsPerRow; ++m)
        for (uint32_t c = 0; c < fComponentCount; ++c) {
            const JPEGSampling& s = fSampling[c];
            for (uint32_t v = 0; v < s.v; ++v)
                for (uint32_t h = 0; h < s.h; ++h) {
                    JPEGInt16* block =
                        blocks[c] + (uint64_t(s.h) * m + h) * 64 + uint64_t(v) * 8 * fComponentStride[c];
                    if (!(fOptions & kEncDCTInput)) ForwardDCTQuantize(block, c);
                    EncodeBlock(block, c);
                }
        }
}

}  // namespace VXJPEG::Impl
