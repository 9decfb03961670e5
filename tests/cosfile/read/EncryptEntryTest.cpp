// A trailer's /Encrypt that is no dictionary: a reference to nothing (or to
// null) is no encryption, in the file as read and in every save of it;
// anything else (a number, a name, an array, a string, a reference to one)
// cannot say how strings and streams are stored, so the file is refused
// with 0x20020035, read whole or rebuilt, never opened half-decrypted.
#include <gtest/gtest.h>

#include <string>

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepair.h"
#include "cos/CosDocHandle.h"
#include "tests/cosfile/read/XrefTestFixture.h"

namespace {

using xreftest::FileBuilder;

class EncryptEntryTest : public xreftest::XrefTest {
protected:
    KEErrorCode OpenWith(const std::string& encrypt, const std::string& four, bool damaged, bool repair) {
        FileBuilder b("%PDF-1.4\n");
        xreftest::ThreeObjects(b);
        b.Object(4, four);
        b.Table({{0, b.InUseRows(4)}}, "/Size 5 /Root 1 0 R /Encrypt " + encrypt);
        Close();
        text_ = b.Text();
        // A table without its keyword makes the file one to rebuild.
        if (damaged) text_.replace(text_.find("\nxref\n"), 6, "\nxrfe\n");
        return KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(text_), repair); });
    }
};

TEST_F(EncryptEntryTest, OnlyADictionaryOrNothingIsTaken) {
    const struct {
        const char* encrypt;
        const char* four;
        KEErrorCode code;
        bool encrypted;
    } cases[] = {
        {"5", "<< >>", kCosErrBadEncryptEntry, false},
        {"/Standard", "<< >>", kCosErrBadEncryptEntry, false},
        {"[1 2]", "<< >>", kCosErrBadEncryptEntry, false},
        {"(x)", "<< >>", kCosErrBadEncryptEntry, false},
        {"4 0 R", "42", kCosErrBadEncryptEntry, false},
        {"4 0 R", "[/Standard]", kCosErrBadEncryptEntry, false},
        {"9 0 R", "<< >>", 0, false},
        {"4 0 R", "null", 0, false},
        {"null", "<< >>", 0, false},
        {"4 0 R", "<< /Filter /Standard /V 1 >>", 0, true},
        {"<< /Filter /Standard /V 1 >>", "<< >>", 0, true},
    };
    for (const auto& c : cases)
        for (const bool damaged : {false, true})
            for (const bool repair : {false, true}) {
                if (damaged && !repair) continue;
                SCOPED_TRACE(std::string(c.encrypt) + " / " + c.four + (damaged ? ", rebuilt" : ""));
                ASSERT_EQ(c.code, OpenWith(c.encrypt, c.four, damaged, repair));
                if (c.code != 0) {
                    EXPECT_EQ(nullptr, doc_);
                    continue;
                }
                EXPECT_EQ(damaged, CosDocWasRepaired(CosDocHandle(doc_)));
                EXPECT_EQ(c.encrypted, Context()->NamesEncryption());
                EXPECT_EQ(c.encrypted, Context()->TrailerEncrypt(nullptr));
            }
}

}  // namespace
