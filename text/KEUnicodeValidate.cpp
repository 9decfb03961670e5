// Checks of Unicode byte strings.
#include "text/KETextOps.h"
#include "text/KEUnicodeCodec.h"

using namespace ke_unicode;

namespace {

// True when the whole input decodes, with no ill-formed sequence and no zero
// code point, and is not empty.
template <class Decode>
bool DecodesCompletely(const void* bytes, int32_t length, Decode&& decode) {
    if (!bytes || length <= 0) return false;
    const auto* data = static_cast<const uint8_t*>(bytes);
    const size_t size = size_t(length);
    size_t pos = 0;
    while (pos < size) {
        const int32_t cp = decode(data, size, pos);
        // A UTF-16 input of 3 bytes fails here: the first unit leaves pos at 2, and the next call
        // returns kEnd. Stopping on it also keeps the loop from running forever.
        if (cp <= 0) return false;  // ill-formed, cut short, or a zero
    }
    return true;
}

}  // namespace

bool KEUTF8Validate(const void* bytes, int32_t length) {
    return DecodesCompletely(bytes, length,
                             [](const uint8_t* d, size_t n, size_t& pos) { return DecodeUTF8(d, n, pos); });
}

bool KEUTF16BEValidate(const void* bytes, int32_t length) {
    return DecodesCompletely(
        bytes, length, [](const uint8_t* d, size_t n, size_t& pos) { return DecodeUTF16(d, n, pos, true); });
}

// UTF-8 is tried first, which cannot hide marked UTF-16, because the bytes FE and FF never occur
// in valid UTF-8. UTF-16 without a byte order mark is not recognised as such.
bool KEUnicodeDetectFormat(const void* bytes, int32_t length, KEUnicodeFormat* format) {
    KEUnicodeFormat found = 255;
    if (KEUTF8Validate(bytes, length)) {
        found = kKEUTF8;
    } else if (bytes && length >= 2) {
        const auto* b = static_cast<const uint8_t*>(bytes);
        const bool host = IsHostBigEndian();
        auto hostOrder = [host](const uint8_t* d, size_t n, size_t& pos) { return DecodeUTF16(d, n, pos, host); };
        if (b[0] == 0xFF && b[1] == 0xFE && DecodesCompletely(bytes, length, hostOrder)) {
            found = kKEUTF16HostEndian;
        } else if (b[0] == 0xFE && b[1] == 0xFF && KEUTF16BEValidate(bytes, length)) {
            found = kKEUTF16BigEndian;
        }
    }
    if (format) *format = found;
    return found != 255;
}
