// The encoder's driver: start of the image, coefficient buffers, the encode
// call that hands rows to the frame drivers, and the end of the image.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGThreadParams.h"

namespace VXJPEG::Impl {

namespace {

// AAN scale factors: 1, then sqrt(2) cos(k pi / 16).
const double kAANScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602, 1.0, 0.785694958, 0.541196100, 0.275899379};

// The 32 extra samples leave room for callers to move the start up with JPEGAlignedStart. The
// address returned here, not the aligned one, is what must be released.
JPEGInt16* AllocateSamples(uint64_t count) {
    uint64_t bytes = 0;
    if (!SizeProduct(count + 32, sizeof(JPEGInt16), MemoryLimit(), &bytes)) throw std::bad_alloc();
    return static_cast<JPEGInt16*>(Allocate(size_t(bytes), kAllocBuffer));
}

}  // namespace

int64_t JPEGEncoder::Begin(JPEGImageDimensions dimensions, int32_t colorType) {
    JPEGFrameParams params;
    const int64_t result = BuildFrameParams(&params, dimensions, colorType);
    if (result != 0) return result;
    return StartImage(dimensions, colorType, params);
}

// All argument checks come before the first change of state, so a rejected call leaves the
// encoder's geometry and tables as they were. The order afterwards matters: sampling factors give
// the MCU counts, and these give the strides that CreateBuffers relies on.
int64_t JPEGEncoder::StartImage(JPEGImageDimensions dimensions, int32_t colorType, const JPEGFrameParams& given) {
    // One image per encoder: once its coding has begun the geometry stays.
    if (fHeight != 0 && fRowsDone >= fHeight) return kVXJPEGErrWrite;
    // Existing buffers or finished rows mean that Encode has already run with the current
    // geometry.
    if (fMarkerState >= 2 || fBuffers[0][0] || fRowsDone) return kVXJPEGErrBadArgument;
    JPEGFrameParams params = given;
    const uint16_t width = uint16_t(dimensions), height = uint16_t(dimensions >> 16);
    if (params.fComponentCount != uint8_t(dimensions >> 32) || width == 0 || height == 0 || params.fTableCount > 4)
        return kVXJPEGErrBadArgument;
    if (fOptions & kEncDCTInput) {
        // Blocks come already placed: any legal sampling will do.
        uint32_t blocks = 0;
        for (uint32_t i = 0; i < params.fComponentCount; ++i) {
            const JPEGSampling& s = params.fComponents[i];
            if (s.h < 1 || s.h > 4 || s.v < 1 || s.v > 4) return kVXJPEGErrBadArgument;
            blocks += uint32_t(s.h) * s.v;
        }
        if (params.fComponentCount == 1) params.fComponents[0].h = params.fComponents[0].v = 1;
        // JPEG allows at most ten blocks in an interleaved MCU. Factors 2x2, 1x1, 1x1, 2x2 give 4
        // + 1 + 1 + 4 = 10 and just fit. A lone component has one block per MCU, so the limit does
        // not concern it.
        if (blocks > 10 && params.fComponentCount > 1) return kVXJPEGErrBadArgument;
    } else if (!AcceptSampling(&params)) {
        return kVXJPEGErrBadArgument;
    }
    // Keeps every component on a table that is marked present below.
    for (uint32_t i = 0; i < params.fComponentCount; ++i)
        if (params.fComponents[i].tq >= params.fTableCount) return kVXJPEGErrBadArgument;
    // A zero step would give a zero divisor, and the reciprocal computed from it could not be
    // converted to an integer.
    for (uint32_t t = 0; t < params.fTableCount; ++t)
        for (int k = 0; k < 64; ++k)
            if (params.fTables[t][k] == 0) return kVXJPEGErrBadArgument;

    fBitBuffer = 0;
    fBitCount = 0;
    fWidth = width;
    fHeight = height;
    fOptions &= ~(kEncGrey | kEncRGB | kEncCMYK | kEncNative);
    switch (colorType) {
        case kJPEGColorGrey: fOptions |= kEncGrey; break;
        case kJPEGColorCMYK: fOptions |= kEncCMYK; break;
        case kJPEGColorNative: fOptions |= kEncNative; break;
        default: fOptions |= kEncRGB; break;
    }
    // Progressive coding overrides the caller's choice of tables and works on the whole image; in
    // the other modes sampled tables are the default when nothing was chosen.
    if (fOptions & kEncProgressiveMask) {
        fOptions = (fOptions & ~(kEncSampledTables | kEncStandardTables)) | kEncWholeImage;
    } else if (!(fOptions & (kEncSampledTables | kEncWholeImage | kEncStandardTables))) {
        fOptions |= kEncSampledTables;
    }

    // Nulling the pointer before the new converter is made keeps the destructor from deleting the
    // old one again if the allocation throws.
    delete fConverter;
    fConverter = nullptr;
    if (fOptions & kEncGrey)
        fConverter = new ColorConverterGrey();
    else if (fOptions & kEncRGB)
        fConverter = new ColorConverterRGB();
    else if (fOptions & kEncCMYK)
        fConverter = new ColorConverterCMYK();
    else
        fConverter = new ColorConverterNative(params.fComponentCount);
    fConverter->SetImageSize(height, width);

    fComponentCount = params.fComponentCount;
    for (auto& group : fBuffers)
        for (auto*& p : group) p = nullptr;

    for (uint8_t t = 0; t < 4; ++t) {
        JPEGEncoderQuantTable& q = fQuant[t];
        q.fPresent = t < params.fTableCount ? 1 : 0;
        if (!q.fPresent) continue;
        for (int k = 0; k < 64; ++k) {
            const uint16_t value = params.fTables[t][k];
            q.fValues[k] = value;
            // Reciprocals and divisors are provisional here; the loop after the header markers
            // replaces them with scaled values.
            q.fReciprocals[k] = value;
            q.fDivisors[k] = float(value);
        }
        for (int z = 0; z < 64; ++z) q.fZigzag[z] = JPEGInt16(params.fTables[t][kJPEGZigzag[z]]);
    }

    fHmax = fVmax = 1;
    for (uint32_t i = 0; i < fComponentCount; ++i) {
        JPEGSampling s = params.fComponents[i];
        if (fComponentCount == 1) s.h = s.v = 1;
        fSampling[i] = s;
        if (s.h > fHmax) fHmax = s.h;
        if (s.v > fVmax) fVmax = s.v;
    }
    // Rounds up so that a partly filled MCU counts as a whole one. With width 100 and fHmax 2 this
    // is (100 + 15) / 16 = 7, giving strides of 112 for a component with h = 2 and 56 for one with
    // h = 1.
    fMCUsPerRow = (uint32_t(width) + 8u * fHmax - 1) / (8u * fHmax);
    fMCURows = (uint32_t(height) + 8u * fVmax - 1) / (8u * fVmax);
    fConverter->SetMCUCounts(fMCUsPerRow, fMCURows);
    for (uint32_t i = 0; i < fComponentCount; ++i) {
        fComponentStride[i] = fMCUsPerRow * 8u * fSampling[i].h;
        fComponentHeight[i] = fMCURows * 8u * fSampling[i].v;
    }

    // The start-of-image marker is written once, even if StartImage is called again before coding
    // begins.
    if (fMarkerState == 0) {
        fStream->PutMarker(0xD8);
        fMarkerState = 1;
    }
    WriteDQT(0);
    WriteDRI();

    for (uint8_t t = 0; t < 4; ++t) {
        JPEGEncoderQuantTable& q = fQuant[t];
        if (!q.fPresent) continue;
        for (int k = 0; k < 64; ++k) {
            // The AAN transform leaves each coefficient multiplied by its row factor, its column
            // factor and 8, so the division by the step takes these out as well. For k = 0 and
            // step 16 the divisor is 128 and the 16.16 reciprocal 512. For k = 63 and step 1 the
            // reciprocal is about 107600, which needs more than 16 bits.
            const float f = float(kAANScale[k / 8] * kAANScale[k % 8] * 8.0);
            const float divisor = float(q.fValues[k]) * f;
            q.fDivisors[k] = divisor;
            q.fReciprocals[k] = int32_t(double(65536.0f / divisor) + 0.5);
        }
    }
    if (fOutputMode & kOutputPreview) {
        const int64_t preview = StartPreview();
        if (preview != 0) return preview;
    }
    return 0;
}

// Group 0 holds the allocations for the planes, group 1 their aligned starts, and group 2 the
// extra one-MCU-row buffers of the sampled mode, which the converter sees as auxPlanes.
void JPEGEncoder::CreateBuffers() {
    const bool sampled = (fOptions & kEncSampledTables) && !(fOptions & kEncDCTInput);
    // The threaded drivers only ever use the top MCU row of the buffers.
    const bool oneRow = fPushMode || ((fOptions & kEncStandardTables) && !(fOptions & kEncDCTInput) &&
                                      !(fOptions & kEncProgressiveMask));
    try {
        for (uint32_t c = 0; c < fComponentCount; ++c) {
            const uint64_t stride = fComponentStride[c];
            fConverter->auxPlanes[c] = nullptr;
            uint64_t width = stride;
            if (sampled) {
                fBuffers[2][c] = AllocateSamples(uint64_t(fSampling[c].v) * 8u * stride);
                fConverter->auxPlanes[c] = JPEGAlignedStart(fBuffers[2][c]);
                // In sampled mode a row of the main buffer is cut to a tenth of the stride plus 16
                // samples: a stride of 640 gives 80.
                width = uint64_t(0.1f * float(stride)) + 16;
            }
            const uint64_t rows = oneRow ? 8u * fVmax : fComponentHeight[c];
            uint64_t count = 0;
            // The product is checked before AllocateSamples adds its reserve and multiplies by the
            // sample size, so neither step can wrap unnoticed.
            if (!SizeProduct(width, rows, MemoryLimit(), &count)) throw std::bad_alloc();
            fBuffers[0][c] = AllocateSamples(count);
            fBuffers[1][c] = JPEGAlignedStart(fBuffers[0][c]);
            fConverter->planes[c] = fBuffers[1][c];
            // The last factors say how far the component is subsampled: with fVmax and fHmax 2, a
            // 1x1 component gets 2 and 2, a 2x2 component 1 and 1.
            fConverter->SetComponent(fComponentStride[c], uint8_t(fVmax / fSampling[c].v),
                                     uint8_t(fHmax / fSampling[c].h), int32_t(c));
        }
    } catch (...) {
        // Drops the components already allocated, so that fBuffers[0][0] is null again and a later
        // Encode starts afresh. Encode turns the rethrown bad_alloc into an error code.
        FreeBuffers();
        throw;
    }
}

// Can be called again while rows remain: buffers are created on the first call only, and the
// closing steps run once fRowsDone reaches fHeight.
int64_t JPEGEncoder::Encode(JPEGRowSource source) {
    if (fRowsDone >= fHeight) return kVXJPEGErrWrite;
    if (!fBuffers[0][0]) {
        try {
            CreateBuffers();
        } catch (const std::bad_alloc&) {
            return kVXJPEGErrNoMemory;
        }
    }
    const bool pixels = !(fOptions & kEncDCTInput);
    // The source learns the MCU row height and the width before any row is coded; returning false
    // stops the call. DCT input has no row source to start.
    if (pixels && source.start && !source.start(source.context, uint16_t(MCURowHeight()), fWidth))
        return kVXJPEGErrCallback;
    int64_t result;
    if (fOptions & kEncProgressiveMask)
        result = EncodeProgressive(source);
    else if (fOptions & kEncBaseline)
        result = EncodeBaseline(source);
    else
        result = EncodeExtended(source);
    if (fRowsDone < fHeight) return result;

    // The order is fixed: the last partial byte must be out before the end-of-image marker, and
    // the stream must be flushed before the writer is told to finish. The finish call is made in
    // write mode only, not when counting.
    FlushBits();
    fStream->PutMarker(0xD9);
    fStream->Flush();
    if (source.end) source.end(source.context);
    if ((fOutputMode & kOutputWrite) && fWriter.finish) fWriter.finish(fWriter.context);
    FreeBuffers();
    delete fConverter;
    fConverter = nullptr;
    return result;
}

int64_t JPEGEncoder::EncodeFromSource(JPEGImageDimensions dimensions, int32_t colorType, JPEGRowSource source) {
    const int64_t result = Begin(dimensions, colorType);
    if (result != 0) return result;
    return Encode(source);
}

// The caller's frame parameters go straight to StartImage, without BuildFrameParams. kEncDCTInput
// has to be set first, because it selects the sampling check there and the buffer layout later.
// The destructor does not delete the reader, so it stays the caller's and must outlive the
// encoding.
int64_t JPEGEncoder::EncodeFromDCTReader(JPEGImageDimensions dimensions, int32_t colorType, DCTReader* reader,
                                         const JPEGFrameParams& params) {
    if (!reader) return kVXJPEGErrBadArgument;
    fOptions |= kEncDCTInput;
    fDCTReader = reader;
    const int64_t result = StartImage(dimensions, colorType, params);
    if (result != 0) return result;
    return Encode(JPEGRowSource{});
}

}  // namespace VXJPEG::Impl
