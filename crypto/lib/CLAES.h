// AES (FIPS 197) for the crypto library: a key schedule built for one
// direction, and table-driven block functions over it.
#pragma once

#include <cstdint>

struct CLAESKeySchedule;

// Transforms one 16-byte block; out may equal in. Status 0, or 11 when the
// schedule cannot serve this direction.
using CLAESBlockProc = int32_t (*)(const CLAESKeySchedule* schedule, uint8_t* out, const uint8_t* in);

struct CLAESKeySchedule {
    int32_t rounds;          // Nk + 6
    int32_t keyLength;       // in bytes
    uint32_t roundKeys[60];  // little-endian words; reversed and transformed for decryption
    CLAESBlockProc encryptBlock;
    CLAESBlockProc decryptBlock;
};

constexpr int32_t kCLAESEncrypt = 0;
constexpr int32_t kCLAESDecrypt = 1;

// Builds the schedule for the direction. Status 12 for a key longer than 32
// bytes or one that does not fill 4, 6 or 8 words; a key of 13-15, 21-23 or
// 29-31 bytes is set up but both block procedures then answer 11.
int32_t CLAESKeySetup(CLAESKeySchedule* schedule, const uint8_t* key, uint32_t length, int32_t direction) noexcept;

// Algorithm ids of the AES method tables: how set-up reads its key data.
constexpr int32_t kCLAESKeyFromRaw = 10;  // a CLRawKey record
constexpr int32_t kCLAES128 = 11;         // 16 key bytes
constexpr int32_t kCLAES192 = 12;         // 24 key bytes
constexpr int32_t kCLAES256 = 13;         // 32 key bytes

// Key set-up from a method's key data, read according to its algorithm id.
int32_t CLAESSetupFromKeyData(CLAESKeySchedule* schedule, const void* keyData, int32_t algorithmId,
                              int32_t direction) noexcept;
