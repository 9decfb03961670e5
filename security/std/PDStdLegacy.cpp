/*
 * Tests passwords and works out permissions for the oldest block form, with one plain MD5 and
 * single RC4 passes. A password's key is made first and goes to the owner or the user test; both
 * succeed when the key they arrive at decrypts valueU to the padding string. The permissions step
 * reads block->fileKey, so the file key must be in the block by then.
 */
#include "security/std/PDStdLegacy.h"

#include <algorithm>
#include <cstring>

#include "crypto/CryptoMD5.h"
#include "security/std/PDStdKeysRC4.h"
#include "support/KEExceptions.h"

namespace {

// The two fixed bytes of the revision 1 permissions value.
constexpr uint8_t kMarker[2] = {0x53, 0x76};
// Also limits the key: under version 1 PDStdRC4 raises when it is longer than 5 bytes.
constexpr int32_t kLegacyVersion = 1;

int32_t KeyLength(const StdSecurityData* block) noexcept { return std::clamp(block->keyLength, 0, 16); }

}  // namespace

void PDStdLegacyPasswordKey(const StdSecurityData* block, const uint8_t* password, int32_t length,
                            uint8_t out[16]) noexcept {
    CryptoMD5Context md5;
    CryptoMD5Init(&md5, false);
    const int32_t n = password ? std::clamp(length, 0, kStdPasswordMaxR4) : 0;
    CryptoMD5Update(&md5, password, uint32_t(n));
    CryptoMD5Final(&md5);
    memset(out, 0, 16);
    memcpy(out, md5.digest, size_t(KeyLength(block)));
    CosCryptWipe(&md5, sizeof md5);
}

bool PDStdLegacyCheckOwner(const StdSecurityData* block, const uint8_t passwordKey[16], uint8_t out[16]) {
    const int32_t n = KeyLength(block);
    PDStdSecret<32> key;
    PDStdRC4(passwordKey, n, kLegacyVersion, block->valueO, key.data(), 32);
    PDStdSecret<32> plain;
    PDStdRC4(key.data(), n, kLegacyVersion, block->valueU, plain.data(), 32);
    // out is written after this test, so a wrong password leaves it untouched.
    if (!PDStdEqualCT(plain.data(), kStdPadding, 32)) return false;
    memset(out, 0, 16);
    memcpy(out, key.data(), size_t(n));
    return true;
}

bool PDStdLegacyCheckUser(const StdSecurityData* block, const uint8_t passwordKey[16]) {
    PDStdSecret<32> plain;
    PDStdRC4(passwordKey, KeyLength(block), kLegacyVersion, block->valueU, plain.data(), 32);
    return PDStdEqualCT(plain.data(), kStdPadding, 32);
}

uint32_t PDStdLegacyPermissions(StdSecurityData* block) {
    const int32_t n = KeyLength(block);
    uint8_t plain[8];
    if (block->revision == 1) {
        // Decrypted, bytes 0 and 1 hold the sum of bytes 4 to 7, low byte first; the marker and
        // the permission word follow. Word bytes FC FF FF FF add up to 0x3F9, stored as F9 03.
        PDStdRC4(block->fileKey, n, kLegacyVersion, block->permsValue, plain, 8);
        const uint32_t sum = uint32_t(plain[4]) + plain[5] + plain[6] + plain[7];
        const uint32_t stored = uint32_t(plain[0]) | uint32_t(plain[1]) << 8;
        if (plain[2] != kMarker[0] || plain[3] != kMarker[1] || stored != (sum & 0xFFFF))
            KERaiseFatal(kStdErrBadDict);
    } else {
        uint8_t word[4];
        for (int32_t i = 0; i < 4; ++i) word[i] = uint8_t(block->legacyPerms >> (8 * i));
        // legacyPerms is the encrypted word itself. The later call for permsValue restarts the key
        // stream and covers all 8 bytes.
        PDStdRC4(block->fileKey, n, kLegacyVersion, word, plain + 4, 4);
        const uint32_t sum = uint32_t(plain[4]) + plain[5] + plain[6] + plain[7];
        plain[0] = uint8_t(sum);
        plain[1] = uint8_t(sum >> 8);
        plain[2] = kMarker[0];
        plain[3] = kMarker[1];
        PDStdRC4(block->fileKey, n, kLegacyVersion, plain, block->permsValue, 8);
    }
    return uint32_t(plain[4]) | uint32_t(plain[5]) << 8 | uint32_t(plain[6]) << 16 | uint32_t(plain[7]) << 24;
}
