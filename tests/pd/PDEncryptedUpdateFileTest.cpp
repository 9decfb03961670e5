// Encrypted documents written as auto-save files (the Cos save entry with
// the auto-save flag) and as update files (PDDocSaveWithParams with
// PD_SAVE2_UPDATE_FILE), for files qpdf encrypts with RC4 of 40 and 128
// bits, AES-128 and AES-256: the changed string and stream never appear
// in the clear in the written bytes; merged into a fresh open of the
// document and saved, the file passes qpdf's check with the user password
// and holds, object for object, what a full save of the changed document
// holds. Also: a save without the file's key or with new security is
// refused before anything is written, each update file holds every change
// of its chain of passes, and a pass that fails leaves its file as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosUpdateFile.h"
#include "cosfile/save/CosSaveDriver.h"
#include "include/CosObj.h"
#include "include/PDModel.h"
#include "include/PDSecurity.h"
#include "support/KEProgressMonitor.h"
#include "tests/cos/CryptTestUtil.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/save/CompareDocs.h"
#include "tests/cosfile/save/SaveWays.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/pd/PDEncryptedFixtures.h"
#include "tests/pd/PDRenderCheck.h"

namespace {

using pdclient::ClientTry;
using namespace pdencrypted;

struct Method {
    const char* name;
    const char* source;
    const char* qpdfArgs;
    int32_t version;  // the /V qpdf writes
};

const Method kMethods[] = {
    {"rc4-40", kClassic, "--allow-weak-crypto --encrypt user owner 40 --", 1},
    {"rc4-128", kObjStm, "--allow-weak-crypto --encrypt user owner 128 --use-aes=n --", 2},
    {"aes-128", kClassic, "--encrypt user owner 128 --use-aes=y --", 4},
    {"aes-256", kObjStm, "--encrypt user owner 256 --", 5},
};

// What the changes write; none may be found in the clear in a file.
const char kFirstTitle[] = "Auto-saved title 5417";
const char kTitle[] = "Recovered title 8093";
const char kContents[] = "q 0.5 g 20 20 200 100 re f Q % stream marker 2261\n";

bool Has(const std::string& bytes, const char* text) { return bytes.find(text) != std::string::npos; }

// The first content stream of the first page.
CosObj FirstContents(_t_CosDoc* doc) {
    CosObj node = CosDictGetByString(doc->root, "Pages");
    for (int depth = 0; depth < 32 && CosObjGetType(node) == kCosDict; ++depth) {
        const CosObj kids = CosDictGetByString(node, "Kids");
        if (CosObjGetType(kids) != kCosArray) break;
        node = CosArrayGet(kids, 0);
    }
    CosObj contents = CosDictGetByString(node, "Contents");
    if (CosObjGetType(contents) == kCosArray) contents = CosArrayGet(contents, 0);
    return contents;
}

class PDEncryptedUpdateFileTest : public pdclient::PDClientTest {
protected:
    void SetUp() override {
        PDClientTest::SetUp();
        if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf missing";
        cos_ = pdclient::FindTable(t_.core, "Cos", COS_HFT_VERSION);
        ASSERT_NE(nullptr, cos_);
        char pattern[] = "/tmp/sorvik-encupdate-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty() && !getenv("KEEP_ENCUPDATE")) std::system(("rm -rf " + Quote(dir_)).c_str());
        PDClientTest::TearDown();
    }

    std::string Encrypted(const Method& m) {
        const std::string out = dir_ + "/" + m.name + ".pdf";
        int status = 0;
        const std::string text = RunShell(
            "qpdf " + std::string(m.qpdfArgs) + " " + Quote(qpdf_oracle::CorpusDir() + "/" + m.source) + " " +
                Quote(out) + " 2>&1",
            &status);
        EXPECT_TRUE(status == 0 || status == 3) << text;
        return out;
    }
    std::string Copy(const std::string& from, const std::string& name) {
        const std::string to = dir_ + "/" + name;
        syntaxtest::WriteWholeFile(to, qpdf_oracle::FileBytes(from));
        return to;
    }

    PDDoc OpenWithUser(const std::string& file, const char* password = "user") {
        Auth auth{&t_, password};
        KEPathName path = Path(file);
        PDDoc doc = nullptr;
        EXPECT_EQ(0, ClientTry(t_, [&] { doc = PD(t_, PDDocOpenEx)(path, nullptr, AuthWithPassword, &auth, 0); }))
            << file;
        ReleasePath(path);
        return doc;
    }
    CosDoc CosOf(PDDoc doc) { return PD(t_, PDDocGetCosDoc)(doc); }
    void Close(PDDoc doc) {
        if (doc) EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));
    }

    // A new title (a string) and new data for the first page's contents
    // (a stream).
    void Change(PDDoc doc, const char* title, bool stream) {
        ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocSetInfoString)(doc, "Title", title, int32_t(std::strlen(title))); }));
        if (!stream) return;
        ASSERT_EQ(0u, KECatchRaise([&] {
            const CosObj contents = FirstContents(CosDocCheck(CosOf(doc)));
            ASSERT_EQ(kCosStream, CosObjGetType(contents));
            CosStreamSetDataFromStm(contents, syntaxtest::Reader(kContents), 0, false, CosNullObj(), CosNullObj(),
                                    -1, false);
        }));
    }

    // The document holds the newest title and the new contents.
    void ExpectNewestChanges(PDDoc doc) {
        int32_t length = 0;
        char title[64] = {};
        ASSERT_EQ(0, ClientTry(t_, [&] { length = PD(t_, PDDocGetInfo)(doc, "Title", title, sizeof title - 1); }));
        EXPECT_EQ(kTitle, std::string(title, size_t(length > 0 ? length : 0)));
        std::string contents;
        EXPECT_EQ(0u, KECatchRaise([&] {
            contents = savetest::RawData(FirstContents(CosDocCheck(CosOf(doc))), kCosStreamDecoded);
        }));
        EXPECT_EQ(kContents, contents);
    }

    // The Cos save entry with the key; a null file saves into the
    // document's own file.
    int32_t CosSave(PDDoc doc, KEFile file, CosSaveFlags flags, const std::vector<uint8_t>& key, int32_t version,
                    const char* header = nullptr) {
        CosSaveParams params;
        std::memset(&params, 0, sizeof params);
        params.size = sizeof params;
        params.header = header;
        params.key = key.data();
        params.keyLength = int32_t(key.size());
        params.cryptVersion = version;
        return ClientTry(t_, [&] { KE_HFT_CALL(cos_, CosCosDocSaveWithParamsProc, CosSel_CosDocSaveWithParams)(CosOf(doc), file, flags, &params); });
    }
    int32_t CosSaveTo(PDDoc doc, const std::string& path, CosSaveFlags flags, const std::vector<uint8_t>& key,
                      int32_t version, const char* header = nullptr) {
        KEFile file =
            syntaxtest::OpenPath(path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
        if (!file) return -1;
        const int32_t code = CosSave(doc, file, flags, key, version, header);
        EXPECT_EQ(0, KEFileClose(file));
        return code;
    }

    int32_t SaveUpdateFile(PDDoc doc, const std::string& out) {
        PDSaveParams params;
        std::memset(&params, 0, sizeof params);
        params.size = sizeof params;
        params.flags2 = PD_SAVE2_UPDATE_FILE;
        params.path = Path(out);
        const int32_t code = ClientTry(t_, [&] { PD(t_, PDDocSaveWithParams)(doc, &params); });
        ReleasePath(params.path);
        return code;
    }

    // Merges the update file into the document, read from the file or
    // from a copy of its bytes in memory; true when merged.
    bool Merge(PDDoc doc, const std::string& update, bool fromMemory) {
        bool merged = false;
        _t_CosDoc* cosDoc = CosDocCheck(CosOf(doc));
        if (fromMemory) {
            const std::string bytes = qpdf_oracle::FileBytes(update);
            EXPECT_EQ(0u, KECatchRaise([&] { merged = CosDocMergeUpdateFile(cosDoc, syntaxtest::Reader(bytes)); }));
            return merged;
        }
        KEFile file = syntaxtest::OpenPath(update, KE_FILE_MODE_READ);
        if (!file) return false;
        EXPECT_EQ(0u, KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            merged = CosDocMergeUpdateFile(cosDoc, stream);
        }));
        KEFileClose(file);
        return merged;
    }

    // Every object of the full save (structure streams aside) reads in
    // other as the object of that number; the number compared.
    int CompareWithFullSave(const std::string& fullSave, PDDoc other) {
        PDDoc full = OpenWithUser(fullSave);
        if (!full) return 0;
        _t_CosDoc* a = CosDocCheck(CosOf(full));
        _t_CosDoc* b = CosDocCheck(CosOf(other));
        int compared = 0;
        for (uint32_t n = 1; n <= a->fileContext->HighestObjNum(); ++n) {
            const KEErrorCode code = KECatchRaise([&] {
                CosXrefEntry entry = a->fileContext->GetEntry(n);
                if (!entry->IsInUse()) return;
                const CosObj x = entry->GetMaster();
                if (CosObjIsZero(x) || savetest::IsStructure(x)) return;
                const CosObj y = b->fileContext->GetOrMakeObj(n, entry->Generation());
                std::string where;
                if (CosObjSame(x, a->root)) {
                    // A full save leaves the catalog's /Version out.
                    EXPECT_TRUE(CosObjSame(y, b->root)) << "catalog " << n;
                    savetest::DictPairs px = savetest::ReadableEntries(x);
                    savetest::DictPairs py = savetest::ReadableEntries(y);
                    px.entries.erase("Version");
                    py.entries.erase("Version");
                    EXPECT_EQ(px.entries.size(), py.entries.size()) << "catalog " << n;
                    for (const auto& [name, value] : px.entries) {
                        const auto other = py.entries.find(name);
                        if (other == py.entries.end() ||
                            !savetest::DeepEqual(value, other->second, 1, where, true, kCosStreamOwnRawDecrypted))
                            ADD_FAILURE() << "catalog " << n << " /" << name << where;
                    }
                } else if (!savetest::DeepEqual(x, y, 0, where, true, kCosStreamOwnRawDecrypted)) {
                    ADD_FAILURE() << "object " << n << where;
                }
                ++compared;
            });
            EXPECT_EQ(0u, code) << "object " << n;
        }
        Close(full);
        return compared;
    }

    // The update file merged into a fresh open of source, and the document
    // then saved into its file as an update under its own key: the file
    // passes qpdf's check and holds what the full save holds.
    void ExpectMergesLikeFullSave(const Method& m, const std::string& source, const std::string& update,
                                  const std::string& fullSave, const std::vector<uint8_t>& key, bool fromMemory,
                                  const std::string& label) {
        const std::string merged = Copy(source, label + "-merged.pdf");
        PDDoc doc = OpenWithUser(merged);
        ASSERT_NE(nullptr, doc);
        ASSERT_TRUE(Merge(doc, update, fromMemory)) << label;
        ExpectNewestChanges(doc);
        EXPECT_GE(CompareWithFullSave(fullSave, doc), 10) << label;
        // The update asks for a newer version than some of the files have.
        ASSERT_EQ(0, CosSave(doc, nullptr, COS_SAVE_VERSION_CHANGE, key, m.version)) << label;
        Close(doc);

        std::string report;
        EXPECT_EQ(0, pdrender::QpdfCheck(merged, &report, "--password=user")) << label << "\n" << report;
        const std::string bytes = qpdf_oracle::FileBytes(merged);
        EXPECT_FALSE(Has(bytes, kTitle)) << label;
        EXPECT_FALSE(Has(bytes, "stream marker")) << label;
        doc = OpenWithUser(merged);
        ASSERT_NE(nullptr, doc);
        EXPECT_GE(CompareWithFullSave(fullSave, doc), 10) << label;
        Close(doc);
    }

    KEHFT cos_ = nullptr;
    std::string dir_;
};

// Two auto-save passes through the Cos entry: the first with the new
// title and contents, the second with the title changed again. The file
// holds both passes, encrypted; merged, the newest title wins.
TEST_F(PDEncryptedUpdateFileTest, AutoSavesOfEncryptedDocumentsMergeBack) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        const std::string source = Encrypted(m);
        const std::vector<uint8_t> key = crypttest::QpdfFileKey(source, "user");
        ASSERT_FALSE(key.empty());
        const std::string before = qpdf_oracle::FileBytes(source);
        const std::string autoPath = dir_ + "/" + m.name + ".autosave";
        const std::string fullSave = dir_ + "/" + m.name + "-full.pdf";

        PDDoc doc = OpenWithUser(source);
        ASSERT_NE(nullptr, doc);
        KEFile autoFile =
            syntaxtest::OpenPath(autoPath, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
        ASSERT_NE(nullptr, autoFile);
        Change(doc, kFirstTitle, true);
        // Without a key, or (below version 4, where no crypt filter holds
        // the keys) with another than the file's, nothing is written: the
        // auto-save file is merged back under the document's encryption.
        EXPECT_EQ(0x4001001A, CosSave(doc, autoFile, COS_SAVE_AUTOSAVE, {}, 0, "%PDFUpdate-1.7"));
        if (m.version <= 3) {
            std::vector<uint8_t> wrong = key;
            wrong[0] ^= 0x5A;
            EXPECT_EQ(0x4001001A, CosSave(doc, autoFile, COS_SAVE_AUTOSAVE, wrong, m.version, "%PDFUpdate-1.7"));
        }
        EXPECT_EQ(0u, qpdf_oracle::FileBytes(autoPath).size());
        EXPECT_EQ(0, CosSave(doc, autoFile, COS_SAVE_AUTOSAVE, key, m.version, "%PDFUpdate-1.7"));
        const size_t firstPass = qpdf_oracle::FileBytes(autoPath).size();
        EXPECT_GT(firstPass, 0u);
        Change(doc, kTitle, false);
        EXPECT_EQ(0, CosSave(doc, autoFile, COS_SAVE_AUTOSAVE, key, m.version, "%PDFUpdate-1.7"));
        EXPECT_EQ(0, KEFileClose(autoFile));
        ASSERT_EQ(0, CosSaveTo(doc, fullSave, COS_SAVE_FULL | COS_SAVE_COPY, key, m.version));
        Close(doc);

        // The document's file is untouched; the auto-save file has two
        // passes, the second naming the first.
        EXPECT_EQ(before, qpdf_oracle::FileBytes(source));
        const std::string bytes = qpdf_oracle::FileBytes(autoPath);
        EXPECT_EQ(0u, bytes.rfind("%PDFUpdate-1.7", 0));
        EXPECT_GT(bytes.size(), firstPass);
        EXPECT_TRUE(Has(bytes.substr(firstPass), "/Prev "));
        EXPECT_TRUE(Has(bytes, "/Encrypt "));
        for (const char* text : {kFirstTitle, kTitle, "stream marker"}) EXPECT_FALSE(Has(bytes, text)) << text;

        std::string report;
        EXPECT_EQ(0, pdrender::QpdfCheck(fullSave, &report, "--password=user")) << report;
        for (const bool fromMemory : {false, true})
            ExpectMergesLikeFullSave(m, source, autoPath, fullSave, key, fromMemory,
                                     std::string(m.name) + (fromMemory ? "-auto-memory" : "-auto-file"));
    }
}

// The update file a client asks the document save for, of a document
// opened with its user password: written under the document's key.
TEST_F(PDEncryptedUpdateFileTest, UpdateFilesOfEncryptedDocumentsMergeBack) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        const std::string source = Encrypted(m);
        const std::vector<uint8_t> key = crypttest::QpdfFileKey(source, "user");
        ASSERT_FALSE(key.empty());
        const std::string updatePath = dir_ + "/" + m.name + ".update";
        const std::string fullSave = dir_ + "/" + m.name + "-full.pdf";

        PDDoc doc = OpenWithUser(source);
        ASSERT_NE(nullptr, doc);
        Change(doc, kTitle, true);
        ASSERT_EQ(0, SaveUpdateFile(doc, updatePath));
        ASSERT_EQ(0, CosSaveTo(doc, fullSave, COS_SAVE_FULL | COS_SAVE_COPY, key, m.version));
        Close(doc);

        const std::string bytes = qpdf_oracle::FileBytes(updatePath);
        EXPECT_EQ(0u, bytes.rfind("%PDFUpdate-1.", 0));
        EXPECT_TRUE(Has(bytes, "/Encrypt "));
        for (const char* text : {kTitle, "stream marker"}) EXPECT_FALSE(Has(bytes, text)) << text;
        for (const bool fromMemory : {false, true})
            ExpectMergesLikeFullSave(m, source, updatePath, fullSave, key, fromMemory,
                                     std::string(m.name) + (fromMemory ? "-update-memory" : "-update-file"));
    }
}

// An update file cannot carry new security: the document it is merged
// into keeps its own. Asked for one after the security was changed, the
// save refuses before the file is made.
TEST_F(PDEncryptedUpdateFileTest, UpdateFilesKeepTheDocumentsSecurity) {
    const Method& m = kMethods[2];
    const std::string source = Encrypted(m);
    const std::string updatePath = dir_ + "/refused.update";
    PDDoc doc = OpenWithUser(source, "owner");
    ASSERT_NE(nullptr, doc);
    ASSERT_EQ(0, PD(t_, PDDocPermRequest)(doc, 1, 9, const_cast<char*>("owner")));
    Change(doc, kTitle, false);
    ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocSetNewCryptHandler)(doc, KEAtom(-1)); }));
    PDSaveParams params;
    std::memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = PD_SAVE_FULL;
    params.flags2 = PD_SAVE2_UPDATE_FILE;
    params.path = Path(updatePath);
    EXPECT_EQ(0x4001001A, ClientTry(t_, [&] { PD(t_, PDDocSaveWithParams)(doc, &params); }));
    // Without the full-save flag the request is refused as any update
    // with new security is.
    params.flags = 0;
    EXPECT_EQ(0x40000003, ClientTry(t_, [&] { PD(t_, PDDocSaveWithParams)(doc, &params); }));
    ReleasePath(params.path);
    EXPECT_FALSE(qpdf_oracle::Exists(updatePath));
    Close(doc);
}

// Update files asked for one after the other: one into the same file
// goes on from the pass before it (a table naming the previous one); one
// into another file holds every change since the document was read, since
// it cannot name a table of another file.
TEST_F(PDEncryptedUpdateFileTest, EachUpdateFileHoldsEveryChangeOfItsChain) {
    const Method& m = kMethods[3];
    const std::string source = Encrypted(m);
    const std::string first = dir_ + "/first.update";
    const std::string other = dir_ + "/other.update";
    PDDoc doc = OpenWithUser(source);
    ASSERT_NE(nullptr, doc);
    Change(doc, kFirstTitle, true);
    ASSERT_EQ(0, SaveUpdateFile(doc, first));
    const std::string before = qpdf_oracle::FileBytes(first);
    Change(doc, kTitle, false);
    ASSERT_EQ(0, SaveUpdateFile(doc, first));
    ASSERT_EQ(0, SaveUpdateFile(doc, other));
    Close(doc);

    const std::string chained = qpdf_oracle::FileBytes(first);
    ASSERT_GT(chained.size(), before.size());
    EXPECT_EQ(before, chained.substr(0, before.size()));
    EXPECT_TRUE(Has(chained.substr(before.size()), "/Prev "));
    EXPECT_FALSE(Has(qpdf_oracle::FileBytes(other), "/Prev "));
    for (const std::string& update : {first, other}) {
        SCOPED_TRACE(update);
        for (const char* text : {kFirstTitle, kTitle, "stream marker"}) EXPECT_FALSE(Has(qpdf_oracle::FileBytes(update), text));
        PDDoc merged = OpenWithUser(source);
        ASSERT_NE(nullptr, merged);
        ASSERT_TRUE(Merge(merged, update, false));
        ExpectNewestChanges(merged);
        Close(merged);
    }
}

int16_t CancelAfter(void* data) { return --*static_cast<int*>(data) <= 0 ? 1 : 0; }

// An auto-save pass that fails part way (cancelled here) takes back what
// it wrote: the file is as the previous pass left it, and the next pass
// still gives every change.
TEST_F(PDEncryptedUpdateFileTest, AFailedAutoSavePassLeavesTheFileAsItWas) {
    const Method& m = kMethods[1];
    const std::string source = Encrypted(m);
    const std::vector<uint8_t> key = crypttest::QpdfFileKey(source, "user");
    ASSERT_FALSE(key.empty());
    const std::string autoPath = dir_ + "/cancelled.autosave";
    PDDoc doc = OpenWithUser(source);
    ASSERT_NE(nullptr, doc);
    KEFile autoFile =
        syntaxtest::OpenPath(autoPath, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
    ASSERT_NE(nullptr, autoFile);
    Change(doc, kFirstTitle, false);
    ASSERT_EQ(0, CosSave(doc, autoFile, COS_SAVE_AUTOSAVE, key, m.version, "%PDFUpdate-1.7"));
    const std::string before = qpdf_oracle::FileBytes(autoPath);
    ASSERT_FALSE(before.empty());
    Change(doc, kTitle, true);
    // Cancelled ever later until the pass gets through.
    int cancelled = 0;
    KEErrorCode code = 0;
    for (int after = 1; after < 100; ++after) {
        int left = after;
        KEProgressMonitorC monitor(nullptr, nullptr, CancelAfter, &left, kCosErrSaveCancelled);
        CosSaveCryptInfo crypt;
        crypt.key = key.data();
        crypt.keyLength = int32_t(key.size());
        crypt.cryptVersion = m.version;
        code = KECatchRaise([&] {
            CosDocSave(CosDocCheck(CosOf(doc)), autoFile, COS_SAVE_AUTOSAVE, "%PDFUpdate-1.7", crypt, &monitor,
                       nullptr, nullptr);
        });
        if (code == 0) break;
        EXPECT_EQ(kCosErrSaveCancelled, code) << after;
        EXPECT_EQ(before, qpdf_oracle::FileBytes(autoPath)) << after;
        ++cancelled;
    }
    EXPECT_EQ(0u, code);
    EXPECT_GT(cancelled, 0);
    EXPECT_EQ(0, KEFileClose(autoFile));
    Close(doc);
    const std::string after = qpdf_oracle::FileBytes(autoPath);
    EXPECT_EQ(before, after.substr(0, before.size()));
    for (const char* text : {kFirstTitle, kTitle, "stream marker"}) EXPECT_FALSE(Has(after, text)) << text;

    PDDoc merged = OpenWithUser(source);
    ASSERT_NE(nullptr, merged);
    ASSERT_TRUE(Merge(merged, autoPath, false));
    ExpectNewestChanges(merged);
    Close(merged);
}

}  // namespace
