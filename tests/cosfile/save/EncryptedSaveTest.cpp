// Encrypted saves: a plain corpus file given new encryption (RC4 40 and
// 128 bits, AES-128 and AES-256 through crypt filters) and written with
// classic tables and with object streams; files qpdf encrypted, saved
// decrypted, re-keyed and updated under their own key; the checks on the
// key. qpdf must accept every written file with the key, and the file read
// back with the key must hold the objects of the source. Skipped without
// qpdf or the corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosCollection.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cosfile/save/IncrSaver.h"
#include "files/KEFileAPI.h"
#include "support/KEAtom.h"
#include "support/KEProgressMonitor.h"
#include "support/KEWarnings.h"
#include "tests/cos/CryptTestUtil.h"
#include "tests/cosfile/read/QpdfDocumentView.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/save/CompareDocs.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"
#include "tests/cosfile/save/SaveWays.h"
#include "tests/cosfile/save/SpillEverything.h"

namespace {

using namespace qpdf_oracle;

using crypttest::QpdfFileKey;

// The file key installed under the document's encryption dictionary.
void InstallKey(_t_CosDoc* doc, const std::vector<uint8_t>& key) {
    crypttest::InstallFileKey(doc, CosDocGetEncryptDict(doc), key);
}

// New security as the security layer sets it up before a save: V, R,
// Length, P and placeholder O/U (and OE/UE/Perms for R6), for V4 and V5
// the standard crypt filter as default for strings and streams, and the
// document's own record of that filter with the key.
struct Method {
    const char* name;
    int32_t v;
    int32_t r;
    int32_t keyLength;
    const char* cfm;  // null below V4
    int32_t method;
    int32_t keyVersion;
};

const Method kMethods[] = {
    {"rc4-40", 1, 2, 5, nullptr, 0, 0},
    {"rc4-128", 2, 3, 16, nullptr, 0, 0},
    {"aesv2", 4, 4, 16, "AESV2", kCosCryptAESV2, 4},
    {"aesv3", 5, 6, 32, "AESV3", kCosCryptAESV3, 5},
};

CosObj PutString(_t_CosDoc* doc, CosObj dict, const char* key, size_t length, char fill) {
    const std::string bytes(length, fill);
    const CosObj value = CosNewString(doc, 0, bytes.data(), int32_t(bytes.size()));
    CosDictPutByString(dict, key, value);
    return value;
}

void SetUpNewSecurity(_t_CosDoc* doc, const Method& m, const std::vector<uint8_t>& key, bool clearMetadata) {
    const CosObj dict = CosNewDict(doc, 1, 12);
    CosDictPutByString(dict, "Filter", CosNewName(doc, 0, KEAtomFromString("Standard")));
    CosDictPutByString(dict, "V", CosNewInteger(doc, 0, m.v));
    CosDictPutByString(dict, "R", CosNewInteger(doc, 0, m.r));
    CosDictPutByString(dict, "Length", CosNewInteger(doc, 0, m.keyLength * 8));
    CosDictPutByString(dict, "P", CosNewInteger(doc, 0, -4));
    PutString(doc, dict, "O", m.r >= 5 ? 48 : 32, 'O');
    PutString(doc, dict, "U", m.r >= 5 ? 48 : 32, 'U');
    CosDocClearCryptFilters(doc);
    if (m.v >= 4) {
        const CosObj stdcf = CosNewDict(doc, 0, 3);
        CosDictPutByString(stdcf, "CFM", CosNewName(doc, 0, KEAtomFromString(m.cfm)));
        CosDictPutByString(stdcf, "AuthEvent", CosNewName(doc, 0, KEAtomFromString("DocOpen")));
        CosDictPutByString(stdcf, "Length", CosNewInteger(doc, 0, m.keyLength));
        const CosObj cf = CosNewDict(doc, 0, 1);
        CosDictPutByString(cf, "StdCF", stdcf);
        CosDictPutByString(dict, "CF", cf);
        const KEAtom stdAtom = KEAtomFromString("StdCF");
        CosDictPutByString(dict, "StmF", CosNewName(doc, 0, stdAtom));
        CosDictPutByString(dict, "StrF", CosNewName(doc, 0, stdAtom));
        if (m.r >= 6) {
            PutString(doc, dict, "OE", 32, 'e');
            PutString(doc, dict, "UE", 32, 'E');
            PutString(doc, dict, "Perms", 16, 'p');
        }
        if (clearMetadata) CosDictPutByString(dict, "EncryptMetadata", CosNewBoolean(doc, 0, 0));
        CosCryptFilterInfoRec record;
        CosCryptFilterInfoInit(&record, m.method);
        memcpy(record.key, key.data(), key.size());
        record.keyLength = int32_t(key.size());
        record.version = m.keyVersion;
        CosDocPutCryptFilterInfo(doc, stdAtom, record, true);
        CosCryptFilterInfoClear(&record);
        CosDocSetDefaultCryptFilters(doc, int32_t(stdAtom), int32_t(stdAtom), m.v, true);
    }
    CosDocSetEncryptDict(doc, dict);
    if (doc->permanentID.empty()) {
        const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        CosDocSetID(doc, id, id, 16, 16);
    }
}

std::vector<uint8_t> KeyOf(int32_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) bytes[size_t(i)] = uint8_t(seed + 37 * i);
    return bytes;
}

KEErrorCode Save(_t_CosDoc* doc, KEFile file, CosSaveFlags flags, const std::vector<uint8_t>& key, int32_t version) {
    CosSaveCryptInfo crypt;
    crypt.key = key.empty() ? nullptr : key.data();
    crypt.keyLength = int32_t(key.size());
    crypt.cryptVersion = version;
    KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kCosErrSaveCancelled);
    return KECatchRaise([&] { CosDocSave(doc, file, flags, nullptr, crypt, &monitor, nullptr, nullptr); });
}

KEErrorCode SaveTo(_t_CosDoc* doc, const std::string& path, CosSaveFlags flags, const std::vector<uint8_t>& key,
                   int32_t version) {
    KEFile file =
        syntaxtest::OpenPath(path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
    if (!file) return KE_ERR_BAD_PARAMETER;
    const KEErrorCode code = Save(doc, file, flags, key, version);
    KEFileClose(file);
    return code;
}

// Every object the copy holds (structure streams aside) must read as the
// object of that number in original; the number compared.
int CompareObjects(_t_CosDoc* original, _t_CosDoc* copy) {
    int compared = 0;
    CosFileContext* saved = copy->fileContext;
    const CosObj encrypt = CosDocGetEncryptDict(copy);
    for (uint32_t n = 1; n <= saved->HighestObjNum(); ++n) {
        CosXrefEntry entry = saved->GetEntry(n);
        if (!entry->IsInUse()) continue;
        std::string where;
        const KEErrorCode code = KECatchRaise([&] {
            const CosObj b = entry->GetMaster();
            if (CosObjIsZero(b) || savetest::IsStructure(b) || CosObjSame(b, encrypt)) return;
            const CosObj a = original->fileContext->GetOrMakeObj(n, entry->Generation());
            if (!savetest::DeepEqual(a, b, 0, where, false, kCosStreamOwnRawDecrypted)) ADD_FAILURE() << "object " << n << where;
            ++compared;
        });
        EXPECT_EQ(0u, code) << "object " << n;
    }
    return compared;
}

struct Opened {
    KEFile file = nullptr;
    _t_CosDoc* doc = nullptr;
    explicit Opened(const std::string& path) {
        file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        if (file) code = KECatchRaise([&] { doc = savetest::OpenDocFile(file); });
    }
    KEErrorCode code = 0;
    ~Opened() {
        if (doc) CosDocFree(doc);
        if (file) KEFileClose(file);
    }
};

class EncryptedSaveTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (!HaveQpdf() || !Exists(CorpusDir() + "/manifest.tsv")) GTEST_SKIP() << "no qpdf or corpus";
        dir_ = syntaxtest::TempDir() + "/cryptsave-" + std::to_string(getpid());
        std::system(("mkdir -p " + Quote(dir_)).c_str());
    }
    void TearDown() override {
        if (!dir_.empty() && !getenv("KEEP_CRYPTSAVE")) std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    std::string Corpus(const char* name) { return CorpusDir() + "/" + name; }

    std::string QpdfEncrypt(const std::string& source, const std::string& name, const std::string& options) {
        const std::string out = dir_ + "/" + name + ".pdf";
        int status = 0;
        RunShell("qpdf " + options + " " + Quote(source) + " " + Quote(out) + " 2>&1", &status);
        EXPECT_TRUE(status == 0 || status == 3) << name << ": qpdf " << status;
        return out;
    }

    // qpdf checks the file with the key (or a password, or nothing).
    void ExpectQpdfAccepts(const std::string& path, const std::string& access) {
        int status = 0;
        const std::string text = RunShell("qpdf " + access + " --check " + Quote(path) + " 2>&1", &status);
        EXPECT_TRUE(status == 0 || status == 3) << path << ":\n" << text;
        EXPECT_NE(std::string::npos, text.find("No syntax or stream encoding errors")) << path << ":\n" << text;
    }

    // qpdf's view of the file with the key equals what this library reads
    // from it with the key.
    void ExpectQpdfReadsAsWe(_t_CosDoc* doc, const std::string& path, const std::string& access) {
        QpdfDocumentView view;
        ASSERT_TRUE(LoadQpdfView(path, dir_ + "/view" + std::to_string(++views_), &view, access));
        QpdfObjectChecker checker{};
        CompareOptions options;
        options.rawMode = kCosStreamOwnRawDecrypted;
        const KEErrorCode code = KECatchRaise([&] { CompareDocument(doc, view, &checker, options); });
        RemoveQpdfViewFiles(view);
        EXPECT_EQ(0u, code) << std::hex << code;
        EXPECT_GT(checker.values, 10);
        for (const std::string& m : checker.mismatches) ADD_FAILURE() << path << ": " << m;
    }

    // The written file read back with key equals original, and qpdf reads
    // it as this library does.
    void ExpectSavedHolds(_t_CosDoc* original, const std::string& path, const std::vector<uint8_t>& key) {
        const std::string access = key.empty() ? "" : "--password-is-hex-key --password=" + Hex(std::string(key.begin(), key.end()));
        ExpectQpdfAccepts(path, access);
        Opened saved(path);
        ASSERT_NE(nullptr, saved.doc) << std::hex << saved.code;
        if (!key.empty()) {
            InstallKey(saved.doc, key);
        } else {
            EXPECT_NE(kCosDict, CosObjGetType(CosDocGetEncryptDict(saved.doc)));
        }
        EXPECT_GT(CompareObjects(original, saved.doc), 5);
        ExpectQpdfReadsAsWe(saved.doc, path, access);
    }

    std::string dir_;
    int views_ = 0;
};

const char* const kPlainSource = "pdf/real/cups-filters/classified.pdf";
const char* const kMetadataSource = "pdf/real/php-tcpdf/example_012.pdf";

TEST_F(EncryptedSaveTest, NewEncryptionEveryMethodWithTablesAndObjectStreams) {
    const std::string path = Corpus(kPlainSource);
    if (!Exists(path)) GTEST_SKIP();
    for (const Method& m : kMethods) {
        for (const bool streams : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (streams ? " objstm" : " table"));
            Opened source(path);
            ASSERT_NE(nullptr, source.doc);
            const std::vector<uint8_t> key = KeyOf(m.keyLength, uint8_t(m.v * 11));
            SetUpNewSecurity(source.doc, m, key, false);
            if (streams) savetest::CollectAll(source.doc);
            const std::string out = dir_ + "/" + m.name + (streams ? "-objstm" : "-table") + ".pdf";
            ASSERT_EQ(0u, SaveTo(source.doc, out, COS_SAVE_FULL | COS_SAVE_COPY, key, m.v));
            const std::string bytes = savetest::ReadFile(out);
            EXPECT_NE(std::string::npos, bytes.find("/Encrypt"));
            EXPECT_EQ(streams, bytes.find("/ObjStm") != std::string::npos);
            ExpectSavedHolds(source.doc, out, key);
        }
    }
}

// Streams and their dictionaries written while they wait in the cache file
// are encrypted for the target as when held in memory.
TEST_F(EncryptedSaveTest, ObjectsInTheCacheFileAreEncryptedAsInMemory) {
    const std::string path = Corpus(kPlainSource);
    if (!Exists(path)) GTEST_SKIP();
    for (const Method& m : {kMethods[1], kMethods[3]}) {
        for (const bool streams : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (streams ? " objstm" : " table"));
            Opened source(path);
            ASSERT_NE(nullptr, source.doc);
            const std::vector<uint8_t> key = KeyOf(m.keyLength, uint8_t(m.v * 7));
            SetUpNewSecurity(source.doc, m, key, false);
            savetest::CollectAll(source.doc);
            if (!streams) CosDocDropCollections(source.doc);
            const auto streamsSpilled = [&] {
                int count = 0;
                CosFileContext* file = source.doc->fileContext;
                for (uint32_t n = 1; n <= file->HighestObjNum(); ++n)
                    if (file->GetEntry(n)->IsInUse() && CosSpillPeekType(file->GetEntry(n)->GetMaster()) == kCosStream)
                        ++count;
                return count;
            };
            // The first save makes indirect lengths direct, which changes
            // the streams; the second writes them as they wait.
            for (int round = 0; round < 2; ++round) {
                EXPECT_GT(savetest::SpillEverything(source.doc), 10u);
                const int before = streamsSpilled();
                EXPECT_GT(before, 0);
                const std::string out = dir_ + "/spilled-" + std::to_string(round) + m.name + (streams ? "-objstm" : "-table") + ".pdf";
                ASSERT_EQ(0u, SaveTo(source.doc, out, COS_SAVE_FULL | COS_SAVE_COPY, key, m.v));
                if (round == 1) EXPECT_EQ(before, streamsSpilled()) << "read back to be written";
                ExpectSavedHolds(source.doc, out, key);
            }
        }
    }
}

TEST_F(EncryptedSaveTest, HybridSaveEncrypts) {
    const std::string path = Corpus(kPlainSource);
    if (!Exists(path)) GTEST_SKIP();
    Opened source(path);
    ASSERT_NE(nullptr, source.doc);
    const std::vector<uint8_t> key = KeyOf(16, 5);
    SetUpNewSecurity(source.doc, kMethods[2], key, false);
    savetest::CollectAll(source.doc);
    const std::string out = dir_ + "/hybrid.pdf";
    ASSERT_EQ(0u, SaveTo(source.doc, out, COS_SAVE_FULL | COS_SAVE_COPY | COS_SAVE_HYBRID_XREF, key, 4));
    ExpectSavedHolds(source.doc, out, key);
}

// Metadata left in the clear by the encryption dictionary is stored as
// it is; without that entry it is encrypted like every other stream.
TEST_F(EncryptedSaveTest, MetadataStaysClearWhenTheDictionarySaysSo) {
    const std::string path = Corpus(kMetadataSource);
    if (!Exists(path)) GTEST_SKIP();
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "clear" : "encrypted");
        Opened source(path);
        ASSERT_NE(nullptr, source.doc);
        const std::vector<uint8_t> key = KeyOf(16, 9);
        SetUpNewSecurity(source.doc, kMethods[2], key, clear);
        const std::string out = dir_ + std::string("/meta-") + (clear ? "clear" : "enc") + ".pdf";
        ASSERT_EQ(0u, SaveTo(source.doc, out, COS_SAVE_FULL | COS_SAVE_COPY, key, 4));
        EXPECT_EQ(clear, savetest::ReadFile(out).find("x:xmpmeta") != std::string::npos);
        ExpectSavedHolds(source.doc, out, key);
    }
}

// Files qpdf encrypted: saved in the clear once the encryption dictionary
// is taken away, re-keyed (another version and key), and updated with an
// edited object under their own key. After the update into another file
// the document reads its streams from that file.
TEST_F(EncryptedSaveTest, EncryptedFilesSaveDecryptedRekeyedAndUpdated) {
    const std::string path = Corpus(kMetadataSource);
    if (!Exists(path)) GTEST_SKIP();
    struct Variant {
        const char* name;
        const char* options;
    };
    const Variant variants[] = {
        {"rc4-128", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --"},
        {"aes-128-objstm", "--encrypt u o 128 --use-aes=y -- --object-streams=generate"},
        {"aes-256", "--encrypt u o 256 --"},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string encrypted = QpdfEncrypt(path, v.name, v.options);
        const std::vector<uint8_t> fileKey = QpdfFileKey(encrypted, "u");
        ASSERT_FALSE(fileKey.empty());
        {
            Opened doc(encrypted);
            ASSERT_NE(nullptr, doc.doc);
            InstallKey(doc.doc, fileKey);
            // Without a key and with the encryption still in place the
            // save is refused rather than written in the clear.
            EXPECT_EQ(kCosErrSaveNotBuilt, SaveTo(doc.doc, dir_ + "/refused.pdf", COS_SAVE_FULL | COS_SAVE_COPY, {}, 0));
            CosDocSetEncryptDict(doc.doc, CosNullObj());
            const std::string plain = dir_ + "/" + v.name + "-plain.pdf";
            ASSERT_EQ(0u, SaveTo(doc.doc, plain, COS_SAVE_FULL | COS_SAVE_COPY, {}, 0));
            EXPECT_EQ(std::string::npos, savetest::ReadFile(plain).find("/Encrypt"));
            ExpectSavedHolds(doc.doc, plain, {});
        }
        {
            // A full save that keeps the file's encryption: the user
            // password still opens it.
            Opened doc(encrypted);
            ASSERT_NE(nullptr, doc.doc);
            InstallKey(doc.doc, fileKey);
            const int32_t version = int32_t(CosInteger64Value(CosDictGetByString(CosDocGetEncryptDict(doc.doc), "V")));
            const std::string kept = dir_ + "/" + v.name + "-kept.pdf";
            ASSERT_EQ(0u, SaveTo(doc.doc, kept, COS_SAVE_FULL | COS_SAVE_COPY, fileKey, version));
            ExpectQpdfAccepts(kept, "--password=u");
            ExpectSavedHolds(doc.doc, kept, fileKey);
        }
        {
            Opened doc(encrypted);
            ASSERT_NE(nullptr, doc.doc);
            InstallKey(doc.doc, fileKey);
            const std::vector<uint8_t> key = KeyOf(16, 77);
            SetUpNewSecurity(doc.doc, kMethods[1], key, false);
            const std::string rekeyed = dir_ + "/" + v.name + "-rekeyed.pdf";
            ASSERT_EQ(0u, SaveTo(doc.doc, rekeyed, COS_SAVE_FULL | COS_SAVE_COPY, key, 2));
            ExpectSavedHolds(doc.doc, rekeyed, key);
        }
        {
            // The document goes on with the file it was saved into: the
            // file is closed after the document.
            const std::string updated = dir_ + "/" + v.name + "-updated.pdf";
            struct Closer {
                KEFile file;
                ~Closer() {
                    if (file) KEFileClose(file);
                }
            } out{syntaxtest::OpenPath(updated,
                                       KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE))};
            ASSERT_NE(nullptr, out.file);
            Opened doc(encrypted);
            ASSERT_NE(nullptr, doc.doc);
            InstallKey(doc.doc, fileKey);
            Opened reference(encrypted);
            ASSERT_NE(nullptr, reference.doc);
            InstallKey(reference.doc, fileKey);
            const std::string title = "An edited title (with brackets)";
            CosDictPutByString(doc.doc->info, "Title", CosNewString(doc.doc, 0, title.data(), int32_t(title.size())));
            const int32_t version = int32_t(CosInteger64Value(CosDictGetByString(CosDocGetEncryptDict(doc.doc), "V")));
            ASSERT_EQ(0u, Save(doc.doc, out.file, 0, fileKey, version));
            ASSERT_EQ(out.file, doc.doc->fileContext->file);
            // The update keeps the file's encryption: qpdf opens it with
            // the user password.
            ExpectQpdfAccepts(updated, "--password=u");
            int status = 0;
            const std::string json = RunShell("qpdf --password=u --json=1 --json-key=objects " + Quote(updated), &status);
            EXPECT_NE(std::string::npos, json.find(title)) << json.substr(0, 2000);
            // Streams not read before the save read from the new file, with
            // the key they were written with.
            int streamsChecked = 0;
            for (uint32_t n = 1; n <= reference.doc->fileContext->HighestObjNum(); ++n) {
                CosXrefEntry entry = reference.doc->fileContext->GetEntry(n);
                if (!entry->IsInUse()) continue;
                const CosObj a = entry->GetMaster();
                if (CosObjIsZero(a) || CosObjGetType(a) != kCosStream || savetest::IsStructure(a)) continue;
                const CosObj b = doc.doc->fileContext->GetOrMakeObj(n, entry->Generation());
                ASSERT_EQ(kCosStream, CosObjGetType(b)) << n;
                EXPECT_EQ(savetest::RawData(a, kCosStreamDecoded), savetest::RawData(b, kCosStreamDecoded)) << n;
                ++streamsChecked;
            }
            EXPECT_GT(streamsChecked, 2);
            ExpectQpdfReadsAsWe(doc.doc, updated, "--password=u");
        }
    }
}

// After a full save with new encryption into another file the document
// goes on with that file: objects dropped from memory are read back from
// it, strings and stream data decrypted with the key they were written
// with, under the numbers they have there.
TEST_F(EncryptedSaveTest, DocumentReadsBackFromTheFileItWasSavedInto) {
    const std::string path = Corpus(kMetadataSource);
    if (!Exists(path)) GTEST_SKIP();
    for (const Method& m : {kMethods[1], kMethods[3]}) {
        SCOPED_TRACE(m.name);
        const std::string out = dir_ + "/rebound-" + m.name + ".pdf";
        struct Closer {
            KEFile file;
            ~Closer() {
                if (file) KEFileClose(file);
            }
        } file{syntaxtest::OpenPath(out, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE))};
        ASSERT_NE(nullptr, file.file);
        Opened doc(path);
        ASSERT_NE(nullptr, doc.doc);
        Opened reference(path);
        ASSERT_NE(nullptr, reference.doc);
        const std::vector<uint8_t> key = KeyOf(m.keyLength, 21);
        SetUpNewSecurity(doc.doc, m, key, false);
        ASSERT_EQ(0u, Save(doc.doc, file.file, COS_SAVE_FULL, key, m.v));
        ASSERT_EQ(file.file, doc.doc->fileContext->file);
        EXPECT_FALSE(CosDocEncryptDictReplaced(doc.doc));
        EXPECT_EQ(kCosDict, CosObjGetType(CosDocGetEncryptDict(doc.doc)));
        int reread = 0;
        for (uint32_t n = 1; n <= reference.doc->fileContext->HighestObjNum(); ++n) {
            CosXrefEntry entry = reference.doc->fileContext->GetEntry(n);
            if (!entry->IsInUse()) continue;
            const CosObj a = entry->GetMaster();
            // The catalog loses its /Version in a full save.
            if (CosObjIsZero(a) || savetest::IsStructure(a) || CosObjSame(a, reference.doc->root)) continue;
            CosXrefEntry saved = doc.doc->fileContext->GetEntry(n);
            if (!saved->IsInUse()) continue;
            const CosObj b = saved->GetMaster();
            {
                ObjMasterHolder master;
                CosObjGetMaster(master, b);
                ASSERT_TRUE(master);
                if (master->type == kCosTypeNotLoaded || master->lockCount > 1) continue;
                master->Unload();
            }
            std::string where;
            if (!savetest::DeepEqual(a, b, 0, where, false, kCosStreamOwnRawDecrypted)) ADD_FAILURE() << "object " << n << where;
            if (CosObjGetType(b) == kCosStream)
                EXPECT_EQ(savetest::RawData(a, kCosStreamDecoded), savetest::RawData(b, kCosStreamDecoded)) << n;
            ++reread;
        }
        EXPECT_GT(reread, 5);
    }
}

void CountWarning(uint32_t, uint32_t code, void*, uint32_t, uint16_t, void*, void* clientData) {
    if (code == 4) ++*static_cast<int*>(clientData);
}

TEST_F(EncryptedSaveTest, KeyChecks) {
    const std::string path = Corpus(kPlainSource);
    if (!Exists(path)) GTEST_SKIP();
    {
        // Version 1 keeps 5 bytes of a 16-byte key, with one warning.
        Opened source(path);
        ASSERT_NE(nullptr, source.doc);
        const std::vector<uint8_t> key = KeyOf(16, 3);
        SetUpNewSecurity(source.doc, kMethods[0], key, false);
        int warnings = 0;
        KEExternalWarningHandlerAdd(CountWarning, 0xFFFFFFFFu, &warnings);
        const std::string out = dir_ + "/v1-long.pdf";
        EXPECT_EQ(0u, SaveTo(source.doc, out, COS_SAVE_FULL | COS_SAVE_COPY, key, 1));
        KEExternalWarningHandlerRemove(CountWarning, &warnings);
        EXPECT_EQ(1, warnings);
        ExpectSavedHolds(source.doc, out, std::vector<uint8_t>(key.begin(), key.begin() + 5));
    }
    {
        // Version 4 with 17 bytes: the bare code 3, nothing written.
        Opened source(path);
        ASSERT_NE(nullptr, source.doc);
        SetUpNewSecurity(source.doc, kMethods[2], KeyOf(16, 1), false);
        const std::string out = dir_ + "/v4-long.pdf";
        EXPECT_EQ(3u, SaveTo(source.doc, out, COS_SAVE_FULL | COS_SAVE_COPY, KeyOf(17, 1), 4));
        EXPECT_EQ(0u, savetest::ReadFile(out).size());
        // The embedded-file filter: a filter without key is identity, an
        // undefined one raises 0x20010028.
        const CosObj encrypt = CosDocGetEncryptDict(source.doc);
        EXPECT_FALSE(CosDocEFFIsIdentity(source.doc));
        CosDictPutByString(encrypt, "EFF", CosNewName(source.doc, 0, KEAtomFromString("StdCF")));
        EXPECT_FALSE(CosDocEFFIsIdentity(source.doc));
        CosCryptFilterInfoRec none;
        CosCryptFilterInfoInit(&none, kCosCryptAESV2);
        CosDocPutCryptFilterInfo(source.doc, KEAtomFromString("EmbCF"), none, true);
        CosDictPutByString(encrypt, "EFF", CosNewName(source.doc, 0, KEAtomFromString("EmbCF")));
        EXPECT_TRUE(CosDocEFFIsIdentity(source.doc));
        CosDictPutByString(encrypt, "EFF", CosNewName(source.doc, 0, KEAtomFromString("Undefined")));
        EXPECT_EQ(0x20010028u, KECatchRaise([&] { CosDocEFFIsIdentity(source.doc); }));
        CosDictRemove(encrypt, KEAtomFromString("EFF"));
        // An encryption dictionary whose /Length is too long for V 2: 1.
        const CosObj dict = CosDocGetEncryptDict(source.doc);
        CosDictPutByString(dict, "V", CosNewInteger(source.doc, 0, 2));
        CosDictPutByString(dict, "Length", CosNewInteger(source.doc, 0, 256));
        EXPECT_EQ(1u, SaveTo(source.doc, out, COS_SAVE_FULL | COS_SAVE_COPY, KeyOf(16, 1), 2));
    }
    {
        // An update whose encryption differs from the file's, or of a
        // repaired encrypted file: 0x4001001A before the file is touched.
        const std::string encrypted = QpdfEncrypt(path, "upd", "--encrypt u o 128 --use-aes=y --");
        const std::vector<uint8_t> fileKey = QpdfFileKey(encrypted, "u");
        const std::string before = savetest::ReadFile(encrypted);
        Opened doc(encrypted);
        ASSERT_NE(nullptr, doc.doc);
        InstallKey(doc.doc, fileKey);
        const std::string copy = dir_ + "/upd-copy.pdf";
        EXPECT_EQ(kCosErrFullSaveRequired, SaveTo(doc.doc, copy, 0, KeyOf(16, 2), 4));
        EXPECT_EQ(kCosErrFullSaveRequired, SaveTo(doc.doc, copy, 0, fileKey, 2));
        EXPECT_EQ(kCosErrFullSaveRequired, SaveTo(doc.doc, copy, 0, {}, 0));
        EXPECT_EQ(0u, savetest::ReadFile(copy).size());
        CosSaveCryptInfo same;
        same.key = fileKey.data();
        same.keyLength = int32_t(fileKey.size());
        same.cryptVersion = 4;
        EXPECT_FALSE(CosDocNeedsFullSave(doc.doc, same, true));
        doc.doc->fileContext->repaired = true;
        EXPECT_TRUE(CosDocNeedsFullSave(doc.doc, same, true));
        EXPECT_EQ(kCosErrFullSaveRequired, SaveTo(doc.doc, copy, 0, fileKey, 4));
        EXPECT_EQ(0u, savetest::ReadFile(copy).size());
        doc.doc->fileContext->repaired = false;
        EXPECT_EQ(before, savetest::ReadFile(encrypted));
    }
}

}  // namespace
