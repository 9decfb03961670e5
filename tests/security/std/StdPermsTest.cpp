// Permission answers of the Standard handler: a table of the boundary
// cases, properties of the whole (type, operation) mapping, and the
// request evaluation with its cache (without and with passwords).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "security/std/PDStdKeysRC4.h"
#include "security/std/PDStdPerms.h"
#include "tests/LibraryFixture.h"

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu & ~0x3u;

TEST(StdPermAnswerTest, BoundaryCases) {
    struct Case {
        PDPermReqObj type;
        PDPermReqOpr op;
        uint32_t w;
        int32_t revision;
        bool granted;
    };
    const Case cases[] = {
        {1, 7, 0, 2, true},           // operation 7 is granted for anything
        {0, 7, 0, 3, true},
        {1, 10, 0x4, 2, true},        // revision 2 ignores the high-quality bit
        {1, 10, 0x4, 3, false},
        {1, 10, 0x804, 3, true},
        {1, 11, 0x4, 3, true},
        {2, 3, 0x400, 3, true},       // assembly without modify, revision 3
        {2, 13, 0x400, 3, true},
        {2, 16, 0x400, 3, true},
        {2, 2, 0x400, 3, false},
        {2, 3, 0x400, 2, false},      // revision 2 has no assembly bit
        {1, 6, 0x200, 3, true},       // accessibility
        {1, 6, 0x200, 2, false},
        {1, 6, 0x10, 2, true},
        {1, 19, 0x100, 3, true},
        {1, 19, 0x100, 2, false},
        {1, 9, kAll, 3, false},       // changing security needs the owner
        {1, 9, 0x2, 3, true},
        {1, 29, 0, 3, true},
        {7, 25, 0x100, 3, true},      // form fields: fill-in bit from revision 3
        {7, 25, 0x100, 2, false},
        {7, 25, 0x20, 2, true},
        {7, 25, 0x20, 3, false},
        {7, 1, 0x8, 3, false},        // both modify and annotate
        {7, 1, 0x28, 3, true},
        {9, 1, 0x8, 3, false},        // embedded files: copy as well
        {9, 1, 0x18, 3, true},
        {9, 22, 0x100, 3, true},
        {9, 22, 0x100, 2, false},
        {6, 26, 0, 3, true},
        {6, 1, 0x20, 3, true},
        {6, 1, 0x8, 3, false},
        {11, 1, kAll, 3, false},
        {0, 1, kAll, 3, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.granted, PDStdPermAnswer(c.type, c.op, c.w, c.revision))
            << c.type << "," << c.op << " w " << std::hex << c.w << " r" << c.revision;
    }
}

// Over random words: no grant without some bit, more bits never take a
// grant away, and only the bits the mapping knows matter.
TEST(StdPermAnswerTest, MappingProperties) {
    std::mt19937 random(7);
    const uint32_t known = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x100 | 0x200 | 0x400 | 0x800;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t w = random();
        const uint32_t more = w | random();
        for (const int32_t revision : {2, 3, 4}) {
            for (PDPermReqObj t = 0; t <= 11; ++t) {
                for (PDPermReqOpr n = 0; n < 32; ++n) {
                    const bool granted = PDStdPermAnswer(t, n, w, revision);
                    ASSERT_EQ(granted, PDStdPermAnswer(t, n, w & known, revision));
                    if (granted) {
                        ASSERT_TRUE(PDStdPermAnswer(t, n, more, revision)) << t << "," << n;
                    }
                    // A later revision only adds ways to be granted, except
                    // high-quality printing and the form-field rule.
                    const bool exception = (t == 1 && n == 10) || (t == 7 && n == 25);
                    if (revision >= 3 && !exception && PDStdPermAnswer(t, n, w, 2)) {
                        ASSERT_TRUE(granted) << t << "," << n;
                    }
                }
            }
        }
    }
    // Nothing is granted by the empty word but the unconditional ones.
    for (PDPermReqObj t = 1; t <= 10; ++t) {
        for (PDPermReqOpr n = 1; n < 32; ++n) {
            if (!PDStdPermAnswer(t, n, 0, 3)) continue;
            EXPECT_TRUE(n == 7 || (t == 1 && n >= 29) || ((t == 6 || t == 10) && (n == 26 || n == 27)) ||
                        (t == 7 && (n == 22 || n == 24 || n == 26 || n == 28)))
                << t << "," << n;
        }
    }
}

TEST(StdPermAnswerTest, TableMatchesAnswers) {
    int16_t table[11 * 32];
    int16_t out = 0;
    PDStdFillPermTable(0xFFFFF0C4u, 3, table, &out);
    EXPECT_EQ(4, out);
    for (uint32_t t = 0; t <= 10; ++t)
        for (uint32_t n = 0; n < 32; ++n)
            EXPECT_EQ(PDStdPermAnswer(t, n, 0xFFFFF0C4u, 3) ? 1 : 0, table[t * 32 + n]);
    EXPECT_EQ(1, table[7]);
    EXPECT_EQ(0, table[1]);
}

TEST(StdPermAnswerTest, AttachmentsOnlyTableAndMetadata) {
    StdSecurityData b{};
    b.revision = 4;
    b.version = 4;
    b.attachmentsOnly = 1;
    b.encryptMetadata = 1;
    b.perms = 0xFFFFF0C0u;
    int16_t table[11 * 32];
    EXPECT_EQ(0, PDStdPermissionTableOf(&b, table, nullptr));
    EXPECT_EQ(1, table[2 * 32 + 3]);
    EXPECT_EQ(0, table[1 * 32 + 9]);
    b.perms |= PD_PERM_SECURE;
    EXPECT_EQ(1, PDStdPermissionTableOf(&b, table, nullptr));
    EXPECT_EQ(0, PDStdPermissionTableOf(nullptr, table, nullptr));

    EXPECT_TRUE(PDStdMetadataEncryptedOf(nullptr));
    EXPECT_TRUE(PDStdMetadataEncryptedOf(&b));
    b.encryptMetadata = 0;
    EXPECT_FALSE(PDStdMetadataEncryptedOf(&b));
    b.version = 3;
    EXPECT_TRUE(PDStdMetadataEncryptedOf(&b));
}

class StdPermEvalTest : public LibraryTest {
protected:
    // A revision 3 block (40-bit) whose U value opens with password.
    void MakeBlock(const char* user, const char* owner, uint32_t p, int32_t revision = 3) {
        memset(&b_, 0, sizeof b_);
        b_.size = sizeof b_;
        b_.revision = revision;
        b_.version = revision >= 4 ? 4 : 2;
        b_.keyLength = revision >= 4 ? 16 : 5;
        b_.encryptMetadata = 1;
        b_.rawPerms = p;
        b_.perms = p;
        PDStdComputeOwnerKey(&b_, reinterpret_cast<const uint8_t*>(owner), int32_t(strlen(owner)));
        PDStdComputeOwnerValue(&b_, reinterpret_cast<const uint8_t*>(user), int32_t(strlen(user)));
        PDStdComputeUserEntries(&b_, {}, reinterpret_cast<const uint8_t*>(user), int32_t(strlen(user)));
        memset(b_.fileKey, 0, sizeof b_.fileKey);
        memset(b_.userKey, 0, sizeof b_.userKey);
        memset(b_.ownerKey, 0, sizeof b_.ownerKey);
        b_.hasUserPassword = user[0] ? 1 : 0;
        b_.hasOwnerPassword = 1;
    }
    PDPermAnswer Eval(PDPermReqObj t, PDPermReqOpr op, const char* password) {
        return PDStdPermRequestEvalBlock(&b_, {}, t, op, password);
    }
    StdSecurityData b_{};
};

TEST_F(StdPermEvalTest, RequestCodes) {
    MakeBlock("u", "o", 0xFFFFFFFCu);
    EXPECT_EQ(PD_PERM_BAD_OBJECT, Eval(11, 1, nullptr));
    EXPECT_EQ(PD_PERM_BAD_OPERATION, Eval(1, 32, nullptr));
    EXPECT_EQ(PD_PERM_NOT_DEFINED, Eval(0, 1, nullptr));
    EXPECT_EQ(PD_PERM_NOT_DEFINED, Eval(1, 0, nullptr));
    EXPECT_EQ(PD_PERM_NOT_DEFINED, Eval(3, 7, nullptr));
    EXPECT_EQ(PD_PERM_REFUSED, PDStdPermRequestEvalBlock(nullptr, {}, 1, 8, nullptr));
}

TEST_F(StdPermEvalTest, OpeningAndOwnerRequests) {
    MakeBlock("u", "o", 0xFFFFF0C4u);  // print only
    // No password: opening needs the user password.
    EXPECT_EQ(PD_PERM_REFUSED, Eval(1, 8, nullptr));
    EXPECT_EQ(PD_PERM_GRANTED, Eval(1, 8, "u"));
    EXPECT_EQ(1, b_.permCacheValid);
    EXPECT_EQ(PD_PERM_GRANTED, Eval(1, 11, nullptr));
    EXPECT_EQ(PD_PERM_REFUSED, Eval(1, 4, nullptr));
    // With a valid cache and no password, a clear bit refuses without a
    // password test; the user password is no owner password.
    EXPECT_EQ(PD_PERM_REFUSED, Eval(1, 9, nullptr));
    EXPECT_EQ(PD_PERM_REFUSED, Eval(1, 9, "u"));
    EXPECT_EQ(PD_PERM_REFUSED, Eval(1, 9, ""));
    // The owner password fills every defined bit.
    EXPECT_EQ(PD_PERM_GRANTED, Eval(1, 9, "o"));
    for (PDPermReqObj t = 1; t <= 10; ++t)
        for (PDPermReqOpr n = 1; n < 32; ++n)
            EXPECT_EQ(PDStdPermOperationDefined(t, n), (b_.permCache[t - 1] >> n & 1) != 0) << t << "," << n;
    EXPECT_EQ(PD_PERM_GRANTED, Eval(1, 4, nullptr));
}

TEST_F(StdPermEvalTest, StoredPermissionsSkipThePasswordTest) {
    MakeBlock("u", "o", 0xFFFFF0C4u);
    b_.useStoredPerms = 1;
    b_.perms = 0xFFFFFFFFu;
    EXPECT_EQ(PD_PERM_GRANTED, Eval(1, 9, "not a password"));
    EXPECT_TRUE(PDStdAllZeroCT(b_.fileKey, 32));
}

// Without a separate owner password the empty password is the owner's,
// once owner rights have been shown for the block.
TEST_F(StdPermEvalTest, EmptyPasswordWithoutSeparateOwner) {
    MakeBlock("same", "same", 0xFFFFF0C4u);
    EXPECT_EQ(PD_PERM_REFUSED, Eval(1, 9, ""));
    EXPECT_EQ(PD_PERM_GRANTED, Eval(1, 8, "same"));
    EXPECT_EQ(0, b_.hasOwnerPassword);
    b_.permCacheValid = 0;
    EXPECT_EQ(PD_PERM_GRANTED, Eval(1, 9, ""));
}

// A document that encrypts only its embedded files: the rest is open, the
// embedded files go by the crypt-filter keys, and changing the security
// needs the owner password, whatever keys are held.
TEST_F(StdPermEvalTest, AttachmentsOnly) {
    MakeBlock("u", "o", 0xFFFFF0C0u, 4);
    b_.attachmentsOnly = 1;
    static bool held;
    static int fetched;
    held = true;
    fetched = 0;
    PDStdEvalContext context;
    context.filterKeysHeld = [](PDDoc) { return held; };
    context.fetchFilterKeys = [](PDDoc) {
        ++fetched;
        return true;
    };
    EXPECT_EQ(PD_PERM_GRANTED, PDStdPermRequestBlock(&b_, context, 2, 3, nullptr));  // /P says no
    EXPECT_EQ(PD_PERM_GRANTED, PDStdPermRequestBlock(&b_, context, 9, 1, nullptr));
    EXPECT_EQ(PD_PERM_REFUSED_UNCACHED, PDStdPermRequestBlock(&b_, context, 1, 9, nullptr));
    EXPECT_EQ(PD_PERM_REFUSED_UNCACHED, PDStdPermRequestBlock(&b_, context, 1, 1, "u"));
    EXPECT_EQ(PD_PERM_REFUSED, PDStdPermRequestBlock(&b_, context, 9, 9, nullptr));
    EXPECT_EQ(PD_PERM_REFUSED, PDStdPermRequestBlock(&b_, context, 9, 9, "u"));
    EXPECT_EQ(0, fetched);
    EXPECT_EQ(PD_PERM_GRANTED, PDStdPermRequestBlock(&b_, context, 9, 9, "o"));
    EXPECT_EQ(1, fetched);
    EXPECT_EQ(PD_PERM_GRANTED, PDStdPermRequestBlock(&b_, context, 1, 9, nullptr));
    held = false;
    EXPECT_EQ(PD_PERM_REFUSED, PDStdPermRequestBlock(&b_, context, 9, 1, nullptr));
    // Below revision 4 the flag means nothing.
    MakeBlock("u", "o", 0xFFFFF0C0u, 3);
    b_.attachmentsOnly = 1;
    EXPECT_EQ(PD_PERM_REFUSED, PDStdPermRequestBlock(&b_, context, 2, 3, nullptr));
}

}  // namespace
