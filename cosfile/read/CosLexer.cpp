// The tokenizer's main reader: white space and comments, regular tokens
// (numbers, names, keywords, delimiters) and the hand-over to the string
// readers; also the line skipper.
#include <array>
#include <cstring>
#include <utility>

#include "cosfile/read/CosLexInternal.h"
#include "support/KEExceptions.h"

namespace {

constexpr std::array<uint8_t, 257> BuildClasses() {
    std::array<uint8_t, 257> t{};
    auto at = [&t](int32_t c) -> uint8_t& { return t[size_t(c + 1)]; };
    at(-1) = 0x91;
    at(0x00) = 0x93;
    at('\t') = at(' ') = 0x03;
    at('\n') = at('\r') = 0x13;
    // Form feed separates tokens but is taken into a token it follows.
    at('\f') = 0x02;
    at('%') = at('/') = 0x01;
    for (char c : {'(', ')', '<', '>', '[', ']', '{', '}'}) at(c) = 0x81;
    at('+') = at('-') = 0x60;
    at('.') = 0x40;
    for (int32_t c = '0'; c <= '7'; ++c) at(c) = 0x6C;
    at('8') = at('9') = 0x64;
    for (int32_t c = 'A'; c <= 'F'; ++c) at(c) = at(c + ('a' - 'A')) = 0x04;
    return t;
}

constexpr std::array<uint8_t, 257> kClasses = BuildClasses();

int32_t HexValue(int32_t c) noexcept { return c <= '9' ? c & 0x0F : (c & 0x0F) + 9; }

bool IsStreamKeyword(const CosToken& token) noexcept { return token.IsWord("stream"); }

// Reads a regular token whose first byte c is already taken; leaves the
// stream after it as the rules for the byte that ended it say.
void ReadRegular(KEIOStmRec* s, int32_t c, CosToken* token) {
    CosLexChunk chunk;
    chunk.Put(c);
    int32_t n = CosLexGet(s);
    if (c == '>' && n == '>') {
        token->kind = kCosTokenWord;
        token->text.assign(">>");
        return;
    }
    uint8_t numberMask = CosCharClass(c) & (kCosClassInteger | kCosClassReal | kCosClassHex);
    const bool isName = c == '/';
    if (c == '%') {
        // A comment, returned as a word up to the next white space,
        // delimiter or "/".
        while (!(CosCharClass(n) & kCosClassEndsToken) || n == '%') {
            chunk.Put(n);
            n = CosLexGet(s);
        }
        numberMask = 0;
    } else if ((CosCharClass(c) & kCosClassDelimiter) || (CosCharClass(n) & kCosClassEndsToken)) {
        // A token of the single character c.
    } else {
        while (!(CosCharClass(n) & kCosClassEndsToken)) {
            if (isName && n == '#') {
                // "#xx" stands for one byte; without two hexadecimal digits
                // the characters are taken as they are.
                const int32_t h1 = CosLexGet(s);
                if (!(CosCharClass(h1) & kCosClassHex)) {
                    chunk.Put('#');
                    n = h1;
                    if (CosCharClass(n) & kCosClassEndsToken) break;
                    chunk.Put(n);
                    n = CosLexGet(s);
                    continue;
                }
                const int32_t h2 = CosLexGet(s);
                if (!(CosCharClass(h2) & kCosClassHex)) {
                    chunk.Put('#');
                    chunk.Put(h1);
                    n = h2;
                    if (CosCharClass(n) & kCosClassEndsToken) break;
                    chunk.Put(n);
                    n = CosLexGet(s);
                    continue;
                }
                const int32_t value = (HexValue(h1) << 4) | HexValue(h2);
                if (value == 0) KERaiseFatal(kCosErrNulInName);
                chunk.Put(value);
                n = CosLexGet(s);
                continue;
            }
            chunk.Put(n);
            numberMask &= CosCharClass(n);
            n = CosLexGet(s);
        }
    }

    if (!isName && (numberMask & kCosClassInteger)) {
        token->kind = kCosTokenInteger;
        token->intValue = CosLexConvertInteger(chunk.Data(), chunk.Size());
    } else if (!isName && (numberMask & kCosClassReal)) {
        uint32_t digits = 0;
        token->realValue = CosLexConvertReal(chunk.Data(), chunk.Size(), &digits);
        token->kind = kCosTokenReal;
        token->extra |= digits << kCosTokenDigitsShift;
    } else {
        token->kind = kCosTokenWord;
        chunk.MoveTo(&token->text);
    }

    // The byte that ended the token: white space is consumed, except the
    // end of line after "stream", which its reader takes itself.
    if (n < 0) return;
    if (!(CosCharClass(n) & kCosClassWhite) || IsStreamKeyword(*token)) s->Unget();
}

// The common case of a regular token, read straight from the stream's
// buffer: the token and the byte after it lie in the buffer, and a name has
// no "#" escape. The stream ends up where the general reader leaves it, the
// ending byte taken back by moving the cursor as a buffered stream's unget
// does. False, with nothing consumed, when the token needs the general
// reader.
bool ReadRegularInBuffer(KEIOStmRec* s, int32_t c, CosToken* token) {
    if (s->bufferMode != KEIOStmRec::kBufferedInput || (s->state & KEIOStmRec::kEnd) || c == '%' || c == '>')
        return false;
    const int32_t available = s->count;
    if (available <= 0) return false;
    const uint8_t* p = s->cur;
    const bool isName = c == '/';
    uint8_t numberMask = CosCharClass(c) & (kCosClassInteger | kCosClassReal | kCosClassHex);
    int32_t length = 0;
    if (!(CosCharClass(c) & kCosClassDelimiter)) {
        if (isName) {
            for (; length < available; ++length) {
                if (CosCharClass(p[length]) & kCosClassEndsToken) break;
                if (p[length] == '#') return false;
            }
        } else {
            for (; length < available; ++length) {
                const uint8_t k = CosCharClass(p[length]);
                if (k & kCosClassEndsToken) break;
                numberMask &= k;
            }
        }
    }
    char staged[128];
    if (length >= available || size_t(length) + 1 > sizeof staged) return false;
    const size_t size = size_t(length) + 1;
    // The token's bytes as they lie in the buffer when its first byte is
    // still there (it was taken from it just before), else a copy.
    const char* text = staged;
    if (p > s->base && p[-1] == uint8_t(c)) {
        text = reinterpret_cast<const char*>(p - 1);
    } else {
        staged[0] = char(c);
        memcpy(staged + 1, p, size_t(length));
    }
    const int32_t n = p[length];
    // Past the token and the byte that ended it, as the general reader goes.
    s->cur += length + 1;
    s->count -= length + 1;

    if (!isName && (numberMask & kCosClassInteger)) {
        token->kind = kCosTokenInteger;
        token->intValue = CosLexConvertInteger(text, size);
    } else if (!isName && (numberMask & kCosClassReal)) {
        uint32_t digits = 0;
        token->realValue = CosLexConvertReal(text, size, &digits);
        token->kind = kCosTokenReal;
        token->extra |= digits << kCosTokenDigitsShift;
    } else {
        token->kind = kCosTokenWord;
        // The bytes lie apart from the token's own: no overlap to mind.
        token->text.clear();
        token->text.append(text, size);
    }
    if (!(CosCharClass(n) & kCosClassWhite) || IsStreamKeyword(*token)) {
        --s->cur;
        ++s->count;
    }
    return true;
}

}  // namespace

const uint8_t kCosCharClass[257] = {
#define COS_CLASS_ROW(i) kClasses[i], kClasses[i + 1], kClasses[i + 2], kClasses[i + 3]
#define COS_CLASS_ROW16(i) COS_CLASS_ROW(i), COS_CLASS_ROW(i + 4), COS_CLASS_ROW(i + 8), COS_CLASS_ROW(i + 12)
    COS_CLASS_ROW16(0),   COS_CLASS_ROW16(16),  COS_CLASS_ROW16(32),  COS_CLASS_ROW16(48),
    COS_CLASS_ROW16(64),  COS_CLASS_ROW16(80),  COS_CLASS_ROW16(96),  COS_CLASS_ROW16(112),
    COS_CLASS_ROW16(128), COS_CLASS_ROW16(144), COS_CLASS_ROW16(160), COS_CLASS_ROW16(176),
    COS_CLASS_ROW16(192), COS_CLASS_ROW16(208), COS_CLASS_ROW16(224), COS_CLASS_ROW16(240),
    kClasses[256],
#undef COS_CLASS_ROW16
#undef COS_CLASS_ROW
};

void CosLexChunk::Spill() {
    spill_.append(chunk_, fill_);
    fill_ = 0;
}

void CosLexChunk::MoveTo(KE_basic_string<char>* text) {
    if (spill_.empty()) {
        text->assign(chunk_, fill_);
        return;
    }
    Spill();
    text->swap(spill_);
}

const char* CosLexChunk::Data() {
    if (spill_.empty()) return chunk_;
    Spill();
    return spill_.data();
}

CosToken::CosToken(const CosToken& other) : KEAlloc() { CopyFrom(other); }

CosToken::CosToken(CosToken&& other) noexcept
    : KEAlloc(),
      kind(other.kind),
      intValue(other.intValue),
      realValue(other.realValue),
      text(std::move(other.text)),
      extra(other.extra) {}

CosToken& CosToken::operator=(const CosToken& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

CosToken& CosToken::operator=(CosToken&& other) noexcept {
    kind = other.kind;
    intValue = other.intValue;
    realValue = other.realValue;
    text.swap(other.text);
    extra = other.extra;
    return *this;
}

CosToken::~CosToken() = default;

void CosToken::CopyFrom(const CosToken& other) {
    if (other.kind == kCosTokenWord || other.kind == kCosTokenString) text = other.text;
    kind = other.kind;
    extra = other.extra;
    if (kind == kCosTokenInteger) intValue = other.intValue;
    if (kind == kCosTokenReal) realValue = other.realValue;
}

uint32_t CosLexReadToken(const KEIOStmPtr& stream, int32_t mode, CosToken* token) {
    token->kind = kCosTokenEnd;
    token->extra = 0;
    if (!stream) return 0;
    // The caller's pointer keeps the stream for the call: nothing read here
    // can drop it.
    KEIOStmRec* s = stream.get();
    const bool skipComments = (mode & 0xFFFF) != 0;

    uint32_t skipped = 0;
    int32_t c = CosLexGet(s);
    for (;;) {
        if (CosCharClass(c) & kCosClassWhite) {
            ++skipped;
            c = CosLexGet(s);
        } else if (skipComments && c == '%') {
            do {
                ++skipped;
                c = CosLexGet(s);
            } while (!(CosCharClass(c) & kCosClassEndOfLine));
        } else {
            break;
        }
    }
    if (c < 0) return skipped;
    if (c == '(') {
        CosLexReadLiteralString(s, token);
    } else if (c == '<') {
        CosLexReadHexString(s, token);
    } else if (!ReadRegularInBuffer(s, c, token)) {
        ReadRegular(s, c, token);
    }
    return skipped;
}

bool CosLexSkipLine(const KEIOStmPtr& stream) {
    if (!stream) return false;
    const KEIOStmPtr hold(stream);
    KEIOStmRec* s = hold.get();
    int32_t c = CosLexGet(s);
    if (c < 0) return false;
    while (c >= 0 && c != '\n' && c != '\r') c = CosLexGet(s);
    while (c == '\n' || c == '\r') c = CosLexGet(s);
    if (c >= 0) s->Unget();
    return true;
}
