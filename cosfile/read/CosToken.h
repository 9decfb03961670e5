// The PDF tokenizer: one token at a time from a stream object, reading one
// byte at a time and looking at most one byte ahead, which it puts back
// when it belongs to the next token. After a call the stream stands exactly
// where the next token (or the white space before it) begins.
//
// The file reader, the object parser, the content and CMap readers and the
// Cos layer's token helpers all read through CosLexReadToken.
#pragma once

#include <cstdint>
#include <cstring>

#include "files/KEIOStm.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

// Kinds of token. The lexer never makes kind 3.
enum CosTokenKind : uint32_t {
    kCosTokenEnd = 0,  // end of data: nothing was read
    kCosTokenInteger = 1,
    kCosTokenReal = 2,
    kCosTokenWord = 4,  // names (with their "/"), keywords, delimiters, comments
    kCosTokenString = 5,
};

// Bits of CosToken::extra.
constexpr uint32_t kCosTokenHexForm = 0x1u;  // the string was written in hexadecimal
constexpr uint32_t kCosTokenDigitsShift = 28;  // significant digits of a real, 0 to 15

// Errors of the lexer.
constexpr int32_t kCosErrBadReal = 0x2002000B;
constexpr int32_t kCosErrUnterminatedString = 0x2002000E;
constexpr int32_t kCosErrBadHexString = 0x20020011;
constexpr int32_t kCosErrNulInName = 0x2002001D;

class CosToken : public KEAlloc {
public:
    CosToken() noexcept = default;
    // Copies kind and extra, the value only for numbers and the text only
    // for words and strings.
    CosToken(const CosToken& other);
    CosToken(CosToken&& other) noexcept;
    CosToken& operator=(const CosToken& other);
    CosToken& operator=(CosToken&& other) noexcept;
    ~CosToken() override;

    int64_t Int() const noexcept { return intValue; }
    double Real() const noexcept { return realValue; }
    bool IsHex() const noexcept { return (extra & kCosTokenHexForm) != 0; }
    uint32_t RealDigits() const noexcept { return extra >> kCosTokenDigitsShift; }
    // A word whose text is exactly keyword. Inlined, so that a literal's
    // length is known where it is called.
    [[gnu::always_inline]] bool IsWord(const char* keyword) const noexcept {
        const size_t n = std::strlen(keyword);
        return kind == kCosTokenWord && text.size() == n && std::memcmp(text.data(), keyword, n) == 0;
    }
    bool IsName() const noexcept { return kind == kCosTokenWord && !text.empty() && text[0] == '/'; }
    // An integer token within [low, high].
    bool IsIntegerIn(int64_t low, int64_t high) const noexcept {
        return kind == kCosTokenInteger && intValue >= low && intValue <= high;
    }

    uint32_t kind = kCosTokenEnd;
    // The value of a number: intValue for kind 1, realValue for kind 2.
    int64_t intValue = 0;
    double realValue = 0.0;
    // The characters of a word or the decoded bytes of a string (any byte,
    // NUL included).
    KE_basic_string<char> text;
    uint32_t extra = 0;

private:
    void CopyFrom(const CosToken& other);
};

// Reads the next token from stream into token and returns the number of
// bytes skipped before it began (white space and skipped comments). The low
// 16 bits of mode choose: non-zero skips comments, zero returns a comment
// as a word beginning with "%". A null stream gives kind 0 and 0.
//
// Malformed input raises (the token may then be half filled):
// 0x2002000E end of data in a literal string; 0x20020011 a bad byte or end
// of data in a hexadecimal string; 0x2002001D "#00" in a name; 0x4000000C
// an integer outside the signed 64-bit range; 0x2002000B a malformed real.
uint32_t CosLexReadToken(const KEIOStmPtr& stream, int32_t mode, CosToken* token);

// Moves the stream to the start of the next line: past the rest of the
// current line and every line feed and carriage return after it. False when
// the first byte read is already the end of data.
bool CosLexSkipLine(const KEIOStmPtr& stream);
