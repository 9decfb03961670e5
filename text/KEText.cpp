// The text record: creation from host bytes, replacement of its content,
// copies, the language and country fields, and the care of its two forms.
#include "text/KEText.h"

#include <cstring>
#include <string.h>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KESafeString.h"
#include "support/KEStringUtils.h"
#include "text/KETextConvert.h"
#include "text/KEUTF16String.h"
#include "text/KEUnicodeCodec.h"

namespace ke_text {

// Manages text records, which hold their content as host bytes, as UTF-16 units in native order,
// or both. A record made from host bytes gets its unicode form from EnsureUnicode the first time
// it is needed, and the host form stays beside it. Replacing the content drops both forms, so that
// one cannot outlive the other with old text. Blocks are owned by the record and wiped before they
// are freed, and their length for wiping comes from their terminator, not from the stored byte
// counts.
void Require(const void* argument) {
    if (!argument) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

void WipeFree(void* block, size_t count) noexcept {
    if (!block) return;
    // A plain memset before a free may be removed by the optimiser; explicit_bzero may not.
    explicit_bzero(block, count);
    KEMemFree(block);
}

void DropUnicode(KEText text) noexcept {
    // Measured by its zero unit, so a block stored in unicode must be terminated.
    if (text->unicode) WipeFree(text->unicode, (KEUTF16Strlen(text->unicode) + 1) * sizeof(uint16_t));
    text->unicode = nullptr;
    text->unicodeBytes = 0;
}

void DropHost(KEText text) noexcept {
    if (text->host) WipeFree(text->host, strlen(text->host) + 1);
    text->host = nullptr;
    text->hostBytes = 0;
    text->hostEncoding = 0;
}

uint16_t* AllocUnits(size_t count) {
    // The largest count let through is 1073741822, whose 2147483644 bytes still fit the int32_t
    // byte counts of the record.
    if (count >= size_t(INT32_MAX) / 2) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    auto* units = static_cast<uint16_t*>(KEMemAllocOrRaise((count + 1) * sizeof(uint16_t)));
    units[count] = 0;
    return units;
}

// Takes ownership of units, which must be terminated. Language and country stay as they are.
void SetUnits(KEText text, uint16_t* units, int32_t unitCount) noexcept {
    DropUnicode(text);
    DropHost(text);
    text->unicode = units;
    text->unicodeBytes = unitCount * 2;
}

// Takes over all of source, language and country included, and frees its record; the caller must
// not use source again.
void MoveInto(KEText text, KEText source) noexcept {
    DropUnicode(text);
    DropHost(text);
    *text = *source;
    memset(source, 0, sizeof(*source));
    KEMemFree(source);
}

void EnsureUnicode(KEText text) {
    if (text->unicode) return;
    // With neither form present the result is an empty terminated string, so that unicode is
    // non-null afterwards.
    if (!text->host) {
        text->unicode = AllocUnits(0);
        text->unicodeBytes = 0;
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text->host);
    int32_t status = 0;
    // This pass only measures, so kKEConvertShort is the expected status. Two host letters give 4
    // bytes and so 2 units.
    int32_t count = KEHostBytesToUTF16BE(text->hostEncoding, bytes, text->hostBytes, nullptr, 0, &status);
    if (status != kKEConvertDone && status != kKEConvertShort && status != kKEConvertReplaced) count = 0;
    const size_t unitCount = size_t(count) / 2;
    uint16_t* units = AllocUnits(unitCount);
    KEHostBytesToUTF16BE(text->hostEncoding, bytes, text->hostBytes, reinterpret_cast<uint8_t*>(units),
                         int32_t(unitCount * 2), &status);
    units[unitCount] = 0;
    // The converter wrote big-endian bytes; each unit is rewritten in place in native order.
    for (size_t i = 0; i < unitCount; ++i) units[i] = KEReadUTF16BE(reinterpret_cast<const uint8_t*>(units + i));
    text->unicode = units;
    // The length ends at the first zero unit, which may come before unitCount.
    text->unicodeBytes = int32_t(KEUTF16Strlen(units) * 2);
}

}  // namespace ke_text

using namespace ke_text;

namespace {

// A copy of the bytes up to the first zero byte (or length), terminated.
char* CopyHostBytes(const char* bytes, int32_t length, int32_t* copied) {
    // Null or empty input still yields a block that holds just the terminator.
    const size_t n = bytes && length > 0 ? strnlen(bytes, size_t(length)) : 0;
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(n + 1));
    if (n) memcpy(copy, bytes, n);
    copy[n] = 0;
    *copied = int32_t(n);
    return copy;
}

constexpr size_t kMaxString = 0x7fffffff;

}  // namespace

// Zeroed memory is a valid empty text: no forms, no language, no country.
KEText KETextNew() { return static_cast<KEText>(KEMemCallocOrRaise(1, sizeof(_t_KEText))); }

void KETextDestroy(KEText text) noexcept {
    if (!text) return;
    DropUnicode(text);
    DropHost(text);
    explicit_bzero(text, sizeof(*text));
    KEMemFree(text);
}

KEText KETextFromSizedEncoded(const char* bytes, int32_t length, KEHostEncoding encoding) {
    // A negative length is an error here, whereas KETextSetSizedEncoded treats it as 0.
    if (length < 0 || (length > 0 && !bytes)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The smart pointer frees the new record if copying the bytes raises.
    KETextPtr text(KETextNew());
    text->host = CopyHostBytes(bytes, length, &text->hostBytes);
    text->hostEncoding = encoding;
    return text.release();
}

KEText KETextFromEncoded(const char* bytes, KEHostEncoding encoding) {
    const size_t length = KEstrnlen_safe(bytes, kMaxString);
    return KETextFromSizedEncoded(bytes, int32_t(length), encoding);
}

KEText KETextFromSizedScriptText(const char* bytes, int32_t length, KEScriptCode script) {
    return KETextFromSizedEncoded(bytes, length, KEScriptToHostEncoding(script));
}

KEText KETextFromScriptText(const char* bytes, KEScriptCode script) {
    return KETextFromEncoded(bytes, KEScriptToHostEncoding(script));
}

void KETextSetUnicode(KEText text, const void* bytes, KEUnicodeFormat format) {
    Require(text);
    // The new text is complete before MoveInto drops the old one. If building it raises, the text
    // is unchanged. The same holds for the other setters that use MoveInto, and language and
    // country are replaced with the content.
    MoveInto(text, KETextFromUnicode(bytes, format));
}

void KETextSetSizedUnicode(KEText text, const void* bytes, KEUnicodeFormat format, int32_t length) {
    Require(text);
    MoveInto(text, KETextFromSizedUnicode(bytes, format, length));
}

void KETextSetPDText(KEText text, const char* bytes) {
    Require(text);
    MoveInto(text, KETextFromPDText(bytes));
}

void KETextSetSizedPDText(KEText text, const char* bytes, int32_t length) {
    Require(text);
    MoveInto(text, KETextFromSizedPDText(bytes, length));
}

void KETextSetSizedEncoded(KEText text, const char* bytes, int32_t length, KEHostEncoding encoding) {
    Require(text);
    if (!bytes && length > 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (length < 0) length = 0;
    const size_t n = bytes ? strnlen(bytes, size_t(length)) : 0;
    // Identical host bytes in the same encoding leave the record alone, but only while no unicode
    // form exists; otherwise both forms are replaced.
    if (!text->unicode && text->host && text->hostEncoding == encoding && size_t(text->hostBytes) == n &&
        memcmp(text->host, bytes ? bytes : "", n) == 0) {
        return;
    }
    int32_t copied = 0;
    // Copied before the drops, so bytes may point into the text's own host block. Language and
    // country survive, unlike in the setters built on MoveInto.
    char* host = CopyHostBytes(bytes, length, &copied);
    DropUnicode(text);
    DropHost(text);
    text->host = host;
    text->hostBytes = copied;
    text->hostEncoding = encoding;
}

void KETextSetEncoded(KEText text, const char* bytes, KEHostEncoding encoding) {
    Require(text);
    const size_t length = KEstrnlen_safe(bytes, kMaxString);
    KETextSetSizedEncoded(text, bytes, int32_t(length), encoding);
}

void KETextSetSizedScriptText(KEText text, const char* bytes, int32_t length, KEScriptCode script) {
    KETextSetSizedEncoded(text, bytes, length, KEScriptToHostEncoding(script));
}

void KETextSetScriptText(KEText text, const char* bytes, KEScriptCode script) {
    KETextSetEncoded(text, bytes, KEScriptToHostEncoding(script));
}

uint16_t KETextGetLanguage(KEText text) {
    Require(text);
    return text->language;
}

uint16_t KETextGetCountry(KEText text) {
    Require(text);
    return text->country;
}

void KETextSetLanguage(KEText text, uint16_t language) {
    Require(text);
    text->language = language;
}

void KETextSetCountry(KEText text, uint16_t country) {
    Require(text);
    text->country = country;
}

void KETextCopy(KEText destination, KEText source) {
    Require(destination);
    Require(source);
    // Copying onto itself would only drop and rebuild the same content.
    if (destination == source) return;
    // The copies are made first, so that a failure leaves the destination
    // as it was.
    uint16_t* units = nullptr;
    size_t unitCount = 0;
    if (source->unicode) {
        unitCount = KEUTF16Strlen(source->unicode);
        units = AllocUnits(unitCount);
        memcpy(units, source->unicode, unitCount * sizeof(uint16_t));
    }
    char* host = source->host ? KEstrdup(source->host) : nullptr;
    DropUnicode(destination);
    DropHost(destination);
    destination->unicode = units;
    destination->unicodeBytes = int32_t(unitCount * 2);
    destination->host = host;
    // Counted from the copy, so the stored length agrees with its terminator.
    destination->hostBytes = host ? int32_t(strlen(host)) : 0;
    destination->hostEncoding = host ? source->hostEncoding : 0;
    destination->language = source->language;
    destination->country = source->country;
}

KEText KETextDup(KEText text) {
    Require(text);
    // Held by the smart pointer until the copy succeeds, so a raise does not leak the record.
    KETextPtr copy(KETextNew());
    KETextCopy(copy.get(), text);
    return copy.release();
}

void KETextWipe(KEText text) noexcept {
    if (!text) return;
    // Both forms are zeroed in full before they are freed.
    DropUnicode(text);
    // The record itself, its language and its country remain usable.
    DropHost(text);
}

void KETextMakeEmpty(KEText text) noexcept {
    if (!text) return;
    DropUnicode(text);
    DropHost(text);
}

bool KETextIsEmpty(KEText text) {
    Require(text);
    // When both forms exist, either one being empty is enough.
    if (text->unicode) return text->unicodeBytes == 0 || (text->host && text->hostBytes == 0);
    return !text->host || text->hostBytes == 0;
}

int32_t KETextGetUnicodeBytes(KEText text) {
    Require(text);
    // May convert and allocate, so this getter can raise and changes the record. The result leaves
    // out the terminator.
    EnsureUnicode(text);
    return text->unicodeBytes;
}

uint16_t* KETextDetachUnicode(KEText text, int32_t* length) {
    if (length) *length = 0;
    if (!text) return nullptr;
    EnsureUnicode(text);
    uint16_t* units = text->unicode;
    if (length) *length = text->unicodeBytes;
    // Cleared without wiping, because the block now belongs to the caller.
    text->unicode = nullptr;
    text->unicodeBytes = 0;
    // A host form left behind would let EnsureUnicode bring the detached text back.
    DropHost(text);
    return units;
}

void KETextAttachUnicode(KEText text, uint16_t* buffer, int32_t length) noexcept {
    if (!text) return;
    // The old block is freed first, so buffer must not be the text's current one. The text takes
    // buffer over and later measures it by its zero unit and frees it with KEMemFree; length is in
    // bytes.
    DropUnicode(text);
    DropHost(text);
    text->unicode = buffer;
    text->unicodeBytes = buffer ? length : 0;
}
