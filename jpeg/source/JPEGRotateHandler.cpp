// The rotating content handler: turns tables and blocks as the decoder
// reports them and keeps the blocks, in the encoder's coefficient order, in
// one buffer per component laid out over the turned MCU grid.
#include <algorithm>
#include <cstring>

#include "jpeg/include/JPEGRotater.h"

namespace VXJPEG::Impl {

namespace {

void Transpose(uint16_t* destination, const uint16_t* source) {
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) destination[row * 8 + col] = source[col * 8 + row];
}

JPEGInt16 Negated(JPEGInt16 value, bool negate) { return negate ? JPEGInt16(-int32_t(value)) : value; }

}  // namespace

RotateContentHandler::~RotateContentHandler() { FreeAll(); }

void RotateContentHandler::FreeAll() noexcept {
    for (int c = 0; c < 4; ++c) {
        delete fHelpers[c];
        fHelpers[c] = nullptr;
        VXJPEG::Impl::Release(fBuffers[c], kAllocBuffer);
        fBuffers[c] = nullptr;
        fBufferValues[c] = 0;
        fDecoded[c] = 0;
        fDelivered[c] = 0;
    }
}

void RotateContentHandler::QuantTable(uint8_t precision, const uint16_t* natural, uint8_t slot) {
    if (!natural) return;
    slot &= 3;
    TransformTable(fParams.fTables[slot], natural);
    fParams.fTableCount = std::max<uint8_t>(fParams.fTableCount, uint8_t(slot + 1));
    fTablesSeen = uint8_t(fTablesSeen | (1u << slot));
    if (precision) fPrecision = 1;
    // The output's DQT carries 8-bit values only; a larger value would be
    // cut and the coefficients scaled by the wrong step.
    for (int k = 0; k < 64; ++k)
        if (natural[k] > 255) fError = kVXJPEGErrRotateGeometry;
}

void RotateContentHandler::TransformTable(uint16_t* destination, const uint16_t* source) const noexcept {
    std::memcpy(destination, source, 64 * sizeof(uint16_t));
}

void RotateContentHandler::TransformBlock(JPEGInt16* destination, const JPEGInt16* source,
                                          int32_t step) const noexcept {
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) destination[row * 8 + col] = source[row * 8 * step + col];
}

bool RotateContentHandler::Placeable(uint16_t, uint16_t, uint32_t, uint32_t) const noexcept { return true; }

void RotateContentHandler::Frame(uint16_t width, uint16_t height, const JPEGFrameComponent* components,
                                 uint8_t count) {
    FreeAll();
    fFrameSeen = 1;
    fScanHoldsAll = 0;
    if (fError != 0) return;
    if (!components || count < 1 || count > 4 || width == 0 || height == 0) {
        fError = kVXJPEGErrRotateGeometry;
        return;
    }
    uint32_t hmax = 1, vmax = 1;
    for (int c = 0; c < count; ++c) {
        const uint32_t h = components[c].h, v = components[c].v;
        if (h < 1 || h > 4 || v < 1 || v > 4 || components[c].tq > 3) {
            fError = kVXJPEGErrRotateGeometry;
            return;
        }
        hmax = std::max(hmax, h);
        vmax = std::max(vmax, v);
    }
    for (int c = 0; c < count; ++c)
        if (hmax % components[c].h != 0 || vmax % components[c].v != 0) {
            fError = kVXJPEGErrRotateGeometry;
            return;
        }
    // A one-component scan walks the component's blocks row by row, which
    // is MCU order only when its MCU is one block.
    if (count == 1 && (hmax != 1 || vmax != 1)) {
        fError = kVXJPEGErrRotateGeometry;
        return;
    }
    if (!Placeable(width, height, hmax, vmax)) {
        fError = kVXJPEGErrRotateGeometry;
        return;
    }
    const bool quarter = QuarterTurn();
    fWidth = quarter ? height : width;
    fHeight = quarter ? width : height;
    const uint32_t sourceColumns = (uint32_t(width) + 8 * hmax - 1) / (8 * hmax);
    const uint32_t sourceRows = (uint32_t(height) + 8 * vmax - 1) / (8 * vmax);
    const uint32_t mcusPerRow = quarter ? sourceRows : sourceColumns;
    const uint32_t mcuRows = quarter ? sourceColumns : sourceRows;
    fSourceMCUsPerRow = sourceColumns;
    fParams.fComponentCount = count;
    for (int c = 0; c < count; ++c) {
        fSourceH[c] = components[c].h;
        fSourceV[c] = components[c].v;
        const uint8_t h = quarter ? components[c].v : components[c].h;
        const uint8_t v = quarter ? components[c].h : components[c].v;
        fParams.fComponents[c] = {h, v, components[c].tq};
        fHelpers[c] = MakeHelper();
        fHelpers[c]->Init(h, v, int32_t(mcusPerRow), int32_t(mcuRows));
        uint64_t bytes = 0;
        if (!SizeProduct(fHelpers[c]->Blocks(), 64 * sizeof(JPEGInt16), MemoryLimit(), &bytes)) throw std::bad_alloc();
        fBuffers[c] = static_cast<JPEGInt16*>(Allocate(size_t(bytes), kAllocBuffer));
        std::memset(fBuffers[c], 0, size_t(bytes));
        fBufferValues[c] = bytes / sizeof(JPEGInt16);
    }
}

void RotateContentHandler::Scan(const JPEGScanInfo* scan) {
    // Only a scan of every component is decoded block by block in MCU order
    // over the whole grid; the others go into whole-image stores whose
    // blocks are delivered again at the end.
    fScanHoldsAll = scan && scan->count == fParams.fComponentCount ? 1 : 0;
}

void RotateContentHandler::DecodedBlock(const JPEGInt16* block, uint8_t component, int32_t) {
    if (!fScanHoldsAll || component >= fParams.fComponentCount) return;
    Place(block, component, fDecoded[component], &fDecoded[component]);
}

void RotateContentHandler::Block(const JPEGInt16* block, uint8_t component, int32_t) {
    if (component >= fParams.fComponentCount) return;
    Place(block, component, fDelivered[component], &fDelivered[component]);
}

void RotateContentHandler::Place(const JPEGInt16* block, uint8_t component, uint64_t ordinal, uint64_t* count) {
    ++*count;
    if (fError != 0 || !block || !fHelpers[component]) return;
    // Source block coordinates from the interleaved MCU order.
    const uint32_t h = fSourceH[component], v = fSourceV[component];
    const uint64_t mcu = ordinal / (h * v), inside = ordinal % (h * v);
    const uint64_t row = (mcu / fSourceMCUsPerRow) * v + inside / h;
    const uint64_t col = (mcu % fSourceMCUsPerRow) * h + inside % h;
    if (row > UINT32_MAX) return;
    const int64_t index = fHelpers[component]->BlockIndex(uint32_t(row), uint32_t(col));
    if (index < 0) return;  // more blocks than the grid holds: Finish reports it
    JPEGInt16 turned[64];
    TransformBlock(turned, block, 1);
    JPEGInt16* out = fBuffers[component] + uint64_t(index) * 64;
    for (int i = 0; i < 64; ++i) out[i] = turned[kJPEGZigzag[i]];
}

void RotateContentHandler::Finish() noexcept {
    if (fError != 0) return;
    if (!fFrameSeen || fParams.fComponentCount == 0) {
        fError = kVXJPEGErrNoFrame;
        return;
    }
    // A slot below the highest one that the source never defined is used by
    // no component; the output still writes every slot below the count.
    for (int t = 0; t < fParams.fTableCount; ++t)
        if (!(fTablesSeen & (1u << t)))
            for (int k = 0; k < 64; ++k) fParams.fTables[t][k] = 1;
    for (int c = 0; c < fParams.fComponentCount; ++c) {
        if (!(fTablesSeen & (1u << (fParams.fComponents[c].tq & 3)))) {
            fError = kVXJPEGErrScanBeforeQuant;
            return;
        }
        const uint64_t blocks = fHelpers[c] ? fHelpers[c]->Blocks() : 0;
        const bool whole = fDelivered[c] == blocks || (fDelivered[c] == 0 && fDecoded[c] == blocks);
        if (!whole) {
            // Blocks went missing (a damaged scan skipped over) or came
            // twice: the turned image would not be the source's.
            fError = kVXJPEGErrBadData;
            return;
        }
    }
}

bool RotateContentHandler::ReadBlocks(JPEGInt16* buffer, uint32_t count, int32_t index) {
    if (!buffer || index < 0 || index >= fParams.fComponentCount || !fBuffers[index]) return false;
    if (count > fBufferValues[index]) return false;
    std::memcpy(buffer, fBuffers[index], size_t(count) * sizeof(JPEGInt16));
    return true;
}

// Clockwise: transpose, then negate the odd columns.
void ClockwiseRotateContentHandler::TransformTable(uint16_t* destination, const uint16_t* source) const noexcept {
    Transpose(destination, source);
}

void ClockwiseRotateContentHandler::TransformBlock(JPEGInt16* destination, const JPEGInt16* source,
                                                   int32_t step) const noexcept {
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            destination[row * 8 + col] = Negated(source[col * 8 * step + row], (col & 1) != 0);
}

// The source bottom edge becomes the output's left edge.
bool ClockwiseRotateContentHandler::Placeable(uint16_t, uint16_t height, uint32_t, uint32_t vmax) const noexcept {
    return height % (8 * vmax) == 0;
}

// Anticlockwise: transpose, then negate the odd rows.
void AntiClockwiseRotateContentHandler::TransformTable(uint16_t* destination,
                                                       const uint16_t* source) const noexcept {
    Transpose(destination, source);
}

void AntiClockwiseRotateContentHandler::TransformBlock(JPEGInt16* destination, const JPEGInt16* source,
                                                       int32_t step) const noexcept {
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            destination[row * 8 + col] = Negated(source[col * 8 * step + row], (row & 1) != 0);
}

// The source right edge becomes the output's top edge.
bool AntiClockwiseRotateContentHandler::Placeable(uint16_t width, uint16_t, uint32_t hmax,
                                                  uint32_t) const noexcept {
    return width % (8 * hmax) == 0;
}

// Half turn: negate every coefficient whose row + column is odd.
void FlipRotateContentHandler::TransformBlock(JPEGInt16* destination, const JPEGInt16* source,
                                              int32_t step) const noexcept {
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            destination[row * 8 + col] = Negated(source[row * 8 * step + col], ((row + col) & 1) != 0);
}

bool FlipRotateContentHandler::Placeable(uint16_t width, uint16_t height, uint32_t hmax,
                                         uint32_t vmax) const noexcept {
    return width % (8 * hmax) == 0 && height % (8 * vmax) == 0;
}

RotateContentHandler* MakeRotateContentHandler(int32_t rotation) {
    switch (rotation) {
        case 0: return new RotateContentHandler;
        case 1: return new ClockwiseRotateContentHandler;
        case 2: return new FlipRotateContentHandler;
        case 3: return new AntiClockwiseRotateContentHandler;
        default: return nullptr;
    }
}

}  // namespace VXJPEG::Impl
