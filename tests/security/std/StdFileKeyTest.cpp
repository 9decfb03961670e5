// File keys of the Standard handler against qpdf: small corpus files are
// encrypted by qpdf with every revision it writes (with and without clear
// metadata, with an empty user password, with long passwords, without a
// file identifier), their encryption dictionaries are read through the
// Cos layer, and the key the user and the owner password give must be
// the key qpdf reports. Wrong passwords are refused without changing the
// block, and the passwords are not kept. Skipped without qpdf or the
// corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "security/std/PDStdMask.h"
#include "security/std/PDStdPerms.h"
#include "security/std/PDStdProcs.h"
#include "pd/PDDoc.h"
#include "tests/LibraryFixture.h"
#include "tests/security/std/StdTestUtil.h"

namespace {

using namespace stdtest;

const char* const kSource = "pdf/real/cups-filters/standard.pdf";
const std::string kLong40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

class StdFileKeyTest : public LibraryTest {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/stdsec-keys-XXXXXX";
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
    // Encrypts the source file with qpdf's arguments (up to "--").
    std::string Make(const std::string& name, const std::string& args) {
        const std::string out = dir_ + "/" + name + ".pdf";
        int status = 0;
        qpdf_oracle::RunShell("qpdf " + args + " " + qpdf_oracle::Quote(source_) + " " + qpdf_oracle::Quote(out) +
                                  " 2>&1",
                              &status);
        EXPECT_EQ(0, status) << args;
        return out;
    }

    static std::string dir_;
    std::string source_;
};

std::string StdFileKeyTest::dir_;

// A copy of the block without its password mask (which is drawn anew
// each time a procedure is left).
StdSecurityData Unmasked(const StdSecurityData* block) {
    StdSecurityData copy;
    memcpy(&copy, block, sizeof copy);
    PDStdUnmaskPasswords(&copy);
    return copy;
}

std::string KeyHex(const StdSecurityData* block) { return Hex(block->fileKey, size_t(block->keyLength)); }

struct KeyCase {
    const char* name;
    std::string args;
    std::string user;
    std::string owner;
    int32_t revision;
    int32_t keyLength;
    bool metadata;
};

TEST_F(StdFileKeyTest, UserAndOwnerPasswordsGiveQpdfsKey) {
    const std::string weak = "--allow-weak-crypto --encrypt ";
    const KeyCase cases[] = {
        {"r2", weak + "u o 40 --", "u", "o", 2, 5, true},
        {"r3", weak + "u o 128 --use-aes=n --", "u", "o", 3, 16, true},
        {"r4-aes", "--encrypt u o 128 --use-aes=y --", "u", "o", 4, 16, true},
        {"r4-aes-clear", "--encrypt u o 128 --use-aes=y --cleartext-metadata --", "u", "o", 4, 16, false},
        {"r4-rc4", weak + "u o 128 --force-V4 --use-aes=n --", "u", "o", 4, 16, true},
        {"r4-rc4-clear", weak + "u o 128 --force-V4 --use-aes=n --cleartext-metadata --", "u", "o", 4, 16, false},
        {"r5", weak + "u o 256 --force-R5 --", "u", "o", 5, 32, true},
        {"r6", "--encrypt u o 256 --", "u", "o", 6, 32, true},
        {"r6-clear", "--encrypt u o 256 --cleartext-metadata --", "u", "o", 6, 32, false},
        {"r2-empty", weak + "'' owner 40 --", "", "owner", 2, 5, true},
        {"r3-empty", weak + "'' owner 128 --use-aes=n --", "", "owner", 3, 16, true},
        {"r6-empty", "--encrypt '' owner 256 --", "", "owner", 6, 32, true},
        {"r3-long", weak + kLong40 + " owner-" + kLong40 + " 128 --use-aes=n --", kLong40, "owner-" + kLong40, 3, 16,
         true},
        {"r6-long", "--encrypt " + kLong40 + " owner-" + kLong40 + " 256 --", kLong40, "owner-" + kLong40, 6, 32,
         true},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name, c.args);
        const std::string expected = QpdfShow(path, c.user).key;
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(expected, QpdfShow(path, c.owner).key);

        ReadResult user = ReadEncrypted(path);
        ASSERT_EQ(0u, user.code) << std::hex << user.code;
        EXPECT_EQ(c.revision, user.block->revision);
        EXPECT_EQ(c.keyLength, user.block->keyLength);
        // Opening without a password works exactly when the user password
        // is empty.
        EXPECT_EQ(c.user.empty() ? 0 : 1, user.block->hasUserPassword);
        EXPECT_EQ(1, user.block->hasOwnerPassword);
        const uint32_t userResult = PDStdAuthorizeBlock(user.block, user.ID(), c.user.c_str(), PD_PERM_OPEN);
        EXPECT_TRUE(userResult & PD_PERM_OPEN);
        EXPECT_FALSE(userResult & PD_PERM_SECURE);
        EXPECT_EQ(expected, KeyHex(user.block));
        EXPECT_EQ(c.metadata ? 1 : 0, user.block->encryptMetadata);
        if (c.user.empty()) {
            // No password opens, with the file's bits; the owner password
            // given for opening adds owner rights.
            ReadResult none = ReadEncrypted(path);
            EXPECT_EQ(PD_PERM_OPEN | (none.block->rawPerms & ~(PD_PERM_SECURE | PD_PERM_OWNER)),
                      PDStdAuthorizeBlock(none.block, none.ID(), nullptr, PD_PERM_OPEN));
            EXPECT_EQ(expected, KeyHex(none.block));
            ReadResult both = ReadEncrypted(path);
            const uint32_t result = PDStdAuthorizeBlock(both.block, both.ID(), c.owner.c_str(), PD_PERM_OPEN);
            EXPECT_EQ(PD_PERM_OPEN | PD_PERM_SECURE | PD_PERM_OWNER,
                      result & (PD_PERM_OPEN | PD_PERM_SECURE | PD_PERM_OWNER));
        }

        ReadResult owner = ReadEncrypted(path);
        ASSERT_EQ(0u, owner.code);
        const uint32_t ownerResult = PDStdAuthorizeBlock(owner.block, owner.ID(), c.owner.c_str(), PD_PERM_SECURE);
        EXPECT_EQ(PD_PERM_SECURE | PD_PERM_OWNER, ownerResult & (PD_PERM_SECURE | PD_PERM_OWNER));
        EXPECT_EQ(expected, KeyHex(owner.block));
        // Keys are derived; the passwords are not kept.
        for (const StdSecurityData* block : {user.block, owner.block}) {
            const StdSecurityData plain = Unmasked(block);
            EXPECT_TRUE(PDStdAllZeroCT(plain.userPassword, sizeof plain.userPassword));
            EXPECT_TRUE(PDStdAllZeroCT(plain.ownerPassword, sizeof plain.ownerPassword));
        }
        // A later request without a password is answered from what was
        // proven.
        EXPECT_TRUE(PDStdAuthorizeBlock(owner.block, owner.ID(), nullptr, PD_PERM_SECURE) & PD_PERM_SECURE);
        EXPECT_TRUE(PDStdAuthorizeBlock(user.block, user.ID(), nullptr, PD_PERM_OPEN) & PD_PERM_OPEN);
        EXPECT_EQ(0u, PDStdAuthorizeBlock(user.block, user.ID(), nullptr, PD_PERM_SECURE));

        // Wrong passwords, as user and as owner: refused, block untouched.
        ReadResult wrong = ReadEncrypted(path);
        const StdSecurityData before = Unmasked(wrong.block);
        for (const char* password : {"wrong", "U", "o ", "ow"}) {
            for (const uint32_t wanted : {PD_PERM_OPEN, PD_PERM_SECURE}) {
                EXPECT_EQ(0u, PDStdAuthorizeBlock(wrong.block, wrong.ID(), password, wanted)) << password;
                const StdSecurityData after = Unmasked(wrong.block);
                EXPECT_EQ(0, memcmp(&before, &after, sizeof before)) << password;
            }
        }
    }
}

// The owner password also opens, and reports owner rights with opening.
TEST_F(StdFileKeyTest, OwnerPasswordOpensWithOwnerRights) {
    const std::string sets[] = {"--allow-weak-crypto --encrypt u o 40 --", "--encrypt u o 128 --use-aes=y --",
                                "--encrypt u o 256 --"};
    const uint32_t ownerOpen = PD_PERM_OPEN | PD_PERM_SECURE | PD_PERM_OWNER;
    for (const std::string& args : sets) {
        SCOPED_TRACE(args);
        const std::string path = Make("open-owner", args);
        ReadResult read = ReadEncrypted(path);
        ASSERT_EQ(0u, read.code);
        const uint32_t result = PDStdAuthorizeBlock(read.block, read.ID(), "o", PD_PERM_OPEN);
        EXPECT_EQ(ownerOpen, result & ownerOpen);
        EXPECT_EQ(QpdfShow(path, "o").key, KeyHex(read.block));
    }
}

// The record procedures take the file identifier from the document.
TEST_F(StdFileKeyTest, DocumentProceduresUseTheDocumentsIdentifier) {
    const std::string path = Make("glue-r3", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --");
    const std::string expected = QpdfShow(path, "u").key;
    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    ASSERT_NE(nullptr, file);
    _t_PDDoc* doc = nullptr;
    std::string key;
    uint32_t result = 0;
    const KEErrorCode code = KECatchRaise([&] {
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        _t_CosDoc* cosDoc = CosDocOpenFromStream(stream);
        doc = new _t_PDDoc(cosDoc);
        Obj entry;
        static_cast<const DictObject*>(cosDoc->fileContext->trailer.get())->Find("Encrypt", &entry);
        const CosObj dict = cosDoc->fileContext->GetOrMakeObj(entry->objNum, entry->generation);
        auto* block = static_cast<StdSecurityData*>(PDStdNewSecurityData(doc, dict));
        result = PDStdAuthorizeWithPassword(doc, block, "u", PD_PERM_OPEN);
        key = Hex(block->fileKey, size_t(block->keyLength));
        PDStdFreeSecurityData(doc, block);
    });
    if (doc) PDDocRelease(doc);
    KEFileClose(file);
    ASSERT_EQ(0u, code) << std::hex << code;
    EXPECT_TRUE(result & PD_PERM_OPEN);
    EXPECT_EQ(expected, key);
}

// Without a file identifier the AES-256 revisions are unaffected (their
// keys do not depend on it): the identifier is removed from the trailer.
TEST_F(StdFileKeyTest, NoFileIdentifier) {
    const std::string path = Make("r6-noid", "--encrypt u o 256 --");
    std::string text = qpdf_oracle::FileBytes(path);
    const size_t at = text.rfind("/ID [");
    ASSERT_NE(std::string::npos, at);
    const size_t end = text.find(']', at);
    text.replace(at, end + 1 - at, std::string(end + 1 - at, ' '));
    syntaxtest::WriteWholeFile(path, text);
    const std::string expected = QpdfShow(path, "u").key;
    ASSERT_FALSE(expected.empty());
    ReadResult read = ReadEncrypted(path);
    ASSERT_EQ(0u, read.code);
    EXPECT_TRUE(read.id.empty());
    EXPECT_TRUE(PDStdAuthorizeBlock(read.block, read.ID(), "u", PD_PERM_OPEN) & PD_PERM_OPEN);
    EXPECT_EQ(expected, KeyHex(read.block));
}

// Permission bits as qpdf describes them, for several restriction sets:
// the answers of the matching requests must agree.
TEST_F(StdFileKeyTest, PermissionsAgreeWithQpdf) {
    struct Pair {
        PDPermReqObj type;
        PDPermReqOpr op;
        const char* line;
    };
    const Pair pairs[] = {
        {1, 11, "print low resolution"}, {1, 10, "print high resolution"}, {1, 5, "extract for any purpose"},
        {1, 4, "modify other"},          {6, 1, "modify annotations"},     {2, 3, "modify document assembly"},
        {7, 12, "modify forms"},
    };
    const std::string weak = "--allow-weak-crypto --encrypt u o ";
    const std::string sets[] = {
        weak + "40 --print=n --modify=n --extract=n --annotate=n --",
        weak + "40 --print=y --modify=n --extract=y --annotate=y --",
        weak + "128 --use-aes=n --print=none --modify=none --extract=n --",
        weak + "128 --use-aes=n --print=low --modify=assembly --accessibility=n --",
        "--encrypt u o 128 --use-aes=y --print=full --modify=form --extract=y --",
        "--encrypt u o 256 --print=low --modify=annotate --extract=n --",
        "--encrypt u o 256 --print=none --modify=all --extract=y --",
    };
    int index = 0;
    for (const std::string& args : sets) {
        SCOPED_TRACE(args);
        const std::string path = Make("perms" + std::to_string(index++), args);
        const QpdfView view = QpdfShow(path, "u");
        ReadResult read = ReadEncrypted(path);
        ASSERT_EQ(0u, read.code);
        ASSERT_TRUE(PDStdAuthorizeBlock(read.block, read.ID(), "u", PD_PERM_OPEN) & PD_PERM_OPEN);
        PDStdEvalContext context;
        context.id = read.ID();
        for (const Pair& pair : pairs) {
            const PDPermAnswer answer = PDStdPermRequestEvalBlock(read.block, context, pair.type, pair.op, nullptr);
            EXPECT_EQ(view.Allowed(pair.line) ? PD_PERM_GRANTED : PD_PERM_REFUSED, answer) << pair.line;
        }
    }
}

}  // namespace
