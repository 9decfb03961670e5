// The encoder's preview of each strip: the strip's quantised blocks are
// copied into the lane's area in natural order and reconstructed by the
// preview generator into the caller's planes.
#include <algorithm>

#include "jpeg/include/EncodePreviewGenerator.h"
#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

JPEGEncoder::PreviewHolder::~PreviewHolder() { delete fGenerator; }

int64_t JPEGEncoder::StartPreview() {
    delete fPreviewGenerator.fGenerator;
    fPreviewGenerator.fGenerator = nullptr;
    const uint32_t lanes = std::max<uint32_t>(1, fWorkOps.start ? fWorkOps.start(fWorkOps.context) : 1);
    const int32_t* tables[4] = {};
    for (uint32_t c = 0; c < fComponentCount; ++c) tables[c] = fQuant[fSampling[c].tq & 3].fValues;
    const int32_t colorType = (fOptions & kEncGrey)   ? kJPEGColorGrey
                              : (fOptions & kEncRGB)  ? kJPEGColorRGB
                              : (fOptions & kEncCMYK) ? kJPEGColorCMYK
                                                      : kJPEGColorNative;
    EncodePreviewGenerator* generator = nullptr;
    try {
        generator = new EncodePreviewGenerator(lanes);
        // The tables go out in 8-bit DQT segments: the preview dequantises
        // with what the file holds.
        generator->Prepare(fWidth, fHeight, uint8_t(fHmax), uint8_t(fVmax), fComponentCount, colorType, fSampling,
                           tables, 0);
    } catch (...) {
        delete generator;
        return kVXJPEGErrNoMemory;
    }
    fPreviewGenerator.fGenerator = generator;
    // Planes given for an earlier start serve when they fit this image.
    if (fPreviewGenerator.fHasOutput && generator->SetOutput(fPreviewGenerator.fOutput) != 0)
        fPreviewGenerator.fHasOutput = 0;
    return 0;
}

void JPEGEncoder::SetUpPreviewItem(JPEGThreadEncodeParams& item, uint32_t lane) {
    for (auto& group : item.fPreview)
        for (auto*& p : group) p = nullptr;
    EncodePreviewGenerator* generator = fPreviewGenerator.fGenerator;
    if (!(fOutputMode & kOutputPreview) || !generator || !generator->HasOutput()) return;
    if (lane == 0) generator->SetTransform(fWroteAPP14, fTransformState);
    generator->LanePositions(lane, item.fPreview[0], item.fPreview[1], item.fPreview[2]);
}

void JPEGEncoder::PreviewMCURow(uint32_t firstRow, uint32_t rowsTaken) {
    // Blocks read by reader order (DCT input) are not laid out by rows.
    if (fOptions & kEncDCTInput) return;
    JPEGThreadEncodeParams item;
    SetUpPreviewItem(item, 0);
    if (!item.fPreview[0][0]) return;
    JPEGInt16* rowStart[4] = {};
    for (uint32_t c = 0; c < fComponentCount; ++c) rowStart[c] = BlockOfMCURow(c, firstRow, 0, 0, 0);
    PreviewStrip(fMCUsPerRow, 0, rowStart, item.fPreview[0], item.fPreview[1], item.fPreview[2], firstRow, 0,
                 rowsTaken);
}

void JPEGEncoder::PreviewStrip(uint32_t mcuCount, uint32_t firstMCU, JPEGInt16** buffers,
                               JPEGInt16* const* coefficients, JPEGInt16* const* pixels1, JPEGInt16* const* pixels2,
                               uint32_t firstRow, uint32_t firstPixel, uint32_t rowsTaken) {
    EncodePreviewGenerator* generator = fPreviewGenerator.fGenerator;
    if (!(fOutputMode & kOutputPreview) || !generator || !coefficients || !coefficients[0] || !buffers ||
        firstMCU >= fMCUsPerRow)
        return;
    const uint32_t n = std::min(mcuCount, fMCUsPerRow - firstMCU);
    for (uint32_t c = 0; c < fComponentCount; ++c) {
        const JPEGSampling& s = fSampling[c];
        JPEGInt16* out = coefficients[c];
        if (!out || !buffers[c]) return;
        for (uint32_t m = firstMCU; m < firstMCU + n; ++m)
            for (uint32_t v = 0; v < s.v; ++v)
                for (uint32_t h = 0; h < s.h; ++h, out += 64) {
                    const JPEGInt16* block =
                        buffers[c] + (uint64_t(s.h) * m + h) * 64 + uint64_t(v) * 8 * fComponentStride[c];
                    for (int z = 0; z < 64; ++z) out[kJPEGZigzag[z]] = block[z];
                }
    }
    generator->ReconstructStrip(coefficients, pixels1, pixels2, n, firstRow, firstPixel, 8u * fHmax * n, rowsTaken,
                                fWroteAPP14, fTransformState);
}

int64_t JPEGEncoder::SetPreviewOutput(const JPEGStripeDestination& destination) {
    if (!(fOutputMode & kOutputPreview)) return kVXJPEGErrPreviewOff;
    // Before the image starts there is no generator to take the planes.
    if (!fPreviewGenerator.fGenerator) return kVXJPEGErrBadArgument;
    const int64_t result = fPreviewGenerator.fGenerator->SetOutput(destination);
    if (result == 0) {
        fPreviewGenerator.fOutput = destination;
        fPreviewGenerator.fHasOutput = 1;
    }
    return result;
}

}  // namespace VXJPEG::Impl
