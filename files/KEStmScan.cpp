// The formatted-input engine and its string form. Input is read byte by
// byte through the stream's inline read; a byte that ends a field is put
// back through the stream's unget slot.
#include <cstring>

#include "files/KEStm.h"
#include "files/KEStmFormat.h"
#include "support/KENumbers.h"

namespace {

// Room for the text of one number with its NUL. A number therefore ends after 63 characters at the
// latest, and the character after them is put back.
constexpr int32_t kNumberTextSize = 64;

enum class Size { Short, Normal, Long };

bool IsWhite(int32_t c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }

class Scanner {
public:
    explicit Scanner(KEStm stm) noexcept : stm_(stm) {}

    int32_t Get() { return KEStmGetc(stm_); }
    // Ignores negative values, so callers can hand back whatever their last read left them: a
    // byte, -1 for the end, or the -2 that stands for a width used up before another byte was
    // read.
    void PutBack(int32_t c) {
        if (c >= 0) stm_->procs->unget(c, stm_);
    }
    // Skips white space; returns the first other byte (already consumed),
    // or -1 at the end.
    int32_t SkipWhite() {
        int32_t c;
        do c = Get();
        while (IsWhite(c));
        return c;
    }

private:
    KEStm stm_;
};

// Why a directive stopped the scan.
enum class Stop { None, Mismatch, End };

// digits is counted apart from length because a sign or a point adds to the text without making it
// a number.
struct NumberText {
    char text[kNumberTextSize];
    int32_t length = 0;
    int32_t digits = 0;
    bool negative = false;
};

// Reads the characters of a number: an optional sign, then digits of the
// base (octal takes 8 and 9 too), and for reals one point and an exponent.
Stop ReadNumber(Scanner& in, int64_t width, int32_t base, bool real, NumberText* number) {
    int32_t c = in.SkipWhite();
    if (c < 0) return Stop::End;
    int64_t used = 0;
    if (c == '-' || c == '+') {
        number->negative = c == '-';
        number->text[number->length++] = char(c);
        ++used;
        // Once the width is used up nothing more is read, since the next byte belongs to the next
        // directive.
        c = used < width ? in.Get() : -2;
    }
    bool point = false;
    bool exponent = false;
    while (c >= 0 && used < width && number->length < kNumberTextSize - 1) {
        bool take = false;
        if (c >= '0' && c <= '9') {
            take = true;  // octal takes 8 and 9 as well
            ++number->digits;
        } else if (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            take = true;
            ++number->digits;
        } else if (real && c == '.' && !point && !exponent) {
            take = point = true;
        } else if (real && (c == 'e' || c == 'E') && !exponent && number->digits > 0 &&
                   number->length + 2 < kNumberTextSize - 1 && used + 1 < width) {
            // Whether the "e" belongs to the number shows only in the byte after it, so the two
            // are taken together. The condition above has made sure that width and text have room
            // for both: with a width of 2, "1e5" stops before the "e" and gives 1.
            const int32_t next = in.Get();
            if ((next >= '0' && next <= '9') || next == '-' || next == '+') {
                exponent = true;
                number->text[number->length++] = char(c);
                number->text[number->length++] = char(next);
                used += 2;
                if (next >= '0' && next <= '9') ++number->digits;
                c = used < width ? in.Get() : -2;
                continue;
            }
            // The byte after the "e" goes back here and the "e" itself after the loop, the reverse
            // of the order in which they were read.
            in.PutBack(next);
        }
        if (!take) break;
        number->text[number->length++] = char(c);
        ++used;
        c = used < width ? in.Get() : -2;
    }
    in.PutBack(c);
    number->text[number->length] = 0;
    // Input that ends after a lone sign or point is a mismatch and not an end, because something
    // was read but no digit.
    return number->digits == 0 ? Stop::Mismatch : Stop::None;
}

// Keeps only the low bits that fit the target: 70000 stored as Short becomes 4464. The target must
// be an integer of exactly the chosen size.
void AssignInteger(void* target, Size size, uint64_t value) {
    switch (size) {
        case Size::Short:
            *static_cast<int16_t*>(target) = int16_t(uint16_t(value));
            break;
        case Size::Normal:
            *static_cast<int32_t*>(target) = int32_t(uint32_t(value));
            break;
        case Size::Long:
            *static_cast<int64_t*>(target) = int64_t(value);
            break;
    }
}

uint64_t IntegerValue(const NumberText& number, int32_t base) {
    uint64_t value = 0;
    for (int32_t i = 0; i < number.length; ++i) {
        const char c = number.text[i];
        int32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            continue;  // the sign
        // Unsigned arithmetic wraps modulo 2^64 on overflow. An 8 or 9 in octal input simply
        // counts with its own value, so "19" gives 1 * 8 + 9 = 17.
        value = value * uint64_t(base) + uint64_t(digit);
    }
    // The negation is unsigned too: 5 becomes 2^64 - 5, whose low 16, 32 or 64 bits are -5 in each
    // target size.
    return number.negative ? uint64_t(0) - value : value;
}

// The scan set of a "%[" directive; p points after the "[".
struct ScanSet {
    bool member[256] = {};
    // A byte fits when its member entry differs from this flag, so one comparison serves both
    // "[ab]" and "[^ab]".
    bool excluded = false;
};

// Takes each character up to the first "]" literally, so "a-z]" puts "a", "-" and "z" into the
// set. Returns the place after the "]", or null when the format ends before one, which stops the
// scan.
const char* ParseScanSet(const char* p, ScanSet* set) {
    if (*p == '^') {
        set->excluded = true;
        ++p;
    }
    while (*p && *p != ']') set->member[static_cast<unsigned char>(*p++)] = true;
    return *p == ']' ? p + 1 : nullptr;
}

// Suppressed fields are not counted: "%*d%d" over "5" reads the 5, meets the end and gives -1.
int32_t EndResult(int32_t assigned) { return assigned > 0 ? assigned : -1; }

// Unget for a scan over a string: steps back without storing, so the
// string is never written.
int32_t StringUnget(int32_t byte, KEStm stm) {
    if (byte < 0) return -1;
    // A count below zero is raised to 0 first, so that the increment leaves exactly the returned
    // byte to be read.
    if (stm->count < 0) stm->count = 0;
    if (stm->cur <= stm->base) return -1;
    --stm->cur;
    ++stm->count;
    return byte & 0xFF;
}

const KEStmProcs kStringSourceProcs = {
    KEStmFailNoArgs, KEStmFailByte,   KEStmNoRead,     KEStmNoWrite,    StringUnget,
    KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,   KEStmFailNoArgs, KEStmNoWindow,   "Closed",
};

}  // namespace

// Walks the format once, one step per turn: a run of white space, a literal byte, or a conversion.
// A conversion reports through stop, which the checks at the foot of the loop turn into the
// result. Leave the loop only with break, so that va_end is reached.
int32_t KEvfscanf(KEStm stm, const char* format, va_list args) {
    va_list ap;
    // Arguments are taken from a copy, which leaves the caller's list where it was.
    va_copy(ap, args);
    Scanner in(stm);
    int32_t assigned = 0;
    int32_t result = 0;
    const char* p = format ? format : "";
    for (;;) {
        const char fc = *p;
        if (!fc) {
            result = assigned;
            break;
        }
        if (IsWhite(fc)) {
            ++p;
            // White space in the format matches any run, even an empty one. The end of input is no
            // failure here; a later directive that needs a byte will meet it.
            in.PutBack(in.SkipWhite());
            continue;
        }
        if (fc != '%' || p[1] == '%') {
            p += fc == '%' ? 2 : 1;
            const int32_t c = in.Get();
            if (c < 0) {
                result = EndResult(assigned);
                break;
            }
            if (c != static_cast<unsigned char>(fc)) {
                in.PutBack(c);
                result = assigned;
                break;
            }
            continue;
        }
        ++p;
        bool suppress = false;
        if (*p == '*') {
            suppress = true;
            ++p;
        }
        int64_t width = 0;
        bool widthGiven = false;
        while (*p >= '0' && *p <= '9') {
            widthGiven = true;
            width = width * 10 + (*p++ - '0');
            // The cap is applied at every digit, so a long row of digits cannot overflow width.
            if (width > 30000) width = 30000;
        }
        // A width of 0 counts as none, which makes "%0s" stop the scan just as "%s" does.
        if (width == 0) {
            widthGiven = false;
            width = 30000;
        }
        Size size = Size::Normal;
        // Several size letters may follow each other; the last one wins.
        for (;; ++p) {
            if (*p == 'l')
                size = Size::Long;
            else if (*p == 'h')
                size = Size::Short;
            else
                break;
        }
        char conversion = *p;
        if (!conversion) {
            result = -1;
            break;
        }
        ++p;
        if (conversion >= 'A' && conversion <= 'Z') {
            // An upper-case letter overrides an "h" given before it, and "%D" acts as "%ld".
            size = Size::Long;
            conversion = char(conversion - 'A' + 'a');
        }
        Stop stop = Stop::None;
        if (conversion == 'c') {
            if (!widthGiven) width = 1;
            char* out = suppress ? nullptr : va_arg(ap, char*);
            int64_t n = 0;
            // Unlike the other conversions this one neither skips white space nor adds a NUL, so
            // the destination needs just width bytes.
            for (; n < width; ++n) {
                const int32_t c = in.Get();
                if (c < 0) {
                    stop = Stop::End;
                    break;
                }
                if (out) out[n] = char(c);
            }
            // Characters read before the end still make the field.
            if (n > 0 && out) ++assigned;
        } else if (conversion == 's' || conversion == '[') {
            ScanSet set;
            if (conversion == '[') {
                p = ParseScanSet(p, &set);
                if (!p) {
                    result = assigned;
                    break;
                }
            }
            // A string needs the size of its destination.
            if (!suppress && !widthGiven) {
                result = assigned;
                break;
            }
            char* out = suppress ? nullptr : va_arg(ap, char*);
            int32_t c = conversion == 's' ? in.SkipWhite() : in.Get();
            int64_t n = 0;
            // With "%3s" over "abcdef" this stores "abc", and the NUL below takes a fourth byte;
            // "def" stays in the stream because the width stops the reading.
            while (c >= 0 && n < width) {
                const bool fits = conversion == 's' ? !IsWhite(c)
                                                    : set.member[static_cast<unsigned char>(c)] != set.excluded;
                if (!fits) break;
                if (out) out[n] = char(c);
                ++n;
                c = n < width ? in.Get() : -2;
            }
            in.PutBack(c);
            if (n > 0) {
                if (out) {
                    out[n] = 0;
                    ++assigned;
                }
            } else if (c == -1) {
                stop = Stop::End;
            }
        } else {
            const bool real = conversion == 'e' || conversion == 'f';
            const int32_t base = conversion == 'o' ? 8 : conversion == 'x' ? 16 : 10;
            NumberText number;
            stop = ReadNumber(in, width, base, real, &number);
            if (stop == Stop::None && !suppress) {
                // The argument is taken only once a number has been read, so a failed conversion
                // writes to no target.
                void* target = va_arg(ap, void*);
                if (real) {
                    const double value = KEstrtodChecked(number.text);
                    // Reals go to a float unless "l" or an upper-case letter asked for a double;
                    // "h" makes no difference to them.
                    if (size == Size::Long)
                        *static_cast<double*>(target) = value;
                    else
                        *static_cast<float*>(target) = float(value);
                } else {
                    AssignInteger(target, size, IntegerValue(number, base));
                }
                ++assigned;
            }
        }
        if (stop == Stop::End) {
            result = EndResult(assigned);
            break;
        }
        if (stop == Stop::Mismatch) {
            result = assigned;
            break;
        }
    }
    va_end(ap);
    return result;
}

int32_t KEfscanf(KEStm stm, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = KEvfscanf(stm, format, args);
    va_end(args);
    return n;
}

int32_t KEvsscanf(const char* string, const char* format, va_list args) {
    if (!string) return -1;
    // The record lives on the stack for this one call and uses the string itself as its buffer, so
    // nothing is copied or needs freeing.
    _t_KEStmRec source{};
    source.procs = &kStringSourceProcs;
    source.flags = KE_STM_FLAG_READ;
    source.base = source.cur = reinterpret_cast<uint8_t*>(const_cast<char*>(string));
    const size_t length = std::strlen(string);
    // count has 32 bits, so a longer string is scanned only up to its first 2^31 - 1 bytes.
    source.count = length > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(length);
    return KEvfscanf(&source, format, args);
}

int32_t KEsscanf(const char* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = KEvsscanf(string, format, args);
    va_end(args);
    return n;
}
