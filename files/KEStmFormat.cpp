// The formatted-output engine and its string and allocating forms. Text is
// put byte by byte through the stream's inline write; numbers are built in
// fixed stack buffers.
#include "files/KEStmFormat.h"

#include <cmath>
#include <cstring>

#include "files/KEStm.h"
#include "support/KEDigits.h"

namespace {

// Walks a printf-style format and copies plain text straight to the stream. Each directive is
// parsed into a Directive, its argument is laid out as the parts of a Field, and Emit pads those
// parts and sends them through Output, which counts them. The string forms run the same engine
// over a record on the stack whose buffer is the caller's memory, and the allocating forms format
// into a scratch array first, then copy into memory from the caller's allocator.
constexpr int64_t kMaxFieldNumber = 1 << 30;  // widths and precisions saturate here
constexpr int32_t kMaxStringOutput = 32767;
constexpr int32_t kMaxFractionDigits = 60;
constexpr int32_t kDigitBufferSize = 370;
constexpr int32_t kMaxDigits = kDigitBufferSize - 1;

struct Output {
    KEStm stm;
    // Counts the bytes offered, whether or not the stream took them; the string forms rely on this
    // to return the length of the untruncated text.
    int64_t produced = 0;

    void Put(int32_t c) {
        KEStmPutc(c, stm);
        ++produced;
    }
    void Repeat(int32_t c, int64_t n) {
        for (; n > 0; --n) Put(c);
    }
    void Write(const char* text, int64_t n) {
        for (int64_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(text[i]));
    }
};

// One parsed directive. An absent precision (-1) must stay distinct from an explicit 0, which for
// example prints the integer 0 as no digits at all.
struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    bool trim = false;
    int64_t width = 0;
    int64_t precision = -1;  // absent
    bool wide = false;
    char conversion = 0;
};

// The parts of one field, in output order.
struct Field {
    char prefix[3] = {};
    int32_t prefixLength = 0;
    // Runs of zeros are kept as counts, not text, so a precision of a million needs no larger
    // buffer.
    int64_t leadingZeros = 0;
    const char* body = "";
    int64_t bodyLength = 0;
    int64_t trailingZeros = 0;
    char suffix[8] = {};
    int32_t suffixLength = 0;
};

void Emit(Output& out, const Directive& d, Field& f, bool zeroPadding) {
    const int64_t total = f.prefixLength + f.leadingZeros + f.bodyLength + f.trailingZeros + f.suffixLength;
    const int64_t pad = d.width > total ? d.width - total : 0;
    if (!d.left) {
        // Zero padding goes between the sign and the body: -2.5 under %06.1f has 4 characters, so
        // 2 zeros are added and -002.5 comes out. Fields sent with zeroPadding false are filled
        // with spaces.
        if (zeroPadding && d.zero)
            f.leadingZeros += pad;
        else
            out.Repeat(' ', pad);
    }
    out.Write(f.prefix, f.prefixLength);
    out.Repeat('0', f.leadingZeros);
    out.Write(f.body, f.bodyLength);
    out.Repeat('0', f.trailingZeros);
    out.Write(f.suffix, f.suffixLength);
    if (d.left) out.Repeat(' ', pad);
}

// A minus sign wins over the plus flag, and plus wins over space.
void SetSign(Field& f, const Directive& d, bool negative) {
    if (negative)
        f.prefix[f.prefixLength++] = '-';
    else if (d.plus)
        f.prefix[f.prefixLength++] = '+';
    else if (d.space)
        f.prefix[f.prefixLength++] = ' ';
}

void FormatInteger(Output& out, const Directive& d, uint64_t magnitude, bool isSigned, bool negative) {
    const char c = d.conversion;
    const uint32_t base = (c == 'o' || c == 'O') ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
    const char* digitSet = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest case is a 64-bit value in octal, 22 digits. They are filled in from the end and
    // carry no terminator.
    char digits[24];
    int32_t length = 0;
    char* end = digits + sizeof digits;
    if (!(magnitude == 0 && d.precision == 0)) {
        do {
            *--end = digitSet[magnitude % base];
            magnitude /= base;
            ++length;
        } while (magnitude != 0);
    }
    Field f;
    if (isSigned) SetSign(f, d, negative);
    int64_t minimum = d.precision < 0 ? 1 : d.precision;
    // The alternate form of octal promises a leading 0, added only if neither the digits nor the
    // precision supply one: 8 gives digits 10, so minimum becomes 3 and 010 is printed. Testing
    // length first keeps *end from being read when no digit was stored.
    if (base == 8 && d.alternate && (length == 0 || *end != '0') && minimum <= length) minimum = length + 1;
    if (base == 16 && d.alternate && length > 0 && !(length == 1 && *end == '0')) {
        f.prefix[f.prefixLength++] = '0';
        f.prefix[f.prefixLength++] = c;
    }
    // Zero padding is settled here as a digit minimum, which is why Emit is told not to do it. For
    // 255 under %#06x the prefix takes 2 places, minimum becomes 4 and the result is 0x00ff.
    if (d.zero && !d.left && minimum < d.width - f.prefixLength) minimum = d.width - f.prefixLength;
    f.leadingZeros = minimum > length ? minimum - length : 0;
    f.body = end;
    f.bodyLength = length;
    Emit(out, d, f, false);
}

// The digits of |value| rounded once at `decimals` places after the point,
// as digits d1 d2 ... standing for 0.d1d2... x 10^point. Returns the digit
// count; zero when the value rounds to zero.
int32_t FixedDigits(char* digits, double value, int32_t decimals, int32_t* point) {
    int32_t exponent = 0;
    int32_t sign = 0;
    // This first pass only finds the magnitude and the leading digit. The digits to print come
    // from a second conversion of value itself, since rounding these 17 again could round twice.
    KEDoubleToDigits(digits, kDigitBufferSize, 17, &exponent, &sign, value);
    *point = 0;
    if (value == 0) return 0;
    const int64_t needed = int64_t(exponent) + decimals;
    if (needed >= 1) {
        const int32_t count = needed > kMaxDigits ? kMaxDigits : int32_t(needed);
        // point is taken from this pass because rounding may carry: 9.996 at 2 decimals asks for 3
        // digits and comes back as 100 with point 2, that is 10.00.
        KEDoubleToDigits(digits, kDigitBufferSize, count, point, &sign, value);
        return count;
    }
    // For 0.006 at 2 decimals the exponent is -2, so needed is 0; the leading 6 rounds up, and
    // digit 1 with point -1 stands for 0.01. With 0.004 nothing is left and the count is 0.
    if (needed == 0 && digits[0] >= '5') {
        // Below the last place, but it rounds up to one unit of it.
        digits[0] = '1';
        *point = exponent + 1;
        return 1;
    }
    return 0;
}

// Fixed notation from digits standing for 0.d1d2... x 10^point, with
// `decimals` digits after the point; positions past the digits are zeros.
int32_t RenderFixed(char* body, const char* digits, int32_t count, int32_t point, int32_t decimals,
                    bool alternate, bool* allZero) {
    int32_t n = 0;
    *allZero = true;
    // Indexes may lie on either side of the digits. With digit 1, point -1 and 2 decimals,
    // positions -1 and 0 are read, giving 0.01.
    auto digitAt = [&](int64_t i) -> char { return (i >= 0 && i < count) ? digits[i] : '0'; };
    if (point < 1) {
        body[n++] = '0';
    } else {
        for (int32_t i = 0; i < point; ++i) body[n++] = digitAt(i);
    }
    if (decimals > 0 || alternate) body[n++] = '.';
    for (int32_t i = 0; i < decimals; ++i) body[n++] = digitAt(int64_t(point) + i);
    for (int32_t i = 0; i < n; ++i)
        if (body[i] >= '1' && body[i] <= '9') *allZero = false;
    return n;
}

// Drops trailing fraction zeros and a bare point.
void TrimFraction(Field& f) {
    // Without a point the zeros belong to the integer part, and cutting them would turn 100 into
    // 1. With one, 2.500 becomes 2.5 and 3.000 becomes 3.
    if (!std::memchr(f.body, '.', size_t(f.bodyLength))) return;
    f.trailingZeros = 0;
    while (f.bodyLength > 0 && f.body[f.bodyLength - 1] == '0') --f.bodyLength;
    if (f.bodyLength > 0 && f.body[f.bodyLength - 1] == '.') --f.bodyLength;
}

void SetExponent(Field& f, char letter, int32_t exponent) {
    f.suffix[f.suffixLength++] = letter;
    f.suffix[f.suffixLength++] = exponent < 0 ? '-' : '+';
    uint32_t magnitude = exponent < 0 ? uint32_t(-exponent) : uint32_t(exponent);
    char digits[4];
    int32_t n = 0;
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // The exponent has at least two digits, so 5 is written as +05. The digits were collected
    // lowest first and are copied out in reverse.
    if (n < 2) digits[n++] = '0';
    while (n > 0) f.suffix[f.suffixLength++] = digits[--n];
}

// Exponent notation from significant digits: one digit, the point, the
// remaining fraction digits (positions past the digits are zeros).
int32_t RenderExponent(char* body, const char* digits, int32_t count, int64_t fraction, bool alternate,
                       int64_t* trailingZeros) {
    int32_t n = 0;
    body[n++] = count > 0 ? digits[0] : '0';
    if (fraction > 0 || alternate) body[n++] = '.';
    const int64_t available = count - 1;
    // Digits that were not produced are reported as a count for Emit to write between the body and
    // the exponent. Digits 125 with fraction 5 give the body 1.25 and 3 trailing zeros.
    const int64_t taken = fraction < available ? fraction : available;
    for (int64_t i = 0; i < taken; ++i) body[n++] = digits[1 + i];
    *trailingZeros = fraction > taken ? fraction - taken : 0;
    return n;
}

void FormatReal(Output& out, const Directive& d, double value) {
    Field f;
    if (std::isinf(value) || std::isnan(value)) {
        f.body = std::isnan(value) ? "NaN" : "Infinity";
        f.bodyLength = int64_t(std::strlen(f.body));
        Emit(out, d, f, false);
        return;
    }
    char digits[kDigitBufferSize];
    // The longest fixed text is 309 integer digits, a point and 60 decimals, 370 bytes; exponent
    // notation needs at most 369 digits and a point. Raising kMaxFractionDigits or kMaxDigits
    // means checking this size again.
    char body[kDigitBufferSize + 8];
    const bool negative = value < 0;
    const char c = d.conversion;
    const char exponentLetter = (c == 'E' || c == 'G') ? 'E' : 'e';
    if (c == 'f') {
        const int64_t precision = d.precision < 0 ? 6 : d.precision;
        const int32_t decimals = precision > kMaxFractionDigits ? kMaxFractionDigits : int32_t(precision);
        int32_t point = 0;
        const int32_t count = FixedDigits(digits, value, decimals, &point);
        bool allZero = true;
        f.bodyLength = RenderFixed(body, digits, count, point, decimals, d.alternate, &allZero);
        f.trailingZeros = precision - decimals;
        // The sign waits until the text is rendered, so that -0.004 under %.2f prints 0.00 and not
        // -0.00.
        SetSign(f, d, negative && !allZero);
        f.body = body;
        if (d.trim) TrimFraction(f);
        Emit(out, d, f, true);
        return;
    }
    if (c == 'e' || c == 'E') {
        const int64_t precision = d.precision < 0 ? 6 : d.precision;
        const int32_t count = precision + 1 > kMaxDigits ? kMaxDigits : int32_t(precision + 1);
        int32_t exponent = 0;
        int32_t sign = 0;
        KEDoubleToDigits(digits, kDigitBufferSize, count, &exponent, &sign, value);
        SetSign(f, d, negative);
        f.bodyLength = RenderExponent(body, digits, count, precision, d.alternate, &f.trailingZeros);
        f.body = body;
        // Digits stand for 0.d1d2..., while this notation has one digit before the point, hence
        // the minus 1: 1234.5 has exponent 4 and prints e+03. Zero is forced to e+00.
        SetExponent(f, exponentLetter, value == 0 ? 0 : exponent - 1);
        Emit(out, d, f, true);
        return;
    }
    // g, G: the shorter of the two notations for `precision` significant
    // digits.
    int64_t precision = d.precision < 0 ? 6 : d.precision;
    if (precision == 0) precision = 1;
    const int32_t significant = precision > kMaxDigits ? kMaxDigits : int32_t(precision);
    int32_t exponent = 0;
    int32_t sign = 0;
    KEDoubleToDigits(digits, kDigitBufferSize, significant, &exponent, &sign, value);
    // Makes zero take the fixed branch with one digit before the point.
    if (value == 0) exponent = 1;
    int32_t kept = significant;
    if (!d.alternate)
        while (kept > 1 && digits[kept - 1] == '0') --kept;
    SetSign(f, d, negative);
    f.body = body;
    // In terms of the printed exponent, one lower than this one, the limits are below -4 or at
    // least the precision. With precision 6, 0.0001 (exponent -3) and 100000 (6) stay fixed, while
    // 0.00001 (-4) and 1000000 (7) do not.
    if (exponent < -3 || exponent > precision) {
        const int64_t fraction = d.alternate ? precision - 1 : kept - 1;
        f.bodyLength = RenderExponent(body, digits, kept, fraction, d.alternate, &f.trailingZeros);
        SetExponent(f, exponentLetter, exponent - 1);
    } else {
        // Digits left after the integer part become decimals: 1234.5 keeps 5 digits with exponent
        // 4, so 1 decimal. For 100000 one digit is kept, the difference is -5, and RenderFixed
        // fills in the integer zeros.
        int64_t fraction = (d.alternate ? precision : kept) - exponent;
        if (fraction < 0) fraction = 0;
        const int32_t decimals = fraction > kMaxFractionDigits ? kMaxFractionDigits : int32_t(fraction);
        bool allZero = true;
        f.bodyLength = RenderFixed(body, digits, kept, exponent, decimals, d.alternate, &allZero);
        if (d.trim) TrimFraction(f);
    }
    Emit(out, d, f, true);
}

int64_t ParseNumber(const char*& p) {
    int64_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        // Capping inside the loop keeps the product far from overflow while the remaining digits
        // are still consumed. No digits at all give 0, so %.f means precision 0.
        if (n > kMaxFieldNumber) n = kMaxFieldNumber;
    }
    return n;
}

// Overflowing bytes are dropped without marking the stream in error, so
// that a string form still reports the whole text's length.
int32_t DropByte(int32_t, KEStm stm) {
    stm->count = 0;
    return -1;
}

// Serves a record that KEvfprintf only puts bytes into, so every slot but the overflow one just
// fails.
const KEStmProcs kStringSinkProcs = {
    KEStmFailNoArgs, DropByte,        KEStmNoRead,     KEStmNoWrite,    KEStmFailByte,
    KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,   KEStmFailNoArgs, KEStmNoWindow,   "Closed",
};

// Limit on the text of the allocating forms, except for the plain %s format.
constexpr size_t kScratchSize = 500;

}  // namespace

int32_t KEvfprintf(KEStm stm, const char* format, va_list args) {
    va_list ap;
    // Works on a copy, so the caller's list is not advanced.
    va_copy(ap, args);
    Output out{stm};
    const char* p = format ? format : "";
    while (*p) {
        if (*p != '%') {
            out.Put(static_cast<unsigned char>(*p++));
            continue;
        }
        ++p;
        Directive d;
        for (;; ++p) {
            if (*p == '-')
                d.left = true;
            else if (*p == '+')
                d.plus = true;
            else if (*p == ' ')
                d.space = true;
            else if (*p == '#')
                d.alternate = true;
            else if (*p == '0')
                d.zero = true;
            else if (*p == '^')
                d.trim = true;
            else
                break;
        }
        if (*p == '*') {
            ++p;
            const int32_t w = va_arg(ap, int32_t);
            if (w < 0) {
                d.left = true;
                // Widened before negation, because the lowest 32-bit value has no positive
                // counterpart in 32 bits.
                d.width = -int64_t(w);
            } else {
                d.width = w;
            }
        } else {
            d.width = ParseNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                const int32_t precision = va_arg(ap, int32_t);
                // A negative precision argument counts as absent, so the conversion's default
                // applies.
                d.precision = precision < 0 ? -1 : precision;
            } else {
                d.precision = ParseNumber(p);
            }
        }
        while (*p == 'h' || *p == 'l') {
            // One l is enough to read a 64-bit argument, on every platform; h is skipped and has
            // no effect. Callers must pass int64_t or uint64_t with l, and also with D, U and O,
            // or the later arguments are read from the wrong place.
            if (*p == 'l') d.wide = true;
            ++p;
        }
        d.conversion = *p;
        // A format that ends inside a directive stops here, before p can step over the terminator.
        if (!d.conversion) break;
        ++p;
        switch (d.conversion) {
            case 'd':
            case 'D': {
                const int64_t v = (d.wide || d.conversion == 'D') ? va_arg(ap, int64_t) : va_arg(ap, int32_t);
                // Negating as unsigned also covers the lowest int64_t, whose magnitude does not
                // fit in the signed type.
                const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
                d.conversion = 'd';
                FormatInteger(out, d, magnitude, true, v < 0);
                break;
            }
            case 'u':
            case 'U':
            case 'o':
            case 'O':
            case 'x':
            case 'X': {
                const bool wide = d.wide || d.conversion == 'U' || d.conversion == 'O';
                const uint64_t v = wide ? va_arg(ap, uint64_t) : va_arg(ap, uint32_t);
                FormatInteger(out, d, v, false, false);
                break;
            }
            case 'c': {
                const char ch = char(va_arg(ap, int32_t));
                Field f;
                f.body = &ch;
                f.bodyLength = 1;
                Emit(out, d, f, false);
                break;
            }
            case 's': {
                const char* s = va_arg(ap, const char*);
                if (!s) s = "(null)";
                // The limit is tested before the byte is read, so with a precision the string
                // needs no terminator within that many bytes. Longer strings are cut at 32767.
                const int64_t limit = d.precision >= 0 && d.precision < kMaxStringOutput ? d.precision : kMaxStringOutput;
                int64_t length = 0;
                while (length < limit && s[length]) ++length;
                Field f;
                f.body = s;
                f.bodyLength = length;
                Emit(out, d, f, false);
                break;
            }
            case 'f':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
                FormatReal(out, d, va_arg(ap, double));
                break;
            // Covers %% as well as unknown letters: the character itself is printed and no
            // argument is consumed.
            default:
                out.Put(static_cast<unsigned char>(d.conversion));
                break;
        }
    }
    va_end(ap);
    // Output does not stop at a failed byte; failure is seen only here, through the flag. A stream
    // already in error on entry therefore also gives -1.
    if (stm->flags & KE_STM_FLAG_ERROR) return -1;
    return out.produced > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(out.produced);
}

int32_t KEfprintf(KEStm stm, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = KEvfprintf(stm, format, args);
    va_end(args);
    return n;
}

int32_t KEvsprintf(char* buffer, size_t size, const char* format, va_list args) {
    _t_KEStmRec sink{};
    sink.procs = &kStringSinkProcs;
    sink.flags = KE_STM_FLAG_WRITE;
    // Without a buffer count stays 0 and all bytes are dropped, which lets a caller measure the
    // text first.
    if (buffer && size > 0) {
        sink.base = sink.cur = reinterpret_cast<uint8_t*>(buffer);
        // One byte is held back for the terminator. With size 4, hello is stored as hel plus the
        // zero, and 5 is returned.
        sink.count = size - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(size - 1);
    }
    const int32_t n = KEvfprintf(&sink, format, args);
    if (buffer && size > 0) *sink.cur = 0;
    return n;
}

int32_t KEsprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = KEvsprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

void* KEvFormatToAlloc(KEFormatAllocProc allocProc, void* clientData, const char* format, va_list args) {
    if (!allocProc) return nullptr;
    char scratch[kScratchSize + 1];
    const char* text = scratch;
    size_t length;
    va_list ap;
    va_copy(ap, args);
    // A bare %s is copied straight from its argument, so neither the scratch size nor the engine's
    // string limit cuts it.
    if (format && std::strcmp(format, "%s") == 0) {
        text = va_arg(ap, const char*);
        if (!text) text = "(null)";
        length = std::strlen(text);
    } else {
        const int32_t n = KEvsprintf(scratch, sizeof scratch, format, ap);
        // KEvsprintf returns the full length even when the text was cut, so it is brought back to
        // what scratch holds.
        length = n < 0 ? 0 : (size_t(n) > kScratchSize ? kScratchSize : size_t(n));
    }
    va_end(ap);
    // The allocator is asked for exactly the text's length, possibly 0, and no terminator is
    // added. A null from it is passed on.
    void* memory = allocProc(length, clientData);
    if (memory && length > 0) std::memcpy(memory, text, length);
    return memory;
}

void* KEFormatToAlloc(KEFormatAllocProc allocProc, void* clientData, const char* format, ...) {
    va_list args;
    va_start(args, format);
    void* memory = KEvFormatToAlloc(allocProc, clientData, format, args);
    va_end(args);
    return memory;
}

int32_t KEStmPuts(const char* string, KEStm stm) {
    int32_t result = 0;
    if (!string) return 0;
    // The result is that of the last byte put; an empty string, like a null one, gives 0.
    for (const char* p = string; *p; ++p) result = KEStmPutc(static_cast<unsigned char>(*p), stm);
    return result;
}
