// Texts written from numbers, script digits, and XML escaping.
#include <cmath>
#include <cstring>

#include "include/KEErrors.h"
#include "support/KEDigits.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"
#include "text/KEText.h"
#include "text/KETextObj.h"
#include "text/KETextOps.h"

using namespace ke_text;

namespace {

// Zero digits of the scripts whose digits convert, ended by 0. Tamil and
// Ethiopic have digits one to nine only.
constexpr uint32_t kDigitZeros[] = {0x0030, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
                                    0x0C66, 0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1368, 0x17E0,
                                    0x1810, 0xFF10, 0};
constexpr uint32_t kTamilZero = 0x0BE6;
constexpr uint32_t kEthiopicZero = 0x1368;

// The 0 that ends the table is not an entry, so a digit zero of 0 is refused.
bool IsDigitZero(uint32_t zero) {
    for (const uint32_t* z = kDigitZeros; *z; ++z) {
        if (*z == zero) return true;
    }
    return false;
}

bool HasNoZeroDigit(uint32_t zero) { return zero == kTamilZero || zero == kEthiopicZero; }

// The decimal text of |value| with `significant` digits, trailing zeros
// dropped: an integer part ("0" below 1), a point and at least one
// fraction digit.
void WriteDecimal(char* out, size_t size, double value, int32_t significant) {
    char digits[64];
    int32_t exponent = 0;
    int32_t sign = 0;
    // The digits come without a point, and exponent says where it goes: "125" with 2 is 12.5, "12"
    // with 4 is 1200.0, and "5" with -1 is 0.05.
    KEDoubleToDigits(digits, int32_t(sizeof(digits)), significant, &exponent, &sign, value);
    size_t count = strlen(digits);
    while (count > 0 && digits[count - 1] == '0') --count;
    size_t n = 0;
    auto put = [&](char c) {
        // Characters that do not fit are dropped, which keeps one place for the terminator.
        if (n + 1 < size) out[n++] = c;
    };
    if (sign) put('-');
    // No digits are left when all were zeros; resetting the exponent makes the result "0.0".
    if (count == 0) exponent = 0;
    if (exponent <= 0) {
        put('0');
    } else {
        for (int32_t i = 0; i < exponent; ++i) put(size_t(i) < count ? digits[i] : '0');
    }
    put('.');
    if (count == 0 || (exponent > 0 && size_t(exponent) >= count)) {
        put('0');
    } else {
        for (int32_t i = exponent; i < 0; ++i) put('0');
        for (size_t i = exponent > 0 ? size_t(exponent) : 0; i < count; ++i) put(digits[i]);
    }
    out[n] = 0;
}

}  // namespace

void KERaiseNumOverflow() { KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW); }

void KETextConvertDigits(KEText text, uint32_t sourceZero, uint32_t targetZero) {
    Require(text);
    EnsureUnicode(text);
    if (Units(text) == 0 || sourceZero == targetZero) return;
    // The host form would no longer match the converted digits. Dropping it before the parameter
    // check loses no content, since the UTF-16 form exists by now.
    DropHost(text);
    if (!IsDigitZero(sourceZero) || !IsDigitZero(targetZero)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // For a script without a zero digit the range starts at one, so with Tamil as the source
    // U+0BE6 is left as it is.
    const uint32_t first = HasNoZeroDigit(sourceZero) ? sourceZero + 1 : sourceZero;
    const uint32_t last = sourceZero + 9;
    const int32_t n = Units(text);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t unit = text->unicode[i];
        if (unit < first || unit > last) continue;
        // With source zero 0x0660 and target zero 0x0030, unit 0x0663 has the value 3 and becomes
        // 0x0033. A zero converted to Tamil or Ethiopic becomes the ASCII digit 0.
        const uint32_t value = unit - sourceZero;
        if (value == 0) {
            text->unicode[i] = uint16_t(HasNoZeroDigit(targetZero) ? 0x0030 : targetZero);
        } else {
            text->unicode[i] = uint16_t(targetZero + value);
        }
    }
}

// Escapes '&' and '<' and copies every other unit as it is. The first pass finds the exact size:
// "a<b&c" needs 1 + 4 + 1 + 5 + 1 = 12 units. The source is read to its end before the destination
// changes, so both may be the same text.
void KETextEscapeXML(KEText destination, KEText source) {
    Require(destination);
    Require(source);
    EnsureUnicode(source);
    static const uint16_t kAmp[] = {'&', 'a', 'm', 'p', ';'};
    static const uint16_t kLt[] = {'&', 'l', 't', ';'};
    const int32_t n = Units(source);
    size_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t u = source->unicode[i];
        total += u == '&' ? 5 : u == '<' ? 4 : 1;
    }
    uint16_t* units = AllocUnits(total);
    size_t w = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t u = source->unicode[i];
        if (u == '&') {
            memcpy(units + w, kAmp, sizeof(kAmp));
            w += 5;
        } else if (u == '<') {
            memcpy(units + w, kLt, sizeof(kLt));
            w += 4;
        } else {
            units[w++] = u;
        }
    }
    units[w] = 0;
    if (w == 0) {
        WipeFree(units, sizeof(uint16_t));
        KETextMakeEmpty(destination);
        return;
    }
    // The escaped text is new text: it carries no language.
    SetUnits(destination, units, int32_t(w));
    destination->language = 0;
    destination->country = 0;
}

KEText KETextFromInt32(int32_t value) {
    char buffer[64];
    KEsprintf_safe(buffer, "%d", value);
    return KETextFromPDText(buffer);
}

KEText KETextFromUns32(uint32_t value) {
    char buffer[64];
    KEsprintf_safe(buffer, "%u", value);
    return KETextFromPDText(buffer);
}

// Formats the value into a temporary text and appends that to the holder. The temporary is
// destroyed on return, so the holder has it only on loan.
void KETextObjAppendDouble(KETextObj& holder, bool fixed, int32_t digits, double value) {
    char buffer[1024];
    if (fixed) {
        // Two decimals more than asked for, up to 100: 3 gives 5 and 99 gives 100, while a sum of
        // zero or less becomes 2. Even the largest double with 100 decimals takes little over 400
        // characters, well inside the buffer.
        int32_t precision = digits > 98 ? 100 : digits + 2;
        if (precision <= 0) precision = 2;
        char format[10];
        KEsprintf_safe(format, "%%.%df", precision);
        KEsprintf_safe(buffer, format, value);
    } else if (value == 0) {
        // Negative zero also compares equal to 0, so it is written without its sign.
        KEsprintf_safe(buffer, "%s", "0.0");
    } else if (value == 1) {
        KEsprintf_safe(buffer, "%s", "1.0");
    } else {
        // Neither NaN nor infinity has decimal digits for WriteDecimal to lay out.
        if (std::isnan(value) || std::isinf(value)) KERaiseNumOverflow();
        // At most the 17 digits a double carries, and at least one.
        int32_t significant = digits > 11 ? 17 : digits + 6;
        // A digits value of 2 asks for 8 significant digits; -6 or less is raised to 1 here.
        if (significant < 1) significant = 1;
        WriteDecimal(buffer, sizeof(buffer), value, significant);
    }
    KETextPtr text(KETextNew());
    KETextSetPDText(text.get(), buffer);
    holder.Append(text.get());
}
