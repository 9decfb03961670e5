// Texts from the Unicode byte forms and out of them, and the host form
// derived from the UTF-16 form.
#include <cstring>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KESafeString.h"
#include "support/KEStringUtils.h"
#include "text/KEText.h"
#include "text/KETextConvert.h"
#include "text/KETextSwap.h"
#include "text/KEUTF16String.h"
#include "text/KEUnicodeCodec.h"

using namespace ke_text;
using namespace ke_unicode;

namespace {

// Builds texts from UTF-8, UTF-16 and UTF-32 bytes and writes them out again in those forms or in
// a host encoding. Input is decoded to code points and stored as host-order UTF-16, from which
// output is made unless a matching host form is cached. UTF-8, UTF-32 and host output is measured
// in one run and written in a second, so both runs must see the same units. A text caches one host
// form at a time, so KETextGetEncoded for another encoding frees the bytes it returned before.
constexpr size_t kMaxBytes = 0x7fffffff;

// Length in bytes of a string of `width`-byte units ended by a zero unit.
int32_t MeasureUnits(const void* bytes, size_t width) {
    if (!bytes) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t n = 0;
    for (;;) {
        bool zero = true;
        // A unit ends the string only when all its bytes are zero: the big-endian UTF-16 bytes 00
        // 41 00 00 measure 2, although the first byte is already zero.
        for (size_t k = 0; k < width; ++k) zero = zero && p[n + k] == 0;
        if (zero) break;
        n += width;
        if (n >= kMaxBytes) KESafeStrFatal(L"String greater than maxSize", L"KETextFromUnicode", nullptr, 0);
    }
    return int32_t(n);
}

// Code points of a text's UTF-16 form, each passed to emit.
template <class Emit>
void ForEachCodePoint(KEText text, Emit&& emit) {
    const size_t count = size_t(Units(text));
    size_t pos = 0;
    for (;;) {
        const int32_t cp = NextFromUnits(text->unicode, count, pos);
        if (cp == kEnd) break;
        // Negative results other than kEnd are skipped, so callers must size their output by what
        // is emitted and not by Units.
        if (cp >= 0) emit(uint32_t(cp));
    }
}

void Write32(uint8_t* out, uint32_t value, bool bigEndian) {
    if (bigEndian) {
        out[0] = uint8_t(value >> 24), out[1] = uint8_t(value >> 16), out[2] = uint8_t(value >> 8),
        out[3] = uint8_t(value);
    } else {
        memcpy(out, &value, 4);
    }
}

// Backs a UTF-8 string of n bytes off to the last complete sequence.
size_t TrimToCharacter(const char* bytes, size_t n) {
    size_t lead = n;
    while (lead > 0 && n - lead < 4 && (uint8_t(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return n;
    const uint8_t b = uint8_t(bytes[lead - 1]);
    const size_t need = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // The bytes 61 E2 82 end in a cut three-byte sequence: its lead is at index 1, and 1 + 3
    // exceeds 3, so 1 is returned. With AC added the sequence fits and all 4 bytes are kept.
    return (lead - 1) + need <= n ? n : lead - 1;
}

}  // namespace

KEText KETextFromSizedUnicode(const void* bytes, KEUnicodeFormat format, int32_t length) {
    if (length < 0 || (length > 0 && !bytes)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KETextPtr text(KETextNew());
    const uint16_t form = uint16_t(format);
    if (form > kKEUTF32HostEndian) return text.release();
    const auto* data = static_cast<const uint8_t*>(bytes);
    const size_t size = size_t(length);
    // First pass: the units the text needs; second pass: the units.
    size_t unitCount = 0;
    for (size_t pos = 0;;) {
        const int32_t cp = DecodeNext(form, data, size, pos);
        // U+0000 ends the text even inside the given length, because the stored form is
        // zero-terminated. Both passes must stop and skip alike for the count to hold.
        if (cp == kEnd || cp == 0) break;
        if (cp > 0) unitCount += cp > 0xFFFF ? 2 : 1;
    }
    uint16_t* units = AllocUnits(unitCount);
    size_t written = 0;
    for (size_t pos = 0; written < unitCount;) {
        const int32_t cp = DecodeNext(form, data, size, pos);
        if (cp == kEnd || cp == 0) break;
        if (cp > 0) written += EncodeUTF16(uint32_t(cp), units + written);
    }
    units[written] = 0;
    SetUnits(text.get(), units, int32_t(written));
    return text.release();
}

KEText KETextFromUnicode(const void* bytes, KEUnicodeFormat format) {
    int32_t length;
    switch (uint16_t(format)) {
        case kKEUTF8: length = int32_t(KEstrnlen_safe(static_cast<const char*>(bytes), kMaxBytes)); break;
        case kKEUTF32BigEndian:
        case kKEUTF32HostEndian: length = MeasureUnits(bytes, 4); break;
        // An unknown format is measured as UTF-16 too; KETextFromSizedUnicode then returns an
        // empty text for it.
        default: length = MeasureUnits(bytes, 2); break;
    }
    return KETextFromSizedUnicode(bytes, format, length);
}

const uint16_t* KETextGetUnicode(KEText text) {
    Require(text);
    EnsureUnicode(text);
    return text->unicode;
}

void* KETextGetUnicodeCopy(KEText text, KEUnicodeFormat format) {
    Require(text);
    const uint16_t form = uint16_t(format);
    if (form > kKEUTF32HostEndian) return nullptr;
    EnsureUnicode(text);
    const size_t unitCount = size_t(Units(text));
    if (form == kKEUTF16BigEndian || form == kKEUTF16HostEndian) {
        uint16_t* copy = AllocUnits(unitCount);
        memcpy(copy, text->unicode, unitCount * sizeof(uint16_t));
        if (form == kKEUTF16BigEndian) {
            // Each unit is read before its own two bytes are overwritten, so the copy can be
            // converted in place. The zero terminator is the same in either order.
            for (size_t i = 0; i < unitCount; ++i) KEWriteUTF16BE(reinterpret_cast<uint8_t*>(copy + i), copy[i]);
        }
        return copy;
    }
    if (form == kKEUTF8) {
        size_t total = 0;
        ForEachCodePoint(text, [&](uint32_t cp) { total += UTF8Length(cp); });
        // An "A" followed by U+1F600 is 3 units but 1 + 4 = 5 bytes of UTF-8, and one more byte
        // holds the terminator.
        auto* out = static_cast<uint8_t*>(KEMemAllocOrRaise(total + 1));
        size_t n = 0;
        ForEachCodePoint(text, [&](uint32_t cp) { n += EncodeUTF8(cp, out + n); });
        out[n] = 0;
        return out;
    }
    // A surrogate pair becomes one code point, so the size comes from the points: "A" and U+1F600
    // take (2 + 1) * 4 = 12 bytes with the terminator.
    size_t points = 0;
    ForEachCodePoint(text, [&](uint32_t) { ++points; });
    const bool bigEndian = form == kKEUTF32BigEndian || IsHostBigEndian();
    auto* out = static_cast<uint8_t*>(KEMemAllocOrRaise((points + 1) * 4));
    size_t n = 0;
    ForEachCodePoint(text, [&](uint32_t cp) {
        Write32(out + n, cp, bigEndian);
        n += 4;
    });
    Write32(out + n, 0, bigEndian);
    return out;
}

const char* KETextGetEncoded(KEText text, KEHostEncoding encoding) {
    Require(text);
    if (text->host && text->hostEncoding == encoding) return text->host;
    EnsureUnicode(text);
    char* host;
    int32_t count;
    {
        // The converter reads big-endian units, so both of its calls must stay inside this scope,
        // and nothing in here may read the units in host order.
        KETextBigEndianScope bigEndian(text);
        const auto* units = reinterpret_cast<const uint8_t*>(text->unicode);
        int32_t status = 0;
        count = KEUTF16BEToHostBytes(encoding, units, text->unicodeBytes, nullptr, 0, &status);
        if (status != kKEConvertDone && status != kKEConvertShort && status != kKEConvertReplaced) count = 0;
        // The extra byte is for the terminator and is not offered to the converter as capacity.
        host = static_cast<char*>(KEMemAllocOrRaise(size_t(count) + 1));
        count = KEUTF16BEToHostBytes(encoding, units, text->unicodeBytes, reinterpret_cast<uint8_t*>(host), count,
                                     &status);
        host[count] = 0;
    }
    // The old form is dropped only now because EnsureUnicode may have needed it, and a raise from
    // the allocation above leaves it in place.
    DropHost(text);
    text->host = host;
    text->hostEncoding = encoding;
    text->hostBytes = int32_t(strlen(host));
    return host;
}

// The copy belongs to the caller and stays valid after the text replaces its cached host form.
char* KETextGetEncodedCopy(KEText text, KEHostEncoding encoding) {
    char* copy = KEstrdup(KETextGetEncoded(text, encoding));
    if (!copy) KERaiseFatal(KE_ERR_NO_MEMORY);
    return copy;
}

const char* KETextGetScriptText(KEText text, KEScriptCode script) {
    return KETextGetEncoded(text, KEScriptToHostEncoding(script));
}

char* KETextGetScriptTextCopy(KEText text, KEScriptCode script) {
    return KETextGetEncodedCopy(text, KEScriptToHostEncoding(script));
}

// Copies the cached host form when its encoding matches. Otherwise it converts straight into the
// buffer and leaves the cached host form as it was, unlike KETextGetEncoded.
void KETextGetEncodedToBuffer(KEText text, KEHostEncoding encoding, char* buffer, int32_t size) {
    Require(text);
    if (text->host && text->hostEncoding == encoding) {
        KEstrcpy_safe(buffer, size > 0 ? size_t(size) : 0, text->host);
        return;
    }
    // The bounded copy's report for a missing or empty buffer.
    if (!buffer || size < 1) KEstrcpy_safe(buffer, 0, "");
    EnsureUnicode(text);
    KETextBigEndianScope bigEndian(text);
    int32_t status = 0;
    // The full size is measured so that a result cut short by the buffer can be recognized below.
    const int32_t full = KEUTF16BEToHostBytes(encoding, reinterpret_cast<const uint8_t*>(text->unicode),
                                              text->unicodeBytes, nullptr, 0, &status);
    // Offering size - 1 bytes leaves room for the terminator: a buffer of 4 takes at most 3 bytes
    // of text.
    size_t n = size_t(KEUTF16BEToHostBytes(encoding, reinterpret_cast<const uint8_t*>(text->unicode),
                                           text->unicodeBytes, reinterpret_cast<uint8_t*>(buffer), size - 1,
                                           &status));
    // A UTF-8 result cut by the buffer ends on a whole character.
    if (encoding == 0 && int32_t(n) < full) n = TrimToCharacter(buffer, n);
    buffer[n] = 0;
}
