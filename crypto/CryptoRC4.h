// The RC4 stream cipher as PDF encryption uses it: keys of at most 16 bytes
// (longer keys count with their first 16), a state from the library's
// allocator that continues its key stream from one call to the next.
#pragma once

#include <cstdint>

struct CryptoRC4State;

// A new state for the key, or null when keyLength is below 1 or memory is
// exhausted.
CryptoRC4State* CryptoRC4Create(const void* key, int64_t keyLength) noexcept;
// XORs the next length bytes of the key stream over input into output;
// output may equal input. A null state or a length below 1 does nothing.
void CryptoRC4Crypt(CryptoRC4State* state, const void* input, void* output, int32_t length) noexcept;
// Wipes and frees the state; null is ignored.
void CryptoRC4Destroy(CryptoRC4State* state) noexcept;
