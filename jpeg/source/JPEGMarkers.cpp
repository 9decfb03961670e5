// The decoder's reader of the marker structure: segment access over either
// reader, the marker search and the marker loop.
#include "jpeg/include/JPEGDecoder.h"

namespace VXJPEG::Impl {

// With the buffered reader this asks for n bytes to be ready before they are taken one by one.
// With the other reader the answer is true without a look at the data, so it does not show that n
// bytes are left.
template <class T>
bool JPEGDecoder<T>::Have(uint32_t n) {
    if constexpr (kBuffered) {
        return fReader.Ensure(n);
    } else {
        (void)n;
        return true;
    }
}

template <class T>
uint8_t JPEGDecoder<T>::Byte() {
    if constexpr (kBuffered) {
        return fReader.TakeByte();
    } else {
        return fReader.GetNextByte();
    }
}

template <class T>
void JPEGDecoder<T>::SkipBytes(uint32_t n) {
    if (n == 0) return;
    if constexpr (kBuffered) {
        fReader.Skip(n);
    } else {
        fReader.SkipBytes(n);
    }
}

template <class T>
bool JPEGDecoder<T>::ReadInto(uint8_t* dst, uint32_t n) {
    if (n == 0) return true;
    if constexpr (kBuffered) {
        return fReader.Read(dst, n);
    } else {
        fReader.ReadBytes(dst, n);
        return true;
    }
}

// Reads a big-endian segment length, which counts its own two bytes: 0x00 0x11 gives 17, so 15
// bytes of payload follow. On failure *length keeps its old value, which is why the callers start
// it at 0.
template <class T>
bool JPEGDecoder<T>::ReadLength(uint16_t* length) {
    if (!Have(2)) return false;
    // The high byte is read in a statement of its own because C++ does not fix the order in which
    // the two operands of | are evaluated.
    const uint8_t high = Byte();
    *length = uint16_t((high << 8) | Byte());
    return true;
}

// Skips to the next 0xFF, passes any repeated 0xFF fill bytes and returns the first other byte: 12
// FF FF D9 gives 0xD9. A 0x00 after 0xFF is returned too, and the caller has to ignore it. When
// the data ends, *found is false and the result is 0.
template <class T>
uint8_t JPEGDecoder<T>::NextMarker(bool* found) {
    fPendingMarker = 0xFF;
    *found = false;
    for (;;) {
        if constexpr (kBuffered) {
            // A marker needs its prefix and its code, so a single byte left over ends the search.
            if (!fReader.Ensure(2)) return 0;
        } else {
            if (!fReader.TryPeek()) return 0;
        }
        if (Byte() != 0xFF) continue;
        for (;;) {
            if constexpr (kBuffered) {
                if (!fReader.Ensure(1)) return 0;
            } else {
                if (!fReader.TryPeek()) return 0;
            }
            const uint8_t code = Byte();
            if (code != 0xFF) {
                *found = true;
                return code;
            }
        }
    }
}

// Handles one marker per turn of the loop until the end of image, an error, the end of the data
// or, without a decoding mode, the first scan header. Every exit passes through the end label, so
// its checks can replace the result chosen in the loop.
template <class T>
int64_t JPEGDecoder<T>::ParseMarkers(uint32_t mode, int32_t pull) {
    fBitsPastEnd = 0;
    int64_t result = 0;
    bool found = false;
    uint8_t marker = 0;
    // State 2 means an earlier call stopped at a scan header. Parsing resumes in the 0xDA case
    // without a marker search, and fScanHeaderRead decides there whether the header still has to
    // be read.
    if (fState == 2) {
        marker = 0xDA;
    } else {
        do {
            marker = NextMarker(&found);
        } while (found && marker != 0xD8);
        if (!found) goto end;
    }
    for (;;) {
        uint16_t length = 0;
        switch (marker) {
            case 0xD8:
                fContentHandler->StartOfImage();
                break;
            case 0xD9:
                fContentHandler->EndOfImage();
                result = 0;
                goto end;
            case 0xC0:
            case 0xC1:
            case 0xC2:
                fFrameType = marker == 0xC0 ? 1 : marker == 0xC1 ? 2 : 3;
                if (marker == 0xC2) fProgressive = 1;
                if (!ReadLength(&length)) goto shortLength;
                // Asks for the whole payload before the parser takes it. A length below 2 counts
                // as an empty payload, since the subtraction would otherwise wrap.
                Have(length >= 2 ? length - 2u : 0u);
                ParseSOF(length >= 2 ? uint16_t(length - 2) : 0);
                if (const int64_t status = fContentHandler->Status(); status != 0) {
                    result = status;
                    goto end;
                }
                break;
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                // Lossless, hierarchical and arithmetic-coded frames are refused.
                if (!ReadLength(&length)) goto shortLength;
                if (length >= 2) SkipBytes(length - 2u);
                // The 0 does not survive if no scan or no frame size has been seen: the checks at
                // the end label turn it into an error.
                result = 0;
                goto end;
            case 0xC4:
                if (!ReadLength(&length)) goto shortLength;
                Have(length >= 2 ? length - 2u : 0u);
                ParseDHT(length >= 2 ? uint16_t(length - 2) : 0);
                break;
            case 0xDB:
                if (!ReadLength(&length)) goto shortLength;
                Have(length >= 2 ? length - 2u : 0u);
                ParseDQT(length >= 2 ? uint16_t(length - 2) : 0);
                break;
            case 0xDD:
                if (!ReadLength(&length)) goto shortLength;
                // Two bytes of length and two of interval make 4 the smallest valid value; surplus
                // bytes are skipped after the interval is read.
                if (length < 4) {
                    SetError(kVXJPEGErrBadData);
                    break;
                }
                if (!Have(2)) {
                    result = fLastError;
                    goto end;
                } else {
                    const uint8_t high = Byte();
                    fRestartInterval = uint16_t((high << 8) | Byte());
                    fContentHandler->RestartInterval(fRestartInterval);
                    SkipBytes(length - 4u);
                }
                break;
            case 0xDA:
                fScanState = 8;
                fState = 2;
                // Later progressive scans refine coefficients of earlier ones, so the image has to
                // be held whole and not decoded in stripes.
                if (fProgressive) fStripeMode = 0;
                if (!fScanHeaderRead) {
                    if (!ReadLength(&length)) goto shortLength;
                    const uint16_t payload = length >= 2 ? uint16_t(length - 2) : 0;
                    Have(payload);
                    result = ParseSOS(payload);
                    if (result != 0) goto end;
                }
                // A call that asks for neither full nor reduced decoding ends here with fState at
                // 2, so that a later call can go on with this scan.
                if (!(mode & (kModeFull | kModeReduced))) {
                    result = 0;
                    goto end;
                }
                if (fStripeMode) {
                    if (fRowsDone < fHeight) {
                        fBitBuffer = 0;
                        fBitCount = 0;
                        DecodeStripes(mode, pull);
                    }
                } else {
                    // Coded data starts on a byte boundary after the header, so bits left from an
                    // earlier scan must not be carried into it.
                    fBitBuffer = 0;
                    fBitCount = 0;
                    DecodeBufferedScan(mode, pull);
                }
                // With this bit set fState no longer equals 2, so a later call does not take the
                // resume path for a finished scan.
                fState |= 4;
                fScanState = 72;
                break;
            case 0xEE:
                if (!ReadLength(&length)) goto shortLength;
                if (length < 2) {
                    SetError(kVXJPEGErrBadData);
                    break;
                }
                ParseAPP14(uint16_t(length - 2));
                break;
            default:
                // Stuffed zeros and restart markers carry no length field. Reading one here would
                // take coded data for a length and skip over real markers.
                if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) break;
                if (!ReadLength(&length)) goto shortLength;
                if (length < 2) {
                    // A length below its own two bytes would skip most of 64 KiB.
                    SetError(kVXJPEGErrBadData);
                    break;
                }
                if (marker >= 0xE0 && marker <= 0xEF)
                    ParseAPP(uint8_t(marker & 15), uint16_t(length - 2));
                else
                    SkipBytes(length - 2u);
                break;
        }
        // Cases that set an error and break out of the switch are caught here, before another
        // marker is searched for.
        if (fLastError != 0) {
            result = fLastError;
            goto end;
        }
        marker = NextMarker(&found);
        if (!found) {
            // Data that stops between segments without an end-of-image marker is not an error in
            // itself.
            result = 0;
            goto end;
        }
    }

shortLength:
    ReportWarning(kVXJPEGErrDataEnded);
    result = kVXJPEGErrDataEnded;

end:
    result = FinishBufferedImage(mode, pull, result);
    if (!(fSeenMarkers & kSeenScan)) {
        SetError(kVXJPEGErrNoScan);
        result = kVXJPEGErrNoScan;
    }
    // Tested after the missing scan, so when both are missing the caller gets the missing-frame
    // code.
    if (fHeight == 0 || fWidth == 0) {
        SetError(kVXJPEGErrNoFrame);
        result = kVXJPEGErrNoFrame;
    }
    return result;
}

#define VXJPEG_MARKER_MEMBERS(R)                                          \
    template bool JPEGDecoder<R>::Have(uint32_t);                         \
    template uint8_t JPEGDecoder<R>::Byte();                              \
    template void JPEGDecoder<R>::SkipBytes(uint32_t);                    \
    template bool JPEGDecoder<R>::ReadInto(uint8_t*, uint32_t);           \
    template bool JPEGDecoder<R>::ReadLength(uint16_t*);                  \
    template uint8_t JPEGDecoder<R>::NextMarker(bool*);                   \
    template int64_t JPEGDecoder<R>::ParseMarkers(uint32_t, int32_t);

// The member templates are defined in a source file, so both reader types are instantiated here
// for other translation units to link against.
VXJPEG_MARKER_MEMBERS(JPEGStreamReaderCache)
VXJPEG_MARKER_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
