/*
 * Implements RC4 with a heap-allocated state: creation shuffles the permutation with the key, and
 * each crypt call advances it while XORing data. Encryption and decryption are the same operation,
 * but both sides must process the same number of bytes from a fresh state to stay in step.
 */
#include "crypto/CryptoRC4.h"

#include <cstring>

#include "support/KEMem.h"

// The permutation, then the indices i and j: 258 bytes.
struct CryptoRC4State {
    uint8_t s[256];
    uint8_t i;
    uint8_t j;
};
static_assert(sizeof(CryptoRC4State) == 258);

namespace {
constexpr int64_t kMaxKeyLength = 16;
}

CryptoRC4State* CryptoRC4Create(const void* key, int64_t keyLength) noexcept {
    if (keyLength < 1 || !key) return nullptr;
    if (keyLength > kMaxKeyLength) keyLength = kMaxKeyLength;
    auto* state = static_cast<CryptoRC4State*>(KEMemAlloc(sizeof(CryptoRC4State)));
    if (!state) return nullptr;
    const uint8_t* k = static_cast<const uint8_t*>(key);
    for (int n = 0; n < 256; ++n) state->s[n] = uint8_t(n);
    uint8_t j = 0;
    for (int n = 0; n < 256; ++n) {
        const uint8_t t = state->s[n];
        // Short keys repeat: with 5 bytes, n = 7 uses k[2]. The sum wraps modulo 256 through the
        // cast.
        j = uint8_t(j + t + k[n % keyLength]);
        state->s[n] = state->s[j];
        state->s[j] = t;
    }
    state->i = 0;
    state->j = 0;
    return state;
}

void CryptoRC4Crypt(CryptoRC4State* state, const void* input, void* output, int32_t length) noexcept {
    if (!state || length < 1) return;
    const uint8_t* in = static_cast<const uint8_t*>(input);
    uint8_t* out = static_cast<uint8_t*>(output);
    uint8_t i = state->i, j = state->j;
    uint8_t* s = state->s;
    for (int32_t n = 0; n < length; ++n) {
        i = uint8_t(i + 1);
        const uint8_t t = s[i];
        j = uint8_t(j + t);
        s[i] = s[j];
        s[j] = t;
        // t is the old s[i], now stored at s[j], so s[i] + t adds the swapped pair. Each input
        // byte is read before its output is written, which permits working in place.
        out[n] = in[n] ^ s[uint8_t(s[i] + t)];
    }
    // Saving the indices lets the next call continue the key stream.
    state->i = i;
    state->j = j;
}

void CryptoRC4Destroy(CryptoRC4State* state) noexcept {
    if (!state) return;
    explicit_bzero(state, sizeof *state);
    KEMemFree(state);
}
