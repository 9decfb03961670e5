// Reading Standard encryption dictionaries: what each entry gives the
// block, and the error each malformed dictionary raises.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "security/std/PDStdAuthorize.h"
#include "security/std/PDStdReadDict.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"

namespace {

class StdReadDictTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        doc_ = CosDocCreate(0);
    }
    void TearDown() override {
        CosDocClose(doc_);
        LibraryTest::TearDown();
    }
    CosObj Int(int64_t v) { return CosNewInteger64(doc_, 0, v); }
    CosObj Real(double v) { return CosNewReal(doc_, 0, v); }
    CosObj Name(const char* n) { return CosNewNameFromString(doc_, 0, n); }
    CosObj Str(const std::string& s) { return CosNewString(doc_, 0, s.data(), int32_t(s.size())); }
    CosObj Bool(bool b) { return CosNewBoolean(doc_, 0, b ? 1 : 0); }
    CosObj Dict(const std::vector<std::pair<const char*, CosObj>>& entries) {
        CosObj dict = CosNewDict(doc_, 0, 8);
        for (const auto& [key, value] : entries) CosDictPutByString(dict, key, value);
        return dict;
    }
    // /StdCF with the given method.
    CosObj Filters(CosObj method) { return Dict({{"StdCF", Dict({{"CFM", method}})}}); }

    CosDoc doc_ = nullptr;
};

KEErrorCode Read(CosObj dict, StdSecurityData* block) {
    return KECatchRaise([&] { PDStdReadEncryptDict(dict, block); });
}

TEST_F(StdReadDictTest, MalformedDictionariesRaise) {
    const std::string s32(32, 'x');
    struct Case {
        const char* what;
        std::function<CosObj()> dict;
        KEErrorCode code;
    };
    const Case cases[] = {
        {"/R 0", [&] { return Dict({{"R", Int(0)}, {"P", Int(-4)}}); }, 0x20030030},
        {"/R -2", [&] { return Dict({{"R", Int(-2)}, {"P", Int(-4)}}); }, 0x20030030},
        {"/R 7", [&] { return Dict({{"R", Int(7)}, {"P", Int(-4)}}); }, 0x2003004D},
        {"/R a string", [&] { return Dict({{"R", Str("3")}, {"P", Int(-4)}}); }, 0x20030030},
        {"/R a real", [&] { return Dict({{"R", Real(3.0)}, {"P", Int(-4)}}); }, 0x20030030},
        {"no /P", [&] { return Dict({{"R", Int(2)}, {"O", Str(s32)}}); }, 0x20010010},
        {"/P a name", [&] { return Dict({{"R", Int(3)}, {"P", Name("All")}}); }, 0x20010010},
        {"/Length 39", [&] { return Dict({{"R", Int(3)}, {"V", Int(2)}, {"Length", Int(39)}, {"P", Int(-4)}}); },
         0x2003006A},
        {"/Length 128 with /V 1",
         [&] { return Dict({{"R", Int(3)}, {"V", Int(1)}, {"Length", Int(128)}, {"P", Int(-4)}}); }, 0x20030030},
        {"/V 6 with /Length",
         [&] { return Dict({{"R", Int(4)}, {"V", Int(6)}, {"Length", Int(128)}, {"P", Int(-4)}}); }, 0x2003004D},
        {"/Length 512 with /V 5",
         [&] { return Dict({{"R", Int(6)}, {"V", Int(5)}, {"Length", Int(512)}, {"P", Int(-4)}}); }, 0x20030030},
        {"/Length 256 for RC4 keys",
         [&] { return Dict({{"R", Int(3)}, {"V", Int(5)}, {"Length", Int(256)}, {"P", Int(-4)}}); }, 0x20030030},
        {"/Length 4096 with /V 0",
         [&] { return Dict({{"R", Int(3)}, {"V", Int(0)}, {"Length", Int(4096)}, {"P", Int(-4)}}); }, 0x20030030},
        {"/CFM /V3", [&] { return Dict({{"R", Int(4)}, {"P", Int(-4)}, {"CF", Filters(Name("V3"))}}); }, 0x20030079},
        {"/CFM /None", [&] { return Dict({{"R", Int(4)}, {"P", Int(-4)}, {"CF", Filters(Name("None"))}}); },
         0x20030079},
        {"/CFM /Unheard", [&] { return Dict({{"R", Int(4)}, {"P", Int(-4)}, {"CF", Filters(Name("Unheard"))}}); },
         0x20030079},
        {"/CFM a string", [&] { return Dict({{"R", Int(4)}, {"P", Int(-4)}, {"CF", Filters(Str("V2"))}}); },
         0x20010012},
        {"legacy /Perms of 7 bytes", [&] { return Dict({{"R", Int(1)}, {"Perms", Str("1234567")}}); }, 0x20030030},
        {"legacy /Perms a name", [&] { return Dict({{"Perms", Name("P")}}); }, 0x20010013},
        {"legacy without /Perms", [&] { return Dict({{"Owner", Str(s32)}, {"User", Str(s32)}}); }, 0x20010013},
    };
    for (const Case& c : cases) {
        StdSecurityData block{};
        EXPECT_EQ(c.code, Read(c.dict(), &block)) << c.what;
    }
}

TEST_F(StdReadDictTest, EntriesFillTheBlock) {
    StdSecurityData b{};
    ASSERT_EQ(0u, Read(Dict({{"R", Int(3)}, {"V", Int(2)}, {"Length", Int(40)}, {"P", Int(-3904)}}), &b));
    EXPECT_EQ(3, b.revision);
    EXPECT_EQ(2, b.version);
    EXPECT_EQ(5, b.keyLength);
    EXPECT_EQ(0xFFFFF0C0u, b.rawPerms);
    EXPECT_EQ(0xFFFFF0C0u, b.perms);

    // /P as a large unsigned number and as a real; no /Length: by revision.
    StdSecurityData r2{};
    ASSERT_EQ(0u, Read(Dict({{"R", Int(2)}, {"P", Int(4294967292LL)}}), &r2));
    EXPECT_EQ(0xFFFFFFFCu, r2.rawPerms);
    EXPECT_EQ(5, r2.keyLength);
    EXPECT_EQ(1, r2.version);
    StdSecurityData real{};
    ASSERT_EQ(0u, Read(Dict({{"R", Int(3)}, {"P", Real(-44.0)}}), &real));
    EXPECT_EQ(uint32_t(-44), real.rawPerms);
    EXPECT_EQ(5, real.keyLength);

    // O and U are cut to their fields; a longer string does not overrun.
    StdSecurityData cut{};
    ASSERT_EQ(0u, Read(Dict({{"R", Int(2)}, {"P", Int(-4)}, {"O", Str(std::string(300, 'o'))}, {"U", Str("uu")}}),
                       &cut));
    EXPECT_EQ('o', cut.valueO[142]);
    EXPECT_EQ(0, cut.reserved2[0]);
    EXPECT_EQ('u', cut.valueU[1]);
    EXPECT_EQ(0, cut.valueU[2]);

    StdSecurityData r4{};
    ASSERT_EQ(0u, Read(Dict({{"R", Int(4)},
                             {"V", Int(4)},
                             {"P", Int(-4)},
                             {"CF", Filters(Name("AESV2"))},
                             {"EFF", Name("StdCF")},
                             {"EncryptMetadata", Bool(false)}}),
                       &r4));
    EXPECT_EQ(6u, r4.cryptMethod);
    EXPECT_EQ(16, r4.keyLength);
    EXPECT_EQ(1, r4.attachmentsOnly);
    EXPECT_EQ(0, r4.encryptMetadata);

    StdSecurityData identity{};
    identity.encryptMetadata = 1;
    ASSERT_EQ(0u, Read(Dict({{"R", Int(4)}, {"P", Int(-4)}, {"CF", Filters(Name("Identity"))}}), &identity));
    EXPECT_EQ(0u, identity.cryptMethod);
    EXPECT_EQ(4, identity.version);
    EXPECT_EQ(1, identity.encryptMetadata);

    StdSecurityData v6{};
    EXPECT_EQ(0u, Read(Dict({{"R", Int(4)}, {"V", Int(6)}, {"P", Int(-4)}}), &v6));
    EXPECT_EQ(6, v6.version);

    StdSecurityData r6{};
    ASSERT_EQ(0u, Read(Dict({{"R", Int(6)},
                             {"V", Int(5)},
                             {"P", Int(-4)},
                             {"CF", Filters(Name("AESV3"))},
                             {"OE", Str(std::string(40, 'e'))},
                             {"UE", Str(std::string(32, 'f'))},
                             {"Perms", Str(std::string(16, 'p'))}}),
                       &r6));
    EXPECT_EQ(32, r6.keyLength);
    EXPECT_EQ(7u, r6.cryptMethod);
    EXPECT_EQ('e', r6.ownerKey[31]);
    EXPECT_EQ('f', r6.userKey[0]);
    EXPECT_EQ('p', r6.permsValue[15]);
    EXPECT_EQ(0u, r6.legacyPerms);
    // Any other /Length of those revisions still gives the 32-byte key
    // (a 31-byte one made the permissions check throw past every frame).
    for (const int64_t bits : {40, 128, 248, 255}) {
        StdSecurityData odd{};
        ASSERT_EQ(0u, Read(Dict({{"R", Int(6)}, {"V", Int(5)}, {"Length", Int(bits)}, {"P", Int(-4)}}), &odd)) << bits;
        EXPECT_EQ(32, odd.keyLength) << bits;
    }

    StdSecurityData legacy0{};
    ASSERT_EQ(0u, Read(Dict({{"Perms", Int(0x12345678)}}), &legacy0));
    EXPECT_EQ(0, legacy0.revision);
    EXPECT_EQ(0x12345678u, legacy0.legacyPerms);
    EXPECT_EQ(5, legacy0.keyLength);
    StdSecurityData legacy1{};
    ASSERT_EQ(0u, Read(Dict({{"R", Int(1)}, {"Perms", Str("12345678")}}), &legacy1));
    EXPECT_EQ(1, legacy1.revision);
    EXPECT_EQ('8', legacy1.permsValue[7]);
}

TEST_F(StdReadDictTest, NonDictionaryGivesDefaultBlock) {
    for (const CosObj value : {CosNewNull(), Int(3)}) {
        StdSecurityData* block = nullptr;
        ASSERT_EQ(0u, KECatchRaise([&] { block = PDStdReadSecurityData(value, {}); }));
        EXPECT_EQ(sizeof(StdSecurityData), block->size);
        EXPECT_EQ(4, block->revision);
        EXPECT_EQ(4, block->version);
        EXPECT_EQ(6u, block->cryptMethod);
        EXPECT_EQ(16, block->keyLength);
        EXPECT_EQ(0xFFFFFFFCu, block->rawPerms);
        EXPECT_EQ(1, block->encryptMetadata);
        EXPECT_EQ(0, block->hasUserPassword);
        KEMemFree(block);
    }
}

// Short or missing password values read as zeros: every probe refuses,
// nothing reads past a field.
TEST_F(StdReadDictTest, ShortValuesAreRefusedNotOverrun) {
    for (const int revision : {2, 3, 4, 5, 6}) {
        SCOPED_TRACE(revision);
        std::vector<std::pair<const char*, CosObj>> entries = {
            {"O", Str("o")}, {"U", Str("")}, {"P", Int(-4)}, {"R", Int(revision)}};
        if (revision >= 5) entries.push_back({"UE", Str("short")});
        StdSecurityData* block = nullptr;
        ASSERT_EQ(0u, KECatchRaise([&] { block = PDStdReadSecurityData(Dict(entries), {}); }));
        EXPECT_EQ(1, block->hasUserPassword);
        EXPECT_EQ(1, block->hasOwnerPassword);
        for (const char* password : {"", "o", "anything"}) {
            for (const uint32_t wanted : {PD_PERM_OPEN, PD_PERM_SECURE})
                EXPECT_EQ(0u, PDStdAuthorizeBlock(block, {}, password, wanted));
        }
        KEMemFree(block);
    }
}

// A raise while reading leaves nothing allocated (the leak checker would
// tell) and passes the code on.
TEST_F(StdReadDictTest, FailedReadFreesTheBlock) {
    const KEErrorCode code = KECatchRaise([&] { PDStdReadSecurityData(Dict({{"R", Int(9)}}), {}); });
    EXPECT_EQ(0x2003004Du, code);
}

}  // namespace
