// Saving documents with security, through the PDModel table as a client
// does: new Standard security on corpus PDFs in every revision and method
// the handler writes, removing security, keeping it unchanged (in full and
// as an update), and the refusals. qpdf checks each file written with its
// passwords and reports its encryption, its decrypted objects equal the
// source's, pdftoppm renders every page as the source's, and the library
// opens it again with both passwords.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "include/PDModel.h"
#include "include/PDSecurity.h"
#include "tests/cosfile/read/QpdfDocumentView.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/pd/PDEncryptedFixtures.h"
#include "tests/pd/PDRenderCheck.h"

namespace {

using pdclient::ClientTry;
using pdclient::Tables;
using namespace pdencrypted;

// New security as a client asks for it.
struct NewSecurity {
    const char* name;
    const char* source;
    int32_t revision;
    int32_t keyLength;  // bytes
    uint32_t method;    // 2 RC4, 6 AESV2, 7 AESV3
    bool encryptMetadata;
    const char* user;
    const char* owner;
    const char* qpdfMethod;  // qpdf's name of the crypt-filter method; none below revision 4
    uint32_t perms;
};

// Print, copy, accessibility: modifying is refused. Revision 2 is kept
// only for permissions whose high bits are all set.
constexpr uint32_t kPerms = 0x4u | 0x10u | 0x200u;
constexpr uint32_t kPermsR2 = 0xFFFFFF00u | 0x4u | 0x10u;

const std::vector<NewSecurity>& Cases() {
    static const std::vector<NewSecurity> cases = {
        {"r2-rc4-40", kClassic, 2, 5, 2, true, "user", "owner", nullptr, kPermsR2},
        {"r3-rc4-40", kClassic, 3, 5, 2, true, "user", "owner", nullptr, kPerms},
        {"r3-rc4-128", kObjStm, 3, 16, 2, true, "user", "owner", nullptr, kPerms},
        {"r4-rc4", kClassic, 4, 16, 2, true, "user", "owner", "RC4", kPerms},
        {"r4-aes", kObjStm, 4, 16, 6, true, "user", "owner", "AESv2", kPerms},
        {"r4-aes-clear-metadata", kClassic, 4, 16, 6, false, "user", "owner", "AESv2", kPerms},
        {"r5", kClassic, 5, 32, 7, true, "user", "owner", "AESv3", kPerms},
        {"r6", kObjStm, 6, 32, 7, true, "user-pw", "owner-pw", "AESv3", kPerms},
        {"r6-clear-metadata", kClassic, 6, 32, 7, false, "u", "o", "AESv3", kPerms},
        {"r6-empty-user", kClassic, 6, 32, 7, true, "", "o", "AESv3", kPerms},
    };
    return cases;
}

std::string Corpus(const char* file) { return qpdf_oracle::CorpusDir() + "/" + file; }

// What qpdf says of a file's encryption, as text.
std::string EncryptionReport(const std::string& file, const std::string& password) {
    int status = 0;
    return RunShell("qpdf --show-encryption --password=" + Quote(password) + " " + Quote(file) + " 2>&1", &status);
}

// The object numbers of the trailer's /Encrypt, /Info and /Root in a
// file: the save's own (the catalog loses /Version in a full save).
std::set<uint32_t> TrailerObjects(const std::string& file, const std::string& password) {
    int status = 0;
    const std::string trailer = RunShell(
        "qpdf --show-object=trailer --password=" + Quote(password) + " " + Quote(file) + " 2>/dev/null", &status);
    std::set<uint32_t> numbers;
    static const std::regex ref("/(Encrypt|Info|Root) ([0-9]+) 0 R");
    for (std::sregex_iterator it(trailer.begin(), trailer.end(), ref), end; it != end; ++it)
        numbers.insert(uint32_t(std::stoul((*it)[2])));
    return numbers;
}

// Whether object number of a file is an object stream or a
// cross-reference stream: the file's structure, which each save makes
// anew.
bool IsStructure(const std::string& file, const std::string& password, unsigned number) {
    int status = 0;
    const std::string dict = RunShell("qpdf --show-object=" + std::to_string(number) + " --password=" +
                                          Quote(password) + " " + Quote(file) + " 2>/dev/null",
                                      &status);
    return dict.find("/Type /ObjStm") != std::string::npos || dict.find("/Type /XRef") != std::string::npos;
}

// Whether a file keeps its catalog inside an object stream.
bool CatalogCompressed(const std::string& file, const std::string& password) {
    int status = 0;
    const std::string options = " --password=" + Quote(password) + " " + Quote(file) + " 2>/dev/null";
    const std::string trailer = RunShell("qpdf --show-object=trailer" + options, &status);
    std::smatch root;
    if (!std::regex_search(trailer, root, std::regex("/Root ([0-9]+) 0 R"))) return false;
    const std::string xref = RunShell("qpdf --show-xref" + options, &status);
    return xref.find("\n" + root[1].str() + "/0: compressed") != std::string::npos ||
           xref.rfind(root[1].str() + "/0: compressed", 0) == 0;
}

bool FileContains(const std::string& file, const std::string& text) {
    return qpdf_oracle::FileBytes(file).find(text) != std::string::npos;
}

class PDEncryptedSaveTest : public pdclient::PDClientTest {
protected:
    void SetUp() override {
        PDClientTest::SetUp();
        if (!qpdf_oracle::HaveQpdf() || !pdrender::HavePdftoppm()) GTEST_SKIP() << "qpdf or pdftoppm missing";
    }

    KEAtom Atom(const char* name) {
        return KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name);
    }

    PDDoc OpenWith(const std::string& file, const char* password, int32_t* code) {
        Auth auth{&t_, password};
        KEPathName path = Path(file);
        PDDoc doc = nullptr;
        *code = ClientTry(t_, [&] { doc = PD(t_, PDDocOpenEx)(path, nullptr, AuthWithPassword, &auth, 0); });
        ReleasePath(path);
        return doc;
    }

    // Saves to out (empty: the document's own file, as an update).
    int32_t Save(PDDoc doc, PDSaveFlags flags, const std::string& out) {
        KEPathName path = out.empty() ? nullptr : Path(out);
        const int32_t code = ClientTry(t_, [&] { PD(t_, PDDocSave)(doc, flags, path, nullptr, nullptr, nullptr); });
        if (path) ReleasePath(path);
        return code;
    }

    void Close(PDDoc doc) { EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); })); }

    uint32_t PermissionWord(PDDoc doc) {
        uint32_t word = 0;
        EXPECT_EQ(0, ClientTry(t_, [&] { word = PD(t_, PDDocGetPermissionWord)(doc); }));
        return word;
    }

    // Asks for new Standard security through the table; the code raised.
    int32_t SetSecurity(PDDoc doc, const NewSecurity& c) {
        return ClientTry(t_, [&] {
            PD(t_, PDDocSetNewCryptHandler)(doc, Atom("Standard"));
            auto* block = static_cast<StdSecurityData*>(PD(t_, PDDocNewSecurityData)(doc));
            block->revision = c.revision;
            block->keyLength = c.keyLength;
            block->version = c.revision >= 5 ? 5 : c.revision == 4 ? 4 : c.keyLength == 5 ? 1 : 2;
            block->cryptMethod = c.method;
            block->encryptMetadata = c.encryptMetadata ? 1 : 0;
            block->perms = c.perms;
            block->newUserPassword = 1;
            block->hasUserPassword = c.user[0] != '\0';
            std::strcpy(block->userPassword, c.user);
            block->newOwnerPassword = 1;
            block->hasOwnerPassword = 1;
            std::strcpy(block->ownerPassword, c.owner);
            PD(t_, PDDocSetNewSecurityData)(doc, block);
        });
    }

    // The file's objects as qpdf decrypts them against the source's (opened
    // here with sourcePassword).
    void CompareWithSource(const std::string& source, const std::string& sourcePassword, const std::string& written,
                           const std::string& password, const std::string& label) {
        int32_t code = 0;
        PDDoc doc = OpenWith(source, sourcePassword.c_str(), &code);
        ASSERT_EQ(0, code) << label;
        _t_CosDoc* cosDoc = CosDocCheck(PD(t_, PDDocGetCosDoc)(doc));
        qpdf_oracle::QpdfDocumentView view;
        ASSERT_TRUE(qpdf_oracle::LoadQpdfView(written, FixtureDir() + "/view", &view, "--password=" + Quote(password)))
            << label;
        qpdf_oracle::QpdfObjectChecker checker;
        qpdf_oracle::CompareOptions options;
        options.rawMode = kCosStreamOwnRawDecrypted;
        qpdf_oracle::CompareDocument(cosDoc, view, &checker, options);
        qpdf_oracle::RemoveQpdfViewFiles(view);
        // The encryption dictionary, Info (dates) and the catalog's version
        // are the save's own.
        const std::set<uint32_t> own = TrailerObjects(written, password);
        const std::set<uint32_t> sourceOwn = TrailerObjects(source, sourcePassword);
        for (const std::string& m : checker.mismatches) {
            unsigned number = 0, generation = 0;
            if (std::sscanf(m.c_str(), "obj:%u %u R", &number, &generation) == 2 &&
                (own.count(number) || IsStructure(written, password, number)))
                continue;
            if (std::sscanf(m.c_str(), "%u: read here only", &number) == 1 &&
                (sourceOwn.count(number) || IsStructure(source, sourcePassword, number)))
                continue;
            ADD_FAILURE() << label << ": " << m;
        }
        EXPECT_GT(checker.values, 20) << label;
        Close(doc);
    }

    void ExpectSameRender(const std::string& source, const std::string& sourceOptions, const std::string& written,
                          const std::string& options, const std::string& label) {
        std::vector<std::string> before;
        std::vector<std::string> after;
        ASSERT_TRUE(pdrender::Render(source, &before, sourceOptions)) << label;
        ASSERT_TRUE(pdrender::Render(written, &after, options)) << label;
        ASSERT_EQ(before.size(), after.size()) << label;
        for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(before[i] == after[i]) << label << " page " << i + 1;
    }
};

TEST_F(PDEncryptedSaveTest, NewSecurityInEveryRevisionIsWrittenAsReadersExpect) {
    for (const NewSecurity& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string source = Corpus(c.source);
        const std::string out = FixtureDir() + "/new-" + c.name + ".pdf";
        int32_t code = 0;
        PDDoc doc = Open(source, &code);
        ASSERT_EQ(0, code);
        ASSERT_EQ(0, SetSecurity(doc, c));
        EXPECT_EQ(Atom("Standard"), PD(t_, PDDocGetNewCryptHandler)(doc));
        ASSERT_EQ(0, Save(doc, PD_SAVE_FULL, out)) << c.name;
        Close(doc);

        std::string report;
        EXPECT_EQ(0, pdrender::QpdfCheck(out, &report, "--password=" + Quote(c.user))) << report;
        EXPECT_EQ(0, pdrender::QpdfCheck(out, &report, "--password=" + Quote(c.owner))) << report;
        QpdfEncryption user = ShowEncryption(out, c.user);
        EXPECT_EQ(c.revision, user.revision);
        EXPECT_TRUE(user.allowed["print low resolution"]);
        EXPECT_FALSE(user.allowed["modify other"]);
        EXPECT_TRUE(user.allowed["extract for accessibility"]);
        const std::string text = EncryptionReport(out, c.owner);
        if (c.qpdfMethod)
            EXPECT_NE(std::string::npos, text.find("stream encryption method: " + std::string(c.qpdfMethod))) << text;
        // Metadata left clear can be read in the file.
        if (std::strcmp(c.source, kClassic) == 0) EXPECT_EQ(!c.encryptMetadata, FileContains(out, "<x:xmpmeta"));

        CompareWithSource(source, "", out, c.owner, c.name);
        // The catalog of an object-stream file goes into an object stream,
        // encrypted (revisions 2 and 3 are written without object streams):
        // the file must still open (below).
        if (std::strcmp(c.source, kObjStm) == 0 && c.revision >= 4) EXPECT_TRUE(CatalogCompressed(out, c.owner));
        ExpectSameRender(source, "", out, "-upw " + Quote(c.user), c.name);

        PDDoc again = OpenWith(out, c.user, &code);
        ASSERT_EQ(0, code);
        EXPECT_EQ(0u, PermissionWord(again) & PD_PERM_EDIT);
        Close(again);
        again = OpenWith(out, c.owner, &code);
        ASSERT_EQ(0, code);
        // (Where the user password is empty the document opens without
        // asking; the owner password is then given with a request.)
        EXPECT_EQ(0, PD(t_, PDDocPermRequest)(again, 1, 9, const_cast<char*>(c.owner)));
        EXPECT_NE(0u, PermissionWord(again) & PD_PERM_EDIT);
        Close(again);
    }
}

TEST_F(PDEncryptedSaveTest, RemovingSecurityWritesThePlainDocument) {
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        const std::string file = Fixture(v);
        ASSERT_FALSE(file.empty());
        const std::string out = FixtureDir() + "/plain-" + v.name + ".pdf";
        int32_t code = 0;
        PDDoc doc = OpenWith(file, v.owner, &code);
        ASSERT_EQ(0, code);
        // Changing security needs the owner password (a document whose user
        // password is empty opens without asking for one).
        ASSERT_EQ(0, PD(t_, PDDocPermRequest)(doc, 1, 9, const_cast<char*>(v.owner)));
        ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocSetNewCryptHandler)(doc, KEAtom(-1)); }));
        EXPECT_EQ(KEAtom(-1), PD(t_, PDDocGetNewCryptHandler)(doc));
        ASSERT_EQ(0, Save(doc, PD_SAVE_FULL, out));
        Close(doc);
        EXPECT_NE(std::string::npos, EncryptionReport(out, "").find("File is not encrypted"));
        std::string report;
        EXPECT_EQ(0, pdrender::QpdfCheck(out, &report)) << report;
        // What was written is the source as the library decrypts it.
        CompareWithSource(file, v.owner, out, "", v.name);
        ExpectSameRender(file, "-opw " + Quote(v.owner), out, "", v.name);
    }
}

TEST_F(PDEncryptedSaveTest, UnchangedSecurityIsKeptInFullAndUpdateSaves) {
    for (const Variant& v : Variants()) {
        for (const bool update : {false, true}) {
            const std::string label = std::string(v.name) + (update ? " update" : " full");
            SCOPED_TRACE(label);
            const std::string file = Fixture(v);
            ASSERT_FALSE(file.empty());
            const std::string out = FixtureDir() + "/kept-" + v.name + (update ? "-u" : "-f") + ".pdf";
            int status = 0;
            RunShell("cp " + Quote(file) + " " + Quote(out), &status);
            ASSERT_EQ(0, status);
            int32_t code = 0;
            // The user password alone is enough to keep the security.
            PDDoc doc = OpenWith(out, v.user, &code);
            ASSERT_EQ(0, code);
            // An edit, where the file's permissions allow one.
            const char title[] = "kept security";
            const int32_t edited =
                ClientTry(t_, [&] { PD(t_, PDDocSetInfoString)(doc, "Title", title, int32_t(sizeof title - 1)); });
            const bool refused = std::strstr(v.name, "restricted") || v.qpdfArgs.find("--modify=none") != std::string::npos;
            EXPECT_EQ(refused ? PD_ERR_PERMISSION : 0, edited);
            ASSERT_EQ(0, Save(doc, update ? PD_SAVE_INCREMENTAL : PD_SAVE_FULL, update ? "" : out)) << label;
            Close(doc);
            if (update) {
                const std::string before = qpdf_oracle::FileBytes(file);
                EXPECT_EQ(before, qpdf_oracle::FileBytes(out).substr(0, before.size()));
            }
            std::string report;
            EXPECT_EQ(0, pdrender::QpdfCheck(out, &report, "--password=" + Quote(v.user))) << report;
            EXPECT_EQ(ShowEncryption(file, v.owner).key, ShowEncryption(out, v.owner).key);
            EXPECT_EQ(ShowEncryption(file, v.user).allowed, ShowEncryption(out, v.user).allowed);
            ExpectSameRender(file, "-upw " + Quote(v.user), out, "-upw " + Quote(v.user), label);
            PDDoc again = OpenWith(out, v.owner, &code);
            EXPECT_EQ(0, code);
            if (again) Close(again);
        }
    }
}

TEST_F(PDEncryptedSaveTest, ChangingSecurityNeedsTheOwnersRights) {
    const Variant& v = Variants().front();
    const std::string file = Fixture(v);
    ASSERT_FALSE(file.empty());
    int32_t code = 0;
    PDDoc doc = OpenWith(file, v.user, &code);
    ASSERT_EQ(0, code);
    const KEAtom standard = Atom("Standard");
    EXPECT_EQ(PD_ERR_PERMISSION, ClientTry(t_, [&] { PD(t_, PDDocSetNewCryptHandler)(doc, KEAtom(-1)); }));
    EXPECT_EQ(standard, PD(t_, PDDocGetNewCryptHandler)(doc));
    EXPECT_EQ(PD_ERR_PERMISSION, ClientTry(t_, [&] { PD(t_, PDDocNewSecurityData)(doc); }));
    EXPECT_EQ(PD_ERR_PERMISSION, ClientTry(t_, [&] {
                  PD(t_, PDDocSetNewSecurityData)(doc, PD(t_, PDDocGetNewSecurityData)(doc));
              }));
    EXPECT_EQ(PD_ERR_NO_CRYPT_HANDLER, ClientTry(t_, [&] { PD(t_, PDDocSetNewCryptHandler)(doc, Atom("NoSuch")); }));
    uint32_t info = 0;
    ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocGetNewCryptInfo)(doc, &info); }));
    EXPECT_EQ(0xFFFFFFFCu, info);
    EXPECT_EQ(nullptr, PD(t_, PDDocGetNewCryptHandlerData)(doc));
    // The security a document was opened with is not handed out as
    // passwords.
    auto* current = static_cast<const StdSecurityData*>(PD(t_, PDDocGetSecurityData)(doc));
    ASSERT_NE(nullptr, current);
    EXPECT_EQ(0, current->userPassword[0]);
    EXPECT_EQ(0, current->ownerPassword[0]);
    Close(doc);
}

}  // namespace
