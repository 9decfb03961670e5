// Encrypted files read at the Cos level: corpus files encrypted by qpdf in
// every method it writes (RC4 40 and 128 bits, AES-128 and AES-256, with
// and without crypt filters, clear-text metadata, object streams) and the
// corpus's own password-protected files. The file key qpdf reports is
// installed the way the security layer installs it; then every object
// (strings, stream dictionaries, stream data decrypted and decoded) must
// read as qpdf shows it with the user password. Skipped without qpdf or
// the corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cos/ObjMaster.h"
#include "cos/StringBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "support/KEAtom.h"
#include "tests/cos/CryptTestUtil.h"
#include "tests/cosfile/read/QpdfDocumentView.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using minijson::Value;
using namespace qpdf_oracle;

using crypttest::InstallFileKey;
using crypttest::QpdfFileKey;

struct Opened {
    KEFile file = nullptr;
    _t_CosDoc* doc = nullptr;
    ~Opened() {
        if (doc) CosDocFree(doc);
        if (file) KEFileClose(file);
    }
};

void Open(const std::string& path, Opened* opened) {
    opened->file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    ASSERT_NE(nullptr, opened->file);
    KEIOStmPtr stream;
    CosFileIStmOpen(stream, opened->file, 4096, 0, uint64_t(KEFileGetEOF64(opened->file)), 0);
    opened->doc = CosDocOpenFromStream(stream);
}

// The object the trailer qpdf shows names as /Encrypt.
CosObj EncryptDictOf(_t_CosDoc* doc, const QpdfDocumentView& view) {
    const Value* trailer = view.Objects() ? view.Objects()->Find("trailer") : nullptr;
    const Value* value = trailer ? trailer->Find("value") : nullptr;
    const Value* encrypt = value ? value->Find("/Encrypt") : nullptr;
    unsigned number = 0, generation = 0;
    if (!encrypt || std::sscanf(encrypt->text.c_str(), "%u %u R", &number, &generation) != 2) return CosNullObj();
    return doc->fileContext->GetOrMakeObj(number, uint16_t(generation));
}

class EncryptedFileReadTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (!HaveQpdf() || !Exists(CorpusDir() + "/manifest.tsv")) GTEST_SKIP() << "no qpdf or corpus";
        dir_ = syntaxtest::TempDir() + "/objcrypt-" + std::to_string(getpid());
        std::system(("mkdir -p " + Quote(dir_)).c_str());
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    // Reads path with the key of password installed and compares every
    // object with qpdf's view; the number of values compared.
    int CheckEncrypted(const std::string& path, const std::string& password) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> key = QpdfFileKey(path, password);
        EXPECT_FALSE(key.empty());
        QpdfDocumentView view;
        const std::string prefix = dir_ + "/view" + std::to_string(++views_);
        EXPECT_TRUE(LoadQpdfView(path, prefix, &view, "--password=" + Quote(password)));
        Opened opened;
        QpdfObjectChecker checker{};
        checker.strictText = true;
        const KEErrorCode code = KECatchRaise([&] {
            Open(path, &opened);
            const CosObj encrypt = EncryptDictOf(opened.doc, view);
            ASSERT_EQ(kCosDict, CosObjGetType(encrypt));
            InstallFileKey(opened.doc, encrypt, key);
            CompareOptions options;
            options.rawMode = kCosStreamOwnRawDecrypted;
            CompareDocument(opened.doc, view, &checker, options);
        });
        RemoveQpdfViewFiles(view);
        EXPECT_EQ(0u, code) << std::hex << code;
        for (const std::string& m : checker.mismatches) ADD_FAILURE() << m;
        return checker.values;
    }

    std::string Encrypt(const std::string& source, const std::string& name, const std::string& options) {
        const std::string out = dir_ + "/" + name + ".pdf";
        int status = 0;
        RunShell("qpdf " + options + " " + Quote(source) + " " + Quote(out) + " 2>&1", &status);
        EXPECT_TRUE(status == 0 || status == 3) << name << ": qpdf " << status;
        return out;
    }

    std::string dir_;
    int views_ = 0;
};

struct Variant {
    const char* name;
    const char* options;
};

// qpdf's options for each way of encrypting (the encryption options end
// with "--"); "objstm" variants also put objects into object streams.
const Variant kVariants[] = {
    {"r2-rc4-40", "--allow-weak-crypto --encrypt u o 40 --"},
    {"r3-rc4-128", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --"},
    {"r4-rc4-128-v4", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --force-V4 --"},
    {"r4-rc4-128-v4-clearmeta", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --force-V4 --cleartext-metadata --"},
    {"r4-aes-128", "--encrypt u o 128 --use-aes=y --"},
    {"r4-aes-128-clearmeta", "--encrypt u o 128 --use-aes=y --cleartext-metadata --"},
    {"r4-aes-128-objstm", "--encrypt u o 128 --use-aes=y -- --object-streams=generate"},
    {"r5-aes-256", "--allow-weak-crypto --encrypt u o 256 --force-R5 --"},
    {"r6-aes-256", "--encrypt u o 256 --"},
    {"r6-aes-256-clearmeta", "--encrypt u o 256 --cleartext-metadata --"},
    {"r6-aes-256-objstm", "--encrypt u o 256 -- --object-streams=generate"},
    {"r3-rc4-128-objstm", "--allow-weak-crypto --encrypt u o 128 --use-aes=n -- --object-streams=generate"},
};

// Small corpus files: one with XMP metadata, annotations and strings, one
// with an Info dictionary of strings, one that comes with object streams.
const char* const kSources[] = {
    "pdf/real/php-tcpdf/example_012.pdf",
    "pdf/real/cups-filters/classified.pdf",
    "pdf/real/texlive-luatex/003-ga-svg-test.pdf",
};

TEST_F(EncryptedFileReadTest, EveryMethodReadsAsQpdfShowsIt) {
    for (const char* source : kSources) {
        const std::string path = CorpusDir() + "/" + source;
        if (!Exists(path)) continue;
        for (const Variant& variant : kVariants) {
            SCOPED_TRACE(variant.name);
            const std::string encrypted =
                Encrypt(path, std::string(variant.name) + "-" + std::to_string(&source - kSources), variant.options);
            EXPECT_GT(CheckEncrypted(encrypted, "u"), 10);
        }
    }
}

TEST_F(EncryptedFileReadTest, CorpusFilesWithPasswords) {
    int checked = 0;
    for (const std::vector<std::string>& cols : CorpusManifest(CorpusDir())) {
        if (cols.size() < 6 || cols[5].find("user=") == std::string::npos) continue;
        const std::string path = CorpusDir() + "/" + cols[0];
        if (cols[0].compare(0, 4, "pdf/") != 0 || !Exists(path)) continue;
        std::smatch match;
        if (!std::regex_search(cols[5], match, std::regex("user=([^;]*)"))) continue;
        EXPECT_GT(CheckEncrypted(path, match[1].str()), 10);
        ++checked;
    }
    EXPECT_GE(checked, 2);
}

// Without the key nothing is decrypted: the strings read as stored, and
// the encryption dictionary reads the same either way.
TEST_F(EncryptedFileReadTest, KeyMakesTheDifference) {
    const std::string path = CorpusDir() + "/pdf/real/cups-filters/classified.pdf";
    if (!Exists(path)) GTEST_SKIP();
    const std::string encrypted = Encrypt(path, "aes", "--encrypt u o 128 --use-aes=y --");
    QpdfDocumentView view;
    ASSERT_TRUE(LoadQpdfView(encrypted, dir_ + "/plain", &view, "--password=u"));
    const std::vector<uint8_t> key = QpdfFileKey(encrypted, "u");
    const auto producer = [](_t_CosDoc* doc) {
        const CosObj value = CosDictGetByString(doc->info, "Producer");
        int32_t length = 0;
        const char* bytes = CosStringValue(value, &length);
        return std::string(bytes, size_t(length));
    };
    const auto stringsOfEncrypt = [](CosObj encrypt) {
        int32_t length = 0;
        const char* bytes = CosStringValue(CosDictGetByString(encrypt, "O"), &length);
        return std::string(bytes, size_t(length));
    };
    std::string before, after, dictBefore, dictAfter;
    Opened opened;
    const KEErrorCode code = KECatchRaise([&] {
        Open(encrypted, &opened);
        const CosObj encrypt = EncryptDictOf(opened.doc, view);
        dictBefore = stringsOfEncrypt(encrypt);
        before = producer(opened.doc);
        InstallFileKey(opened.doc, encrypt, key);
        // The Info dictionary was read before the key came: read it anew.
        ObjMasterHolder holder;
        CosObjGetMaster(holder, opened.doc->info);
        holder->Unload();
        holder.Reset();
        after = producer(opened.doc);
        dictAfter = stringsOfEncrypt(encrypt);
        EXPECT_FALSE(CosDocIsDirty(opened.doc));
    });
    RemoveQpdfViewFiles(view);
    ASSERT_EQ(0u, code) << std::hex << code;
    EXPECT_EQ("GPL Ghostscript 9.14", after);
    EXPECT_NE(after, before);
    EXPECT_EQ(32u, dictBefore.size());
    EXPECT_EQ(dictBefore, dictAfter);
}

}  // namespace
