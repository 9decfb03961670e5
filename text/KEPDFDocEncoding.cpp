// PDFDocEncoding: the single-byte encoding of PDF text strings.
#include <array>
#include <cstdint>

#include "text/KETextConvert.h"
#include "text/KEUTF16String.h"

namespace {

// Holds the PDFDocEncoding tables and converts between that encoding and UTF-16BE. Both tables are
// built at compile time: kDecode gives a character for each byte, and kReverse is made by
// inverting it and then applying a few overrides. The single-character functions report special
// cases by negative codes or a flag, while the buffer functions loop over the input and report a
// short output by a negative count.
constexpr uint16_t kUndefined = 0xFFFD;

// The characters of the 256 codes. 0x1E reads as the degree sign, 0x93 and
// 0x94 stand for the ligatures fi and fl (decoded as two letters each).
constexpr std::array<uint16_t, 256> MakeDecodeTable() {
    std::array<uint16_t, 256> table{};
    // Each code starts as the character of the same value; the assignments after this overwrite
    // the exceptions, so they have to come later.
    for (int b = 0; b < 256; ++b) table[b] = uint16_t(b);
    const uint16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x00B0, 0x02DC};
    for (int i = 0; i < 8; ++i) table[0x18 + i] = low[i];
    table[0x7F] = kUndefined;
    const uint16_t high[32] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                               0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                               0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                               0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, kUndefined};
    for (int i = 0; i < 32; ++i) table[0x80 + i] = high[i];
    table[0xA0] = 0x20AC;
    table[0xAD] = kUndefined;
    return table;
}

constexpr std::array<uint16_t, 256> kDecode = MakeDecodeTable();

// The reverse mapping: one 256-entry page per high byte that has mapped
// characters, 0 meaning unmappable.
constexpr uint8_t kPageHighBytes[] = {0x00, 0x01, 0x02, 0x20, 0x21, 0x22, 0xFB, 0xFF};
constexpr int kPageCount = sizeof(kPageHighBytes);

// A two-step lookup: pageOf turns the high byte into a page index, or -1 for no page, and the low
// byte selects the entry. Eight pages stand in for a table of 65536 entries.
struct ReverseTable {
    std::array<int8_t, 256> pageOf{};
    std::array<std::array<uint8_t, 256>, kPageCount> pages{};

    constexpr void Set(uint16_t unit, uint8_t byte) {
        const int page = pageOf[unit >> 8];
        // A character whose high byte is not in kPageHighBytes is dropped without a sign, so a new
        // mapping may need a new page there.
        if (page >= 0) pages[page][unit & 0xFF] = byte;
    }
};

constexpr ReverseTable MakeReverseTable() {
    ReverseTable reverse{};
    // The array starts at 0, which would send unlisted high bytes to page 0, so it is set to -1
    // before the pages are assigned.
    for (auto& p : reverse.pageOf) p = -1;
    for (int i = 0; i < kPageCount; ++i) reverse.pageOf[kPageHighBytes[i]] = int8_t(i);
    for (int b = 1; b < 256; ++b) {
        // Code 0x1E is passed over, which leaves U+00B0 to 0xB0.
        if (kDecode[b] != kUndefined && b != 0x1E) reverse.Set(kDecode[b], uint8_t(b));
    }
    reverse.Set(0x007F, 0x95);
    for (uint16_t u = 0x80; u <= 0x9F; ++u) reverse.Set(u, 0x80);
    reverse.Set(0x00A0, 0x20);
    reverse.Set(0x00AD, 0);
    reverse.Set(0x02DA, 0);
    reverse.Set(0xFFE1, 0xA3);
    reverse.Set(0xFFFD, 0x95);
    return reverse;
}

constexpr ReverseTable kReverse = MakeReverseTable();

uint8_t ReverseLookup(uint16_t unit) noexcept {
    const int page = kReverse.pageOf[unit >> 8];
    return page < 0 ? 0 : kReverse.pages[page][unit & 0xFF];
}

bool IsEmbeddingMark(uint16_t unit) noexcept { return unit >= 0x202A && unit <= 0x202E; }

}  // namespace

int32_t KEPDFDocCharToUnicode(uint8_t byte) noexcept {
    if (byte == 0x93) return -2;
    if (byte == 0x94) return -1;
    if (kDecode[byte] == kUndefined) return -3;
    return kDecode[byte];
}

uint8_t KEUnicodeToPDFDocChar(uint16_t unit, bool* unmappable) noexcept {
    if (unmappable) *unmappable = false;
    // Zero is answered before the lookup, where a result of 0 means "no mapping".
    if (unit == 0) return 0;
    const uint8_t byte = ReverseLookup(unit);
    if (byte) return byte;
    // The flag is needed because 0x95 is also the proper code of U+0141.
    if (unmappable) *unmappable = true;
    return 0x95;
}

int32_t KEPDFDocToUTF16BE(const uint8_t* bytes, int32_t length, uint8_t* output, int32_t capacity) noexcept {
    if (!bytes || length <= 0) return 0;
    if (capacity < 0) capacity = 0;
    int64_t count = 0;
    auto put = [&](uint16_t unit) {
        if (output && count + 2 <= capacity) KEWriteUTF16BE(output + count, unit);
        // Counts even when nothing is written, so a call with a null output measures the result.
        count += 2;
    };
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x93 || b == 0x94) {
            put(0x0066);
            put(b == 0x93 ? 0x0069 : 0x006C);
        } else {
            put(kDecode[b]);
        }
    }
    // Up to four output bytes per input byte: a count beyond the signed
    // 32-bit range is reported as the largest one.
    if (count > INT32_MAX) count = INT32_MAX;
    // A shortfall gives the needed size, negated: the single byte 0x93 with capacity 2 writes "f"
    // and returns -4.
    return count > capacity ? -int32_t(count) : int32_t(count);
}

int32_t KEUTF16BEToPDFDoc(const uint8_t* utf16, int32_t length, uint8_t* output, int32_t capacity,
                          bool* lossy) noexcept {
    if (lossy) *lossy = false;
    if (capacity < 0) capacity = 0;
    if (!utf16 || length <= 0) {
        if (output && capacity > 0) output[0] = 0;
        return 0;
    }
    const int32_t units = length / 2;
    int32_t count = 0;
    for (int32_t i = 0; i < units; ++i) {
        const uint16_t unit = KEReadUTF16BE(utf16 + 2 * i);
        // These marks take no byte and do not count as lossy.
        if (IsEmbeddingMark(unit)) continue;
        bool unmappable = false;
        // Surrogates have no page, so a pair comes out as two 0x95 bytes and sets lossy.
        const uint8_t byte = KEUnicodeToPDFDocChar(unit, &unmappable);
        if (unmappable && lossy) *lossy = true;
        if (output && count < capacity) output[count] = byte;
        ++count;
    }
    if (output && count < capacity) output[count] = 0;
    // Unlike the decoder, this returns the negated capacity, not the needed size: five mappable
    // units into 3 bytes give -3. With a null output the full count is returned.
    return count > capacity && output ? -capacity : count;
}
