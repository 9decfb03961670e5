/*
 * Drives a decode from the first header query to the last row. Entry points that need the header
 * run ParseMarkers only while bit 2 of fState is clear, and the decode calls then pass it a full
 * or reduced mode. ReadHeader sets fReduced, which the decode and stripe calls read, and the
 * component count that the colour choice relies on comes from the header, so the header has to be
 * read first. Progress is shared through fRowsDone, which the stripe geometry, the more-lines test
 * and DecodeStripe consult.
 */
#include "jpeg/include/JPEGDecoder.h"

namespace VXJPEG::Impl {

template <class T>
JPEGDecoder<T>::JPEGDecoder(int16_t scaleOption, uint8_t strict, JPEGWarningHandler* warnings, uint8_t cached,
                            const VXJPEGReader& source, const VXJPEGWorkOps& workOps)
    : fSource(source),
      fScaleOption(scaleOption),
      fStrict(strict),
      fWarningHandler(warnings),
      fCached(cached),
      fReader(source),
      fContentHandler(DefaultContentHandler()),
      fWorkOps(workOps),
      fActiveWorkOps(workOps) {
    for (auto& component : fComponents) component.h = 1;
    if constexpr (kBuffered) {
        fReader.SetCapacity(4096);
        // A reader without its buffer could only ever report a short source.
        if (!fReader.Cursor()) {
            // A constructor that throws never reaches the destructor, so the work context has to
            // be destroyed by hand here or it would leak.
            if (fWorkOps.destroy) fWorkOps.destroy(fWorkOps.context);
            throw std::bad_alloc();
        }
    }
}

template <class T>
JPEGDecoder<T>::~JPEGDecoder() {
    // Lanes still at work on the stripe ring leave before their buffers go.
    StopRing();
    FreeWorkBuffers();
    FreeCoefficientStores();
    // The decoder owns the work context, and it goes only after the lanes have stopped and the
    // buffers are freed.
    if (fWorkOps.destroy) fWorkOps.destroy(fWorkOps.context);
    if constexpr (kBuffered) fReader.Release();
}

template <class T>
void JPEGDecoder<T>::FreeWorkBuffers() noexcept {
    KeepWorkBuffers();
    // Every component's buffers, not only those of the last scan.
    for (auto& row : fWorkBuffers)
        for (auto*& buffer : row) {
            Release(buffer, kAllocBuffer);
            buffer = nullptr;
        }
    // Sizes are zeroed together with the pointers, so none goes on describing a buffer that has
    // been released.
    for (auto& size : fWorkSizes) size = 0;
}

template <class T>
void JPEGDecoder<T>::SetContentHandler(DecodeContentHandler* handler) noexcept {
    // Null restores the default handler, because DeliverBlocks calls through this pointer without
    // testing it.
    fContentHandler = handler ? handler : DefaultContentHandler();
}

template <class T>
int64_t JPEGDecoder<T>::ReportWarning(int64_t code) {
    // Strict mode turns the warning into an error before the callback is asked. Otherwise 1 means
    // carry on, which is also the answer when no callback is set, and a callback returning zero
    // makes the warning an error.
    if (fStrict) return SetError(code);
    if (!fWarningHandler || !fWarningHandler->callback) return 1;
    if (fWarningHandler->callback(fWarningHandler->user, code, fWarningHandler)) return 1;
    return SetError(code);
}

template <class T>
int64_t JPEGDecoder<T>::ReadHeader(JPEGHeaderInfo* header, JPEGMarkerHandler* markers, JPEGTablesInfo* tables) {
    fMarkerHandler = markers;
    if (!(fState & 2)) {
        const int64_t result = ParseMarkers(kModeHeader, 0);
        if (result != 0) return result;
    }
    // Option 257 is full size; any other value selects the reduced output, whose width and height
    // are counted in blocks instead of pixels.
    fReduced = fScaleOption != 257 ? 1 : 0;
    header->width = fReduced ? fBlocksWide : fWidth;
    header->height = fReduced ? fBlocksHigh : fHeight;
    header->components = fNumComponents;
    header->colorSpace = fColorSpace;
    if (tables) {
        for (int i = 0; i < fNumComponents && i < 4; ++i) {
            for (int k = 0; k < 64; ++k) tables->quant[i][k] = fQuantRaw[i][k];
            tables->h[i] = fComponents[i].h;
            tables->v[i] = fComponents[i].v;
            tables->tq[i] = fComponents[i].tq;
        }
        tables->count = fNumComponents;
        tables->frameType = fFrameType;
    }
    return 0;
}

template <class T>
uint16_t JPEGDecoder<T>::GetWidth() {
    // The result of the parse is dropped on purpose: success is judged below from the state bit
    // and fLastError, and 0 stands for a header that could not be read.
    if (!(fState & 2)) ParseMarkers(kModeHeader, 0);
    return (fState & 2) && fLastError == 0 ? fWidth : 0;
}

template <class T>
uint16_t JPEGDecoder<T>::GetHeight() {
    if (!(fState & 2)) ParseMarkers(kModeHeader, 0);
    return (fState & 2) && fLastError == 0 ? fHeight : 0;
}

template <class T>
int64_t JPEGDecoder<T>::GetImageInfo(JPEGImageInfo* info) {
    if (!(fState & 2)) ParseMarkers(kModeHeader, 0);
    const bool read = (fState & 2) && fLastError == 0;
    // A null info is allowed, and the caller then gets just the error code. After a failed parse
    // all three values are zero, so no half-read size leaks out.
    if (info) *info = {read ? fWidth : uint16_t(0), read ? fHeight : uint16_t(0), read ? fNumComponents : uint8_t(0)};
    return fLastError;
}

// Moves data and length past the first FF D8 pair, and leaves both untouched when there is none.
// For the bytes 00 FF D8 FF with length 4 the match is at i = 1, so data advances by 3 and length
// becomes 1. Writing the test as i + 1 < length keeps lengths 0 and 1 from reading past the end.
bool FindSOI(const uint8_t** data, uint32_t* length) noexcept {
    const uint8_t* p = *data;
    for (uint32_t i = 0; i + 1 < *length; ++i) {
        if (p[i] == 0xFF && p[i + 1] == 0xD8) {
            *data = p + i + 2;
            *length -= i + 2;
            return true;
        }
    }
    return false;
}

template <class T>
int64_t JPEGDecoder<T>::DecodeWithCallbacks(uint32_t space, JPEGStripeCallbacks callbacks) {
    fStripeCallbacks = callbacks;
    const int64_t refused = SetOutputColorSpace(space);
    fRowsDone = 0;
    if (refused != 0) return kVXJPEGErrBadArgument;
    return ParseMarkers(fReduced ? kModeReduced : kModeFull, 0);
}

template <class T>
int64_t JPEGDecoder<T>::SetOutputColorSpace(uint32_t space) {
    // Refused values return before any field changes, so the previous colour choice stays in
    // force.
    if (space > 7 || space == 3) return kVXJPEGErrBadArgument;
    fColorSpace = space;
    switch (space) {
        case kSpaceRGB: fOutChannels = 3; break;
        case kSpaceGrey: fOutChannels = 1; break;
        case kSpaceCMYK: fOutChannels = 4; break;
        case kSpaceThreeBytes: fOutChannels = 3; break;
        case kSpaceFourBytes: fOutChannels = 4; break;
        // The channel count is taken from the frame, so this choice has meaning only once the
        // header is parsed.
        case kSpaceNative: fOutChannels = fNumComponents; break;
        default:
            // The remaining accepted values let the component count decide, and fColorSpace is
            // overwritten with the concrete space so later readers don't see the open request.
            if (fNumComponents == 1) {
                fColorSpace = kSpaceGrey;
                fOutChannels = 1;
            } else if (fNumComponents == 4) {
                fColorSpace = kSpaceCMYK;
                fOutChannels = 4;
            } else {
                fColorSpace = kSpaceRGB;
                fOutChannels = 3;
            }
    }
    return 0;
}

template <class T>
int64_t JPEGDecoder<T>::SetStitchMode(int32_t mode) {
    if (mode != 0 && mode != 211 && mode != 212) return kVXJPEGErrBadArgument;
    fStitchMode = uint32_t(mode);
    return 0;
}

template <class T>
int64_t JPEGDecoder<T>::GetStripeInfo(JPEGStripeGeometry* out) {
    if (!out) return 0;
    uint32_t first = 0, rows = 0, width = 0;
    if (fStripeMode) {
        if (!fReduced) {
            first = fRowsDone;
            const uint32_t mcuRows = 8u * fMaxV;
            // The last stripe is cut at the image edge. With height 100 and fMaxV 2 a stripe has
            // 16 rows; at first = 96 the sum 112 exceeds 100, so 4 rows are left.
            rows = first + mcuRows > fHeight ? uint32_t(fHeight) - first : mcuRows;
            width = fWidth;
        } else {
            // fRowsDone counts full-size rows even in reduced mode, so 32 rows done means that the
            // stripe starts at block row 4.
            first = fRowsDone / 8u;
            rows = first + fMaxV > fBlocksHigh ? uint32_t(fBlocksHigh) - first : fMaxV;
            width = fBlocksWide;
        }
    } else if (!fReduced) {
        first = fRowsDone;
        rows = fHeight;
        width = fWidth;
    } else {
        rows = fBlocksHigh;
        width = fBlocksWide;
    }
    *out = JPEGMakeGeometry(uint16_t(first), 0, uint16_t(rows), uint16_t(width));
    return 0;
}

template <class T>
int64_t JPEGDecoder<T>::HasMoreLines(uint8_t* out) {
    if (out) *out = fRowsDone < fHeight ? 1 : 0;
    return 0;
}

template <class T>
int64_t JPEGDecoder<T>::DecodeStripe(JPEGStripeDestination destination) {
    fDestination = destination;
    const uint32_t mode = fReduced ? kModeReduced : kModeFull;
    // Outside stripe mode one ParseMarkers call does the whole job. The same fallback is repeated
    // further down, because reading the scan header or decoding stripes can end stripe mode.
    if (!fStripeMode) return ParseMarkers(mode, 1);
    if (!(fSeenMarkers & kSeenScan)) {
        SetError(kVXJPEGErrNoScan);
        return kVXJPEGErrNoScan;
    }
    if (!fScanHeaderRead) {
        uint16_t length = 0;
        if (!ReadLength(&length)) {
            SetError(kVXJPEGErrDataEnded);
            return kVXJPEGErrDataEnded;
        }
        // The segment length includes its own two bytes, so 8 leaves 6. A length below 2 gives 0
        // instead of wrapping to a huge payload.
        const uint16_t payload = length >= 2 ? uint16_t(length - 2) : 0;
        Have(payload);
        const int64_t result = ParseSOS(payload);
        if (result != 0) return result;
        if (!fStripeMode) return ParseMarkers(mode, 1);
    }
    // Calls after the last row read nothing more and just repeat the last error, or 0.
    if (fRowsDone >= fHeight) return fLastError;
    const int64_t result = DecodeStripes(mode, 1) ? 0 : fLastError;
    if (fStripeMode) return result;
    return ParseMarkers(mode, 1);
}

template <class T>
uint32_t JPEGDecoder<T>::GetBytesAfterEOI() {
    if constexpr (kBuffered) {
        const int32_t available = fReader.Available();
        if (available <= 1) return available < 0 ? 0 : uint32_t(available);
        bool found = false;
        const uint8_t marker = NextMarker(&found);
        // The count was taken before the marker was looked for, so its two bytes are subtracted:
        // 12 available gives 10. If the next marker is not EOI, the whole count is returned.
        if (found && marker == 0xD9) return uint32_t(available) - 2;
        return uint32_t(available);
    } else {
        // Without a buffer there is no count to give, so the answer is 1 if at least one more byte
        // can be had and 0 if not.
        if (fReader.HasPeeked()) return 1;
        return fReader.TryPeek() ? 1 : 0;
    }
}

// The member templates are defined in this source file, so both reader types are instantiated here
// for other translation units to link against.
template class JPEGDecoder<JPEGStreamReaderCache>;
template class JPEGDecoder<JPEGStreamReader>;

}  // namespace VXJPEG::Impl
