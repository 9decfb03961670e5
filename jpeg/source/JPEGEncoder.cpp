// Construction, output mode, frame parameters and destruction of the
// encoder object.
#include "jpeg/include/JPEGEncoder.h"

#include <cstring>

#include "jpeg/include/JPEGBufferedContentReader.h"
#include "jpeg/include/JPEGThreadParams.h"
#include "jpeg/include/JPEGThreadPool.h"

namespace VXJPEG::Impl {

namespace {

// The memset wipes the fZigzag pointer as well, so it has to be set again afterwards. It points
// into the same table's fZigzagReserve, so copying a table as a whole would leave the copy's
// pointer aimed at the source's storage.
void ClearQuant(JPEGEncoderQuantTable& q) noexcept {
    std::memset(&q, 0, sizeof q);
    q.fZigzag = JPEGAlignedStart(q.fZigzagReserve);
}

// A mode or tableKind outside the listed values leaves its group of bits clear. StartImage then
// falls back to sampled tables, and Encode to EncodeExtended. Mode 1 with tableKind 2, for
// example, gives kEncBaseline | kEncWholeImage.
uint32_t OptionsFromParams(const VXJPEGEncoderParams& params) noexcept {
    uint32_t options = 0;
    switch (params.mode) {
        case 0:
        case 1: options |= kEncBaseline; break;
        case 2: options |= kEncExtended; break;
        case 3:
        case 4: options |= kEncProgressive; break;
        case 5: options |= 0x20000; break;
        case 6: options |= 0x40000; break;
        case 7: options |= 0x80000; break;
        default: break;
    }
    switch (params.tableKind) {
        case 0:
        case 1: options |= kEncSampledTables; break;
        case 2: options |= kEncWholeImage; break;
        case 3: options |= kEncStandardTables; break;
        default: break;
    }
    return options;
}

}  // namespace

// The encoder takes charge of workOps: the destructor calls its destroy hook with the context.
JPEGEncoder::JPEGEncoder(JPEGWriter writer, VXJPEGEncoderParams params, VXJPEGWorkOps workOps)
    : fWriter(writer), fParams(params), fWorkOps(workOps) {
    fStream = new JPEGOutputStream(fWriter);
    fOptions = OptionsFromParams(fParams);
    for (auto& q : fQuant) ClearQuant(q);
    for (auto& t : fDCTables) t.Clear();
    for (auto& t : fACTables) t.Clear();
}

// The copy works with kVXJPEGInlineWorkOps instead of the original's work ops, so the original's
// context is not handed to destroy a second time.
JPEGEncoder::JPEGEncoder(const JPEGEncoder& other)
    : JPEGAllocator(other),
      fWidth(other.fWidth),
      fHeight(other.fHeight),
      fWriter(other.fWriter),
      fParams(other.fParams),
      fMarkerState(other.fMarkerState),
      fOutputMode(other.fOutputMode),
      fRowsDone(other.fRowsDone),
      fPushMode(other.fPushMode),
      fTablesPrepared(other.fTablesPrepared),
      fComponentCount(other.fComponentCount),
      fOptions(other.fOptions),
      fScanCount(other.fScanCount),
      fSs(other.fSs),
      fSe(other.fSe),
      fAh(other.fAh),
      fAl(other.fAl),
      fHmax(other.fHmax),
      fVmax(other.fVmax),
      fRestartInterval(other.fRestartInterval),
      fMCUsPerRow(other.fMCUsPerRow),
      fMCURows(other.fMCURows),
      fBitBuffer(other.fBitBuffer),
      fBitCount(other.fBitCount),
      fWorkOps(kVXJPEGInlineWorkOps) {
    // The copy writes through a stream of its own over the same output
    // record; objects the original owns (converter, row reader, pool) are
    // not shared, so that each is destroyed once.
    fStream = new JPEGOutputStream(fWriter);
    for (auto& q : fQuant) ClearQuant(q);
    for (auto& t : fDCTables) t.Clear();
    for (auto& t : fACTables) t.Clear();
}

JPEGEncoder::~JPEGEncoder() {
    // The pending bits go out while fStream still exists. An exception leaving a destructor would
    // end the program, so a failing write is dropped here.
    try {
        FlushBits();
    } catch (...) {
    }
    // After a switch to counting, fStream points at the member fEstimator, which must not be
    // deleted. The saved pointer is the stream that came from new.
    if (fSavedStream) {
        fStream = fSavedStream;
        fSavedStream = nullptr;
    }
    delete fStream;
    fStream = nullptr;
    delete fRowReader;
    fRowReader = nullptr;
    // Must come before the converter is deleted, because FreeBuffers clears the converter's plane
    // pointers.
    FreeBuffers();
    delete fConverter;
    fConverter = nullptr;
    if (fWorkOps.destroy) fWorkOps.destroy(fWorkOps.context);
}

// Group 1 holds the aligned addresses inside the allocations of group 0, so it is cleared but not
// released. The null left in fBuffers[0][0] tells StartImage and Encode that no buffers exist.
void JPEGEncoder::FreeBuffers() noexcept {
    for (uint32_t c = 0; c < 4; ++c) {
        Release(fBuffers[0][c], kAllocBuffer);
        Release(fBuffers[2][c], kAllocBuffer);
        fBuffers[0][c] = fBuffers[1][c] = fBuffers[2][c] = nullptr;
        if (fConverter) fConverter->planes[c] = fConverter->auxPlanes[c] = nullptr;
    }
}

void JPEGEncoder::SetOutputMode(uint32_t mode) {
    if (mode & kOutputWrite) {
        if (mode & kOutputCount) Throw(kVXJPEGErrOutputMode);
        fOutputMode = mode;
        return;
    }
    // Only the first switch saves the stream. A second save would overwrite the real stream with
    // &fEstimator, and the destructor would then delete a member. Repeated calls therefore keep
    // the count reached so far.
    if (!fSavedStream) {
        fEstimator.Reset();
        fSavedStream = fStream;
        fStream = &fEstimator;
    }
    fOutputMode = mode;
}

// Saturates instead of wrapping: a total of 0x100000005 is reported as 0xFFFFFFFF, not as 5.
uint32_t JPEGEncoder::GetEstimatedSize() const noexcept {
    return fEstimator.fTotal > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(fEstimator.fTotal);
}

// dimensions packs the width in bits 0..15, the height in bits 16..31 and the component count in
// bits 32..39; 640x480 with three components is 0x301E00280. The packed count is read here only
// for native colour, but StartImage requires it to match in every case.
int64_t JPEGEncoder::BuildFrameParams(JPEGFrameParams* params, JPEGImageDimensions dimensions,
                                      int32_t colorType) const {
    uint32_t count;
    switch (colorType) {
        case kJPEGColorRGB: count = 3; break;
        case kJPEGColorGrey: count = 1; break;
        case kJPEGColorCMYK: count = 4; break;
        case kJPEGColorNative: count = uint8_t(dimensions >> 32); break;
        default: return kVXJPEGErrBadArgument;
    }
    if (count < 1 || count > 4) return kVXJPEGErrBadArgument;
    std::memset(params, 0, sizeof *params);
    if (fParams.level == 101) {
        // The caller's tables go to an 8-bit DQT and divide the
        // coefficients: each value must lie in 1..255.
        for (uint32_t i = 0; i < count; ++i) {
            const auto& table = fParams.tables.quant[fParams.tables.tq[i] & 3];
            for (int k = 0; k < 64; ++k)
                if (table[k] < 1 || table[k] > 255) return kVXJPEGErrBadArgument;
        }
        params->SetCallerTables(uint8_t(count), fParams.tables);
    } else if (fParams.level >= 0 && fParams.level <= 12) {
        params->SetPreset(fParams.level, uint8_t(count), dimensions);
    } else {
        return kVXJPEGErrBadArgument;
    }
    return 0;
}

// May rewrite the factors in place. Three components at 2x2 each become 1x1 each; 2x2, 1x1, 1x1
// passes unchanged; 2x1, 1x1, 1x1 is refused.
bool JPEGEncoder::AcceptSampling(JPEGFrameParams* params) noexcept {
    const uint32_t n = params->fComponentCount;
    if (n < 1 || n > 4) return false;
    JPEGSampling* c = params->fComponents;
    if (n == 1) {
        c[0].h = c[0].v = 1;
        return true;
    }
    // Every component sampled alike is the same as no subsampling.
    bool allEqual = true;
    for (uint32_t i = 0; i < n; ++i) allEqual = allEqual && c[i].h == c[0].h && c[i].v == c[0].v;
    // The range check matters because factors of 0 or 5 can be equal too. Such input drops to the
    // pattern test below and fails there.
    if (allEqual && c[0].h >= 1 && c[0].h <= 4 && c[0].v >= 1 && c[0].v <= 4) {
        for (uint32_t i = 0; i < n; ++i) c[i].h = c[i].v = 1;
        return true;
    }
    // The other pattern the converters implement: 2x2 for components 0
    // and 3, 1x1 for components 1 and 2.
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t f = (i == 0 || i == 3) ? 2 : 1;
        if (c[i].h != f || c[i].v != f) return false;
    }
    return true;
}

}  // namespace VXJPEG::Impl
