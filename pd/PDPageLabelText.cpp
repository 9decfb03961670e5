/*
 * Turns numbers into the letter and roman forms of page labels, and reads letter, roman and
 * decimal texts back into numbers. The formatters fill a caller's buffer and cut what does not
 * fit; the readers go by length and need no terminator. No state is kept between calls, and values
 * too large for 31 bits are held at INT32_MAX.
 */
#include "pd/PDPageLabelText.h"

#include <climits>
#include <cstring>

namespace {

int32_t Saturate(int64_t value) noexcept { return value > INT32_MAX ? INT32_MAX : int32_t(value); }

bool IsAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int32_t RomanDigit(char c) noexcept {
    // Setting bit 0x20 folds an ASCII capital onto its small letter, so one case serves both.
    switch (c | 0x20) {
        case 'i': return 1;
        case 'v': return 5;
        case 'x': return 10;
        case 'l': return 50;
        case 'c': return 100;
        case 'd': return 500;
        case 'm': return 1000;
        default: return 0;
    }
}

// Appends one decimal digit of a roman numeral with the letters of its
// place (one, five, ten).
void AppendRomanDigit(int32_t digit, char one, char five, char ten, char* out, int32_t* length) {
    // The forms are indexed by digit, which must be 0 to 9. Digit 4 is "15", giving "iv" in the
    // ones place and "xl" in the tens.
    static const char* const kForms[10] = {"", "1", "11", "111", "15", "5", "51", "511", "5111", "1T"};
    for (const char* p = kForms[digit]; *p; ++p) out[(*length)++] = *p == '1' ? one : *p == '5' ? five : ten;
}

}  // namespace

int32_t PDPageLabelFormatLetters(int32_t n, char* buffer, int32_t size) {
    if (n <= 0 || !buffer || size <= 0) return 0;
    const char letter = char('a' + (n - 1) % 26);
    // For 28 the letter is 'b' and the count is 53 / 26 = 2, hence "bb". The 64-bit sum keeps n +
    // 25 from overflowing near INT32_MAX.
    const int64_t repeat = (int64_t(n) + 25) / 26;
    const int32_t written = repeat < size - 1 ? int32_t(repeat) : size - 1;
    std::memset(buffer, letter, size_t(written));
    buffer[written] = '\0';
    return written;
}

int32_t PDPageLabelFormatRoman(int32_t n, char* buffer, int32_t size) {
    if (n < 0 || !buffer || size <= 0) return 0;
    // Thousands are written as they come; what follows takes at most 12.
    const int32_t thousands = n / 1000;
    int32_t length = 0;
    char tail[16];
    AppendRomanDigit(n / 100 % 10, 'c', 'd', 'm', tail, &length);
    AppendRomanDigit(n / 10 % 10, 'x', 'l', 'c', tail, &length);
    AppendRomanDigit(n % 10, 'i', 'v', 'x', tail, &length);
    int32_t written = 0;
    // Both loops stop at size - 1, which leaves room for the terminator.
    for (int32_t i = 0; i < thousands && written < size - 1; ++i) buffer[written++] = 'm';
    for (int32_t i = 0; i < length && written < size - 1; ++i) buffer[written++] = tail[i];
    buffer[written] = '\0';
    return written;
}

bool PDPageLabelTextIsLetters(const char* text, int32_t length) {
    if (!text || length <= 0 || !IsAlpha(text[0])) return false;
    for (int32_t i = 1; i < length; ++i)
        if (text[i] != text[0]) return false;
    return true;
}

int32_t PDPageLabelLettersValue(const char* text, int32_t length) {
    if (!PDPageLabelTextIsLetters(text, length)) return -1;
    // "cc" is 3 + 26 = 29, the number PDPageLabelFormatLetters writes that way.
    return Saturate(int64_t((text[0] | 0x20) - 'a' + 1) + int64_t(26) * (length - 1));
}

bool PDPageLabelTextIsRoman(const char* text, int32_t length) {
    if (!text || length <= 0) return false;
    for (int32_t i = 0; i < length; ++i)
        if (RomanDigit(text[i]) == 0) return false;
    return true;
}

int32_t PDPageLabelRomanValue(const char* text, int32_t length) {
    if (!text || length <= 0) return 0;
    int64_t value = 0;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t digit = RomanDigit(text[i]);
        if (digit == 0) return -1;
        const int32_t next = i + 1 < length ? RomanDigit(text[i + 1]) : 0;
        // In "xiv" the x adds 10, then i before v adds 4 and the extra step skips the v, for 14.
        // Any smaller digit before a larger one counts so: "ic" reads as 99.
        if (next > digit) {
            value += next - digit;
            ++i;
        } else {
            value += digit;
        }
        if (value > INT32_MAX) return INT32_MAX;
    }
    return int32_t(value);
}

bool PDPageLabelTextIsDecimal(const char* text, int32_t length) {
    if (!text || length <= 0) return false;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

int32_t PDPageLabelDecimalValue(const char* text, int32_t length) {
    if (!text || length < 0) return -1;
    int64_t value = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps the product within 64 bits however long the text is, while
        // the bytes that follow are still checked.
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return int32_t(value);
}
