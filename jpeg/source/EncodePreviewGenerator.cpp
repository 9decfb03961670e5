// The encoder's preview generator: lane work areas carved from three
// aligned blocks, an internal decoder set up with the encoder's frame and
// tables, and the reconstruction of one strip through the decoder's strip
// work item.
#include "jpeg/include/EncodePreviewGenerator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jpeg/include/JPEGThreadParams.h"

namespace VXJPEG::Impl {

namespace {

// Entries start as null, so a lane reads as having no area until Prepare fills it in.
JPEGInt16** AllocateLaneTable(uint32_t lanes) {
    auto** table = static_cast<JPEGInt16**>(Allocate(sizeof(JPEGInt16*) * lanes, kAllocBuffer));
    std::fill(table, table + lanes, nullptr);
    return table;
}

// Values of one lane's area, rounded up so that every lane starts on a
// 64-byte boundary.
bool LaneArea(uint64_t mcus, uint64_t perMCU, uint64_t* out) noexcept {
    // SizeProduct refuses a product above the memory limit before the rounding is done. With
    // two-byte values, 32 of them fill 64 bytes: 100 values become 128, while 128 stay 128.
    uint64_t values = 0;
    if (!SizeProduct(mcus, perMCU, MemoryLimit(), &values)) return false;
    *out = (values + 31) & ~uint64_t(31);
    return true;
}

}  // namespace

EncodePreviewGenerator::EncodePreviewGenerator(uint32_t lanes) : fLaneCount(std::max<uint32_t>(lanes, 1)) {
    try {
        fCoefficientAreas = AllocateLaneTable(fLaneCount);
        fPixelAreas1 = AllocateLaneTable(fLaneCount);
        fPixelAreas2 = AllocateLaneTable(fLaneCount);
    } catch (...) {
        // A destructor does not run for an object whose constructor threw, so the tables already
        // made go back here. The third is the last one allocated and can't be held at this point.
        Release(fCoefficientAreas, kAllocBuffer);
        Release(fPixelAreas1, kAllocBuffer);
        throw;
    }
}

EncodePreviewGenerator::~EncodePreviewGenerator() {
    Clear();
    Release(fCoefficientAreas, kAllocBuffer);
    Release(fPixelAreas1, kAllocBuffer);
    Release(fPixelAreas2, kAllocBuffer);
}

// Returns the object to its unprepared state, after which Prepare may run with other dimensions.
// The lane tables themselves stay, since they live as long as the object. It also cleans up after
// a failed Prepare, when some blocks may still be null.
void EncodePreviewGenerator::Clear() noexcept {
    VXJPEGPreviewDeleteDecoder(fDecoder);
    fDecoder = nullptr;
    for (auto*& block : fBlocks) {
        Release(block, kAllocBuffer);
        block = nullptr;
    }
    // These pointers lead into the blocks just released, so none may survive.
    for (uint32_t i = 0; i < fLaneCount; ++i) fCoefficientAreas[i] = fPixelAreas1[i] = fPixelAreas2[i] = nullptr;
    fPrepared = 0;
    fHasOutput = 0;
}

// Sets up once: later calls return at once, even with different arguments, until Clear is called.
// Bad arguments are reported before anything is allocated. Whatever fails after that is undone by
// Clear and reported as kVXJPEGErrNoMemory.
void EncodePreviewGenerator::Prepare(uint16_t width, uint16_t height, uint8_t maxH, uint8_t maxV, uint8_t count,
                                     int32_t colorType, const JPEGSampling* sampling, const int32_t* const* tables,
                                     int32_t sixteenBit) {
    if (fPrepared) return;
    if (width == 0 || height == 0 || count == 0 || count > 4 || maxH == 0 || maxV == 0) Throw(kVXJPEGErrBadArgument);
    try {
        if (!fDecoder) {
            fDecoder = VXJPEGCreatePreviewDecoder();
            if (!fDecoder) Throw(kVXJPEGErrNoMemory);
        }
        // Rounded up to whole MCUs: a width of 1000 with maxH 2 gives (1000 + 15) / 16 = 63. With
        // 2x2, 1x1 and 1x1 sampling an MCU then has 256 + 64 + 64 = 384 coefficients.
        fMCUsPerRow = (uint32_t(width) + 8u * maxH - 1) / (8u * maxH);
        fCoefficientsPerMCU = 0;
        for (uint8_t i = 0; i < count; ++i) fCoefficientsPerMCU += uint32_t(sampling[i].h) * sampling[i].v * 64;
        // Pixels are counted at full MCU size for every component, subsampled or not: 64 * 2 * 2 =
        // 256 in the same example.
        fPixelsPerMCU = 64u * maxH * maxV;
        uint64_t areas[3] = {};
        if (!LaneArea(fMCUsPerRow, fCoefficientsPerMCU, &areas[0]) ||
            !LaneArea(fMCUsPerRow, uint64_t(fPixelsPerMCU) * count, &areas[1]))
            throw std::bad_alloc();
        areas[2] = areas[1];
        JPEGInt16** tablesOf[3] = {fCoefficientAreas, fPixelAreas1, fPixelAreas2};
        for (int k = 0; k < 3; ++k) {
            uint64_t bytes = 0;
            if (!SizeProduct(areas[k] * sizeof(JPEGInt16), fLaneCount, MemoryLimit(), &bytes))
                throw std::bad_alloc();
            // The 64 spare bytes leave room for JPEGAlignedStart to move the first lane up to its
            // boundary. The unshifted address stays in fBlocks, because Release needs the pointer
            // that Allocate returned.
            fBlocks[k] = Allocate(size_t(bytes + 64), kAllocBuffer);
            JPEGInt16* lane0 = JPEGAlignedStart(fBlocks[k]);
            for (uint32_t i = 0; i < fLaneCount; ++i) tablesOf[k][i] = lane0 + areas[k] * i;
        }
        // The decoder takes the sampling as three bytes per component: h, v and tq.
        uint8_t bytes[12] = {};
        for (uint8_t i = 0; i < count; ++i) {
            bytes[3 * i] = sampling[i].h;
            bytes[3 * i + 1] = sampling[i].v;
            bytes[3 * i + 2] = sampling[i].tq;
            fSampling[i] = sampling[i];
        }
        VXJPEGPreviewSetFrame(fDecoder, width, height, maxH, maxV, count, colorType, bytes, tables, sixteenBit, 255);
    } catch (...) {
        Clear();
        Throw(kVXJPEGErrNoMemory);
    }
    fWidth = width;
    fHeight = height;
    fComponentCount = count;
    // Set last, so that the other methods see a prepared object only once areas, decoder and
    // dimensions are all in place.
    fPrepared = 1;
}

// Each output pointer may be null when the caller has no use for it. An unprepared object or a
// lane out of range yields null areas, while perMCU is filled in either way.
void EncodePreviewGenerator::GetLaneAreas(uint32_t lane, JPEGInt16** coefficients, JPEGInt16** pixels1,
                                          JPEGInt16** pixels2, uint32_t* perMCU) const noexcept {
    const bool have = fPrepared && lane < fLaneCount;
    if (coefficients) *coefficients = have ? fCoefficientAreas[lane] : nullptr;
    if (pixels1) *pixels1 = have ? fPixelAreas1[lane] : nullptr;
    if (pixels2) *pixels2 = have ? fPixelAreas2[lane] : nullptr;
    if (perMCU) *perMCU = fCoefficientsPerMCU;
}

bool EncodePreviewGenerator::LanePositions(uint32_t lane, JPEGInt16** coefficients, JPEGInt16** pixels1,
                                           JPEGInt16** pixels2) const noexcept {
    JPEGInt16 *c = nullptr, *p1 = nullptr, *p2 = nullptr;
    GetLaneAreas(lane, &c, &p1, &p2, nullptr);
    // All four entries are cleared first, so components beyond fComponentCount read as null.
    for (int i = 0; i < 4; ++i) coefficients[i] = pixels1[i] = pixels2[i] = nullptr;
    if (!c) return false;
    // Components follow each other inside a lane.
    for (uint8_t i = 0; i < fComponentCount; ++i) {
        coefficients[i] = c;
        pixels1[i] = p1;
        pixels2[i] = p2;
        // Coefficients advance by the component's own sampling, pixels by the full MCU size,
        // matching the way Prepare sized the areas.
        c += uint64_t(fSampling[i].h) * fSampling[i].v * 64 * fMCUsPerRow;
        p1 += uint64_t(fPixelsPerMCU) * fMCUsPerRow;
        p2 += uint64_t(fPixelsPerMCU) * fMCUsPerRow;
    }
    return true;
}

// Needs Prepare first, since the channel count comes from the decoder and the size from the stored
// dimensions. A refused destination leaves the previous one in force.
int64_t EncodePreviewGenerator::SetOutput(const JPEGStripeDestination& d) noexcept {
    if (!fPrepared) return kVXJPEGErrBadArgument;
    const uint32_t channels = fDecoder->OutChannels();
    if (channels == 0 || channels > 4 || d.planeCount < channels || d.planeCount > 4 || d.pixelStep == 0)
        return kVXJPEGErrBadArgument;
    // Rows must not overlap: a row of the image fits inside one stride.
    const uint64_t rowSpan = uint64_t(d.pixelStep) * (fWidth - 1u) + 1u;
    if (d.rowStride < rowSpan) return kVXJPEGErrBadArgument;
    // The last pixel of a row counts one byte only, as the planes may be interleaved. Width 100
    // and step 3 give a span of 3 * 99 + 1 = 298; with stride 300 and height 50 the extent is 300
    // * 49 + 298 = 14998.
    const uint64_t extent = uint64_t(d.rowStride) * (fHeight - 1u) + rowSpan;
    for (uint32_t i = 0; i < channels; ++i) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(d.planes[i]);
        // A sum smaller than its start means that the plane would run past the end of the address
        // space.
        if (!start || start + extent < start) return kVXJPEGErrBadArgument;
    }
    VXJPEGPreviewSetDestination(fDecoder, d);
    fHasOutput = 1;
    return 0;
}

// Compares before writing, so repeating the stored values leaves the decoder, which the lanes
// share, untouched.
void EncodePreviewGenerator::SetTransform(uint8_t app14, uint32_t transform) noexcept {
    if (!fDecoder) return;
    if (fDecoder->App14Seen() != app14 || fDecoder->ColorTransform() != transform)
        VXJPEGPreviewSetTransform(fDecoder, app14, int32_t(transform));
}

void EncodePreviewGenerator::ReconstructStrip(JPEGInt16* const* coefficients, JPEGInt16* const* pixels1,
                                              JPEGInt16* const* pixels2, uint32_t mcuCount, uint32_t firstRow,
                                              uint32_t firstPixel, uint32_t stripWidth, uint32_t rowsTaken,
                                              uint8_t app14, uint32_t transform) {
    if (!fPrepared || !fHasOutput || mcuCount == 0 || mcuCount > fMCUsPerRow) return;
    // The rows written start at rowsTaken, never below firstRow, so the
    // strip stays inside a record that takes the whole image.
    if (firstRow >= fHeight || firstPixel >= fWidth || rowsTaken > firstRow ||
        uint64_t(stripWidth) > uint64_t(fPixelsPerMCU / 8 / fDecoder->MaxV()) * fMCUsPerRow)
        return;
    // Lanes find the transform already stored (see SetTransform); the
    // decoder is written only when a caller did not store it first.
    SetTransform(app14, transform);
    // The work item is local to the call; what the lanes share is the decoder it points to.
    JPEGThreadParams<JPEGStreamReaderCache> item;
    item.fDecoder = fDecoder;
    for (int i = 0; i < 4; ++i) {
        item.fCoefficients[i] = coefficients[i];
        item.fIDCT[i] = pixels1[i];
        item.fUpsampled[i] = pixels2[i];
    }
    item.fMode = int32_t(kModeFull);
    item.fX = int32_t(firstPixel);
    item.fFirstRow = int32_t(firstRow);
    item.fRowOffset = int32_t(rowsTaken);
    item.fMCUCount = int32_t(mcuCount);
    item.fStripWidth = int32_t(stripWidth);
    item.fBlockSize = 64;
    item.Process();
}

}  // namespace VXJPEG::Impl
