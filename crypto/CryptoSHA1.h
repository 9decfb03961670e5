// The library's own SHA-1 (FIPS 180), with the same interface as its MD5.
#pragma once

#include <cstdint>

struct CryptoSHA1Context {
    uint32_t state[5];      // chaining words
    uint32_t schedule[80];  // words 0-15: the current block as big-endian words
    uint32_t bitCountLow;   // message length in bits, low word
    uint32_t bitCountHigh;  // message length in bits, high word
    uint8_t fastPath;       // aligned whole blocks may be loaded a word at a time
    uint8_t digest[20];     // written by CryptoSHA1Final
};

void CryptoSHA1Init(CryptoSHA1Context* context, bool allowFastPath) noexcept;
void CryptoSHA1Update(CryptoSHA1Context* context, const void* bytes, uint32_t length) noexcept;
// Pads, stores the 20-byte digest in context->digest and wipes the working
// state; the context must be initialised again before reuse.
void CryptoSHA1Final(CryptoSHA1Context* context) noexcept;
