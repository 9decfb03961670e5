// Pieces the lexer's readers share: the character classes, the inline byte
// reader over a stream object, the chunked text buffer and the number
// conversions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cosfile/read/CosToken.h"
#include "files/KEIOStm.h"

// Bits of a character class.
constexpr uint8_t kCosClassEndsToken = 0x01;
constexpr uint8_t kCosClassWhite = 0x02;
constexpr uint8_t kCosClassHex = 0x04;
constexpr uint8_t kCosClassOctal = 0x08;
constexpr uint8_t kCosClassEndOfLine = 0x10;
constexpr uint8_t kCosClassInteger = 0x20;
constexpr uint8_t kCosClassReal = 0x40;
constexpr uint8_t kCosClassDelimiter = 0x80;

// The classes of the bytes 0 to 255, at index byte + 1; index 0 is the end
// of data (-1).
extern const uint8_t kCosCharClass[257];
inline uint8_t CosCharClass(int32_t c) noexcept { return kCosCharClass[c + 1]; }

// The next byte of the stream (0 to 255), or -1 at the end of data.
inline int32_t CosLexGet(KEIOStmRec* stream) {
    if (--stream->count < 0) return stream->FillBuffer(true);
    return *stream->cur++;
}

// Collects a token's characters 100 at a time; whole chunks go to a string
// only when a token outgrows one chunk, so short tokens cost nothing here.
class CosLexChunk {
public:
    void Put(int32_t c) {
        if (fill_ == kSize) Spill();
        chunk_[fill_++] = char(c);
    }
    // Stores everything collected as text.
    void MoveTo(KE_basic_string<char>* text);
    // The characters collected: in the chunk itself while it never spilled.
    const char* Data();
    size_t Size() const noexcept { return spill_.size() + fill_; }

private:
    static constexpr size_t kSize = 100;
    void Spill();

    char chunk_[kSize];
    size_t fill_ = 0;
    KE_basic_string<char> spill_;
};

// The value of an integer token's characters; raises 0x4000000C outside
// the signed 64-bit range.
int64_t CosLexConvertInteger(const char* p, size_t n);
// The value of a real token's characters and its significant digits
// (0 to 15); raises 0x2002000B for a malformed real.
double CosLexConvertReal(const char* p, size_t n, uint32_t* digits);

// The string readers, called after the opening "(" or "<".
void CosLexReadLiteralString(KEIOStmRec* stream, CosToken* token);
void CosLexReadHexString(KEIOStmRec* stream, CosToken* token);
