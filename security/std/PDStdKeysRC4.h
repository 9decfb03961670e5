// Keys and password values of the Standard handler's RC4-era revisions
// (2, 3 and 4): password padding, the MD5 key rounds, the 20-pass RC4
// wind, the owner key, the file key, the O and U values and the two
// password tests. Pure functions over a security data block and the
// first element of the file identifier; passwords are given as bytes and
// never stored in the block.
#pragma once

#include <cstdint>

#include "security/std/PDStdCommon.h"

// The 32-byte padding string passwords are completed with.
extern const uint8_t kStdPadding[32];

// out (33 bytes) = the first min(length, 32) bytes of password, completed
// with the padding string, and a NUL at 32.
void PDStdPadPassword(const uint8_t* password, int32_t length, uint8_t out[33]) noexcept;
// The length a password field pads with: 1 + the position of the last
// non-zero byte among its first 32 (0 when all are zero).
int32_t PDStdPaddedFieldLength(const uint8_t* field) noexcept;

// 50 times: the first n bytes of buffer become the first n bytes of their
// own MD5 digest.
void PDStdMD5Rounds(uint8_t* buffer, int32_t n) noexcept;
// MD5 of the padding string followed by the identifier.
void PDStdIDDigest(const PDStdFileID& id, uint8_t out[16]) noexcept;

// One RC4 pass under key. The key may be no longer than crypt version
// allows (5 bytes for 1, 16 for 2 to 4, 32 for 5; none for other
// versions): raises the bare code 3 otherwise.
void PDStdRC4(const uint8_t* key, int32_t keyLength, int32_t version, const uint8_t* in, uint8_t* out,
              int32_t length);
// The 20 RC4 passes over at most 100 bytes of data with at most 20 bytes
// of key, the key XORed with the pass number; out receives as many bytes
// as were taken in.
void PDStdRC4Wind(const uint8_t* data, int32_t dataLength, uint8_t* out, const uint8_t* key, int32_t keyLength,
                  int32_t version);
// The inverse of the wind over 32 bytes.
void PDStdRC4Unwind(const uint8_t* data, uint8_t* out, const uint8_t* key, int32_t keyLength, int32_t version);

// ownerKey from an owner password.
void PDStdComputeOwnerKey(StdSecurityData* block, const uint8_t* ownerPassword, int32_t length) noexcept;
// userKey and fileKey from a user password.
void PDStdComputeFileKey(StdSecurityData* block, const PDStdFileID& id, const uint8_t* userPassword,
                         int32_t length) noexcept;
// valueO from ownerKey and a user password.
void PDStdComputeOwnerValue(StdSecurityData* block, const uint8_t* userPassword, int32_t length);
// The file key and valueU from a user password.
void PDStdComputeUserEntries(StdSecurityData* block, const PDStdFileID& id, const uint8_t* userPassword,
                             int32_t length);

// The user password test: computes userKey and fileKey from the password
// and checks them against valueU.
bool PDStdCheckUserPassword(StdSecurityData* block, const PDStdFileID& id, const uint8_t* userPassword,
                            int32_t length);
// The owner password test: ownerKey from the password, the user password
// it unlocks from valueO, then the user test with that (which leaves the
// file key in the block).
bool PDStdCheckOwnerPassword(StdSecurityData* block, const PDStdFileID& id, const uint8_t* ownerPassword,
                             int32_t length);
