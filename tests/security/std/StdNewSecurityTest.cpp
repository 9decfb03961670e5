// New security data of the Standard handler: the normalisation of what a
// client asks for, the values and keys derived from its passwords (checked
// by the handler's own password tests), what is kept when passwords are
// not given again, and client blocks shorter than the complete one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "include/PDModel.h"
#include "security/std/PDStdAuthorize.h"
#include "security/std/PDStdNewSecurity.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"

namespace {

class StdNewSecurityTest : public LibraryTest {};

// A fresh client block.
StdSecurityData Block(int32_t revision, int32_t version, int32_t keyLength, uint32_t method, uint32_t perms) {
    StdSecurityData b;
    std::memset(&b, 0, sizeof b);
    b.size = sizeof b;
    b.revision = revision;
    b.version = version;
    b.keyLength = keyLength;
    b.cryptMethod = method;
    b.perms = perms;
    b.encryptMetadata = 1;
    return b;
}

void SetPasswords(StdSecurityData* b, const char* user, const char* owner) {
    b->newUserPassword = 1;
    b->hasUserPassword = user[0] != '\0';
    std::strcpy(b->userPassword, user);
    b->newOwnerPassword = 1;
    b->hasOwnerPassword = 1;
    std::strcpy(b->ownerPassword, owner);
}

uint32_t Authorize(StdSecurityData b, const char* password, uint32_t wanted) {
    // A copy: authorisation records what it proved in the block.
    b.reserved1[0] = 0;
    return PDStdAuthorizeBlock(&b, PDStdFileID(), password, wanted);
}

TEST_F(StdNewSecurityTest, RequestsAreNormalisedToTheRevisionsTheHandlerWrites) {
    struct Case {
        int32_t revision, version, keyLength;
        uint32_t method, perms;
        int32_t wantRevision, wantVersion, wantKeyLength;
        uint32_t wantMethod, wantRawPerms;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0xFFFFFFFC, 4, 4, 16, 6, 0xFFFFFFFC},
        {1, 0, 0, 0, 0xFFFFFFFC, 2, 1, 5, 2, 0xFFFFFFFC},
        {2, 1, 5, 0, 0xFFFFFFFC, 2, 1, 5, 2, 0xFFFFFFFC},
        {2, 1, 5, 0, 0xFFFFF0C4, 3, 1, 5, 2, 0xFFFFF0C4},
        {2, 2, 16, 0, 0xFFFFFFFC, 3, 2, 16, 2, 0xFFFFFFFC},
        {3, 1, 5, 0, 0x4, 3, 2, 5, 2, 0xFFFFF0C4},
        {3, 2, 16, 0, 0xFFFFFFFF, 3, 2, 16, 2, 0xFFFFFFFC},
        {4, 4, 16, 2, 0x0, 4, 4, 16, 2, 0xFFFFF0C0},
        {4, 4, 16, 5, 0x0, 4, 4, 16, 6, 0xFFFFF0C0},
        {9, 4, 16, 3, 0x0, 4, 4, 16, 2, 0xFFFFF0C0},
        {5, 0, 0, 0, 0x4, 5, 5, 32, 7, 0xFFFFF0C4},
        {6, 0, 0, 0, 0x4, 6, 5, 32, 7, 0xFFFFF0C4},
    };
    for (const Case& c : cases) {
        StdSecurityData b = Block(c.revision, c.version, c.keyLength, c.method, c.perms);
        SetPasswords(&b, "u", "o");
        PDStdValidateBlock(nullptr, &b, nullptr);
        EXPECT_EQ(c.wantRevision, b.revision) << c.revision << " " << std::hex << c.perms;
        EXPECT_EQ(c.wantVersion, b.version) << c.revision;
        EXPECT_EQ(c.wantKeyLength, b.keyLength) << c.revision;
        EXPECT_EQ(c.wantMethod, b.cryptMethod) << c.revision;
        EXPECT_EQ(c.wantRawPerms, b.rawPerms) << c.revision << " " << std::hex << c.perms;
        EXPECT_EQ(0, b.newUserPassword);
        EXPECT_EQ(0, b.newOwnerPassword);
    }
}

TEST_F(StdNewSecurityTest, DerivedValuesOpenWithTheirPasswordsAndKeepNoPassword) {
    const StdSecurityData requests[] = {
        Block(2, 1, 5, 2, 0xFFFFFFFC), Block(3, 2, 16, 2, 0x4), Block(4, 4, 16, 6, 0x4),
        Block(4, 4, 16, 2, 0x4),       Block(5, 5, 32, 7, 0x4), Block(6, 5, 32, 7, 0x4),
    };
    for (StdSecurityData b : requests) {
        const int32_t revision = b.revision;
        SetPasswords(&b, "user secret", "owner secret");
        PDStdValidateBlock(nullptr, &b, nullptr);
        EXPECT_TRUE(std::all_of(b.userPassword, b.userPassword + 256, [](char c) { return c == 0; })) << revision;
        EXPECT_TRUE(std::all_of(b.ownerPassword, b.ownerPassword + 256, [](char c) { return c == 0; })) << revision;
        EXPECT_NE(0u, Authorize(b, "user secret", PD_PERM_OPEN) & PD_PERM_OPEN) << revision;
        EXPECT_EQ(0u, Authorize(b, "user secret", PD_PERM_SECURE) & PD_PERM_SECURE) << revision;
        EXPECT_NE(0u, Authorize(b, "owner secret", PD_PERM_SECURE) & PD_PERM_SECURE) << revision;
        EXPECT_EQ(0u, Authorize(b, "wrong", PD_PERM_OPEN)) << revision;
        EXPECT_EQ(0u, Authorize(b, nullptr, PD_PERM_OPEN)) << revision;
    }
    // An empty user password opens without one; the owner password still
    // gives owner rights.
    StdSecurityData open = Block(6, 5, 32, 7, 0x4);
    SetPasswords(&open, "", "owner");
    PDStdValidateBlock(nullptr, &open, nullptr);
    EXPECT_NE(0u, Authorize(open, nullptr, PD_PERM_OPEN) & PD_PERM_OPEN);
    EXPECT_NE(0u, Authorize(open, "owner", PD_PERM_SECURE) & PD_PERM_SECURE);
}

TEST_F(StdNewSecurityTest, WithoutPasswordsOnlyWhatNeedsNoPasswordChanges) {
    // The security a document has: bound values, no passwords.
    StdSecurityData r4 = Block(4, 4, 16, 6, 0x4);
    SetPasswords(&r4, "u", "o");
    PDStdValidateBlock(nullptr, &r4, nullptr);

    // The same request again keeps every value.
    StdSecurityData same = r4;
    same.perms = r4.rawPerms;
    PDStdValidateBlock(nullptr, &same, &r4);
    EXPECT_EQ(0, std::memcmp(r4.fileKey, same.fileKey, 32));
    EXPECT_EQ(0, std::memcmp(r4.valueO, same.valueO, 32));
    EXPECT_EQ(0, std::memcmp(r4.valueU, same.valueU, 32));

    // New permissions change the key, which needs the passwords; the
    // block is left as it was.
    StdSecurityData changed = r4;
    changed.perms = 0xFFFFFFFC;
    const StdSecurityData before = changed;
    EXPECT_EQ(PD_ERR_AUTH_REFUSED, KECatchRaise([&] { PDStdValidateBlock(nullptr, &changed, &r4); }));
    EXPECT_EQ(0, std::memcmp(&before, &changed, sizeof before));
    // A new user password alone does not tell the owner password.
    changed.newUserPassword = 1;
    std::strcpy(changed.userPassword, "new");
    EXPECT_EQ(PD_ERR_AUTH_REFUSED, KECatchRaise([&] { PDStdValidateBlock(nullptr, &changed, &r4); }));
    // Both given: new values.
    SetPasswords(&changed, "new", "newer");
    ASSERT_EQ(0, KECatchRaise([&] { PDStdValidateBlock(nullptr, &changed, &r4); }));
    EXPECT_NE(0u, Authorize(changed, "new", PD_PERM_OPEN) & PD_PERM_OPEN);

    // AES-256: permissions and the owner password change without the user
    // password; the file key, U and UE stay.
    StdSecurityData r6 = Block(6, 5, 32, 7, 0x4);
    SetPasswords(&r6, "u", "o");
    PDStdValidateBlock(nullptr, &r6, nullptr);
    StdSecurityData next = r6;
    next.perms = 0xFFFFFFFC;
    next.newOwnerPassword = 1;
    std::strcpy(next.ownerPassword, "o2");
    ASSERT_EQ(0, KECatchRaise([&] { PDStdValidateBlock(nullptr, &next, &r6); }));
    EXPECT_EQ(0, std::memcmp(r6.fileKey, next.fileKey, 32));
    EXPECT_EQ(0, std::memcmp(r6.valueU, next.valueU, 48));
    EXPECT_EQ(0, std::memcmp(r6.userKey, next.userKey, 32));
    EXPECT_EQ(0xFFFFFFFCu, next.rawPerms);
    EXPECT_NE(0u, Authorize(next, "u", PD_PERM_OPEN) & PD_PERM_OPEN);
    EXPECT_NE(0u, Authorize(next, "o2", PD_PERM_SECURE) & PD_PERM_SECURE);
    EXPECT_EQ(0u, Authorize(next, "o", PD_PERM_SECURE) & PD_PERM_SECURE);
    // A new user password needs the owner password too.
    StdSecurityData user = r6;
    user.newUserPassword = 1;
    std::strcpy(user.userPassword, "u2");
    EXPECT_EQ(PD_ERR_AUTH_REFUSED, KECatchRaise([&] { PDStdValidateBlock(nullptr, &user, &r6); }));
}

TEST_F(StdNewSecurityTest, ShortClientBlocksAreWidenedAndOnlyTheirBytesWrittenBack) {
    constexpr size_t kShort = 600;
    std::vector<uint8_t> memory(sizeof(StdSecurityData), 0xAB);
    auto* client = reinterpret_cast<StdSecurityData*>(memory.data());
    std::memset(client, 0, kShort);
    client->size = kShort;
    client->revision = 3;
    client->version = 2;
    client->keyLength = 16;
    client->perms = 0x4;
    SetPasswords(client, "u", "o");
    PDStdValidateSecurityData(nullptr, client);
    EXPECT_EQ(kShort, client->size);
    EXPECT_EQ(3, client->revision);
    EXPECT_EQ(0, client->newUserPassword);
    EXPECT_EQ(0, client->userPassword[0]);
    for (size_t i = kShort; i < memory.size(); ++i) ASSERT_EQ(0xAB, memory[i]) << i;

    StdSecurityData* wide = PDStdSecurityDataConvert(client);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(sizeof(StdSecurityData), wide->size);
    EXPECT_EQ(0, wide->fileKey[0] | wide->valueU[0]);  // beyond the client's bytes: zero
    KEMemFree(wide);
    StdSecurityData empty;
    std::memset(&empty, 0, sizeof empty);
    EXPECT_EQ(nullptr, PDStdSecurityDataConvert(&empty));
}

}  // namespace
