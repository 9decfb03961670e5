// Reading a cabinet's text form: a small tokenizer over a stream and the
// entry grammar on top of it.
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "files/KEStm.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KECab.h"
#include "text/KECabText.h"
#include "text/KEText.h"

namespace {

enum TokenKind { kEnd = 0, kWord = 1, kInteger = 2, kString = 3, kReal = 4 };

struct Token {
    int kind = kEnd;
    int32_t integer = 0;
    double real = 0;
    char text[512] = {};
    uint16_t length = 0;
};

bool IsWhite(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDelimiter(int c) { return c < 0 || c == 0 || IsWhite(c) || std::strchr("%()/<>[]{}", c) != nullptr; }
bool IsSelfDelimiting(int c) { return c < 0 || c == 0 || std::strchr("()<>[]{}", c) != nullptr; }
bool IsEndOfLine(int c) { return c < 0 || c == 0 || c == '\n' || c == '\r'; }
int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

[[noreturn]] void Malformed() { KERaiseFatal(KE_ERR_GENERAL); }

// Bytes of a string value, grown 512 at a time from the library allocator.
class Bytes {
public:
    ~Bytes() { KEMemFree(data_); }
    void Append(uint8_t byte) {
        if (used_ == capacity_) {
            if (capacity_ > 0x7FFFFFFF - 512) KERaise(KE_ERR_ARRAY_OVERFLOW, nullptr);
            data_ = static_cast<uint8_t*>(KEMemReallocOrRaise(data_, size_t(capacity_) + 512));
            capacity_ += 512;
        }
        data_[used_++] = byte;
    }
    int32_t Size() const { return used_; }
    uint8_t* Data() { return data_; }
    // Hands the buffer over (at least one byte long) and forgets it.
    uint8_t* Release() {
        if (!data_) Append(0), used_ = 0;
        uint8_t* data = data_;
        data_ = nullptr;
        used_ = capacity_ = 0;
        return data;
    }

private:
    uint8_t* data_ = nullptr;
    int32_t capacity_ = 0;
    int32_t used_ = 0;
};

struct CabDeleter {
    void operator()(KECab cab) const noexcept {
        KECatchRaise([&] { KECabDestroy(cab); });
    }
};
using CabHolder = std::unique_ptr<_t_KECab, CabDeleter>;

class Reader {
public:
    explicit Reader(KEStm stm) : stm_(stm) {}

    // Null when the first token is not "<<".
    KECab ReadTop() {
        Next();
        if (!IsWord("<<")) return nullptr;
        return ReadBody(1);
    }

private:
    int Get() { return KEStmGetc(stm_); }
    void Unget(int c) {
        if (c >= 0) KEStmUngetVia(c, stm_);
    }

    // The entries after "<<" up to the matching ">>".
    KECab ReadBody(int depth) {
        if (depth > kKECabMaxDepth) KERaise(KE_ERR_ARRAY_OVERFLOW, nullptr);
        CabHolder cab(KECabNew());
        for (;;) {
            Next();
            if (IsWord(">>")) return cab.release();
            if (token_.kind != kWord || token_.text[0] != '/') Malformed();
            char key[ke_cabtext::kMaxToken + 1];
            std::memcpy(key, token_.text + 1, token_.length);  // with the terminator
            ke_cab::CheckFirstSegment(key);
            Next();
            if (!IsWord("[")) Malformed();
            Next();
            if (token_.kind != kWord || token_.length != 2 || token_.text[0] != '/') Malformed();
            ReadValue(cab.get(), key, token_.text[1], depth);
            Next();
            if (!IsWord("]")) Malformed();
        }
    }

    void ReadValue(KECab cab, const char* key, char tag, int depth) {
        switch (tag) {
            case 'a':
                Next();
                if (token_.kind != kWord || token_.text[0] != '/') Malformed();
                KECabPutAtom(cab, key, KEAtomFromString(token_.text + 1));
                return;
            case 'b':
                Next();
                if (!IsWord("true") && !IsWord("false")) Malformed();
                KECabPutBool(cab, key, IsWord("true"));
                return;
            case 'c': {
                // A nested cabinet that is missing or malformed fails the
                // whole read rather than silently dropping its key.
                Next();
                if (!IsWord("<<")) Malformed();
                CabHolder sub(ReadBody(depth + 1));
                KECabPutCab(cab, key, sub.get());
                sub.release();
                return;
            }
            case 'd':
                Next();
                if (token_.kind != kReal) Malformed();
                KECabPutDouble(cab, key, token_.real);
                return;
            case 'i':
                Next();
                if (token_.kind != kInteger) Malformed();
                KECabPutInt(cab, key, token_.integer);
                return;
            case 'n':
                Next();
                if (!IsWord("null")) Malformed();
                KECabPutNull(cab, key);
                return;
            case 's': {
                Bytes bytes;
                ReadStringValue(bytes);
                bytes.Append(0);
                KEMemPtr<char> value(reinterpret_cast<char*>(bytes.Release()));
                KECabPutString(cab, key, value.get());
                value.release();
                return;
            }
            case 't': {
                Bytes bytes;
                ReadStringValue(bytes);
                const bool empty = bytes.Size() == 0;
                bytes.Append(0);
                KEText text = empty ? KETextFromScriptText("", 0) : KETextFromUnicode(bytes.Data(), kKEUTF8);
                try {
                    KECabPutText(cab, key, text);
                } catch (...) {
                    KETextDestroy(text);
                    throw;
                }
                return;
            }
            case 'r': {
                Bytes bytes;
                ReadStringValue(bytes);
                const int32_t size = bytes.Size();
                KEMemPtr<uint8_t> value(bytes.Release());
                KECabPutBinary(cab, key, value.get(), size);
                value.release();
                return;
            }
            case 'u':
                Next();
                KECabPutUns(cab, key, UnsignedValue());
                return;
            default: Malformed();
        }
    }

    // An integer token as its 32 bits; a real one truncated toward zero,
    // which must then fit a signed or an unsigned 32-bit integer.
    uint32_t UnsignedValue() {
        if (token_.kind == kInteger) return uint32_t(token_.integer);
        if (token_.kind != kReal) Malformed();
        const double v = std::trunc(token_.real);
        if (!(v >= -2147483648.0 && v <= 4294967295.0)) KERaise(KE_ERR_NUMERIC_OVERFLOW, nullptr);
        return v < 0 ? uint32_t(int32_t(v)) : uint32_t(v);
    }

    bool IsWord(const char* text) const { return token_.kind == kWord && std::strcmp(token_.text, text) == 0; }

    // Skips white space and "%" comments; returns the first other byte.
    int SkipSpace() {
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
    void ReadStringValue(Bytes& out) {
        const int c = SkipSpace();
        if (c == '(') return ReadLiteral(out);
        if (c != '<') Malformed();
        const int d = Get();
        if (d == '<') Malformed();
        Unget(d);
        ReadHex(out);
    }

    // After "(": up to the matching ")".
    void ReadLiteral(Bytes& out) {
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
                    if (const int d = Get(); d != '\n') Unget(d);
                    break;
                case '\\': c = Escape(); break;
                default: break;
            }
            if (c >= 0) out.Append(uint8_t(c));
        }
    }

    // The byte a backslash sequence stands for, -1 for a line continuation.
    int Escape() {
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
        if (c < '0' || c > '7') return c;
        int value = c - '0';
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
    void ReadHex(Bytes& out) {
        int high = -1;
        for (;;) {
            const int c = Get();
            if (c == '>') return;
            if (IsWhite(c)) continue;
            const int digit = HexValue(c);
            if (digit < 0) Malformed();
            if (high < 0) {
                high = digit;
            } else {
                out.Append(uint8_t(high << 4 | digit));
                high = -1;
            }
        }
    }

    void SetWord(const char* text) {
        token_.kind = kWord;
        token_.length = uint16_t(std::strlen(text));
        std::memcpy(token_.text, text, token_.length + 1u);
    }

    // Reads the next token into token_.
    void Next() {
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

    void Store(int byte) {
        if (token_.length >= ke_cabtext::kMaxToken) Malformed();
        token_.text[token_.length++] = char(byte);
    }

    void ReadRegular(int c) {
        // A name's slash is a delimiter only after its first byte.
        if (c == '/') Store(c), c = Get();
        for (;;) {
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
                if (hv == 0 && lv == 0) Malformed();
                Store(hv << 4 | lv);
            } else if (IsDelimiter(c)) {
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

    void Classify() {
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
        if (integerChars && value >= -2147483648.0 && value <= 2147483647.0) {
            token_.kind = kInteger;
            token_.integer = int32_t(value);
        } else {
            token_.kind = kReal;
            token_.real = value;
        }
    }

    KEStm stm_;
    Token token_;
};

}  // namespace

bool ke_cabtext::ParseReal(const char* text, size_t length, double* value) {
    const char* p = text;
    const char* end = text + length;
    // A leading "+" is allowed once; the parser itself takes only "-".
    if (p < end && *p == '+') {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) return false;
    }
    double v = 0;
    const auto r = std::from_chars(p, end, v, std::chars_format::fixed);
    if (r.ec != std::errc{} || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

KECab ke_cabtext::ReadCab(KEStm stm) {
    ke_cab::Require(stm);
    return Reader(stm).ReadTop();
}

KECab KECabReadFromStream(KEStm stm) {
    KECab cab = nullptr;
    try {
        KECatchRaise([&] { cab = ke_cabtext::ReadCab(stm); });
    } catch (const std::bad_alloc&) {
    }
    return cab;
}
