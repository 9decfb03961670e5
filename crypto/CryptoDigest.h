// The digest object: SHA-1 (type 1), SHA-256 (2), SHA-384 (3) or SHA-512 (4).
// Failures are thrown as CryptoError (see CryptoError.h).
#pragma once

#include <cstdint>

struct CryptoDigest;

constexpr int32_t kCryptoDigestSHA1 = 1;
constexpr int32_t kCryptoDigestSHA256 = 2;
constexpr int32_t kCryptoDigestSHA384 = 3;
constexpr int32_t kCryptoDigestSHA512 = 4;

// Stores a new digest in *out and returns 0; another type throws 517.
int32_t CryptoDigestCreate(CryptoDigest** out, int32_t type);
// Feeds bytes; returns 0. A null digest does nothing.
int32_t CryptoDigestUpdate(CryptoDigest* digest, const void* bytes, uint64_t length);
// Writes the digest and returns its length; the object then starts a new
// message. A capacity below the digest size throws 536. A null digest
// returns 0.
int32_t CryptoDigestFinal(CryptoDigest* digest, void* out, uint32_t capacity);
// 20, 32, 48 or 64; 0 for null.
int32_t CryptoDigestGetSize(const CryptoDigest* digest) noexcept;
// 20, 32, 48 or 64 for types 1 to 4, else 0.
int32_t CryptoDigestSizeForType(int32_t type) noexcept;
void CryptoDigestDestroy(CryptoDigest** handle) noexcept;
