// The AES-256 revisions' password hash against a whole-buffer
// implementation over OpenSSL (random passwords of every length class,
// random salts, with and without U), and the password tests and the
// permissions check on blocks built with that implementation: keys come
// out of UE and OE, a corrupted /Perms is refused.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <cstring>

#include "crypto/CryptoError.h"
#include "security/std/PDStdHashR6.h"
#include "security/std/PDStdKeysAES.h"
#include "security/std/PDStdReadDict.h"
#include "tests/LibraryFixture.h"
#include "tests/security/std/StdTestUtil.h"

namespace {

using namespace stdtest;

Bytes Random(size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), int(n));
    return out;
}

// Printable ASCII (the passwords qpdf and other readers agree on).
Bytes RandomPassword(size_t n) {
    Bytes out = Random(n);
    for (uint8_t& c : out) c = uint8_t(0x21 + c % 94);
    return out;
}

class StdHashR6Test : public LibraryTest {};

TEST_F(StdHashR6Test, MatchesIndependentImplementation) {
    const size_t lengths[] = {0, 1, 5, 16, 31, 32, 33, 64, 100, 126, 127};
    for (const int revision : {5, 6}) {
        for (const size_t length : lengths) {
            for (const bool withU : {false, true}) {
                SCOPED_TRACE(testing::Message() << "revision " << revision << " length " << length << " u " << withU);
                const Bytes password = RandomPassword(length);
                const Bytes salt = Random(8);
                const Bytes u = withU ? Random(48) : Bytes();
                uint8_t out[32];
                PDStdHashR6(out, password.data(), int32_t(password.size()), salt.data(), withU ? u.data() : nullptr,
                            revision);
                EXPECT_EQ(Hex(HashR6(password, salt, u, revision).data(), 32), Hex(out, 32));
            }
        }
    }
}

TEST_F(StdHashR6Test, PasswordsCountWith127Bytes) {
    const Bytes password = RandomPassword(140);
    const Bytes salt = Random(8);
    uint8_t whole[32], cut[32];
    PDStdHashR6(whole, password.data(), 140, salt.data(), nullptr, 6);
    PDStdHashR6(cut, password.data(), 127, salt.data(), nullptr, 6);
    EXPECT_EQ(0, memcmp(whole, cut, 32));
    PDStdHashR6(cut, password.data(), 126, salt.data(), nullptr, 6);
    EXPECT_NE(0, memcmp(whole, cut, 32));
}

TEST_F(StdHashR6Test, NoPasswordRoundsEqualEmptyPassword) {
    const Bytes salt = Random(8), u = Random(48);
    uint8_t hash[32];
    PDStdHashR6(hash, nullptr, 0, salt.data(), u.data(), 5);
    PDStdHashR6NoPassword(hash, u.data());
    EXPECT_EQ(Hex(HashR6({}, salt, u, 6).data(), 32), Hex(hash, 32));
}

// A block of the given revision with U, UE, O, OE and Perms made by the
// independent implementation.
struct Made {
    StdSecurityData block{};
    Bytes key;
};

Made MakeBlock(int revision, const Bytes& user, const Bytes& owner, uint32_t p, bool metadata) {
    Made made;
    made.key = Random(32);
    StdSecurityData& b = made.block;
    b.size = sizeof b;
    b.revision = revision;
    b.version = 5;
    b.keyLength = 32;
    b.encryptMetadata = 1;
    const Bytes uSalts = Random(16), oSalts = Random(16);
    const Bytes zero(16, 0);
    const Bytes u = Concat({HashR6(user, Bytes(uSalts.begin(), uSalts.begin() + 8), {}, revision), uSalts});
    const Bytes ueKey = HashR6(user, Bytes(uSalts.begin() + 8, uSalts.end()), {}, revision);
    const Bytes ue = Aes(ueKey, zero, made.key, true, false);
    const Bytes o = Concat({HashR6(owner, Bytes(oSalts.begin(), oSalts.begin() + 8), u, revision), oSalts});
    const Bytes oeKey = HashR6(owner, Bytes(oSalts.begin() + 8, oSalts.end()), u, revision);
    const Bytes oe = Aes(oeKey, zero, made.key, true, false);
    Bytes perms = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24), 0xFF, 0xFF, 0xFF, 0xFF,
                   uint8_t(metadata ? 'T' : 'F'), 'a', 'd', 'b', 1, 2, 3, 4};
    perms = Aes(made.key, {}, perms, true, true);
    memcpy(b.valueU, u.data(), 48);
    memcpy(b.valueO, o.data(), 48);
    memcpy(b.userKey, ue.data(), 32);
    memcpy(b.ownerKey, oe.data(), 32);
    memcpy(b.permsValue, perms.data(), 16);
    return made;
}

TEST_F(StdHashR6Test, PasswordTestsRecoverTheKey) {
    for (const int revision : {5, 6}) {
        SCOPED_TRACE(revision);
        const Bytes user = RandomPassword(12), owner = RandomPassword(20);
        Made made = MakeBlock(revision, user, owner, 0xFFFFF0C4u, false);

        StdSecurityData b = made.block;
        EXPECT_TRUE(PDStdCheckUserPasswordR6(user.data(), int32_t(user.size()), &b));
        EXPECT_EQ(Hex(made.key.data(), 32), Hex(b.fileKey, 32));
        PDStdCheckPermsR6(&b);
        EXPECT_EQ(0xFFFFF0C4u, b.rawPerms);
        EXPECT_EQ(0, b.encryptMetadata);
        // The owner password yields the same key; a key that disagrees
        // fails the test even with the right password.
        EXPECT_TRUE(PDStdCheckOwnerPasswordR6(owner.data(), int32_t(owner.size()), &b));
        b.fileKey[7] ^= 1;
        EXPECT_FALSE(PDStdCheckOwnerPasswordR6(owner.data(), int32_t(owner.size()), &b));

        StdSecurityData o = made.block;
        EXPECT_FALSE(PDStdCheckUserPasswordR6(owner.data(), int32_t(owner.size()), &o));
        EXPECT_FALSE(PDStdCheckOwnerPasswordR6(user.data(), int32_t(user.size()), &o));
        EXPECT_TRUE(PDStdAllZeroCT(o.fileKey, 32));
        EXPECT_TRUE(PDStdCheckOwnerPasswordR6(owner.data(), int32_t(owner.size()), &o));
        EXPECT_EQ(Hex(made.key.data(), 32), Hex(o.fileKey, 32));
    }
}

// The values a new setting writes pass the independent checks.
TEST_F(StdHashR6Test, NewValuesPassIndependentChecks) {
    StdSecurityData b{};
    b.size = sizeof b;
    b.revision = 6;
    b.version = 5;
    b.keyLength = 32;
    b.encryptMetadata = 1;
    b.rawPerms = 0xFFFFF0C0u;
    const Bytes key = Random(32);
    memcpy(b.fileKey, key.data(), 32);
    const Bytes user = B("user pw"), owner = B("owner pw");
    PDStdComputeUserEntriesR6(&b, user.data(), int32_t(user.size()));
    PDStdComputeOwnerEntriesR6(&b, owner.data(), int32_t(owner.size()));
    PDStdComputePermsR6(&b);
    const Bytes u(b.valueU, b.valueU + 48), zero(16, 0);
    EXPECT_EQ(Hex(HashR6(user, Bytes(u.begin() + 32, u.begin() + 40), {}, 6).data(), 32), Hex(b.valueU, 32));
    const Bytes ueKey = HashR6(user, Bytes(u.begin() + 40, u.end()), {}, 6);
    EXPECT_EQ(Hex(key.data(), 32), Hex(Aes(ueKey, zero, Bytes(b.userKey, b.userKey + 32), false, false).data(), 32));
    const Bytes o(b.valueO, b.valueO + 48);
    EXPECT_EQ(Hex(HashR6(owner, Bytes(o.begin() + 32, o.begin() + 40), u, 6).data(), 32), Hex(b.valueO, 32));
    const Bytes perms = Aes(key, {}, Bytes(b.permsValue, b.permsValue + 16), false, true);
    EXPECT_EQ("c0f0ffffffffffff546164", Hex(perms.data(), 11));
}

// Authorisation of revision 6 blocks: owner rights need a non-empty
// password, but an empty owner password gives them to whoever opens.
TEST_F(StdHashR6Test, AuthorisationWithEmptyPasswords) {
    Made both = MakeBlock(6, {}, {}, 0xFFFFF0C4u, true);
    StdSecurityData* b = PDStdAllocSecurityData();
    const auto load = [&](const Made& made) {
        memcpy(b, &made.block, sizeof made.block);
        b->size = sizeof *b;
    };
    load(both);
    EXPECT_EQ(0u, PDStdAuthorizeBlock(b, {}, "", PD_PERM_SECURE));
    EXPECT_EQ(0u, PDStdAuthorizeBlock(b, {}, nullptr, PD_PERM_SECURE));
    EXPECT_EQ(0xFFFFF0C4u | PD_PERM_OPEN | PD_PERM_SECURE | PD_PERM_OWNER,
              PDStdAuthorizeBlock(b, {}, nullptr, PD_PERM_OPEN));
    EXPECT_EQ(Hex(both.key.data(), 32), Hex(b->fileKey, 32));
    EXPECT_EQ(0, b->hasOwnerPassword);

    // Empty owner password, user password "u": the user password brings
    // owner rights for a change of security as well.
    Made emptyOwner = MakeBlock(6, B("u"), {}, 0xFFFFF0C4u, true);
    load(emptyOwner);
    EXPECT_EQ(PD_PERM_SECURE | PD_PERM_OWNER | 0xFFFFF0C4u, PDStdAuthorizeBlock(b, {}, "u", PD_PERM_SECURE));
    EXPECT_EQ(Hex(emptyOwner.key.data(), 32), Hex(b->fileKey, 32));
    load(emptyOwner);
    EXPECT_EQ(0u, PDStdAuthorizeBlock(b, {}, "x", PD_PERM_SECURE));

    // Separate passwords: the user password opens without owner rights,
    // the owner password gives them; the permission word loses 0x8002.
    Made separate = MakeBlock(5, B("u"), B("o"), 0xFFFFFFFFu, true);
    load(separate);
    EXPECT_EQ(0xFFFF7FFDu, PDStdAuthorizeBlock(b, {}, "u", PD_PERM_OPEN));
    EXPECT_EQ(1, b->hasOwnerPassword);
    EXPECT_EQ(0xFFFF7FFDu, b->perms);
    EXPECT_EQ(0u, PDStdAuthorizeBlock(b, {}, nullptr, PD_PERM_SECURE));
    EXPECT_EQ(0xFFFFFFFFu, PDStdAuthorizeBlock(b, {}, "o", PD_PERM_SECURE));
    EXPECT_NE(0u, PDStdAuthorizeBlock(b, {}, nullptr, PD_PERM_SECURE));
    KEMemFree(b);
}

TEST_F(StdHashR6Test, CorruptPermsAreRefused) {
    const Bytes user = B("u"), owner = B("o");
    Made made = MakeBlock(6, user, owner, 0xFFFFFFFCu, true);
    for (const int byte : {8, 9, 10, 11}) {
        SCOPED_TRACE(byte);
        // Re-encrypt a decrypted value with one marker byte changed.
        Bytes plain = Aes(made.key, {}, Bytes(made.block.permsValue, made.block.permsValue + 16), false, true);
        plain[size_t(byte)] = 'X';
        const Bytes bad = Aes(made.key, {}, plain, true, true);
        StdSecurityData* block = PDStdAllocSecurityData();
        const uint64_t size = block->size;
        memcpy(block, &made.block, sizeof made.block);
        block->size = size;
        memcpy(block->permsValue, bad.data(), 16);
        StdSecurityData before;
        memcpy(&before, block, sizeof before);
        const KEErrorCode code = KECatchRaise([&] { PDStdAuthorizeBlock(block, {}, "u", PD_PERM_OPEN); });
        EXPECT_EQ(0x20030030u, code);
        // Nothing of the failed authorisation stays.
        EXPECT_TRUE(PDStdAllZeroCT(block->fileKey, 32));
        EXPECT_EQ(0, PDStdAuthState(block));
        KEMemFree(block);
    }
}

}  // namespace
