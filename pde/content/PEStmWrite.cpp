// Operand writers of the content emitter. Text is formatted in fixed buffers
// on the stack and written to the stream in pieces; only the stream
// allocates.
#include "pde/content/PEStmWrite.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// 10^0 to 10^16, all exact in double precision.
constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                              1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
// From here on every double is a whole number too large for 64-bit
// integer arithmetic.
constexpr double kTwoTo63 = 9223372036854775808.0;
// A sign, the 309 digits of the largest double, a point, 16 digits, a space.
constexpr size_t kNumberText = 352;
// Literal-string bytes are escaped into a piece of this size at a time.
constexpr size_t kStringPiece = 256;
// A line continuation follows once a line of a literal string exceeds this.
constexpr int32_t kStringLine = 71;

// Holds a reference on the stream for the duration of one writer.
class Hold {
public:
    // A null stream is refused before AddRef, so a writer that starts with a Hold needs no null
    // check of its own.
    explicit Hold(PEStm stm) : stm_(stm) {
        if (!stm_) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        stm_->AddRef();
    }
    // Pairs with the AddRef in the constructor. Composite writers nest Holds on one stream; the
    // counts add up and come down again.
    ~Hold() { stm_->Release(); }
    // A copy would release a reference that it had not taken.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    uint64_t Put(const void* data, size_t length) { return stm_->Write(data, length); }

private:
    PEStm stm_;
};

// Writes the decimal digits of value without a NUL and returns their count. Division yields the
// last digit first, so 42 is gathered as '2', '4' and then copied out backwards.
size_t PutDigits(char* out, uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    char reversed[20];
    size_t n = 0;
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

// The text of a number, with its trailing space; returns its length.
size_t FormatReal(char (&out)[kNumberText], int32_t decimals, double value) {
    // Must come before the conversion to an integer below, which has no defined result for NaN or
    // an infinity.
    if (!std::isfinite(value)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    size_t n = 0;
    // Negative zero does not compare below zero, so it gets no sign.
    if (value < 0) {
        out[n++] = '-';
        value = -value;
    }
    // The clamped count is an index into kPowers, which has entries for 0 to 16.
    if (decimals < 0) decimals = 2;
    if (decimals > 16) decimals = 16;
    // Adds half a unit of the last digit kept; cutting off the rest then rounds. Doing it before
    // the split lets a carry reach the whole part: 1.996 with 2 decimals becomes 2.001 and ends as
    // "2 ".
    const double rounded = value + 0.5 / kPowers[decimals];
    if (rounded >= kTwoTo63) {
        // A whole number already: its exact digits, nothing after them.
        n += size_t(KEsnprintf_safe(out + n, kNumberText - n - 2, "%.0f", value));
    } else {
        const uint64_t whole = uint64_t(rounded);
        n += PutDigits(out + n, whole);
        if (decimals > 0) {
            const size_t point = n;
            out[n++] = '.';
            double fraction = rounded - double(whole);
            // Each turn moves the next decimal digit in front of the point and takes it off. For
            // 3.14159 with 2 decimals, rounded is 3.14659, the digits are 1 and 4, and the
            // remaining 0.659 is dropped.
            for (int32_t i = 0; i < decimals; ++i) {
                fraction *= 10;
                int digit = int(fraction);
                // Keeps the character within '0' to '9' should the multiplication round up to 10.
                if (digit > 9) digit = 9;
                out[n++] = char('0' + digit);
                fraction -= digit;
            }
            while (n > point + 1 && out[n - 1] == '0') --n;
            // The loop above stops at the point, so zeros of the whole part stay: "100.00" shrinks
            // to "100." and this step drops the point as well.
            if (n == point + 1) n = point;
        }
    }
    out[n++] = ' ';
    return n;
}

// Writes at most 11 characters and no NUL, so the callers' 16 bytes leave room for a space.
size_t FormatInt(char* out, int32_t value) {
    size_t n = 0;
    int64_t wide = value;
    if (wide < 0) {
        out[n++] = '-';
        // Negated in 64 bits because -2147483648 has no positive counterpart in 32 bits.
        wide = -wide;
    }
    return n + PutDigits(out + n, uint64_t(wide));
}

const char* AtomText(KEAtom atom) {
    const char* text = KEAtomGetString(atom);
    if (!text) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return text;
}

bool NeedsEscapeInName(unsigned char c) {
    // This test also catches 0, which strchr below would otherwise find as the end of its list.
    if (c < 0x21 || c > 0x7E) return true;
    return strchr("()<>[]{}/%#", c) != nullptr;
}

int Format(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = KEvsprintf_safe(buffer, size, format, args);
    va_end(args);
    return length;
}

}  // namespace

// The text is complete before the single Put, so a value that FormatReal refuses writes nothing.
uint64_t PEStmWriteReal(PEStm stm, int32_t decimals, double value) {
    Hold hold(stm);
    char text[kNumberText];
    const size_t length = FormatReal(text, decimals, value);
    return hold.Put(text, length);
}

// Widening is exact, so extra decimals show the float's real value: 0.1f gives "0.1 " with 2
// decimals but "0.100000001 " with 9.
uint64_t PEStmWriteFloat(PEStm stm, int32_t decimals, float value) {
    return PEStmWriteReal(stm, decimals, double(value));
}

uint64_t PEStmWriteMatrix(PEStm stm, const KEDoubleMatrix* matrix, int32_t decimals) {
    Hold hold(stm);
    if (!matrix) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const double values[6] = {matrix->a, matrix->b, matrix->c, matrix->d, matrix->h, matrix->v};
    // Check all six first, so that a refused matrix writes nothing.
    for (double value : values)
        if (!std::isfinite(value)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    uint64_t written = 0;
    for (int i = 0; i < 6; ++i) {
        // Entries 0 and 3 are a and d. The shortcuts yield the same bytes as PEStmWriteReal and
        // skip the formatting; the identity matrix comes out as "1 0 0 1 0 0 ", 12 bytes.
        const bool scale = i == 0 || i == 3;
        if (scale && values[i] == 1.0)
            written += hold.Put("1 ", 2);
        else if (!scale && values[i] == 0.0)
            written += hold.Put("0 ", 2);
        else
            written += PEStmWriteReal(stm, decimals, values[i]);
    }
    return written;
}

uint64_t PEStmWriteFloatMatrix(PEStm stm, const PEFloatMatrix* matrix, int32_t decimals) {
    Hold hold(stm);
    if (!matrix) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const float values[6] = {matrix->a, matrix->b, matrix->c, matrix->d, matrix->h, matrix->v};
    // Checked ahead of the writing loop, as in PEStmWriteMatrix: a NaN in v must not leave five
    // numbers behind.
    for (float value : values)
        if (!std::isfinite(value)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    uint64_t written = 0;
    for (float value : values) written += PEStmWriteFloat(stm, decimals, value);
    return written;
}

uint64_t PEStmWritePoint(PEStm stm, const KEDoublePoint* point, int32_t decimals) {
    Hold hold(stm);
    if (!point) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Without this check a bad v would be found after h had been written.
    if (!std::isfinite(point->h) || !std::isfinite(point->v)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const uint64_t written = PEStmWriteReal(stm, decimals, point->h);
    return written + PEStmWriteReal(stm, decimals, point->v);
}

uint64_t PEStmWriteInt(PEStm stm, int32_t value) {
    Hold hold(stm);
    char text[16];
    size_t n = FormatInt(text, value);
    text[n++] = ' ';
    return hold.Put(text, n);
}

uint64_t PEStmWriteIntText(PEStm stm, int32_t value) {
    Hold hold(stm);
    char text[16];
    return hold.Put(text, FormatInt(text, value));
}

uint64_t PEStmWriteCString(PEStm stm, const char* text) {
    Hold hold(stm);
    if (!text) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return hold.Put(text, strlen(text));
}

uint64_t PEStmWriteHexBytes(PEStm stm, const uint8_t* bytes, int32_t length) {
    Hold hold(stm);
    if (length < 1) return 0;
    if (!bytes) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // 39 bytes, 78 digits, at a time.
    char line[78];
    uint64_t written = 0;
    // Both loops advance the same index. n grows by two up to the even size 78, so a digit pair is
    // not split; 100 bytes go out as 78, 78 and 44 digits.
    for (int32_t at = 0; at < length;) {
        size_t n = 0;
        for (; at < length && n < sizeof line; ++at) {
            line[n++] = kHexDigits[bytes[at] >> 4];
            line[n++] = kHexDigits[bytes[at] & 0xF];
        }
        written += hold.Put(line, n);
    }
    return written;
}

uint64_t PEStmWriteHexString(PEStm stm, const uint8_t* bytes, int32_t length) {
    Hold hold(stm);
    // Null is accepted with a length below 1; the result is then "<>".
    if (length > 0 && !bytes) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    uint64_t written = hold.Put("<", 1);
    written += PEStmWriteHexBytes(stm, bytes, length);
    return written + hold.Put(">", 1);
}

uint64_t PEStmWriteNameChars(PEStm stm, KEAtom atom) {
    Hold hold(stm);
    const char* text = AtomText(atom);
    // Escaped into a piece at a time: at most 3 bytes per name byte.
    char piece[kStringPiece];
    size_t n = 0;
    uint64_t written = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // Flushes when fewer than 3 bytes are free, since the next byte may need a full escape.
        if (n + 3 > sizeof piece) {
            written += hold.Put(piece, n);
            n = 0;
        }
        if (NeedsEscapeInName(*p)) {
            piece[n++] = '#';
            piece[n++] = kHexDigits[*p >> 4];
            piece[n++] = kHexDigits[*p & 0xF];
        } else {
            piece[n++] = char(*p);
        }
    }
    // An empty name leaves n at 0 and skips the Put.
    if (n) written += hold.Put(piece, n);
    return written;
}

uint64_t PEStmWriteName(PEStm stm, KEAtom atom) {
    Hold hold(stm);
    AtomText(atom);  // checked before anything is written
    const uint64_t written = hold.Put("/", 1);
    return written + PEStmWriteNameChars(stm, atom);
}

uint64_t PEStmWriteNameSpace(PEStm stm, KEAtom atom) {
    Hold hold(stm);
    const uint64_t written = PEStmWriteName(stm, atom);
    return written + hold.Put(" ", 1);
}

uint64_t PEStmWriteLiteralString(PEStm stm, const uint8_t* bytes, int32_t length, bool raw) {
    Hold hold(stm);
    if (length > 0 && !bytes) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Room for one byte's escape and a line continuation after it.
    char piece[kStringPiece];
    size_t n = 0;
    uint64_t written = 0;
    piece[n++] = '(';
    int32_t line = 0;
    for (int32_t i = 0; i < length; ++i) {
        // One turn adds at most 6 bytes: a 4-byte octal escape and a 2-byte continuation. With 8
        // free beforehand, the closing parenthesis after the loop still fits.
        if (n + 8 > sizeof piece) {
            written += hold.Put(piece, n);
            n = 0;
        }
        const size_t before = n;
        const uint8_t c = bytes[i];
        // Stays 0 when the byte has no letter escape. In raw mode that includes backspace, tab and
        // form feed, which are then copied as they are.
        char letter = 0;
        switch (c) {
            case '\n': letter = 'n'; break;
            case '\r': letter = 'r'; break;
            case '(':
            case ')':
            case '\\': letter = char(c); break;
            case '\b': letter = raw ? 0 : 'b'; break;
            case '\t': letter = raw ? 0 : 't'; break;
            case '\f': letter = raw ? 0 : 'f'; break;
            default: break;
        }
        if (letter) {
            piece[n++] = '\\';
            piece[n++] = letter;
        } else if (raw || (c >= 32 && c <= 127)) {
            piece[n++] = char(c);
        } else {
            // Three digits are written even for small values, so that a digit following in the
            // string is not read as part of the escape. Byte 200 gives \310.
            piece[n++] = '\\';
            piece[n++] = char('0' + (c >> 6));
            piece[n++] = char('0' + ((c >> 3) & 7));
            piece[n++] = char('0' + (c & 7));
        }
        line += int32_t(n - before);
        // Tested after a byte has been written whole, so an escape is not split. A line at 71 that
        // takes a 4-byte escape ends at 75.
        if (line > kStringLine) {
            piece[n++] = '\\';
            piece[n++] = '\r';
            line = 0;
        }
    }
    piece[n++] = ')';
    return written + hold.Put(piece, n);
}

// Writes no parentheses, so the caller must be inside a literal string. Byte 10 gives \012.
uint64_t PEStmWriteOctalEscape(PEStm stm, uint8_t byte) {
    Hold hold(stm);
    const char text[4] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)), char('0' + (byte & 7))};
    return hold.Put(text, sizeof text);
}

uint64_t PEStmWriteByte(PEStm stm, uint8_t byte) {
    Hold hold(stm);
    return hold.Put(&byte, 1);
}

uint64_t PEStmWriteSpace(PEStm stm) { return PEStmWriteByte(stm, ' '); }
uint64_t PEStmWriteCR(PEStm stm) { return PEStmWriteByte(stm, '\r'); }
uint64_t PEStmWriteNewline(PEStm stm) { return PEStmWriteByte(stm, '\n'); }

// The format must consume exactly one unsigned value, the single argument passed on; "%02X" with
// 10 gives "0A".
int PEFormatHexByte(char* buffer, size_t size, const char* format, uint32_t value) {
    if (!buffer || !format) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return Format(buffer, size, format, value);
}
