// The AES cipher object the rest of the library encrypts with, in three
// configurations (kinds) and with 16- or 32-byte keys:
//   0  AES-CBC, PKCS#7 padding added on encryption, checked and removed on decryption
//   1  AES-CBC without padding
//   2  AES-ECB
// Failures are thrown as CryptoError (see CryptoError.h).
#pragma once

#include <cstdint>

struct CryptoCipher;

constexpr int32_t kCryptoCipherCBCPadded = 0;
constexpr int32_t kCryptoCipherCBC = 1;
constexpr int32_t kCryptoCipherECB = 2;

// Makes a cipher and starts an operation in the requested direction. The
// initialisation vector is the first min(ivLength, 16) bytes of iv padded
// with zeros (all zeros for ivLength 0 or, unless a random one is asked for,
// a null iv). An encrypting cipher with ivGiven false first fills those
// bytes of the caller's iv with random bytes, so that the caller learns them.
// Throws 517 for another kind or key length (and for a random vector asked
// for without a buffer to return it in).
void CryptoCipherCreate(CryptoCipher** out, const void* key, uint32_t keyLength, void* iv, uint32_t ivLength,
                        bool encrypt, int32_t kind, bool ivGiven);

// Processes length bytes and returns the bytes written to out. out may be
// the input itself. Output that does not fit the capacity throws 536. A
// null out discards the output and returns its length. Encrypt on a
// decrypting cipher (and Decrypt on an encrypting one) does nothing and
// returns 0; on an idle cipher it starts a new operation with the same key
// and vector.
uint64_t CryptoCipherEncrypt(CryptoCipher* cipher, const void* in, uint64_t length, void* out, uint64_t capacity);
uint64_t CryptoCipherDecrypt(CryptoCipher* cipher, const void* in, uint64_t length, void* out, uint64_t capacity);

// Completes the running operation (kind 0: writes or checks and strips the
// padding) and returns the bytes written; the cipher is idle afterwards,
// also when this throws (524 bad padding, 525 not a whole number of blocks,
// 536 too small). A capacity above 0x7FFFFFFF raises 0x4000000C.
uint32_t CryptoCipherFinish(CryptoCipher* cipher, void* out, uint64_t capacity);

// Room for the output of n bytes, padding included: (n + 16) rounded down to 16.
uint64_t CryptoCipherOutputSize(uint64_t n) noexcept;

// Destroys the cipher (wiping its key) and clears the handle; null is ignored.
void CryptoCipherDestroy(CryptoCipher** handle) noexcept;
