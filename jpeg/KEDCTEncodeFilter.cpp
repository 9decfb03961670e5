// The DCTEncode filter on the JPEG codec. The opener derives quantisation
// tables from the quality factor and the image size, creates a codec
// encoder writing to the destination and writes the JFIF and APP14 segments
// asked for. Written samples gather in an 8192-byte window that is moved
// into an image buffer and coded at close, or, when the whole image cannot
// be held, into a band of 8 rows that is coded as soon as it is full.
//
// An image closed before all its samples arrived is completed with zero
// samples, so the JPEG data is always a whole image. The opener never
// raises; a codec failure while coding raises code 1 once the filter's
// resources are released.
#include <atomic>
#include <cstring>

#include "jpeg/KEDCTEncodeFilter.h"
#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/VXJPEG.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// The filter's own failure codes.
constexpr KEErrorCode kDCTErrCodec = 1;
constexpr KEErrorCode kDCTErrMemory = 2;
constexpr KEErrorCode kDCTErrParameter = 3;

constexpr uint32_t kWindowSize = 8192;
constexpr uint32_t kBandRows = 8;

// The identifier of the colour-transform APP14 segment.
constexpr uint8_t kApp14Id[5] = {0x41, 0x64, 0x6F, 0x62, 0x65};

std::atomic<uint64_t> gWholeImageLimit{0};

struct EncodeState {
    KEFilterCommon common;
    uint8_t window[kWindowSize];
    VXJPEGEncoder* encoder;
    uint8_t colors;
    uint16_t columns;
    uint16_t rows;
    uint8_t transform;
    int32_t colorType;
    uint8_t* image;      // whole image, or one band
    uint64_t received;   // sample bytes taken from the window so far
    uint64_t total;      // Rows x Columns x Colors
    uint8_t banded;
    uint64_t bandLeft;
    uint64_t bandFill;
    uint32_t bandsDone;
    uint32_t bandCount;
    uint64_t bandBytes;
};

EncodeState* State(KEStm filter) { return KEFilterState<EncodeState>(filter); }

[[noreturn]] void Fail(KEErrorCode code) { KERaiseFatal(code); }

// The codec's output. A piece the destination did not take whole is a
// failure: the JPEG data would be missing bytes.
bool KEDCTKitWriteOut(void* context, const uint8_t* data, uint32_t length, int32_t) {
    if (length == 0) return true;
    KEStm destination = static_cast<KEStm>(context);
    while (length > 0) {
        const int32_t piece = length > 0x40000000u ? 0x40000000 : int32_t(length);
        if (KEStmWrite(data, 1, piece, destination) != piece) return false;
        data += piece;
        length -= uint32_t(piece);
    }
    return true;
}

void KEDCTKitNoOp(void*) {}

// Empties the window. It never offers room beyond the image, so a write of
// bytes past the end fails at once.
void ResetWindow(KEStm filter) {
    EncodeState* s = State(filter);
    filter->base = filter->cur = s->window;
    const uint64_t left = s->total - s->received;
    filter->count = int32_t(left < kWindowSize ? left : kWindowSize);
}

int32_t EncodingColorType(const EncodeState* s) { return s->transform != 0 ? s->colorType : kJPEGColorNative; }

// The samples at image, interleaved, Colors per pixel.
JPEGStripeDestination Interleaved(const EncodeState* s) {
    JPEGStripeDestination d{};
    for (uint32_t k = 0; k < s->colors && k < 4; ++k) d.planes[k] = s->image + k;
    d.pixelStep = s->colors;
    d.rowStride = uint32_t(s->columns) * s->colors;
    d.planeCount = s->colors;
    return d;
}

// Codes the band buffer as the next band; a codec failure raises code 1.
void EncodeBand(EncodeState* s) {
    const uint32_t first = kBandRows * s->bandsDone;
    const bool last = s->bandsDone + 1 == s->bandCount;
    const uint32_t rows = last ? uint32_t(s->rows) - kBandRows * (s->bandCount - 1) : kBandRows;
    const JPEGStripeGeometry geometry = JPEGMakeGeometry(uint16_t(first), 0, uint16_t(rows), s->columns);
    if (VXJPEGEncoderWriteRows(s->encoder, geometry, Interleaved(s)) != 0) Fail(kDCTErrCodec);
    s->bandFill = 0;
    ++s->bandsDone;
    s->bandLeft = s->bandsDone == s->bandCount ? 0 : s->bandBytes;
}

// Takes n bytes from the window into the band, coding each band it
// completes.
void TakeIntoBands(EncodeState* s, const uint8_t* data, uint64_t n) {
    while (n > 0 && s->bandLeft > 0) {
        const uint64_t t = n < s->bandLeft ? n : s->bandLeft;
        std::memcpy(s->image + s->bandFill, data, size_t(t));
        s->received += t;
        s->bandFill += t;
        s->bandLeft -= t;
        data += t;
        n -= t;
        if (s->bandFill == s->bandBytes || (s->received == s->total && s->bandsDone + 1 == s->bandCount))
            EncodeBand(s);
    }
}

// Moves the window's bytes into the image or band buffer. Bytes beyond the
// image are not taken: the window stays full and false comes back.
bool MoveWindow(KEStm filter) {
    EncodeState* s = State(filter);
    const uint64_t n = uint64_t(filter->cur - s->window);
    if (s->received + n > s->total) return false;
    if (n > 0 && s->image) {
        if (s->banded) {
            TakeIntoBands(s, s->window, n);
        } else {
            std::memcpy(s->image + s->received, s->window, size_t(n));
            s->received += n;
        }
    }
    ResetWindow(filter);
    return true;
}

// Codes what is still to be coded: the whole image, or the bands not yet
// complete, with zero samples where none were written.
void CompleteImage(KEStm filter) {
    EncodeState* s = State(filter);
    if (!MoveWindow(filter)) ResetWindow(filter);  // bytes beyond the image are dropped
    if (!s->banded) {
        const JPEGImageDimensions dimensions = JPEGMakeDimensions(s->columns, s->rows, s->colors);
        if (VXJPEGEncoderEncodeImage(s->encoder, dimensions, EncodingColorType(s), Interleaved(s)) != 0)
            Fail(kDCTErrCodec);
        return;
    }
    while (s->bandsDone < s->bandCount) {
        std::memset(s->image + s->bandFill, 0, size_t(s->bandBytes - s->bandFill));
        EncodeBand(s);
    }
    s->received = s->total;
}

void ReleaseCodec(EncodeState* s) {
    VXJPEGEncoderDestroy(s->encoder);
    s->encoder = nullptr;
    if (s->image) KEMemFree(s->image);
    s->image = nullptr;
}

bool DestinationFailed(KEStm filter) {
    KEStm destination = State(filter)->common.source;
    return !destination || KEFilterFailed(destination);
}

int32_t KEDCTKitEncodeFlush(KEStm filter) {
    if (KEFilterFailed(filter) || !State(filter)->encoder) return -1;
    // Bytes beyond the image stay in the window, so the write that needs
    // room fails. A band the codec could not code fails the filter.
    const KEErrorCode code = KECatchRaise([&] { MoveWindow(filter); });
    if (code) {
        KEStmSetError(filter);
        Fail(code);
    }
    return 0;
}

// Codes what is left and releases the codec; true when that worked.
bool Finish(KEStm filter) {
    EncodeState* s = State(filter);
    bool ok = true;
    if (s->encoder && !KEFilterFailed(filter)) ok = KECatchRaise([&] { CompleteImage(filter); }) == 0;
    ReleaseCodec(s);
    filter->flags |= KE_STM_FLAG_EOF;
    if (!ok || KEFilterFailed(filter) || DestinationFailed(filter)) KEStmSetError(filter);
    return ok;
}

int32_t KEDCTKitEncodeFinish(KEStm filter) {
    Finish(filter);
    return KEFilterFailed(filter) ? -1 : 0;
}

int32_t KEDCTKitEncodeClose(KEStm filter) {
    const bool ok = Finish(filter);
    // The encoder, its threads and the buffer are gone; the record and the
    // destination follow before a coding failure is raised.
    const int32_t result = KEFilterClose(filter);
    if (!ok) Fail(kDCTErrCodec);
    return result;
}

int32_t KEDCTKitNoFill(KEStm) { return -1; }
int32_t KEDCTKitNoUnget(int32_t, KEStm) { return -1; }

// The flush-with-byte procedure drains the window through the flush and
// stores the byte only when that made room.
const KEStmProcs kDCTEncodeProcs = {
    KEDCTKitNoFill,      KEStmFlushThenPut,   KEStmNoRead,     KEStmMemWrite,   KEDCTKitNoUnget,
    KEDCTKitEncodeFlush, KEDCTKitEncodeClose, KEStmFailNoArgs, KEStmFailNoArgs, KEDCTKitEncodeFinish,
    KEStmFailSeek,       KEStmFailNoArgs,     KEStmNoWindow,   "!VXJPEGEncodeFilter",
};

// Sampling the colour converters can code: every component alike (coded as
// all 1), or a 2x2 first component (and fourth, with four) over 1x1 others.
// Factors must lie in 1..4.
void CheckSampling(uint8_t colors, JPEGTablesInfo* tables) {
    for (uint32_t i = 0; i < colors; ++i)
        if (tables->h[i] == 0 || tables->h[i] > 4 || tables->v[i] == 0 || tables->v[i] > 4) Fail(kDCTErrParameter);
    bool alike = true;
    for (uint32_t i = 1; i < colors; ++i)
        if (tables->h[i] != tables->h[0] || tables->v[i] != tables->v[0]) alike = false;
    if (alike || colors == 1) {
        for (uint32_t i = 0; i < colors; ++i) tables->h[i] = tables->v[i] = 1;
        return;
    }
    for (uint32_t i = 0; i < colors; ++i) {
        const uint8_t want = (i == 0 || i == 3) ? 2 : 1;
        if (tables->h[i] != want || tables->v[i] != want) Fail(kDCTErrParameter);
    }
}

int32_t EncoderMode(const KEDCTEncodeParams* p) {
    switch (p->Mode) {
        case 0: return 1;
        case 1: return (p->TableLayout == 2 && p->Colors > 2) ? 2 : 1;
        case 2:
            switch (p->ProgressiveKind) {
                case 1: return 4;
                case 2: return 5;
                case 3: return 7;
                default: return 3;
            }
        default: Fail(kDCTErrParameter);
    }
}

void WriteJFIF(EncodeState* s, const KEDCTEncodeParams* p) {
    const bool wanted = p->Mode == 0 && (p->Colors == 1 || (p->Colors == 3 && p->ColorTransform == 1)) &&
                        p->WriteJFIF != 0 && p->DensityUnits <= 2;
    if (!wanted) return;
    uint8_t units = uint8_t(p->DensityUnits);
    uint16_t x = p->XDensity;
    uint16_t y = p->YDensity;
    if (x == 0 || y == 0) {
        units = 0;
        x = y = 100;
    }
    const uint8_t payload[14] = {'J', 'F', 'I', 'F', 0, 1, 2, units, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8),
                                 uint8_t(y), 0, 0};
    VXJPEGEncoderWriteSegment(s->encoder, payload, 14);
}

void WriteAPP14(EncodeState* s, const KEDCTEncodeParams* p) {
    if (p->WriteAPP14 == 0) return;
    uint8_t t = 0;
    switch (s->transform) {
        case 0: t = 0; break;
        case 1:
            if (s->colors == 4) {
                t = 2;
                s->transform = 2;
            } else if (s->colors == 3) {
                t = 1;
            } else {
                t = 0;
                s->transform = 0;
            }
            break;
        case 2:
            if (s->colors != 4) Fail(kDCTErrParameter);
            t = 2;
            break;
        default: Fail(kDCTErrParameter);
    }
    const uint8_t payload[12] = {kApp14Id[0], kApp14Id[1], kApp14Id[2], kApp14Id[3], kApp14Id[4], 0, 100, 0, 0, 0, 0, t};
    VXJPEGEncoderWriteSegment(s->encoder, payload, (14u << 16) | 12u);
}

// Sets up the image or band buffer; bands when the whole image does not fit.
void AllocateBuffer(EncodeState* s) {
    s->total = uint64_t(s->rows) * s->columns * s->colors;
    s->received = 0;
    s->banded = 0;
    const bool allowed = s->total <= VXJPEG::Impl::MemoryLimit() && s->total <= SIZE_MAX &&
                         (gWholeImageLimit.load() == 0 || s->total <= gWholeImageLimit.load());
    // Zeroed: rows never written code as zero samples.
    if (allowed) s->image = static_cast<uint8_t*>(KEMemCalloc(1, size_t(s->total)));
    if (s->image) return;
    s->bandBytes = uint64_t(s->columns) * kBandRows * s->colors;
    if (s->bandBytes < kWindowSize) return;
    s->image = static_cast<uint8_t*>(KEMemCalloc(1, size_t(s->bandBytes)));
    if (!s->image) Fail(kDCTErrMemory);
    s->banded = 1;
    s->bandsDone = 0;
    s->bandCount = (uint32_t(s->rows) + kBandRows - 1) / kBandRows;
    s->bandLeft = s->bandBytes;
    s->bandFill = 0;
}

void Open(KEStm filter, const KEDCTEncodeParams* p) {
    EncodeState* s = State(filter);
    if (p->Colors == 0 || p->Colors > 4 || p->Columns == 0 || p->Rows == 0) Fail(kDCTErrParameter);

    VXJPEGEncoderParams params{};
    params.level = 101;
    if (!KEDCTQuantTablesFromQFactor(p->Colors, p->Rows, p->Columns, p->HSamples, p->VSamples, &params.tables,
                                     p->QFactor))
        Fail(kDCTErrParameter);
    CheckSampling(p->Colors, &params.tables);
    params.tableKind = 1;
    params.mode = EncoderMode(p);

    const VXJPEG::Impl::JPEGWriter writer{KEFilterCommonOf(filter)->source, KEDCTKitWriteOut, KEDCTKitNoOp};
    if (VXJPEGEncoderCreate(&s->encoder, writer, params) != 0) Fail(kDCTErrCodec);

    s->colors = p->Colors;
    s->columns = p->Columns;
    s->rows = p->Rows;
    s->transform = p->ColorTransform;
    static constexpr int32_t kTypes[5] = {0, kJPEGColorGrey, kJPEGColorNative, kJPEGColorRGB, kJPEGColorCMYK};
    s->colorType = kTypes[p->Colors];

    AllocateBuffer(s);
    ResetWindow(filter);
    WriteJFIF(s, p);
    WriteAPP14(s, p);
    if (s->banded) {
        const JPEGImageDimensions dimensions = JPEGMakeDimensions(s->columns, s->rows, s->colors);
        if (VXJPEGEncoderBegin(s->encoder, dimensions, EncodingColorType(s)) != 0) Fail(kDCTErrCodec);
    }
    if (!s->image) Fail(kDCTErrMemory);
}

}  // namespace

KEStm KEFilterOpenDCTEncodeKit(KEStm destination, KEDCTEncodeParams* params) {
    if (!params) return nullptr;
    KEStm filter = KEFilterAlloc(&kDCTEncodeProcs, sizeof(EncodeState));
    if (!filter) return nullptr;
    if (!KEFilterAttachSource(destination, filter, params)) {
        KEFilterFree(filter);
        return nullptr;
    }
    filter->flags = uint8_t((filter->flags | KE_STM_FLAG_WRITE) & ~(KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR));
    EncodeState* s = State(filter);
    s->encoder = nullptr;
    s->image = nullptr;
    s->total = s->received = 0;
    ResetWindow(filter);

    const KEErrorCode code = KECatchRaise([&] { Open(filter, params); });
    if (code) {
        KEStmSetError(filter);
        ReleaseCodec(s);
        KEFilterFree(filter);
        return nullptr;
    }
    return filter;
}

void KEDCTEncodeSetWholeImageLimitForTesting(uint64_t limit) noexcept { gWholeImageLimit = limit; }

bool KEDCTEncodeFilterIsBanded(KEStm filter) noexcept { return filter && State(filter)->banded != 0; }
