/*
 * Turns passwords into RC4 keys by padding and MD5, and uses those keys to write or test the
 * block's O and U values. Keys and values pass between the functions through the block, so order
 * matters: the owner key comes before valueO, and valueO and rawPerms before the file key, which
 * hashes both. Revision 2 makes do with one RC4 pass, while revisions 3 and up add the MD5 rounds
 * and the 20 passes. The owner test decrypts the user password from valueO and ends in the user
 * test.
 */
#include "security/std/PDStdKeysRC4.h"

#include <algorithm>
#include <cstring>

#include "cos/CosCrypt.h"
#include "crypto/CryptoMD5.h"
#include "crypto/CryptoRC4.h"
#include "support/KEExceptions.h"

const uint8_t kStdPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                 0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

constexpr int32_t kMD5Rounds = 50;
constexpr int32_t kRC4Passes = 20;

// An MD5 context that wipes itself (the digest field holds key bytes).
struct MD5 {
    CryptoMD5Context context;
    MD5() { CryptoMD5Init(&context, false); }
    ~MD5() { CosCryptWipe(&context, sizeof context); }
    void Add(const void* bytes, uint32_t length) { CryptoMD5Update(&context, bytes, length); }
    // The pointer leads into this object, so the bytes must be copied before it goes out of scope
    // and is wiped.
    const uint8_t* Finish() {
        CryptoMD5Final(&context);
        return context.digest;
    }
};


// Stores the file key of the padded user password in the block.
void FileKeyFromPadded(StdSecurityData* block, const PDStdFileID& id, const uint8_t padded[32]) noexcept {
    // An MD5 digest has 16 bytes, so a larger keyLength still yields 16 key bytes, and a negative
    // one none.
    const int32_t n = std::clamp(block->keyLength, 0, 16);
    MD5 md5;
    md5.Add(padded, 32);
    md5.Add(block->valueO, 32);
    // Low byte first on any host: 0xFFFFFFFC is hashed as FC FF FF FF.
    const uint8_t perms[4] = {uint8_t(block->rawPerms), uint8_t(block->rawPerms >> 8), uint8_t(block->rawPerms >> 16),
                              uint8_t(block->rawPerms >> 24)};
    md5.Add(perms, 4);
    if (id.bytes && id.length > 0) md5.Add(id.bytes, uint32_t(id.length));
    // The metadata flag thus changes the key from version 4 on, and must be settled before keys
    // are derived.
    if (block->version >= 4 && block->encryptMetadata == 0) {
        static const uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        md5.Add(kNoMetadata, 4);
    }
    memcpy(block->userKey, md5.Finish(), size_t(n));
    if (block->revision >= 3) PDStdMD5Rounds(block->userKey, n);
    memcpy(block->fileKey, block->userKey, size_t(n));
}

}  // namespace

void PDStdPadPassword(const uint8_t* password, int32_t length, uint8_t out[33]) noexcept {
    // A null password counts as empty and gives the whole padding string; "abc" gives its 3 bytes
    // and the first 29 of the padding.
    const int32_t n = password ? std::clamp(length, 0, 32) : 0;
    if (n > 0) memcpy(out, password, size_t(n));
    memcpy(out + n, kStdPadding, size_t(32 - n));
    out[32] = 0;
}

int32_t PDStdPaddedFieldLength(const uint8_t* field) noexcept {
    // Zeros inside the field count: 61 00 62 followed by zeros gives 3.
    int32_t n = 0;
    for (int32_t i = 0; i < 32; ++i)
        if (field[i] != 0) n = i + 1;
    return n;
}

void PDStdMD5Rounds(uint8_t* buffer, int32_t n) noexcept {
    n = std::clamp(n, 0, 16);
    for (int32_t round = 0; round < kMD5Rounds; ++round) {
        MD5 md5;
        md5.Add(buffer, uint32_t(n));
        memcpy(buffer, md5.Finish(), size_t(n));
    }
}

void PDStdIDDigest(const PDStdFileID& id, uint8_t out[16]) noexcept {
    MD5 md5;
    md5.Add(kStdPadding, 32);
    if (id.bytes && id.length > 0) md5.Add(id.bytes, uint32_t(id.length));
    memcpy(out, md5.Finish(), 16);
}

void PDStdRC4(const uint8_t* key, int32_t keyLength, int32_t version, const uint8_t* in, uint8_t* out,
              int32_t length) {
    if (keyLength > CosCryptGetKeyLength(version)) KERaiseFatal(kStdErrBareKeyLength);
    if (length <= 0) return;
    // A new state starts the key stream afresh, so the same call under the same key both encrypts
    // and decrypts.
    CryptoRC4State* state = CryptoRC4Create(key, keyLength);
    if (!state) KERaiseFatal(KE_ERR_NO_MEMORY);
    CryptoRC4Crypt(state, in, out, length);
    CryptoRC4Destroy(state);
}

void PDStdRC4Wind(const uint8_t* data, int32_t dataLength, uint8_t* out, const uint8_t* key, int32_t keyLength,
                  int32_t version) {
    const int32_t n = std::clamp(dataLength, 0, 100);
    const int32_t k = std::clamp(keyLength, 0, 20);
    // The passes work on a private copy, so out stays untouched if one of them raises.
    PDStdSecret<100> running;
    PDStdSecret<20> passKey;
    if (n > 0) memcpy(running.data(), data, size_t(n));
    for (int32_t pass = 0; pass < kRC4Passes; ++pass) {
        // Pass 0 uses the key as it is; in pass 19 a key byte 0x5A becomes 0x49.
        for (int32_t i = 0; i < k; ++i) passKey.bytes[i] = uint8_t(key[i] ^ pass);
        PDStdRC4(passKey.data(), k, version, running.data(), running.data(), n);
    }
    if (n > 0) memcpy(out, running.data(), size_t(n));
}

void PDStdRC4Unwind(const uint8_t* data, uint8_t* out, const uint8_t* key, int32_t keyLength, int32_t version) {
    const int32_t k = std::clamp(keyLength, 0, 20);
    PDStdSecret<32> running;
    PDStdSecret<20> passKey;
    memcpy(running.data(), data, 32);
    // Counts down to mirror the wind. What must match is the set of pass keys: a pass XORs in a
    // key stream that depends on its key alone, so the wind's streams cancel out.
    for (int32_t pass = kRC4Passes - 1; pass >= 0; --pass) {
        for (int32_t i = 0; i < k; ++i) passKey.bytes[i] = uint8_t(key[i] ^ pass);
        PDStdRC4(passKey.data(), k, version, running.data(), running.data(), 32);
    }
    memcpy(out, running.data(), 32);
}

void PDStdComputeOwnerKey(StdSecurityData* block, const uint8_t* ownerPassword, int32_t length) noexcept {
    const int32_t n = std::clamp(block->keyLength, 0, 16);
    PDStdSecret<33> padded;
    PDStdPadPassword(ownerPassword, length, padded.data());
    MD5 md5;
    md5.Add(padded.data(), 32);
    memcpy(block->ownerKey, md5.Finish(), size_t(n));
    if (block->revision >= 3) PDStdMD5Rounds(block->ownerKey, n);
}

void PDStdComputeFileKey(StdSecurityData* block, const PDStdFileID& id, const uint8_t* userPassword,
                         int32_t length) noexcept {
    PDStdSecret<33> padded;
    PDStdPadPassword(userPassword, length, padded.data());
    FileKeyFromPadded(block, id, padded.data());
}

void PDStdComputeOwnerValue(StdSecurityData* block, const uint8_t* userPassword, int32_t length) {
    PDStdSecret<33> padded;
    PDStdPadPassword(userPassword, length, padded.data());
    if (block->revision == 2)
        PDStdRC4(block->ownerKey, block->keyLength, block->version, padded.data(), block->valueO, 32);
    else
        PDStdRC4Wind(padded.data(), 32, block->valueO, block->ownerKey, block->keyLength, block->version);
}

void PDStdComputeUserEntries(StdSecurityData* block, const PDStdFileID& id, const uint8_t* userPassword,
                             int32_t length) {
    PDStdComputeFileKey(block, id, userPassword, length);
    if (block->revision == 2) {
        PDStdRC4(block->fileKey, block->keyLength, block->version, kStdPadding, block->valueU, 32);
        return;
    }
    // The digest has 16 bytes, so the first 16 bytes of valueU are written and the rest keep what
    // they held.
    uint8_t digest[16];
    PDStdIDDigest(id, digest);
    PDStdRC4Wind(digest, 16, block->valueU, block->fileKey, block->keyLength, block->version);
}

// Overwrites userKey and fileKey before testing, so after a false result the block holds the keys
// of the rejected password.
bool PDStdCheckUserPassword(StdSecurityData* block, const PDStdFileID& id, const uint8_t* userPassword,
                            int32_t length) {
    PDStdComputeFileKey(block, id, userPassword, length);
    PDStdSecret<32> plain;
    if (block->revision == 2) {
        PDStdRC4(block->userKey, block->keyLength, block->version, block->valueU, plain.data(), 32);
        return PDStdEqualCT(plain.data(), kStdPadding, 32);
    }
    PDStdRC4Unwind(block->valueU, plain.data(), block->userKey, block->keyLength, block->version);
    uint8_t digest[16];
    PDStdIDDigest(id, digest);
    return PDStdEqualCT(plain.data(), digest, 16);
}

bool PDStdCheckOwnerPassword(StdSecurityData* block, const PDStdFileID& id, const uint8_t* ownerPassword,
                             int32_t length) {
    PDStdComputeOwnerKey(block, ownerPassword, length);
    PDStdSecret<32> user;
    if (block->revision == 2)
        PDStdRC4(block->ownerKey, block->keyLength, block->version, block->valueO, user.data(), 32);
    else
        PDStdRC4Unwind(block->valueO, user.data(), block->ownerKey, block->keyLength, block->version);
    // Strip the padding: the first position from which the rest is a
    // prefix of the padding string.
    for (int32_t p = 0; p < 32; ++p) {
        // For the user password "abc", p stops at 3, where the remaining 29 bytes match the start
        // of the padding; they are wiped and the length comes out as 3. An empty password matches
        // at 0. A 32-byte password ending in 0x28 loses that byte here, but padding it again puts
        // the same byte back.
        if (memcmp(user.data() + p, kStdPadding, size_t(32 - p)) == 0) {
            CosCryptWipe(user.data() + p, size_t(32 - p));
            break;
        }
    }
    return PDStdCheckUserPassword(block, id, user.data(), PDStdPaddedFieldLength(user.data()));
}
