/*
 * Splits the bytes of a cabinet's text form into tokens and string values. Next skips white space
 * and comments, then leaves one word, number or string marker in token_, the state that the
 * word-building methods share. String contents are delivered only by ReadStringValue, which fills
 * a Bytes buffer of the caller, so the caller must choose it where a value may be a string. A byte
 * read too far goes back to the stream through Unget, and bad syntax ends in Malformed, which
 * raises.
 */
#include "text/KECabTextLexer.h"

#include <charconv>
#include <cmath>

#include "files/KEStm.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KECabText.h"

namespace ke_cabtext {

namespace {

bool IsWhite(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDelimiter(int c) { return c < 0 || c == 0 || IsWhite(c) || std::strchr("%()/<>[]{}", c) != nullptr; }
// "%" and "/" are left out on purpose: SkipSpace consumes comments, and a slash begins a name in
// ReadRegular. Zero is tested apart because strchr would match it with the list's own terminator.
bool IsSelfDelimiting(int c) { return c < 0 || c == 0 || std::strchr("()<>[]{}", c) != nullptr; }
bool IsEndOfLine(int c) { return c < 0 || c == 0 || c == '\n' || c == '\r'; }
int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Callers rely on this not returning; several switch cases would otherwise fall into the next one.
void Malformed() { KERaiseFatal(KE_ERR_GENERAL); }

Bytes::~Bytes() { KEMemFree(data_); }

void Bytes::Append(uint8_t byte) {
    if (used_ == capacity_) {
        // Tested before growing, so that the capacity cannot pass 0x7FFFFFFF. The fields change
        // only after the reallocation succeeds, so a raise leaves the old block for the
        // destructor.
        if (capacity_ > 0x7FFFFFFF - 512) KERaise(KE_ERR_ARRAY_OVERFLOW, nullptr);
        data_ = static_cast<uint8_t*>(KEMemReallocOrRaise(data_, size_t(capacity_) + 512));
        capacity_ += 512;
    }
    data_[used_++] = byte;
}

uint8_t* Bytes::Release() {
    // An empty buffer still gives a non-null block: one byte is appended to force the allocation,
    // then uncounted. A null passed to KECabPutBinary would mean removal.
    if (!data_) Append(0), used_ = 0;
    uint8_t* data = data_;
    data_ = nullptr;
    used_ = capacity_ = 0;
    return data;
}

void Lexer::Unget(int c) {
    if (c >= 0) KEStmUngetVia(c, stm_);
}

// Skips white space and "%" comments; returns the first other byte.
int Lexer::SkipSpace() {
    for (;;) {
        int c = Get();
        if (IsWhite(c)) continue;
        if (c != '%') return c;
        while (!IsEndOfLine(c = Get())) {
        }
        if (c < 0) return c;
    }
}

// A string value: a literal or a hexadecimal string, nothing else.
void Lexer::ReadStringValue(Bytes& out) {
    const int c = SkipSpace();
    if (c == '(') return ReadLiteral(out);
    if (c != '<') Malformed();
    const int d = Get();
    if (d == '<') Malformed();
    // The byte after "<" is already the first digit, so ReadHex must see it again.
    Unget(d);
    ReadHex(out);
}

// After "(": up to the matching ")".
void Lexer::ReadLiteral(Bytes& out) {
    // Counts nested parentheses, which are kept in the value: (a(b)c) gives a(b)c.
    int64_t open = 0;
    for (;;) {
        int c = Get();
        switch (c) {
            case -1: Malformed();
            case '(': ++open; break;
            case ')':
                if (open == 0) return;
                --open;
                break;
            case '\r':
                c = '\n';
                // A carriage return, alone or with a line feed after it, becomes one line feed.
                if (const int d = Get(); d != '\n') Unget(d);
                break;
            case '\\': c = Escape(); break;
            default: break;
        }
        if (c >= 0) out.Append(uint8_t(c));
    }
}

// The byte a backslash sequence stands for, -1 for a line continuation.
int Lexer::Escape() {
    int c = Get();
    switch (c) {
        case -1: Malformed();
        case '\r':
            if (const int d = Get(); d != '\n') Unget(d);
            return -1;
        case '\n': return -1;
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'b': return '\b';
        case 'f': return '\f';
        default: break;
    }
    // Other escaped bytes stand for themselves, which is how a parenthesis or a backslash is
    // written.
    if (c < '0' || c > '7') return c;
    int value = c - '0';
    // Up to three octal digits are taken: \101 gives 65, and \53 followed by a non-digit gives 43.
    // The mask reduces \777 from 511 to 255.
    for (int i = 1; i < 3; ++i) {
        c = Get();
        if (c < '0' || c > '7') {
            Unget(c);
            break;
        }
        value = value * 8 + (c - '0');
    }
    return value & 0xFF;
}

// After "<": hexadecimal digit pairs up to ">"; an odd last digit is dropped.
void Lexer::ReadHex(Bytes& out) {
    int high = -1;
    for (;;) {
        const int c = Get();
        if (c == '>') return;
        if (IsWhite(c)) continue;
        const int digit = HexValue(c);
        // The end of the stream lands here too, since it has no digit value. For <414> only the
        // byte 0x41 is stored.
        if (digit < 0) Malformed();
        if (high < 0) {
            high = digit;
        } else {
            out.Append(uint8_t(high << 4 | digit));
            high = -1;
        }
    }
}

void Lexer::SetWord(const char* text) {
    token_.kind = kWord;
    token_.length = uint16_t(std::strlen(text));
    std::memcpy(token_.text, text, token_.length + 1u);
}

// Reads the next token into token_.
void Lexer::Next() {
    token_ = Token{};
    const int c = SkipSpace();
    if (c < 0) return;
    if (c == '(' || c == '<') {
        if (c == '<') {
            const int d = Get();
            if (d == '<') return SetWord("<<");
            Unget(d);
        }
        // Strings are only ever a syntax error here; they are read whole
        // so that the error is the same as in a value position.
        Bytes discarded;
        c == '(' ? ReadLiteral(discarded) : ReadHex(discarded);
        token_.kind = kString;
        return;
    }
    if (c == '>') {
        const int d = Get();
        if (d == '>') return SetWord(">>");
        Unget(d);
    }
    if (IsSelfDelimiting(c)) {
        token_.kind = kWord;
        token_.text[0] = char(c);
        token_.length = 1;
        return;
    }
    ReadRegular(c);
}

void Lexer::Store(int byte) {
    // The limit leaves the terminator written by ReadRegular one place beyond the longest token.
    if (token_.length >= ke_cabtext::kMaxToken) Malformed();
    token_.text[token_.length++] = char(byte);
}

void Lexer::ReadRegular(int c) {
    // A name's slash is a delimiter only after its first byte.
    if (c == '/') Store(c), c = Get();
    for (;;) {
        // "#" and two hexadecimal digits stand for one byte, so #41 stores "A". If a digit is
        // missing, the bytes are kept as written and the offending one goes round the loop again,
        // because it may be a delimiter or another "#".
        if (c == '#') {
            const int h = Get();
            const int hv = HexValue(h);
            if (hv < 0) {
                Store('#');
                c = h;
                continue;
            }
            const int l = Get();
            const int lv = HexValue(l);
            if (lv < 0) {
                Store('#');
                Store(h);
                c = l;
                continue;
            }
            // A zero byte would end the stored text early.
            if (hv == 0 && lv == 0) Malformed();
            Store(hv << 4 | lv);
        } else if (IsDelimiter(c)) {
            // White space after a token is consumed; another delimiter goes back, as it begins the
            // next token.
            if (c > 0 && !IsWhite(c)) Unget(c);
            break;
        } else {
            Store(c);
        }
        c = Get();
    }
    token_.text[token_.length] = 0;
    Classify();
}

void Lexer::Classify() {
    token_.kind = kWord;
    if (token_.text[0] == '/') return;
    bool integerChars = true, realChars = true;
    for (uint16_t i = 0; i < token_.length; ++i) {
        const char ch = token_.text[i];
        const bool sign = ch == '+' || ch == '-', digit = ch >= '0' && ch <= '9';
        integerChars = integerChars && (sign || digit);
        realChars = realChars && (sign || digit || ch == '.');
    }
    double value = 0;
    if (!realChars || !ke_cabtext::ParseReal(token_.text, token_.length, &value)) return;
    // Whole numbers outside the int32_t range become reals, so 2147483648 is kReal.
    if (integerChars && value >= -2147483648.0 && value <= 2147483647.0) {
        token_.kind = kInteger;
        token_.integer = int32_t(value);
    } else {
        token_.kind = kReal;
        token_.real = value;
    }
}

bool ParseReal(const char* text, size_t length, double* value) {
    const char* p = text;
    const char* end = text + length;
    // A leading "+" is allowed once; the parser itself takes only "-".
    if (p < end && *p == '+') {
        ++p;
        // Without this test "+-5" would pass as -5.
        if (p < end && (*p == '+' || *p == '-')) return false;
    }
    double v = 0;
    // Parsing stops at the first byte that does not fit and the rest is ignored, so "1.5.2" gives
    // 1.5.
    const auto r = std::from_chars(p, end, v, std::chars_format::fixed);
    if (r.ec != std::errc{} || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

}  // namespace ke_cabtext
