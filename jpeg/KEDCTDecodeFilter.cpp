// The DCTDecode filter on the JPEG codec. The opener reads the JPEG header,
// settles the chroma upsampling and the output colour space and reports the
// image to the caller; each fill has the codec decode one stripe of rows
// into a buffer allocated once, which is handed out 8192 bytes at a time as
// interleaved 8-bit samples, rows top to bottom without padding.
//
// Like every filter of the library, the fill never raises: a failed stripe
// sets the error flag and the reader gets -1. The opener raises only the
// source's own codes 8 and 0x400A0013; any other failure gives null.
#include <cstring>

#include "jpeg/KEDCTDecodeFilter.h"
#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGUpsample.h"
#include "jpeg/include/VXJPEG.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// The filter's own failure codes, raised and caught inside the opener.
constexpr KEErrorCode kDCTErrCodec = 1;
constexpr KEErrorCode kDCTErrMemory = 2;
// Source codes the opener hands on to its caller.
constexpr KEErrorCode kDCTPassOnA = 8;
constexpr KEErrorCode kDCTPassOnB = 0x400A0013;

constexpr uint32_t kWindowSize = 8192;
constexpr uint32_t kSkipPiece = 4096;

// The identifier of the colour-transform APP14 segment.
constexpr uint8_t kApp14Id[5] = {0x41, 0x64, 0x6F, 0x62, 0x65};
constexpr size_t kSegmentHeader = sizeof(KEDCTMarkerSegment) + 4;

// State of the APPn callbacks while the header is read.
struct KEDCTMarkerCapture {
    KEDCTMarkerProc markerProc;
    KEDCTMarkerSegment** list;
    KEDCTMarkerSegment* pending;
    uint16_t keep;
    uint16_t app14Version;
    uint32_t app14Flags;
    uint16_t* transformTarget;
    uint8_t memoryShort;  // a segment node could not be allocated
};

struct DecodeState {
    KEFilterCommon common;
    uint8_t window[1 + kWindowSize];  // a spare byte for the held-back byte, then the samples
    VXJPEGDecoder* decoder;
    uint8_t moreLines;
    uint8_t components;
    uint16_t width;
    uint16_t transform;
    JPEGMarkerHandler* capture;
    uint8_t* stripe;
    uint8_t* stripeCursor;
    uint64_t stripeLeft;
    uint64_t stripeSize;
    KEErrorCode sourceCode;  // a code the source raised while the codec read it
};

DecodeState* State(KEStm filter) { return KEFilterState<DecodeState>(filter); }

// The codec's byte source: the filter's source stream. A raise of the
// source is kept for the opener, which passes it on, and ends the read.
KEStm SourceOf(void* context) { return KEFilterCommonOf(static_cast<KEStm>(context))->source; }

bool KEDCTKitSourceRead(void* context, uint8_t* dst, uint32_t length, uint32_t* got) {
    KEStm filter = static_cast<KEStm>(context);
    KEStm source = SourceOf(context);
    *got = 0;
    if (length == 0) return true;
    const int32_t want = length > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(length);
    int32_t n = 0;
    const KEErrorCode code = KECatchRaise([&] {
        n = KEStmRead(dst, 1, want, source);
        if (n > 0) *got = uint32_t(n);
        if (uint32_t(n) == length || length != 1) return;
        // A one-byte request that came back short is tried once more after
        // an end of data; an error of the source stays an error.
        if (source->flags & KE_STM_FLAG_ERROR) return;
        KEStmClearEOFAndError(source);
        const int32_t byte = KEStmGetc(source);
        if (byte >= 0 && !(source->flags & (KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR))) {
            *dst = uint8_t(byte);
            *got = 1;
        }
    });
    if (code) {
        if (!State(filter)->sourceCode) State(filter)->sourceCode = code;
        return false;
    }
    return *got == length;
}

bool KEDCTKitSourceSkip(void* context, uint32_t count) {
    KEStm filter = static_cast<KEStm>(context);
    KEStm source = SourceOf(context);
    uint8_t scratch[kSkipPiece];
    uint64_t total = 0;
    const KEErrorCode code = KECatchRaise([&] {
        uint32_t left = count;
        while (left > 0) {
            const uint32_t piece = left < kSkipPiece ? left : kSkipPiece;
            const int32_t n = KEStmRead(scratch, 1, int32_t(piece), source);
            if (n > 0) total += uint32_t(n);
            // Once the source came up short it has nothing more to give.
            if (n < int32_t(piece)) break;
            left -= piece;
        }
    });
    if (code) {
        if (!State(filter)->sourceCode) State(filter)->sourceCode = code;
        return false;
    }
    return total == count;
}

void KEDCTKitSourceNothing(void*) {}

bool KEDCTKitAcceptWarning(void*, int64_t, JPEGWarningHandler*) { return true; }
JPEGWarningHandler gWarnings{nullptr, KEDCTKitAcceptWarning};

void KEDCTKitSegmentBegin(void* user, uint8_t n, uint16_t length, JPEGMarkerRequest* request) {
    auto* capture = static_cast<KEDCTMarkerCapture*>(user);
    request->buffer = nullptr;
    capture->pending = nullptr;
    if (n != 14 && !(capture->keep && capture->markerProc)) return;
    auto* node = static_cast<KEDCTMarkerSegment*>(KEMemAlloc(kSegmentHeader + length));
    if (!node) {
        // Raising here would cross the codec's frames: the opener raises the
        // memory code once the header read has returned.
        capture->memoryShort = 1;
        return;
    }
    std::memset(node, 0, kSegmentHeader + length);
    capture->pending = node;
    request->buffer = KEDCTMarkerSegmentBytes(node) + 4;
}

void KEDCTKitSegmentEnd(void* user, uint8_t n, uint16_t length, uint8_t* payload, bool complete) {
    auto* capture = static_cast<KEDCTMarkerCapture*>(user);
    KEDCTMarkerSegment* node = capture->pending;
    capture->pending = nullptr;
    if (!node) return;
    if (!complete) {
        KEMemFree(node);
        return;
    }
    if (n == 14 && length > 11) {
        if (std::memcmp(payload, kApp14Id, sizeof kApp14Id) == 0) {
            capture->app14Version = uint16_t((payload[5] << 8) | payload[6]);
            const uint32_t flags0 = uint32_t((payload[7] << 8) | payload[8]);
            const uint32_t flags1 = uint32_t((payload[9] << 8) | payload[10]);
            capture->app14Flags = (flags0 << 16) | flags1;
            if (!(flags0 & 0x0400)) *capture->transformTarget = payload[11];
        }
        KEMemFree(node);
        return;
    }
    if (capture->keep && capture->markerProc && capture->list &&
        capture->markerProc(payload, uint8_t(0xE0 | n), length) != 0) {
        node->next = nullptr;
        node->size = uint64_t(length) + 4;
        uint8_t* bytes = KEDCTMarkerSegmentBytes(node);
        bytes[0] = 0xFF;
        bytes[1] = uint8_t(0xE0 | n);
        bytes[2] = uint8_t((length + 2u) >> 8);
        bytes[3] = uint8_t((length + 2u) & 0xFF);
        KEDCTMarkerSegment** link = capture->list;
        while (*link) link = &(*link)->next;
        *link = node;
        return;
    }
    KEMemFree(node);
}

void FreeCapture(DecodeState* s) {
    if (!s->capture) return;
    auto* capture = static_cast<KEDCTMarkerCapture*>(s->capture->user);
    if (capture) {
        if (capture->pending) KEMemFree(capture->pending);
        KEMemFree(capture);
    }
    KEMemFree(s->capture);
    s->capture = nullptr;
}

}  // namespace

// The quality factor an image's first quantisation table suggests; q0 and
// q63 are its first and last values in the order of the DQT segment.
float KEDCTEstimateQFactor(uint16_t q0, uint16_t q63) {
    switch (q63) {
        case 1: return 0.0f;
        case 3: return 0.025f;
        case 8: return 0.075f;
        case 12: return 0.15f;
        case 20: return 0.25f;
        case 31: return 0.4f;
        case 39: return 0.5f;
        case 50: return 0.65f;
        case 59: return 0.76f;
        default: break;
    }
    if (q63 <= 11) return float(q63) / 103.0f;
    if (q63 <= 63) return float((4 * q63 + 1) / 3) / 103.0f;
    switch (q0) {
        case 16: return 1.0f;
        case 18: return 1.3f;
        case 20: return 1.5f;
        case 27: return 2.4f;
        case 32: return 3.0f;
        default: break;
    }
    if (q0 < 16) return 0.0625f * float(q0);
    return 0.125f * float(int32_t(q0) - 8);
}

namespace {

int32_t KEDCTKitDecodeFill(KEStm filter);
int32_t KEDCTKitDecodeClose(KEStm filter);

const KEStmProcs kDCTDecodeProcs = {
    KEDCTKitDecodeFill, KEStmFailByte,      KEStmMemRead,    KEStmNoWrite,  KEFilterUngetc,
    KEStmFlushDefault,  KEDCTKitDecodeClose, KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,      KEStmFailNoArgs,    KEStmNoWindow,   "!VXJPEGDecodeFilter",
};

// Decodes the next stripe into the stripe buffer; false on any failure.
bool DecodeNextStripe(DecodeState* s) {
    JPEGStripeGeometry geometry = 0;
    if (VXJPEGDecoderGetStripeInfo(s->decoder, &geometry) != 0) return false;
    const uint64_t rowBytes = uint64_t(s->width) * s->components;
    const uint64_t bytes = rowBytes * JPEGGeometryRows(geometry);
    if (bytes == 0) return false;
    if (!s->stripe) {
        // The first stripe is the largest; sizes are counted in 64 bits and
        // held to the codec's memory cap.
        if (bytes > VXJPEG::Impl::MemoryLimit() || bytes > SIZE_MAX) return false;
        s->stripe = static_cast<uint8_t*>(KEMemAlloc(size_t(bytes)));
        if (!s->stripe) return false;
        s->stripeSize = bytes;
    }
    if (bytes > s->stripeSize) return false;
    s->stripeLeft = bytes;
    const uint32_t pieceWidth = JPEGGeometryWidth(geometry);
    const uint32_t pieces = pieceWidth ? (uint32_t(s->width) + pieceWidth - 1) / pieceWidth : 1;
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        JPEGStripeDestination destination{};
        uint8_t* base = s->stripe + uint64_t(JPEGGeometryXOffset(geometry)) * s->components;
        for (uint32_t k = 0; k < s->components && k < 4; ++k) destination.planes[k] = base + k;
        destination.pixelStep = s->components;
        destination.rowStride = uint32_t(rowBytes);
        destination.planeCount = s->components;
        if (VXJPEGDecoderDecodeStripe(s->decoder, destination) != 0) return false;
        if (VXJPEGDecoderMoreLines(s->decoder, &s->moreLines) != 0) return false;
        if (s->moreLines && piece + 1 < pieces && VXJPEGDecoderGetStripeInfo(s->decoder, &geometry) != 0)
            return false;
    }
    s->stripeCursor = s->stripe;
    return true;
}

int32_t KEDCTKitDecodeFill(KEStm filter) {
    DecodeState* s = State(filter);
    uint8_t* window = s->window + 1;
    if (!(filter->flags & KE_STM_FLAG_ERROR)) {
        if (s->stripeLeft == 0 && s->moreLines) {
            if (!DecodeNextStripe(s)) {
                s->stripeLeft = 0;
                s->moreLines = 0;
                KEFilterEmptyAt(filter, window);
                KEFilterMarkError(filter);
                return KEFilterGetcHoldLast(filter);
            }
        }
        const uint32_t n = s->stripeLeft < kWindowSize ? uint32_t(s->stripeLeft) : kWindowSize;
        if (n) {
            if (s->stripeCursor)
                std::memcpy(window, s->stripeCursor, n);
            else
                std::memset(window, 0, n);
            s->stripeLeft -= n;
            s->stripeCursor += n;
        }
        filter->base = filter->cur = window;
        filter->count = int32_t(n);
        if (n == 0) filter->flags |= KE_STM_FLAG_EOF;
    } else {
        KEFilterEmptyAt(filter, window);
    }
    return KEFilterGetcHoldLast(filter);
}

int32_t KEDCTKitDecodeClose(KEStm filter) {
    DecodeState* s = State(filter);
    if (s->stripe) KEMemFree(s->stripe);
    s->stripe = nullptr;
    VXJPEGDecoderDestroy(s->decoder);
    s->decoder = nullptr;
    FreeCapture(s);
    return KEFilterClose(filter);
}

[[noreturn]] void Fail(KEErrorCode code) { KERaiseFatal(code); }

// The codec's chroma upsampling for the caller's StitchMode: 1 interpolates
// with a limited slope, 2 linearly, anything else repeats the samples, as
// libjpeg's plain decode does; -1, -2 and -3 ask for 1, 2 or 3 when the
// first component is subsampled by two horizontally, for repetition
// otherwise. An APP14 segment's flags (how its encoder reduced the chroma)
// choose nothing here: taken as an instruction they made every image that
// carries one come out interpolated whatever the caller asked, linearly
// for flags 0, which mutes thin saturated lines to half their colour.
int32_t StitchType(int16_t mode, uint8_t firstH) {
    if (mode >= -3 && mode <= -1) mode = firstH == 2 ? int16_t(-mode) : int16_t(0);
    switch (mode) {
        case 1: return VXJPEG::Impl::kStitchSmooth;
        case 2: return VXJPEG::Impl::kStitchLinear;
        default: return VXJPEG::Impl::kStitchRepeat;
    }
}

// The output colour space for a working transform and the frame's
// component count; the transform is replaced by the one applied.
uint32_t OutputSpace(uint16_t* transform, uint8_t components) {
    switch (*transform) {
        case 0: return 7;
        case 1:
            if (components == 4) { *transform = 2; return 4; }
            if (components == 3) return 1;
            *transform = 0;
            return 7;
        case 2:
            if (components != 4) Fail(kDCTErrCodec);
            return 4;
        case 0x3FFF:
            if (components == 3) { *transform = 1; return 1; }
            *transform = 0;
            return 7;
        default: Fail(kDCTErrCodec);
    }
}

void Open(KEStm filter, const KEDCTDecodeParams* params, KEDCTDecodeInfo* info, int32_t unbuffered) {
    DecodeState* s = State(filter);
    int16_t options = 0;
    if (VXJPEGDecoderDefaultOptions(&options) != 0) Fail(kDCTErrCodec);
    const VXJPEGReader reader{filter, KEDCTKitSourceSkip, KEDCTKitSourceRead, KEDCTKitSourceNothing};
    const int64_t created = (unbuffered & 0xFFFF)
                                ? VXJPEGDecoderCreateUnbuffered(options, 0, &gWarnings, &s->decoder, reader)
                                : VXJPEGDecoderCreate(options, 0, &gWarnings, &s->decoder, reader);
    if (created == kVXJPEGErrNoMemory) Fail(kDCTErrMemory);
    if (created != 0) Fail(kDCTErrCodec);

    s->transform = params->ColorTransform;
    auto* capture = static_cast<KEDCTMarkerCapture*>(KEMemAlloc(sizeof(KEDCTMarkerCapture)));
    if (!capture) Fail(kDCTErrMemory);
    std::memset(capture, 0, sizeof *capture);
    capture->markerProc = params->markerProc;
    capture->transformTarget = &s->transform;
    if (info) {
        std::memset(info, 0, sizeof *info);
        capture->keep = 1;
        capture->list = &info->Segments;
    }
    s->capture = static_cast<JPEGMarkerHandler*>(KEMemAlloc(sizeof(JPEGMarkerHandler)));
    if (!s->capture) {
        KEMemFree(capture);
        Fail(kDCTErrMemory);
    }
    *s->capture = {capture, KEDCTKitSegmentBegin, KEDCTKitSegmentEnd};

    JPEGHeaderInfo header{};
    JPEGTablesInfo tables{};
    const int64_t read = VXJPEGDecoderReadHeader(s->decoder, s->capture, &header, &tables, &tables);
    if (s->sourceCode) Fail(s->sourceCode);
    if (capture->memoryShort || read == kVXJPEGErrNoMemory) Fail(kDCTErrMemory);
    if (read != 0) Fail(kDCTErrCodec);

    VXJPEGDecoderSetStitchMode(s->decoder, StitchType(params->StitchMode, tables.count > 0 ? tables.h[0] : 0));

    const uint32_t space = OutputSpace(&s->transform, header.components);
    VXJPEGDecoderSetOutputColorSpace(s->decoder, space);
    if (VXJPEGDecoderMoreLines(s->decoder, &s->moreLines) != 0) Fail(kDCTErrCodec);
    if (info) {
        const int64_t process = int64_t(tables.frameType) - 1;
        info->Process = uint8_t(process < 0 ? 0 : process);
        info->QFactor = KEDCTEstimateQFactor(tables.quant[0][0], tables.quant[0][63]);
    }
    s->width = header.width;
    s->components = header.components;
    if (info) {
        info->Width = header.width;
        info->Height = header.height;
        info->Components = header.components;
        info->Transform = uint8_t(s->transform & 0xFF);
    }
}

}  // namespace

KEStm KEFilterOpenDCTDecodeKit(KEStm source, KEDCTDecodeParams* params, KEDCTDecodeInfo* info, int32_t unbuffered) {
    if (!source) return nullptr;
    KEStm filter = KEFilterAlloc(&kDCTDecodeProcs, sizeof(DecodeState));
    if (!filter) return nullptr;
    KEDCTDecodeParams* defaults = nullptr;
    if (!params) {
        defaults = static_cast<KEDCTDecodeParams*>(KEMemAlloc(sizeof(KEDCTDecodeParams)));
        if (!defaults) {
            KEFilterFree(filter);
            return nullptr;
        }
        std::memset(defaults, 0, sizeof *defaults);
        defaults->ColorTransform = 1;
        params = defaults;
    }
    if (!KEFilterAttachSource(source, filter, params)) {
        if (defaults) KEMemFree(defaults);
        KEFilterFree(filter);
        return nullptr;
    }
    filter->flags = uint8_t((filter->flags | KE_STM_FLAG_READ) & ~(KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR));
    DecodeState* s = State(filter);
    KEFilterEmptyAt(filter, nullptr);
    s->decoder = nullptr;
    s->capture = nullptr;
    s->sourceCode = 0;

    const KEErrorCode code = KECatchRaise([&] { Open(filter, params, info, unbuffered); });
    if (defaults) KEMemFree(defaults);
    if (code) {
        VXJPEGDecoderDestroy(s->decoder);
        s->decoder = nullptr;
        FreeCapture(s);
        KEFilterFree(filter);
        if (code == kDCTPassOnA || code == kDCTPassOnB) KERaiseFatal(code);
        return nullptr;
    }
    s->stripe = nullptr;
    s->stripeCursor = nullptr;
    s->stripeLeft = 0;
    s->stripeSize = 0;
    return filter;
}

VXJPEGDecoder* KEDCTDecodeFilterDecoder(KEStm filter) { return filter ? State(filter)->decoder : nullptr; }
