// The library's own MD5 (RFC 1321). Callers keep the context, usually on the
// stack, and read the result from its digest field after CryptoMD5Final.
#pragma once

#include <cstdint>

struct CryptoMD5Context {
    uint32_t state[4];      // chaining words A, B, C, D
    uint8_t block[64];      // partial input block
    uint32_t bitCountLow;   // message length in bits, low word
    uint32_t bitCountHigh;  // message length in bits, high word
    uint8_t fastPath;       // aligned input may be hashed without copying
    uint8_t digest[16];     // written by CryptoMD5Final
};

// Starts a new digest. allowFastPath lets aligned whole blocks be hashed in
// place; the digest is the same either way.
void CryptoMD5Init(CryptoMD5Context* context, bool allowFastPath) noexcept;
// Adds length bytes; a length of 0 changes nothing.
void CryptoMD5Update(CryptoMD5Context* context, const void* bytes, uint32_t length) noexcept;
// Pads, stores the 16-byte digest in context->digest and wipes the working
// state; the context must be initialised again before reuse.
void CryptoMD5Final(CryptoMD5Context* context) noexcept;
