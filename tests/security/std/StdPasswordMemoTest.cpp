// The document's memo of the AES-256 (revision 6) password tests. The
// hardened rounds are slow by design and an open asks the handler the same
// questions several times (the empty password at read and at open, the
// client's password through the open request, then as user, owner and
// empty owner): each distinct test must be hashed once per open, and an
// answer from the memo must be exactly what the hash gives. The documents
// are made by qpdf; skipped without qpdf or the corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "security/PDSecurityInternal.h"
#include "security/std/PDStdAuthorize.h"
#include "security/std/PDStdHashR6.h"
#include "security/std/PDStdKeysAES.h"
#include "security/std/PDStdPasswordMemo.h"
#include "tests/LibraryFixture.h"
#include "tests/security/std/StdTestUtil.h"

namespace {

using namespace stdtest;

const char* const kSource = "pdf/real/cups-filters/standard.pdf";

class StdPasswordMemoTest : public LibraryTest {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/stdsec-memo-XXXXXX";
        if (mkdtemp(pattern)) dir_ = pattern;
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) std::system(("rm -rf " + qpdf_oracle::Quote(dir_)).c_str());
    }
    void SetUp() override {
        LibraryTest::SetUp();
        source_ = qpdf_oracle::CorpusDir() + "/" + kSource;
        if (!qpdf_oracle::HaveQpdf() || !qpdf_oracle::Exists(source_) || dir_.empty())
            GTEST_SKIP() << "needs qpdf and the corpus";
    }
    // The source encrypted with AES-256 (revision 6) for user and owner.
    std::string Make(const std::string& name, const std::string& user, const std::string& owner) {
        const std::string out = dir_ + "/" + name + ".pdf";
        int status = 0;
        qpdf_oracle::RunShell("qpdf --encrypt " + qpdf_oracle::Quote(user) + " " + qpdf_oracle::Quote(owner) +
                                  " 256 -- " + qpdf_oracle::Quote(source_) + " " + qpdf_oracle::Quote(out) + " 2>&1",
                              &status);
        EXPECT_EQ(0, status) << name;
        return out;
    }

    static std::string dir_;
    std::string source_;
};

std::string StdPasswordMemoTest::dir_;

// The client's procedure: the password through a request to open.
int32_t AuthWithPassword(PDDoc doc, void* password) { return PDDocPermRequest(doc, 1, 8, password) == 0; }

struct Opened {
    KEErrorCode code = 0;
    uint64_t rounds = 0;      // hardened rounds run by the open
    uint64_t roundsAfter = 0;  // by the requests after it with the same password
    bool owner = false;       // changing the security is granted afterwards
    int32_t pages = 0;
    bool memoHeld = false;    // the document held a memo once open
    bool memoDropped = false;  // and let go of it when its security data changed
};

Opened Open(const std::string& path, const char* password) {
    Opened out;
    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    if (!file) {
        out.code = -1;
        return out;
    }
    PDDoc doc = nullptr;
    const uint64_t before = PDStdHashR6RoundsRun();
    out.code = KECatchRaise([&] {
        doc = PDDocOpenFromFile(file, password ? AuthWithPassword : nullptr, const_cast<char*>(password), 0);
    });
    out.rounds = PDStdHashR6RoundsRun() - before;
    if (out.code == 0) {
        EXPECT_EQ(0, KECatchRaise([&] {
            out.pages = PDDocGetNumPages(doc);
            out.memoHeld = PDDocSec(doc).passwordMemo != nullptr;
            const uint64_t after = PDStdHashR6RoundsRun();
            out.owner = PDDocPermRequest(doc, 1, 9, nullptr) == 0;
            if (password) {
                PDDocPermRequest(doc, 1, 8, const_cast<char*>(password));
                PDDocPermRequest(doc, 1, 9, const_cast<char*>(password));
            }
            out.roundsAfter = PDStdHashR6RoundsRun() - after;
            // The document lets go of the block it reads with as a save
            // would after writing new security.
            PDDocSetNewSecurityDataBlock(doc, nullptr);
            out.memoDropped = PDDocSec(doc).passwordMemo == nullptr;
        }));
        EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); }));
    }
    KEFileClose(file);
    return out;
}

// Before the memo these opens ran the rounds 7, 6 and 4 times. Now each
// distinct test is hashed once: the empty password as the user's (at
// read), the given password as the user's and as the owner's and, for a
// user password, the empty owner password (which is the owner test of the
// empty password, whether as such or through the no-password rounds);
// a passing test hashes twice
// (its check, then the key it unlocks). Requests after the open with the
// same password cost nothing, and what each open grants is unchanged.
TEST_F(StdPasswordMemoTest, OpeningHashesEachTestOnce) {
    const std::string both = Make("r6-uo", "u", "o");
    const std::string emptyUser = Make("r6-empty", "", "o");
    struct Case {
        const char* name;
        const std::string& path;
        const char* password;
        bool owner;
        uint64_t atMost;  // rounds
    };
    const Case cases[] = {
        {"user password", both, "u", false, 5},
        {"owner password", both, "o", true, 4},
        {"empty user password, none given", emptyUser, nullptr, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Opened opened = Open(c.path, c.password);
        ASSERT_EQ(0u, opened.code) << std::hex << opened.code;
        EXPECT_EQ(1, opened.pages);
        EXPECT_EQ(c.owner, opened.owner);
        EXPECT_LE(opened.rounds, c.atMost);
        EXPECT_EQ(0u, opened.roundsAfter);
        EXPECT_TRUE(opened.memoHeld);
        EXPECT_TRUE(opened.memoDropped);
        std::printf("%s: %llu rounds\n", c.name, static_cast<unsigned long long>(opened.rounds));
    }
    // Wrong passwords are still refused, also when tried again.
    EXPECT_NE(0u, Open(both, "x").code);
    EXPECT_NE(0u, Open(both, "").code);
    EXPECT_NE(0u, Open(both, nullptr).code);
}

// Every test answered through a memo, first when it is computed and again
// from the memo, agrees with the test made without one, for passwords that
// pass and fail each test; the memo is bound to O and U, so once they are
// made anew (as new security does) it answers nothing it learnt before.
TEST_F(StdPasswordMemoTest, MemoAnswersAsTheHashDoes) {
    const std::string path = Make("r6-table", "u", "o");
    PDPasswordMemo* memo = nullptr;
    ReadResult plain = ReadEncrypted(path);
    ReadResult memoed = ReadEncrypted(path, &memo);
    ASSERT_EQ(0u, plain.code);
    ASSERT_EQ(0u, memoed.code);
    // The read tested the empty password into the memo, which is no part
    // of the block.
    EXPECT_NE(nullptr, memo);
    EXPECT_EQ(0, memcmp(plain.block, memoed.block, sizeof(StdSecurityData)));

    struct Test {
        const char* password;
        int kind;  // 0 user, 1 owner, 2 empty owner
    };
    const Test tests[] = {{"u", 0}, {"o", 0}, {"", 0}, {"x", 0}, {"u", 1}, {"o", 1}, {"", 1}, {"ox", 1}, {"", 2}};
    const auto run = [](const Test& t, StdSecurityData* block, PDPasswordMemo** slot) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(t.password);
        const int32_t n = int32_t(strlen(t.password));
        bool result = false;
        EXPECT_EQ(0, KECatchRaise([&] {
            result = t.kind == 0   ? PDStdCheckUserPasswordR6(bytes, n, block, slot)
                     : t.kind == 1 ? PDStdCheckOwnerPasswordR6(bytes, n, block, slot)
                                   : PDStdCheckEmptyOwnerPasswordR6(block, slot);
        }));
        return result;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Test& t : tests) {
            SCOPED_TRACE(std::string(t.password) + " kind " + std::to_string(t.kind) + " pass " +
                         std::to_string(pass));
            const bool expected = run(t, plain.block, nullptr);
            const uint64_t before = PDStdHashR6RoundsRun();
            EXPECT_EQ(expected, run(t, memoed.block, &memo));
            if (pass == 1) EXPECT_EQ(before, PDStdHashR6RoundsRun());
            EXPECT_EQ(expected, (t.kind == 0 && !strcmp(t.password, "u")) || (t.kind == 1 && !strcmp(t.password, "o")));
        }
    }
    // Both blocks recovered the same file key.
    EXPECT_EQ(0, memcmp(plain.block->fileKey, memoed.block->fileKey, 32));

    // New values for empty passwords: the memo's failures of the empty
    // password no longer hold, and its pass of "u" does not either.
    ASSERT_EQ(0, KECatchRaise([&] { PDStdComputeUserEntriesR6(memoed.block, nullptr, 0); }));
    EXPECT_TRUE(PDStdCheckUserPasswordR6(nullptr, 0, memoed.block, &memo));
    EXPECT_FALSE(PDStdCheckUserPasswordR6(reinterpret_cast<const uint8_t*>("u"), 1, memoed.block, &memo));
    EXPECT_FALSE(PDStdCheckEmptyOwnerPasswordR6(memoed.block, &memo));  // O was made with the old U
    ASSERT_EQ(0, KECatchRaise([&] { PDStdComputeOwnerEntriesR6(memoed.block, nullptr, 0); }));
    EXPECT_TRUE(PDStdCheckEmptyOwnerPasswordR6(memoed.block, &memo));
    // The no-password rounds are the owner test of the empty password: the
    // memo answers one for the other, as the hash does.
    const uint64_t before = PDStdHashR6RoundsRun();
    EXPECT_TRUE(PDStdCheckOwnerPasswordR6(nullptr, 0, memoed.block, &memo));
    EXPECT_EQ(before, PDStdHashR6RoundsRun());
    EXPECT_TRUE(PDStdCheckOwnerPasswordR6(reinterpret_cast<const uint8_t*>(""), 0, memoed.block));
    EXPECT_FALSE(PDStdCheckOwnerPasswordR6(reinterpret_cast<const uint8_t*>("o"), 1, memoed.block, &memo));

    PDStdMemoDrop(&memo);
    EXPECT_EQ(nullptr, memo);
    PDStdMemoDrop(&memo);  // dropping nothing is harmless
}

// The memo holds a bounded number of outcomes: a client trying many
// passwords does not make it grow, and the oldest outcome gives way (it is
// then computed again, with the same answer).
TEST_F(StdPasswordMemoTest, MemoStaysBounded) {
    const std::string path = Make("r6-many", "u", "o");
    ReadResult read = ReadEncrypted(path);
    ASSERT_EQ(0u, read.code);
    PDPasswordMemo* memo = nullptr;
    const auto user = [&](const std::string& password) {
        bool passed = false;
        EXPECT_EQ(0, KECatchRaise([&] {
            passed = PDStdCheckUserPasswordR6(reinterpret_cast<const uint8_t*>(password.data()),
                                              int32_t(password.size()), read.block, &memo);
        }));
        return passed;
    };
    EXPECT_TRUE(user("u"));
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(user("wrong" + std::to_string(i)));
    const uint64_t before = PDStdHashR6RoundsRun();
    EXPECT_TRUE(user("u"));
    EXPECT_EQ(before + 2, PDStdHashR6RoundsRun());
    EXPECT_FALSE(user("wrong19"));
    EXPECT_EQ(before + 2, PDStdHashR6RoundsRun());
    PDStdMemoDrop(&memo);
}

}  // namespace
