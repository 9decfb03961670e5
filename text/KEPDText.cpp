// PDF text strings: PDFDocEncoding bytes, or UTF-16BE after a byte-order
// mark, optionally opened by a language escape (00 1B, two letters of
// language, two of country, 00 1B).
#include <cstring>
#include <utility>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"
#include "text/KEText.h"
#include "text/KETextConvert.h"
#include "text/KETextSwap.h"

using namespace ke_text;

namespace {

// Reads PDF text strings into text records and writes them back. The byte-order mark picks the
// path: little-endian input is swapped into a copy and then read like big-endian input, and input
// without a mark is decoded as PDFDocEncoding. Writing prefers PDFDocEncoding and falls back to
// marked UTF-16BE when there is a language to record, a character has no code, or the result would
// look like a mark. Temporary buffers are wiped when they go out of scope.
constexpr uint8_t kEscape[2] = {0x00, 0x1B};

bool IsEscape(const uint8_t* p) { return p[0] == kEscape[0] && p[1] == kEscape[1]; }
bool IsLetterPair(const uint8_t* p) { return KEisalpha(p[0]) && KEisalpha(p[1]); }
bool StartsWithMark(const uint8_t* p) { return (p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE); }

// Frees a scratch buffer, zeroed first, when the scope ends.
struct ScratchBuffer {
    uint8_t* bytes;
    size_t size;
    ~ScratchBuffer() { WipeFree(bytes, size); }
};

KEText FromUTF16BEWithMark(const uint8_t* bytes, int32_t length) {
    // An odd last byte is ignored; p starts behind the byte-order mark.
    const int32_t n = length & ~1;
    int32_t p = 2;
    uint16_t language = 0;
    uint16_t country = 0;
    // Each step checks that two more bytes remain. In FE FF 00 1B 65 6E 55 53 00 1B 00 41 the
    // language becomes 0x656E, the country 0x5553 and p ends at 10, leaving one unit, "A". A
    // missing language, country or closing escape is tolerated.
    if (n - p >= 2 && IsEscape(bytes + p)) {
        p += 2;
        if (n - p >= 2 && IsLetterPair(bytes + p)) {
            language = uint16_t((bytes[p] << 8) | bytes[p + 1]);
            p += 2;
            if (n - p >= 2 && IsLetterPair(bytes + p)) {
                country = uint16_t((bytes[p] << 8) | bytes[p + 1]);
                p += 2;
            }
        }
        if (n - p >= 2 && IsEscape(bytes + p)) p += 2;
    }
    KEText text = KETextFromSizedUnicode(bytes + p, kKEUTF16BigEndian, n - p);
    text->language = language;
    text->country = country;
    return text;
}

KEText FromPDFDoc(const uint8_t* bytes, int32_t length) {
    // The first pass only measures. With no output a non-empty input gives a negated size: "A"
    // followed by 0x93 decodes to three units and returns -6.
    int32_t count = KEPDFDocToUTF16BE(bytes, length, nullptr, 0);
    if (count < 0) count = -count;
    count &= ~1;
    ScratchBuffer scratch{static_cast<uint8_t*>(KEMemAllocOrRaise(size_t(count) + 2)), size_t(count) + 2};
    KEPDFDocToUTF16BE(bytes, length, scratch.bytes, count);
    scratch.bytes[count] = scratch.bytes[count + 1] = 0;
    return KETextFromSizedUnicode(scratch.bytes, kKEUTF16BigEndian, count);
}

}  // namespace

KEText KETextFromSizedPDText(const char* bytes, int32_t length) {
    if (!bytes || length < 0) return KETextNew();
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    if (length >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        // Little-endian text: swap a copy into big-endian order.
        ScratchBuffer copy{static_cast<uint8_t*>(KEMemAllocOrRaise(size_t(length))), size_t(length)};
        memcpy(copy.bytes, b, size_t(length));
        // The mark is swapped along with the text, so the copy starts with FE FF, as the
        // big-endian reader expects.
        for (int32_t i = 0; i + 1 < length; i += 2) std::swap(copy.bytes[i], copy.bytes[i + 1]);
        return FromUTF16BEWithMark(copy.bytes, length);
    }
    if (length >= 2 && b[0] == 0xFE && b[1] == 0xFF) return FromUTF16BEWithMark(b, length);
    return FromPDFDoc(b, length);
}

KEText KETextFromPDText(const char* bytes) {
    if (!bytes) return KETextNew();
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    size_t length;
    if (b[0] && StartsWithMark(b)) {
        // UTF-16 after a byte-order mark ends at its first zero unit.
        length = 2;
        // Both bytes of a unit must be zero to end the text, since a single zero byte is half of
        // an ordinary unit such as 00 41.
        while (b[length] || b[length + 1]) {
            length += 2;
            if (length >= 0x7fffffff) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        }
    } else {
        length = strnlen(bytes, 0x7fffffff);
    }
    return KETextFromSizedPDText(bytes, int32_t(length));
}

char* KETextGetPDTextCopy(KEText text, int32_t* length) {
    Require(text);
    EnsureUnicode(text);
    const size_t units = size_t(Units(text));
    // The code below reads text->unicode as big-endian bytes, so this scope has to last until the
    // final copy.
    KETextBigEndianScope bigEndian(text);
    const auto* utf16 = reinterpret_cast<const uint8_t*>(text->unicode);
    if (text->language == 0) {
        // One unit gives at most one byte, so size - 1 bytes always hold the result and leave room
        // for the terminator: 3 units give 4 bytes, 100 units give 125.
        const size_t size = units + (units >= 8 ? units / 4 : 1);
        ScratchBuffer pdfDoc{static_cast<uint8_t*>(KEMemAllocOrRaise(size)), size};
        bool lossy = false;
        const int32_t count = KEUTF16BEToPDFDoc(utf16, int32_t(units * 2), pdfDoc.bytes, int32_t(size - 1), &lossy);
        // Bytes that would read back as a byte-order mark must go out as
        // UTF-16 instead.
        if (!lossy && count >= 0 && !(count >= 2 && StartsWithMark(pdfDoc.bytes))) {
            pdfDoc.bytes[count] = 0;
            if (length) *length = count;
            uint8_t* result = pdfDoc.bytes;
            // Hands the block to the caller: the destructor's WipeFree does nothing for null.
            pdfDoc.bytes = nullptr;
            return reinterpret_cast<char*>(result);
        }
    }
    // Two escapes and a language take 6 bytes, a country 2 more. A country without a language is
    // not written.
    const size_t escape = text->language ? (text->country ? 8 : 6) : 0;
    const size_t total = 2 + escape + units * 2;
    if (total + 2 > 0x7fffffff) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    auto* out = static_cast<uint8_t*>(KEMemAllocOrRaise(total + 2));
    size_t n = 0;
    out[n++] = 0xFE;
    out[n++] = 0xFF;
    if (text->language) {
        out[n++] = kEscape[0], out[n++] = kEscape[1];
        out[n++] = uint8_t(text->language >> 8), out[n++] = uint8_t(text->language);
        if (text->country) out[n++] = uint8_t(text->country >> 8), out[n++] = uint8_t(text->country);
        out[n++] = kEscape[0], out[n++] = kEscape[1];
    }
    if (units) memcpy(out + n, utf16, units * 2);
    n += units * 2;
    // Two zero bytes end the text for KETextFromPDText; they are not counted in length.
    out[n] = out[n + 1] = 0;
    if (length) *length = int32_t(n);
    return reinterpret_cast<char*>(out);
}
