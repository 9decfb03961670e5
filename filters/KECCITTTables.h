// The fax code tables: run-length codes of both colours (terminating,
// make-up and the extended make-up codes shared by both colours) and the
// two-dimensional mode codes, as lookup tables for the decoder and as
// code words for the encoder.
#pragma once

#include <cstdint>

// What a run-code lookup found.
enum KECCITTCodeKind : uint8_t {
    kKECCITTTerminating = 0,  // a run of 0 to 63, the end of a run
    kKECCITTMakeUp = 1,       // a multiple of 64 to add to the run
    kKECCITTEndOfLine = 2,    // eleven zero bits: an end-of-line code (with fill) or garbage
    kKECCITTExtension = 3,    // the one-dimensional uncompressed-mode extension
    kKECCITTInvalid = 4,
};

struct KECCITTRunEntry {
    uint16_t run;
    uint8_t length;  // bits the code takes (0 for end-of-line and invalid)
    uint8_t kind;    // KECCITTCodeKind
};

// Two-dimensional modes.
enum KECCITTMode : uint8_t {
    kKECCITTVertical = 0,   // delta in KECCITTModeEntry
    kKECCITTHorizontal = 1,
    kKECCITTPass = 2,
    kKECCITTModeExtension = 3,  // 0000001: an extension code follows
    kKECCITTModeEndOfLine = 4,  // 0000000: end-of-line or garbage
};

struct KECCITTModeEntry {
    int8_t delta;
    uint8_t length;
    uint8_t mode;  // KECCITTMode
};

inline constexpr int32_t kKECCITTWhiteBits = 12;
inline constexpr int32_t kKECCITTBlackBits = 13;
inline constexpr int32_t kKECCITTModeBits = 7;

struct KECCITTDecodeTables {
    KECCITTRunEntry white[1 << kKECCITTWhiteBits];  // indexed by the next 12 bits
    KECCITTRunEntry black[1 << kKECCITTBlackBits];  // indexed by the next 13 bits
    KECCITTModeEntry modes[1 << kKECCITTModeBits];  // indexed by the next 7 bits
    bool consistent;                                // no two codes claimed one slot
};

// Built once, on first use.
const KECCITTDecodeTables& KECCITTGetDecodeTables();

// A code word: the code right-aligned in bits, its length 1 to 13.
struct KECCITTCode {
    uint16_t bits;
    uint8_t length;
};

// Terminating codes 0-63 per colour (0 white, 1 black), make-up codes for
// 64 x (1..40) per colour (1792 and up are shared).
const KECCITTCode& KECCITTTerminatingCode(int32_t colour, int32_t run) noexcept;
const KECCITTCode& KECCITTMakeUpCode(int32_t colour, int32_t run) noexcept;
// Vertical mode codes for a1 - b1 from -3 to 3.
const KECCITTCode& KECCITTVerticalCode(int32_t delta) noexcept;

inline constexpr KECCITTCode kKECCITTPassCode = {0x1, 4};        // 0001
inline constexpr KECCITTCode kKECCITTHorizontalCode = {0x1, 3};  // 001
inline constexpr KECCITTCode kKECCITTEndOfLineCode = {0x1, 12};  // 000000000001
