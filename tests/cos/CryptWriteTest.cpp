// Strings and stream data written for an encrypted target: objects of a
// plain file are written for a target of crypt version 2 (RC4 with the
// file key) and of version 4 (the document's own AESV2 and V2 filters),
// put into a new file with the same numbers, and that file, read with the
// key installed as the security layer installs it, gives back the plain
// values. A target without a key refuses to write clear text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosCryptParams.h"
#include "cos/CosDoc.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/CosWriteObject.h"
#include "files/KEFileAPI.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "crypto/CryptoRandom.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/files/MemoryOutStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kText = "Hello (encrypted) world \\ with escapes";
const std::string kData = std::string(5000, 'x') + "BT /F1 12 Tf (secret) Tj ET" + std::string(3000, 'y');

std::string PlainFile() {
    pdftest::PdfBuilder b;
    b.bodies = {"<< /Type /Catalog >>", "<< /T (" + std::string("Hello \\(encrypted\\) world \\\\ with escapes") +
                                            ") /A [(one) <74776f>] /N 5 >>",
                pdftest::StreamBody("/Length " + std::to_string(kData.size()), kData), "(" + std::string("top") + ")"};
    return b.Build();
}

struct Scheme {
    int32_t version;
    int32_t method;  // of the filter, for version 4
    int32_t keyVersion;
    size_t keyLength;
};

// A full save target of a document, writing into a temporary file.
struct Target {
    explicit Target(_t_CosDoc* doc) : doc(doc) {
        path = tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName());
        file = tams::ke::File::FromPathName(
            path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, false);
        context = CosFileContextNewFullTarget(doc->fileContext, file.GetKEFile());
        doc->saveInProgress = context;
    }
    ~Target() {
        doc->saveInProgress = nullptr;
        CosFileContextDelete(context);
    }
    _t_CosDoc* doc;
    tams::ke::PathName path;
    tams::ke::File file;
    CosFileContext* context = nullptr;
};

class CryptWriteTest : public LibraryTest {
protected:
    void TearDown() override {
        for (_t_CosDoc* doc : docs_) CosDocFree(doc);
        LibraryTest::TearDown();
    }
    _t_CosDoc* Open(const std::string& text) {
        texts_.push_back(text);
        docs_.push_back(CosDocOpenFromStream(syntaxtest::Reader(texts_.back())));
        return docs_.back();
    }
    // Installs key and filters into a document's file (own false) or own
    // settings (own true) the way the security layer does.
    static void Install(_t_CosDoc* doc, const Scheme& s, const Bytes& key, bool own) {
        if (s.version >= 4) {
            CosCryptFilterInfoRec record;
            CosCryptFilterInfoInit(&record, s.method);
            memcpy(record.key, key.data(), key.size());
            record.keyLength = int32_t(key.size());
            record.version = s.keyVersion;
            const KEAtom stdcf = KEAtomFromString("StdCF");
            CosDocPutCryptFilterInfo(doc, stdcf, record, own);
            CosDocSetDefaultCryptFilters(doc, int32_t(stdcf), int32_t(stdcf), s.version, own);
        }
    }
    // The object's text as the target writes it, without its frame; the
    // number the target gives it in *written.
    static std::string Body(CosFileContext* target, uint32_t number, uint32_t* written = nullptr) {
        KEIOStmPtr out = memout::New();
        uint16_t pending = 0;
        target->output = out;
        const KEErrorCode code = KECatchRaise(
            [&] { CosWriteIndirectObject(target, target->doc->fileContext->GetOrMakeObj(number, 0), out, nullptr, &pending, true); });
        target->output = KEIOStmPtr();
        if (code) KERaiseFatal(code);
        std::string text = memout::Bytes(out);
        if (written) *written = uint32_t(std::stoul(text));
        const size_t start = text.find(" obj") + 4;
        const size_t end = text.rfind("endobj");
        return text.substr(start, end - start);
    }

    std::vector<std::string> texts_;
    std::vector<_t_CosDoc*> docs_;
};

std::string StringOf(CosObj obj) {
    int32_t length = 0;
    const char* bytes = CosStringValue(obj, &length);
    return std::string(bytes, size_t(length));
}

TEST_F(CryptWriteTest, WrittenEncryptedAndReadBack) {
    const Scheme schemes[] = {
        {2, 0, 0, 16},
        {1, 0, 0, 5},
        {4, kCosCryptAESV2, 4, 16},
        {4, kCosCryptV2, 2, 16},
        {5, kCosCryptAESV3, 5, 32},
    };
    for (const Scheme& s : schemes) {
        SCOPED_TRACE(std::to_string(s.version) + "/" + std::to_string(s.method));
        Bytes key(s.keyLength);
        ASSERT_TRUE(CryptoRandomBytes(key.data(), int32_t(key.size())));
        _t_CosDoc* source = Open(PlainFile());
        // The bodies by the numbers the target gives the objects.
        std::vector<std::string> bodies(16, "<< /Type /Catalog >>");
        uint32_t numbers[5] = {};
        const KEErrorCode written = KECatchRaise([&] {
            Target made(source);
            CosFileContext* target = made.context;
            // The document's own settings and the target's.
            Install(source, s, key, true);
            target->crypt.version = s.version;
            if (s.version >= 4) {
                target->crypt.streamFilter = target->crypt.stringFilter = int32_t(KEAtomFromString("StdCF"));
            } else {
                target->fileKey.Assign(key.data(), int32_t(key.size()));
                CosCryptScramble(target->fileKey.bytes, target->fileKey.length);
            }
            for (uint32_t n = 2; n <= 4; ++n) {
                const std::string body = Body(target, n, &numbers[n]);
                ASSERT_TRUE(numbers[n] >= 2 && numbers[n] <= bodies.size());
                bodies[numbers[n] - 1] = body;
            }
        });
        ASSERT_EQ(0u, written) << std::hex << written;
        EXPECT_EQ(std::string::npos, bodies[numbers[2] - 1].find("Hello"));
        EXPECT_EQ(std::string::npos, bodies[numbers[3] - 1].find("secret"));

        pdftest::PdfBuilder b;
        b.bodies = bodies;
        _t_CosDoc* copy = Open(b.Build());
        const KEErrorCode read = KECatchRaise([&] {
            Install(copy, s, key, false);
            CosDocInstallFileKey(copy, s.version, key.data(), int32_t(key.size()));
            const CosObj two = copy->fileContext->GetOrMakeObj(numbers[2], 0);
            EXPECT_EQ(kText, StringOf(CosDictGetByString(two, "T")));
            EXPECT_EQ("two", StringOf(CosArrayGet(CosDictGetByString(two, "A"), 1)));
            EXPECT_EQ("top", StringOf(copy->fileContext->GetOrMakeObj(numbers[4], 0)));
            KEIOStmPtr data;
            const std::string back =
                syntaxtest::ReadAll(CosStreamOpenStm(data, copy->fileContext->GetOrMakeObj(numbers[3], 0), kCosStreamDecoded));
            EXPECT_TRUE(kData == back) << back.size();
        });
        EXPECT_EQ(0u, read) << std::hex << read;
    }
}

// An encrypted target with no key, or a filter the document does not
// define, refuses rather than write clear text; while its plain-data flag
// is set (the encryption dictionary) it writes as it is.
TEST_F(CryptWriteTest, NoKeyNoClearText) {
    _t_CosDoc* source = Open(PlainFile());
    Target made(source);
    CosFileContext* target = made.context;
    target->crypt.version = 2;
    for (uint32_t n = 2; n <= 4; ++n) EXPECT_EQ(0x40010009u, KECatchRaise([&] { Body(target, n); })) << n;
    target->crypt.version = 4;
    target->crypt.streamFilter = target->crypt.stringFilter = int32_t(KEAtomFromString("StdCF"));
    for (uint32_t n = 2; n <= 4; ++n) EXPECT_EQ(0x40010009u, KECatchRaise([&] { Body(target, n); })) << n;
    // Identity writes as it is.
    target->crypt.streamFilter = target->crypt.stringFilter = 766;
    EXPECT_NE(std::string::npos, Body(target, 4).find("(top)"));
    // The encryption dictionary's strings: the plain-data flag.
    target->crypt.version = 2;
    target->crypt.encryptDict = source->fileContext->GetOrMakeObj(4, 0);
    EXPECT_NE(std::string::npos, Body(target, 4).find("(top)"));
}

}  // namespace
