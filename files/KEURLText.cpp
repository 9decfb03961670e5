// URL text: percent-encoded bytes and decoded text.
#include "files/KEURLText.h"

#include <cstring>

#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KESafeString.h"
#include "text/KEText.h"

namespace {

// Bytes the encoder escapes: controls and space, " # % < > \ ^ ` { and
// everything from } up.
bool MustEscape(uint8_t c) {
    // The upper range takes in each byte of a multi-byte UTF-8 sequence, so the encoded form is
    // pure ASCII.
    if (c <= 0x20 || c >= 0x7D) return true;
    switch (c) {
        case '"':
        case '#':
        case '%':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
            return true;
        default:
            return false;
    }
}

// Whether a "%" and two hexadecimal digits, all inside the data, start at i.
bool EscapeAt(const uint8_t* data, size_t length, size_t i) {
    // The bound is tested before the digits are read. In "%41" (length 3) the escape at 0 passes
    // because 2 < 3, while "%4" fails without reading past the end.
    return data[i] == '%' && i + 2 < length && KEHexDigitValue(data[i + 1]) >= 0 && KEHexDigitValue(data[i + 2]) >= 0;
}

// Whether the bytes are UTF-8 (a sequence cut off by the end counts).
bool LooksLikeUTF8(const uint8_t* data, size_t length) {
    size_t i = 0;
    while (i < length) {
        const uint8_t c = data[i++];
        if (c < 0x80) continue;
        // A following byte (0x80 to 0xBF) cannot start a sequence, and 0xFE and 0xFF do not occur
        // in UTF-8.
        if (c < 0xC0 || c >= 0xFE) return false;
        int32_t following = 1;
        // Each further set bit below the top two adds a following byte: 0xC3 expects one, 0xE2
        // (1110 0010) two.
        for (uint8_t bit = 0x20; bit && (c & bit); bit >>= 1) ++following;
        for (; following > 0 && i < length; --following, ++i)
            if ((data[i] & 0xC0) != 0x80) return false;
    }
    return true;
}

// Frees both forms. A setter must finish its own copy before calling this, because the source may
// belong to this same record.
void DropForms(KEByteBuf* buffer) {
    KEMemFree(buffer->bytes);
    buffer->bytes = nullptr;
    buffer->length = 0;
    if (buffer->text) KETextDestroy(buffer->text);
    buffer->text = nullptr;
}

// Makes the text from the bytes.
void Decode(KEByteBuf* buffer) {
    const auto* data = reinterpret_cast<const uint8_t*>(buffer->bytes);
    const size_t length = size_t(buffer->length);
    // Unescaping never grows the data, but the Latin-1 fallback can turn each byte into two, hence
    // twice the length.
    KEMemPtr<uint8_t> out(static_cast<uint8_t*>(KEMemAllocOrRaise(length * 2 + 1)));
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (EscapeAt(data, length, i)) {
            // "%41" becomes 4 * 16 + 1 = 65, the letter A; the loop then skips the two digits.
            out.get()[n++] = uint8_t(KEHexDigitValue(data[i + 1]) * 16 + KEHexDigitValue(data[i + 2]));
            i += 2;
        } else {
            out.get()[n++] = data[i];
        }
    }
    if (!LooksLikeUTF8(out.get(), n)) {
        // Not UTF-8: the undecoded bytes are taken as Latin-1.
        n = 0;
        for (size_t i = 0; i < length; ++i) {
            const uint8_t c = data[i];
            if (c < 0x80) {
                out.get()[n++] = c;
            } else {
                // Latin-1 0xE9 becomes 0xC3 0xA9: the top two bits go into the first byte, the low
                // six into the second.
                out.get()[n++] = uint8_t(0xC0 | (c >> 6));
                out.get()[n++] = uint8_t(0x80 | (c & 0x3F));
            }
        }
    }
    KEText text = KETextFromSizedUnicode(out.get(), kKEUTF8, int32_t(n));
    // An empty result is not kept, so the record stays without a text and KEByteBufGetText answers
    // null.
    if (KETextIsEmpty(text)) {
        KETextDestroy(text);
        return;
    }
    if (buffer->text) KETextDestroy(buffer->text);
    buffer->text = text;
}

// Makes the bytes from the text.
void Encode(KEByteBuf* buffer) {
    if (!buffer->text) return;
    KEMemPtr<uint8_t> utf8(static_cast<uint8_t*>(KETextGetUnicodeCopy(buffer->text, kKEUTF8)));
    const size_t length = std::strlen(reinterpret_cast<const char*>(utf8.get()));
    // In the worst case each byte becomes three characters, plus the closing NUL.
    auto* out = static_cast<char*>(KEMemAllocOrRaise(length * 3 + 1));
    static const char kHex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = utf8.get()[i];
        // A "%" that already starts a valid escape is kept, so encoded input is not escaped twice:
        // "a b%20" becomes "a%20b%20", while "5%" becomes "5%25".
        if (MustEscape(c) && !EscapeAt(utf8.get(), length, i)) {
            out[n++] = '%';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        } else {
            out[n++] = char(c);
        }
    }
    out[n] = 0;
    // The old bytes go only once the new ones are complete. The text stays, so the record now
    // holds both forms.
    KEMemFree(buffer->bytes);
    buffer->bytes = out;
    buffer->length = int32_t(std::strlen(out));
}

}  // namespace

int32_t KEHexDigitValue(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int32_t KEHexDigitChar(int32_t value) {
    if (value < 0 || value > 15) return -1;
    return "0123456789ABCDEF"[value];
}

// Zeroed memory is a valid empty record: length 0 and neither form present.
KEByteBuf* KEByteBufNewEmpty() { return static_cast<KEByteBuf*>(KEMemCallocOrRaise(1, sizeof(KEByteBuf))); }

KEByteBuf* KEByteBufNew(const char* bytes, int32_t length) {
    KEByteBuf* buffer = KEByteBufNewEmpty();
    KEByteBufSetBytes(buffer, bytes, length);
    return buffer;
}

KEByteBuf* KEByteBufNewFromCString(const char* string) {
    KEByteBuf* buffer = KEByteBufNewEmpty();
    KEByteBufSetCString(buffer, string);
    return buffer;
}

KEByteBuf* KEByteBufNewFromText(KEText text) {
    KEByteBuf* buffer = KEByteBufNewEmpty();
    KEByteBufSetText(buffer, text);
    return buffer;
}

void KEByteBufSetBytes(KEByteBuf* buffer, const char* bytes, int32_t length) {
    if (!buffer || !bytes || length < 0) return;
    // Copied before DropForms, so bytes may point into the record's current bytes, and a failed
    // allocation leaves the record as it was.
    char* copy = static_cast<char*>(KEMemAllocOrRaise(size_t(length) + 1));
    std::memcpy(copy, bytes, size_t(length));
    copy[length] = 0;
    DropForms(buffer);
    buffer->bytes = copy;
    buffer->length = length;
}

void KEByteBufSetCString(KEByteBuf* buffer, const char* string) {
    if (!buffer || !string) return;
    // The scan is capped at the largest int32_t, so the length cannot turn negative in the
    // conversion.
    KEByteBufSetBytes(buffer, string, int32_t(KEstrnlen_safe(string, 0x7FFFFFFF)));
}

void KEByteBufSetText(KEByteBuf* buffer, KEText text) {
    if (!buffer || !text) return;
    // An empty text is replaced by a new one; the record then does hold a text, and its bytes
    // encode to an empty string.
    KEText copy = KETextIsEmpty(text) ? KETextNew() : KETextDup(text);
    DropForms(buffer);
    buffer->text = copy;
}

const char* KEByteBufGetBytes(KEByteBuf* buffer) {
    if (!buffer) return nullptr;
    // Length 0 also leads to Encode, which does nothing without a text, so empty bytes set by a
    // caller survive. The result belongs to the record and is valid until the next setter or
    // KEByteBufFree.
    if (buffer->length == 0 || !buffer->bytes) Encode(buffer);
    return buffer->bytes;
}

char* KEByteBufGetCopy(KEByteBuf* buffer) {
    const char* bytes = KEByteBufGetBytes(buffer);
    // Empty bytes give null here, whereas KEByteBufGetBytes can return an empty string.
    if (!bytes || buffer->length == 0) return nullptr;
    char* copy = static_cast<char*>(KEMemAllocOrRaise(size_t(buffer->length) + 1));
    std::memcpy(copy, bytes, size_t(buffer->length) + 1);
    return copy;
}

KEText KEByteBufGetText(KEByteBuf* buffer) {
    if (!buffer) return nullptr;
    // Decoded once and then kept; the text stays owned by the record. Callers that need it longer
    // use KEByteBufGetTextCopy and destroy the copy themselves.
    if (!buffer->text && buffer->bytes) Decode(buffer);
    return buffer->text;
}

KEText KEByteBufGetTextCopy(KEByteBuf* buffer) {
    KEText text = KEByteBufGetText(buffer);
    return text ? KETextDup(text) : nullptr;
}

void KEByteBufFree(KEByteBuf* buffer) {
    if (!buffer) return;
    DropForms(buffer);
    KEMemFree(buffer);
}
