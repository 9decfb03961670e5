/*
 * Tests passwords against the AES-256 values of a security block, recovers the file key from them,
 * and computes those values for new security. A test hashes the password with one salt to compare
 * it, then with a second salt to get the key that unlocks the file key; the compute functions run
 * the same steps in reverse. The block carries all state between calls. For new security the file
 * key must be set first, and the user entries must be made before the owner entries, whose hashes
 * cover U. The permissions value needs the file key in both directions.
 */
#include "security/std/PDStdKeysAES.h"

#include <algorithm>
#include <cstring>

#include "crypto/CryptoCipher.h"
#include "crypto/CryptoRandom.h"
#include "security/std/PDStdHashR6.h"
#include "support/KEExceptions.h"

namespace {

// The marker letters of the encrypted permissions value.
constexpr uint8_t kPermsMarker[3] = {'a', 'd', 'b'};

// Destroys the cipher however the scope is left, also when a call raises.
struct Cipher {
    CryptoCipher* handle = nullptr;
    ~Cipher() { CryptoCipherDestroy(&handle); }
};

// 32 bytes through AES-256 (CBC with a zero vector, or ECB for 16 bytes)
// without padding.
void AES(const uint8_t* key, uint32_t keyLength, const uint8_t* in, uint8_t* out, uint32_t length, bool encrypt,
         int32_t kind) {
    Cipher cipher;
    CryptoCipherCreate(&cipher.handle, key, keyLength, nullptr, 0, encrypt, kind, true);
    uint64_t n = encrypt ? CryptoCipherEncrypt(cipher.handle, in, length, out, length)
                         : CryptoCipherDecrypt(cipher.handle, in, length, out, length);
    // The finishing call writes behind what the first call produced, so the two together fill out
    // and can't pass its end.
    n += CryptoCipherFinish(cipher.handle, out + n, length - n);
}

// The key a password's hash unlocks from UE or OE must agree with the
// block's file key, or fills it when that is still empty.
bool TakeKey(StdSecurityData* block, const uint8_t hash[32], const uint8_t encryptedKey[32]) {
    PDStdSecret<32> key;
    AES(hash, 32, encryptedKey, key.data(), 32, false, kCryptoCipherCBC);
    // Clamped so that a keyLength read from a file can't run past the 32-byte buffers: 40 counts
    // as 32.
    const size_t n = size_t(std::clamp(block->keyLength, 0, kStdMaxKeyLength));
    // All zero means that no key has been recovered yet. The first password to pass fills it, and
    // later ones must unlock the same key, so user and owner passwords can't leave the block with
    // different keys.
    if (PDStdAllZeroCT(block->fileKey, n)) {
        memcpy(block->fileKey, key.data(), n);
        return true;
    }
    return PDStdEqualCT(block->fileKey, key.data(), n);
}

}  // namespace

// valueU holds the hash in bytes 0 to 31, the test salt in 32 to 39 and the key salt in 40 to 47.
// A remembered outcome skips both hashes.
bool PDStdCheckUserPasswordR6(const uint8_t* password, int32_t length, StdSecurityData* block,
                              PDPasswordMemo** memo) {
    PDStdSecret<32> hash;
    bool passed = false;
    if (!PDStdMemoFind(memo, block, PDStdTest::kUser, password, length, &passed, hash.data())) {
        PDStdHashR6(hash.data(), password, length, block->valueU + 32, nullptr, block->revision);
        passed = PDStdEqualCT(hash.data(), block->valueU, 32);
        // Overwrites the test hash with the key that decrypts userKey. After a failed test the old
        // hash stays, but the return then stops before using it.
        if (passed) PDStdHashR6(hash.data(), password, length, block->valueU + 40, nullptr, block->revision);
        PDStdMemoKeep(memo, block, PDStdTest::kUser, password, length, passed, hash.data());
    }
    // Runs for remembered outcomes too, since the memo supplies the hash but this block's file key
    // may still be empty.
    return passed && TakeKey(block, hash.data(), block->userKey);
}

bool PDStdCheckOwnerPasswordR6(const uint8_t* password, int32_t length, StdSecurityData* block,
                               PDPasswordMemo** memo) {
    PDStdSecret<32> hash;
    bool passed = false;
    if (!PDStdMemoFind(memo, block, PDStdTest::kOwner, password, length, &passed, hash.data())) {
        // Owner hashes also take in all 48 bytes of valueU, salts included, so changing U makes an
        // existing O fail.
        PDStdHashR6(hash.data(), password, length, block->valueO + 32, block->valueU, block->revision);
        passed = PDStdEqualCT(hash.data(), block->valueO, 32);
        if (passed) PDStdHashR6(hash.data(), password, length, block->valueO + 40, block->valueU, block->revision);
        PDStdMemoKeep(memo, block, PDStdTest::kOwner, password, length, passed, hash.data());
    }
    return passed && TakeKey(block, hash.data(), block->ownerKey);
}

bool PDStdCheckEmptyOwnerPasswordR6(StdSecurityData* block, PDPasswordMemo** memo) {
    // The rounds of revision 6 without a password are those of the empty
    // password, so this is the owner test of the empty password and is
    // remembered as that.
    PDStdSecret<32> hash;
    bool passed = false;
    if (!PDStdMemoFind(memo, block, PDStdTest::kOwner, nullptr, 0, &passed, hash.data())) {
        // Passing 5 stops after the single SHA-256; the next line adds the rounds when the block's
        // revision calls for them. The result equals that of one call with revision 6.
        PDStdHashR6(hash.data(), nullptr, 0, block->valueO + 32, block->valueU, 5);
        if (block->revision >= 6) PDStdHashR6NoPassword(hash.data(), block->valueU);
        passed = PDStdEqualCT(hash.data(), block->valueO, 32);
        if (passed) {
            PDStdHashR6(hash.data(), nullptr, 0, block->valueO + 40, block->valueU, 5);
            if (block->revision >= 6) PDStdHashR6NoPassword(hash.data(), block->valueU);
        }
        PDStdMemoKeep(memo, block, PDStdTest::kOwner, nullptr, 0, passed, hash.data());
    }
    return passed && TakeKey(block, hash.data(), block->ownerKey);
}

void PDStdCheckPermsR6(StdSecurityData* block) {
    PDStdSecret<16> plain;
    AES(block->fileKey, uint32_t(block->keyLength), block->permsValue, plain.data(), 16, false, kCryptoCipherECB);
    const uint8_t* p = plain.data();
    // Checked before either field is written, so a raise leaves the block unchanged. A wrong file
    // key shows up here as a missing marker.
    if (memcmp(p + 9, kPermsMarker, 3) != 0 || (p[8] != 'T' && p[8] != 'F')) KERaiseFatal(kStdErrBadDict);
    block->encryptMetadata = p[8] == 'T' ? 1 : 0;
    // Low byte first: C4 F0 FF FF gives 0xFFFFF0C4. Bytes 4 to 7 and 12 to 15 are not examined.
    block->rawPerms = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PDStdComputeUserEntriesR6(StdSecurityData* block, const uint8_t* userPassword, int32_t length) {
    // Fills both salts at once, and must come first because the hashes below read them.
    CryptoRandomBytesOrThrow(block->valueU + 32, 16);
    PDStdHashR6(block->valueU, userPassword, length, block->valueU + 32, nullptr, block->revision);
    PDStdSecret<32> hash;
    PDStdHashR6(hash.data(), userPassword, length, block->valueU + 40, nullptr, block->revision);
    // The reverse of TakeKey: the file key is stored encrypted under the password's second hash.
    AES(hash.data(), 32, block->fileKey, block->userKey, 32, true, kCryptoCipherCBC);
}

// Needs the finished valueU, since both hashes cover it; new user entries therefore require new
// owner entries.
void PDStdComputeOwnerEntriesR6(StdSecurityData* block, const uint8_t* ownerPassword, int32_t length) {
    CryptoRandomBytesOrThrow(block->valueO + 32, 16);
    PDStdHashR6(block->valueO, ownerPassword, length, block->valueO + 32, block->valueU, block->revision);
    PDStdSecret<32> hash;
    PDStdHashR6(hash.data(), ownerPassword, length, block->valueO + 40, block->valueU, block->revision);
    AES(hash.data(), 32, block->fileKey, block->ownerKey, 32, true, kCryptoCipherCBC);
}

// Lays out the block that PDStdCheckPermsR6 reads back, so rawPerms, encryptMetadata and the file
// key must be final before this call.
void PDStdComputePermsR6(StdSecurityData* block) {
    PDStdSecret<16> plain;
    uint8_t* p = plain.data();
    for (int32_t i = 0; i < 4; ++i) p[i] = uint8_t(block->rawPerms >> (8 * i));
    memset(p + 4, 0xFF, 4);
    p[8] = block->encryptMetadata ? 'T' : 'F';
    memcpy(p + 9, kPermsMarker, 3);
    // Random filler makes equal permissions encrypt differently under the same key.
    CryptoRandomBytesOrThrow(p + 12, 4);
    AES(block->fileKey, uint32_t(block->keyLength), p, block->permsValue, 16, true, kCryptoCipherECB);
}
