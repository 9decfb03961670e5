// File specifications: the handler registry, the dictionaries made from text
// and paths in the document's own and in another file system, which string
// names the file, and paths made back from specifications, confined to
// their base when one is given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KERamFileSysLink.h"
#include "files/KEUnixFileSys.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pd/PDFileSpec.h"
#include "pd/PDGlobals.h"
#include "pd/PDNames.h"
#include "support/KEAtom.h"
#include "support/KEDList.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "tests/LibraryFixture.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/pd/PDEncryptedFixtures.h"
#include "text/KEText.h"

namespace {

// Expected from the conversion, the document lookup, the device-independent path and the acquire
// call alike when the object is neither a string nor a dictionary.
constexpr KEErrorCode kErrBadFileSpec = 0x20030038;

// What a test handler saw, and what it answers.
struct HandlerLog {
    // The test hands the address of its log over as client data at registration, and the two
    // procedures below cast it back. The log therefore has to outlive the calls that may reach the
    // handler.
    int newCalls = 0;
    int acquireCalls = 0;
    KEPathName lastRelativeTo = nullptr;
    // Returned as it stands by AcquireProc, with no copy made, so the test that sets it must also
    // see to its release, once.
    KEPathName answer = nullptr;
};

// Answers with a name object, which the built-in code does not make from a path, so the type of
// the result alone tells who made it.
CosObj NewFromPathProc(void* clientData, PDDoc doc, KEPathName, KEPathName) {
    auto* log = static_cast<HandlerLog*>(clientData);
    ++log->newCalls;
    return CosNewName(doc->cosDoc, 0, KEAtomFromString("FromHandler"));
}

// The returned path is the very pointer stored in the log. A caller that passed it to Keep as well
// would have it released twice.
KEPathName AcquireProc(void* clientData, PDFileSpec, KEPathName relativeTo) {
    auto* log = static_cast<HandlerLog*>(clientData);
    ++log->acquireCalls;
    log->lastRelativeTo = relativeTo;
    return log->answer;
}

// The length comes from the string object and not from a terminator, because UTF-16 values hold
// zero bytes: the UF form of "w.pdf" has one before each letter.
std::string Bytes(CosObj string) {
    int32_t length = 0;
    const char* bytes = CosStringValue(string, &length);
    return std::string(bytes, size_t(length));
}

// Marks a dictionary value of the fixtures as a name.
constexpr char kNameMark[] = "\x01";
// N("URL") yields the byte 1 followed by "URL"; Dict looks for that first byte, drops it and
// stores the name URL. A plain string value must therefore not begin with byte 1.
std::string N(const char* name) { return std::string(kNameMark) + name; }

// Correct for ASCII only, since the high byte is written as zero. "w.pdf" becomes 12 bytes: the
// two of the byte-order mark, then 00 77, 00 2E and so on. The comma keeps both appends inside the
// loop body.
std::string Utf16BE(const std::string& ascii) {
    std::string out("\xFE\xFF", 2);
    for (char c : ascii) out += '\0', out += c;
    return out;
}

class PDFileSpecTest : public LibraryTest {
protected:
    // The base class goes first, so the document and the file system are obtained after its
    // set-up; TearDown runs the other way round and calls the base last.
    void SetUp() override {
        LibraryTest::SetUp();
        doc_ = PDDocCreate();
        ram_ = KERamFileSysGet();
    }
    // Paths go before the document and the library do. The secondary default is cleared here
    // because a test may have set it to the RAM file system, and this also covers a test that
    // stopped early.
    void TearDown() override {
        for (auto& [fs, path] : paths_) KEFileSysReleasePathName(fs, path);
        KEFileSysSetSecondaryDefault(nullptr);
        PDDocClose(doc_);
        // Only MakeTree fills root_, so a test without a tree runs no command. The quotes keep a
        // temporary folder whose name has spaces in one piece.
        if (!root_.empty()) {
            std::string command = "rm -rf '" + root_ + "'";
            EXPECT_EQ(0, system(command.c_str()));
        }
        LibraryTest::TearDown();
    }

    _t_CosDoc* Cos() { return doc_->cosDoc; }
    CosObj Str(const std::string& bytes, bool indirect = false) {
        // Data and size are passed separately, so bytes after an embedded zero are kept.
        return CosNewString(Cos(), indirect, bytes.data(), int32_t(bytes.size()));
    }
    CosObj Name(const char* name) { return CosNewName(Cos(), 0, KEAtomFromString(name)); }
    // A dictionary of the given entries; values are strings, or names when
    // made with N().
    CosObj Dict(const std::vector<std::pair<const char*, std::string>>& entries) {
        // The dictionary is indirect while its values are direct, as Name passes 0 and Str
        // defaults to false.
        CosObj dict = CosNewDict(Cos(), 1, 4);
        for (const auto& [key, value] : entries)
            CosDictPut(dict, KEAtomFromString(key),
                       value.rfind(kNameMark, 0) == 0 ? Name(value.c_str() + 1) : Str(value));
        return dict;
    }
    // A path of fs, released at the end of the test.
    KEPathName Path(const std::string& text, KEFileSys fs = nullptr) {
        // A null fs stands for the default file system. The same null is stored with the path, so
        // the release names the file system that created it.
        KEPathName path = KEFileSysCreatePathName(fs, kKEAtomCstring, text.c_str(), nullptr);
        paths_.push_back({fs, path});
        return path;
    }
    KEPathName Keep(KEPathName path, KEFileSys fs = nullptr) {
        // Null is let through, so a call expected to refuse can be wrapped too: if it wrongly
        // gives a path, the test fails but the path is still released. The fs passed must be the
        // one the path belongs to, not the one the test started from.
        if (path) paths_.push_back({fs, path});
        return path;
    }
    // The text is turned into the host encoding, so a UTF-16 UF and a plain F can be compared with
    // the same kind of literal.
    std::string PathText(PDFileSpec spec, bool preferUF) {
        KETextPtr text(KETextNew());
        PDFileSpecGetPathText(spec, text.get(), preferUF);
        return KETextGetEncoded(text.get(), KEGetHostEncoding());
    }
    // root/base/{a.pdf, sub/b.pdf}, root/secret.pdf; the base path names
    // root/base/doc.pdf.
    void MakeTree() {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the folder would be created directly under
        // the root.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/filespecXXXXXX";
        // mkdtemp overwrites the six X characters in place, so pattern has to be a modifiable
        // string, and afterwards it holds the real name.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        // Links in the temporary folder's path are resolved first, because the tests compare whole
        // path texts built from root_. With a null second argument realpath allocates the result,
        // hence the free.
        char* real = realpath(pattern.c_str(), nullptr);
        root_ = real;
        free(real);
        ASSERT_EQ(0, mkdir((root_ + "/base").c_str(), 0700));
        ASSERT_EQ(0, mkdir((root_ + "/base/sub").c_str(), 0700));
        // The files are empty, as only their names matter. doc.pdf is not created: a base path
        // serves through its folder and need not exist itself.
        for (const char* file : {"/base/a.pdf", "/base/sub/b.pdf", "/secret.pdf"}) {
            FILE* f = fopen((root_ + file).c_str(), "w");
            ASSERT_NE(nullptr, f);
            fclose(f);
        }
    }

    PDDoc doc_ = nullptr;
    KEFileSys ram_ = nullptr;
    std::string root_;
    // Each path is stored with the file system that must release it.
    std::vector<std::pair<KEFileSys, KEPathName>> paths_;
};

TEST_F(PDFileSpecTest, RegistryRefusesBadSizesAndReplacesARepeatedRegistration) {
    PDFileSpecHandlerRec record{};
    const KEAtom ram = KEAtomFromString("Ram");
    // Sizes on both sides of the accepted range: 7 is one too small and 65536 one too large, while
    // 8 and 65535 are registered successfully below.
    for (uint64_t size : {uint64_t(0), uint64_t(7), uint64_t(65536)}) {
        record.size = size;
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDRegisterFileSpecHandler(ram, ram_, &record, nullptr); }))
            << size;
    }
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDRegisterFileSpecHandler(ram, ram_, nullptr, nullptr); }));
    // The refused calls must leave no entry behind.
    EXPECT_EQ(nullptr, pd_filespec::Find(ram_, ram));

    PDFileSpecHandlerRec first{8, nullptr, nullptr, nullptr, nullptr};
    PDFileSpecHandlerRec second{65535, nullptr, nullptr, nullptr, nullptr};
    int a = 0, b = 0;
    // This form takes no name and uses the file system's own, "Ram" here. The next call, which
    // spells the name out, therefore meets the same entry and replaces both its record and its
    // client data.
    PDRegisterFileSpecHandlerForFileSys(ram_, &first, &a);
    PDRegisterFileSpecHandler(ram, ram_, &second, &b);
    pd_filespec::Entry* entry = pd_filespec::Find(ram_, ram);
    ASSERT_NE(nullptr, entry);
    // Comparing addresses shows that the registry keeps the caller's record and does not copy it.
    // The record must live as long as the entry, and later changes to its size take effect at
    // once.
    EXPECT_EQ(&second, pd_filespec::RecordOf(entry));
    EXPECT_EQ(&b, pd_filespec::ClientDataOf(entry));
    // One entry: the list holds nothing after it.
    KEDList* head = PDGlobalGet()->fileSpecHandlerList;
    ASSERT_NE(nullptr, head);
    // Asking for the element after null gives the first one; the element after that must be
    // missing.
    EXPECT_EQ(nullptr, KEDListGetNext(head, KEDListGetNext(head, nullptr)));

    // A null file system is the default one, a separate entry.
    PDRegisterFileSpecHandler(ram, nullptr, &first, &a);
    // An entry is found by file system and name together, so the same name under the default file
    // system leaves the RAM entry as it was.
    EXPECT_EQ(&first, pd_filespec::RecordOf(pd_filespec::Find(KEFileSysGetDefault(), ram)));
    EXPECT_EQ(&second, pd_filespec::RecordOf(pd_filespec::Find(ram_, ram)));

    PDFileSpecHandlersTerm();
    EXPECT_EQ(nullptr, pd_filespec::Find(ram_, ram));
    // Between Term and Init there is no list to add to, and registration raises instead of
    // creating one.
    EXPECT_EQ(KE_ERR_GENERAL, KECatchRaise([&] { PDRegisterFileSpecHandler(ram, ram_, &first, &a); }));
    // Puts the registry back before the fixture's TearDown ends the test.
    PDFileSpecHandlersInit();
}

TEST_F(PDFileSpecTest, OnlyStringsAndDictionariesAreSpecifications) {
    // The name F is refused although the same text as a string would be accepted: the type
    // decides, not the content. The null object is made without a document.
    const CosObj invalid[] = {CosNewNull(), CosNewInteger(Cos(), 0, 3), Name("F"), CosNewArray(Cos(), 0, 1)};
    for (const CosObj& obj : invalid) {
        EXPECT_FALSE(PDFileSpecIsValid(obj));
        EXPECT_EQ(kErrBadFileSpec, KECatchRaise([&] { PDFileSpecFromCosObj(obj); }));
        EXPECT_EQ(kErrBadFileSpec, KECatchRaise([&] { PDFileSpecGetDoc(obj); }));
        // The type is checked even though a null buffer of size 0 asks for no bytes.
        EXPECT_EQ(kErrBadFileSpec, KECatchRaise([&] { PDFileSpecGetDIPath(obj, nullptr, 0); }));
        EXPECT_EQ(kErrBadFileSpec, KECatchRaise([&] { PDFileSpecAcquirePath(obj, nullptr); }));
    }
    // One direct string and one indirect dictionary; both must lead back to the document that made
    // them.
    for (const CosObj& obj : {Str("a.pdf"), Dict({{"F", "a.pdf"}})}) {
        EXPECT_TRUE(CosObjEqual(obj, PDFileSpecFromCosObj(obj)));
        EXPECT_EQ(doc_, PDFileSpecGetDoc(obj));
    }
}

TEST_F(PDFileSpecTest, DictionariesFromTextHoldHostBytesAndPdfText) {
    const uint16_t omega[] = {0x3A9, '.', 'p', 'd', 'f', 0};
    KETextPtr text(KETextFromUnicode(omega, kKEUTF16HostEndian));
    CosObj spec = PDFileSpecNewFromKEText(doc_, nullptr, text.get());
    EXPECT_TRUE(CosObjIsIndirect(spec));
    EXPECT_EQ(kPDAtomFilespec, CosNameValue(CosDictGet(spec, kPDAtomType)));
    // Compared with the text's own conversion, so the check holds for any host encoding, including
    // one that has no omega.
    EXPECT_EQ(KETextGetEncoded(text.get(), KEGetHostEncoding()), Bytes(CosDictGet(spec, kPDAtomF)));
    EXPECT_FALSE(CosObjIsIndirect(CosDictGet(spec, kPDAtomF)));
    // Twelve bytes: the byte-order mark, 03 A9 for omega, then two for each of the four characters
    // of ".pdf". The explicit length is needed because the literal contains zeros.
    EXPECT_EQ(std::string("\xFE\xFF\x03\xA9\0.\0p\0d\0f", 12), Bytes(CosDictGet(spec, kPDAtomUF)));
    EXPECT_FALSE(CosDictKnown(spec, kPDAtomFS));

    // The last argument decides whether UF is written.
    spec = PDFileSpecNewFromText(doc_, text.get(), false);
    EXPECT_FALSE(CosDictKnown(spec, kPDAtomUF));

    spec = PDFileSpecNewFromCString(doc_, nullptr, "dir/x.pdf");
    EXPECT_EQ("dir/x.pdf", Bytes(CosDictGet(spec, kPDAtomF)));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDFileSpecNewFromCString(doc_, nullptr, nullptr); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDFileSpecNewFromText(doc_, nullptr, true); }));
}

TEST_F(PDFileSpecTest, TheKeyRuleChoosesTheFileName) {
    struct Case {
        const char* what;
        CosObj spec;
        std::string plain;  // GetPathText without UF, and GetDIPath
        std::string uf;     // GetPathText preferring UF
    };
    // Two groups need care. A key named after the file system in FS counts only once a handler is
    // registered, so "Nobody" loses to F. A platform key that is present but not a string gives an
    // empty name; the lookup does not fall back to F.
    const Case cases[] = {
        {"string", Str("s.pdf"), "s.pdf", "s.pdf"},
        {"platform key beats F", Dict({{"Unix", "u.pdf"}, {"F", "f.pdf"}}), "u.pdf", "u.pdf"},
        {"UF preferred", Dict({{"F", "f.pdf"}, {"UF", Utf16BE("w.pdf")}}), "f.pdf", "w.pdf"},
        {"FS /URL keeps F", Dict({{"FS", N("URL")}, {"F", "http://h/x"}}), "http://h/x", "http://h/x"},
        {"unregistered FS keeps F", Dict({{"FS", N("Nobody")}, {"F", "f.pdf"}, {"Nobody", "n.pdf"}}), "f.pdf",
         "f.pdf"},
        {"F not a string", Dict({{"F", N("Name")}}), "", ""},
        {"platform key not a string", Dict({{"Unix", N("Name")}, {"F", "f.pdf"}}), "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.plain, PathText(c.spec, false)) << c.what;
        EXPECT_EQ(c.uf, PathText(c.spec, true)) << c.what;
        char buffer[64];
        // The result leaves out the terminating zero. For a specification without a usable name it
        // is 0, and the buffer still receives an empty string.
        EXPECT_EQ(int32_t(c.plain.size()), PDFileSpecGetDIPath(c.spec, buffer, sizeof buffer)) << c.what;
        EXPECT_EQ(c.plain, buffer) << c.what;
        // Holds for the cases with an FS entry too, as no handler is registered in this test.
        EXPECT_EQ(KEFileSysGetDefault(), PDFileSpecGetFileSys(c.spec)) << c.what;
    }
}

TEST_F(PDFileSpecTest, DIPathCutsToTheBufferAndReportsTheFullLength) {
    const CosObj spec = Str("eleven.byte");
    char buffer[8];
    // Filled with x so that any byte written past the given size shows up.
    memset(buffer, 'x', sizeof buffer);
    // Size 4 leaves room for three bytes and the terminator, so "ele" and a zero are stored and
    // the other four bytes stay x. The result is still 11, which lets a caller size a second
    // buffer.
    EXPECT_EQ(11, PDFileSpecGetDIPath(spec, buffer, 4));
    EXPECT_EQ(0, memcmp(buffer, "ele\0xxxx", 8));
    memset(buffer, 'x', sizeof buffer);
    // With size 0 not even the terminator is written; a negative size and a null buffer likewise
    // only report the length.
    EXPECT_EQ(11, PDFileSpecGetDIPath(spec, buffer, 0));
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(11, PDFileSpecGetDIPath(spec, buffer, -5));
    EXPECT_EQ(11, PDFileSpecGetDIPath(spec, nullptr, 100));
    // Eleven bytes plus the terminator, the smallest buffer that takes the name uncut.
    char exact[12];
    EXPECT_EQ(11, PDFileSpecGetDIPath(spec, exact, sizeof exact));
    EXPECT_STREQ("eleven.byte", exact);
}

TEST_F(PDFileSpecTest, OnlyARegisteredFileSystemNameSelectsAHandler) {
    const KEAtom ram = KEAtomFromString("Ram");
    const CosObj named = Dict({{"FS", N("Ram")}, {"F", "r.pdf"}});
    const CosObj other = Dict({{"FS", N("Nobody")}, {"F", "n.pdf"}});
    EXPECT_EQ(ram, PDFileSpecGetFileSysName(named));
    // A string has no FS entry, so the name is that of the document's own file system.
    EXPECT_EQ(KEAtomFromString("Unix"), PDFileSpecGetFileSysName(Str("x")));
    // The RAM file system exists, but until a handler is registered under its name the
    // specification counts as belonging to the default one.
    EXPECT_EQ(KEFileSysGetDefault(), PDFileSpecGetFileSys(named));

    HandlerLog log;
    log.answer = KEFileSysCreatePathName(nullptr, kKEAtomCstring, "/from/handler", nullptr);
    Keep(log.answer);
    // The record names the RAM file system while the entry is registered under the default one, so
    // the checks can tell which of the two is used.
    PDFileSpecHandlerRec record{sizeof(PDFileSpecHandlerRec), nullptr, AcquireProc, nullptr, ram_};
    PDRegisterFileSpecHandler(ram, nullptr, &record, &log);
    EXPECT_EQ(ram_, PDFileSpecGetFileSys(named));
    EXPECT_EQ(KEFileSysGetDefault(), PDFileSpecGetFileSys(other));

    KEPathName base = Path("/base/doc.pdf");
    // Not wrapped in Keep: this is the path already kept above, and a second entry would release
    // it twice.
    EXPECT_EQ(log.answer, PDFileSpecAcquirePathIn(named, nullptr, base, false, false));
    EXPECT_EQ(1, log.acquireCalls);
    EXPECT_EQ(base, log.lastRelativeTo);
    // An unregistered name never reaches the handler: the name is made in
    // the document's file system.
    KEPathName made = Keep(PDFileSpecAcquirePathIn(other, nullptr, nullptr, false, false));
    ASSERT_NE(nullptr, made);
    EXPECT_STREQ("n.pdf", KEUnixPath(made));
    EXPECT_EQ(1, log.acquireCalls);

    // A record too small to hold the file system gives the entry's.
    record.size = 32;
    EXPECT_EQ(KEFileSysGetDefault(), PDFileSpecGetFileSys(named));
    // Too small to hold the acquire procedure: not called.
    record.size = 16;
    Keep(PDFileSpecAcquirePathIn(named, nullptr, nullptr, false, false));
    EXPECT_EQ(1, log.acquireCalls);
}

TEST_F(PDFileSpecTest, PathsInTheOwnFileSystemGiveDirectStringsAndOthersIndirectOnes) {
    // The last part of the base is dropped, so /d/sub/x.pdf against /d/doc.pdf leaves sub/x.pdf.
    CosObj own = PDFileSpecNewFromPath(doc_, nullptr, Path("/d/sub/x.pdf"), Path("/d/doc.pdf"));
    ASSERT_EQ(kCosDict, CosObjGetType(own));
    EXPECT_EQ(kPDAtomFilespec, CosNameValue(CosDictGet(own, kPDAtomType)));
    EXPECT_EQ("sub/x.pdf", Bytes(CosDictGet(own, kPDAtomF)));
    EXPECT_FALSE(CosObjIsIndirect(CosDictGet(own, kPDAtomF)));
    EXPECT_FALSE(CosDictKnown(own, kPDAtomFS));
    EXPECT_FALSE(CosDictKnown(own, kPDAtomUF));

    // Without a base the whole path is stored, and the FS entry records which file system it
    // belongs to.
    CosObj other = PDFileSpecNewFromPathEx(doc_, ram_, Path("/d/r.pdf", ram_), nullptr);
    ASSERT_EQ(kCosDict, CosObjGetType(other));
    EXPECT_TRUE(CosObjIsIndirect(other));
    EXPECT_TRUE(CosObjIsIndirect(CosDictGet(other, kPDAtomF)));
    EXPECT_EQ("/d/r.pdf", Bytes(CosDictGet(other, kPDAtomF)));
    EXPECT_EQ(KEAtomFromString("Ram"), CosNameValue(CosDictGet(other, kPDAtomFS)));
    EXPECT_FALSE(CosDictKnown(other, kPDAtomUF));

    // Again only the folder of the base counts: "a" is taken as a file in /d, which leaves r.pdf.
    CosObj relative = PDFileSpecNewFromPathRelative(doc_, ram_, Path("/d/r.pdf", ram_), ram_, Path("/d/a", ram_));
    EXPECT_TRUE(CosObjIsIndirect(CosDictGet(relative, kPDAtomUF)));
    EXPECT_EQ("r.pdf", Bytes(CosDictGet(relative, kPDAtomF)));
    // ASCII text is PDFDocEncoding, without a byte-order mark.
    EXPECT_EQ("r.pdf", Bytes(CosDictGet(relative, kPDAtomUF)));

    // A path without text gives the null object.
    EXPECT_TRUE(CosObjIsNull(PDFileSpecNewFromPath(doc_, nullptr, Path(""), nullptr)));
}

TEST_F(PDFileSpecTest, ARegisteredHandlerMakesTheSpecificationForItsFileSystem) {
    HandlerLog log;
    // 16 is just enough for the size and the creating procedure.
    PDFileSpecHandlerRec record{16, NewFromPathProc, nullptr, nullptr, nullptr};
    PDRegisterFileSpecHandlerForFileSys(ram_, &record, &log);
    CosObj made = PDFileSpecNewFromPath(doc_, ram_, Path("/d/r.pdf", ram_), nullptr);
    EXPECT_EQ(1, log.newCalls);
    EXPECT_EQ(KEAtomFromString("FromHandler"), CosNameValue(made));
    // Now only the size field is covered, so the procedure counts as absent and the built-in code
    // makes a dictionary.
    record.size = 8;
    made = PDFileSpecNewFromPath(doc_, ram_, Path("/d/r.pdf", ram_), nullptr);
    EXPECT_EQ(1, log.newCalls);
    EXPECT_EQ(kCosDict, CosObjGetType(made));
}

TEST_F(PDFileSpecTest, TheSecondaryDefaultCountsAsTheOwnFileSystemForRelativeSpecifications) {
    KEFileSysSetSecondaryDefault(ram_);
    // The path is a RAM path and the base a default one, yet the name comes out relative and
    // without FS, because the two file systems are treated as one.
    CosObj spec = PDFileSpecNewFromPathRelative(doc_, ram_, Path("/d/r.pdf", ram_), nullptr, Path("/d/doc.pdf"));
    EXPECT_EQ("r.pdf", Bytes(CosDictGet(spec, kPDAtomF)));
    EXPECT_FALSE(CosObjIsIndirect(CosDictGet(spec, kPDAtomF)));
    EXPECT_FALSE(CosDictKnown(spec, kPDAtomFS));
    EXPECT_EQ("r.pdf", Bytes(CosDictGet(spec, kPDAtomUF)));

    // Carrying between the two goes through the device-independent text.
    KEPathName carried = Keep(PDFileSpecConvertPath(ram_, nullptr, Path("/d/doc.pdf")), ram_);
    ASSERT_NE(nullptr, carried);
    EXPECT_STREQ("/d/doc.pdf", KEUnixPath(carried));
    // A UTF-16 UF moves a specification of the default file system to the
    // secondary default when asked for the UF form.
    CosObj uf = Dict({{"F", "f.pdf"}, {"UF", Utf16BE("w.pdf")}});
    KEFileSys out = nullptr;
    // The path must be released in the file system reported through out, here the RAM one,
    // although the call named none.
    KEPathName path = Keep(PDFileSpecAcquirePathEx(uf, nullptr, nullptr, &out, false), ram_);
    EXPECT_EQ(ram_, out);
    ASSERT_NE(nullptr, path);
    EXPECT_STREQ("w.pdf", KEUnixPath(path));
}

TEST_F(PDFileSpecTest, ConvertPathCopiesWithinOneFileSystemAndRefusesOtherPairs) {
    EXPECT_EQ(nullptr, PDFileSpecConvertPath(nullptr, nullptr, nullptr));
    KEPathName path = Path("/d/x.pdf");
    KEPathName copy = Keep(PDFileSpecConvertPath(nullptr, KEFileSysGetDefault(), path));
    ASSERT_NE(nullptr, copy);
    // A separate path that the caller owns, so the original and the copy are each released.
    EXPECT_NE(path, copy);
    EXPECT_STREQ("/d/x.pdf", KEUnixPath(copy));
    // The same pair works once the RAM file system is the secondary default; without that no
    // conversion is made in either direction.
    EXPECT_EQ(nullptr, PDFileSpecConvertPath(ram_, nullptr, path));
    EXPECT_EQ(nullptr, PDFileSpecConvertPath(nullptr, ram_, Path("/d/x.pdf", ram_)));
}

TEST_F(PDFileSpecTest, NamesMadeRelativeToABaseStayInsideIt) {
    MakeTree();
    KEPathName base = Path(root_ + "/base/doc.pdf");
    struct Case {
        std::string name;
        const char* expected;  // below root_, null when refused
    };
    // Going up is allowed as long as the result stays below the base: sub/../a.pdf passes, while
    // sub/../../secret.pdf goes one down and two up and is refused. Absolute names are refused
    // even when the file exists, and backslash forms are no way around this.
    const Case cases[] = {
        {"a.pdf", "/base/a.pdf"},
        {"./sub/b.pdf", "/base/sub/b.pdf"},
        {"sub/../a.pdf", "/base/a.pdf"},
        {"sub//b.pdf", "/base/sub/b.pdf"},
        {"../secret.pdf", nullptr},
        {"sub/../../secret.pdf", nullptr},
        {"..", nullptr},
        {"..\\secret.pdf", nullptr},
        {root_ + "/secret.pdf", nullptr},
        {"\\" + root_ + "/secret.pdf", nullptr},
    };
    for (const Case& c : cases) {
        // Each name is tried as a bare string and as the F of a dictionary, since both must be
        // confined alike.
        for (bool dictionary : {false, true}) {
            const CosObj spec = dictionary ? Dict({{"F", c.name}}) : Str(c.name);
            KEPathName made = Keep(PDFileSpecAcquirePath(spec, base));
            if (!c.expected) {
                EXPECT_EQ(nullptr, made) << c.name;
                EXPECT_EQ(nullptr, Keep(PDFileSpecAcquirePathIn(spec, nullptr, base, false, false))) << c.name;
                continue;
            }
            ASSERT_NE(nullptr, made) << c.name;
            EXPECT_EQ(root_ + c.expected, KEUnixPath(made)) << c.name;
        }
    }
    // The escaping name does reach the file without a base: the refusal
    // above is the confinement, not a missing file.
    KEPathName free = Keep(PDFileSpecAcquirePath(Str(root_ + "/secret.pdf"), nullptr));
    ASSERT_NE(nullptr, free);
    EXPECT_EQ(root_ + "/secret.pdf", KEUnixPath(free));

    // A UF that climbs out is refused where UF is preferred; F is used
    // otherwise.
    const CosObj mixed = Dict({{"F", "a.pdf"}, {"UF", Utf16BE("../secret.pdf")}});
    // The refusal is final: F would have been acceptable, but it is not tried in its place.
    EXPECT_EQ(nullptr, Keep(PDFileSpecAcquirePathEx(mixed, nullptr, base, nullptr, true)));
    KEPathName plain = Keep(PDFileSpecAcquirePath(mixed, base));
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(root_ + "/base/a.pdf", KEUnixPath(plain));
    // Starts as another file system, so the check below proves that the call wrote to it.
    KEFileSys out = ram_;
    KEPathName ex = Keep(PDFileSpecAcquirePathEx(Dict({{"UF", Utf16BE("sub/b.pdf")}}), nullptr, base, &out, true));
    EXPECT_EQ(KEFileSysGetDefault(), out);
    ASSERT_NE(nullptr, ex);
    EXPECT_EQ(root_ + "/base/sub/b.pdf", KEUnixPath(ex));
}

TEST_F(PDFileSpecTest, ABaseThatCannotBeCarriedGivesNoPath) {
    MakeTree();
    KEFileSys out = nullptr;
    // The base is a RAM path and the specification is in the default file
    // system: without the base nothing could confine the name.
    KEPathName base = Path(root_ + "/base/doc.pdf", ram_);
    EXPECT_EQ(nullptr, Keep(PDFileSpecAcquirePathEx(Str(root_ + "/secret.pdf"), ram_, base, &out, true)));
    // The specification's file system is reported even though no path is returned.
    EXPECT_EQ(KEFileSysGetDefault(), out);
    // A harmless name that exists in the folder is refused as well, so it is the base that decides
    // here and not the name.
    EXPECT_EQ(nullptr, Keep(PDFileSpecAcquirePathEx(Str("a.pdf"), ram_, base, &out, true)));
    // An empty name is no file, not the base folder.
    EXPECT_EQ(nullptr, PDFileSpecAcquirePath(Str(""), Path(root_ + "/base/doc.pdf")));
}

// A document whose modify right is refused: the path forms that ask for it
// raise, and nothing is made. Its file is in the default file system, so a
// specification of it belongs there.
class PDFileSpecRestrictedTest : public pdclient::PDClientTest {};

TEST_F(PDFileSpecRestrictedTest, ThePathFormsNeedTheModifyRight) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    int32_t code = 0;
    PDDoc doc = pdencrypted::OpenUnchangeable(t_, &code);
    ASSERT_EQ(0, code);
    KEPathName path = Path("/tmp/elsewhere.pdf");
    EXPECT_EQ(0x40030028, KECatchRaise([&] { PDFileSpecNewFromPathEx(doc, nullptr, path, nullptr); }));
    EXPECT_EQ(0x40030028,
              KECatchRaise([&] { PDFileSpecNewFromPathRelative(doc, nullptr, path, nullptr, nullptr); }));
    // Making a specification from text needs no such right: this call succeeds on the same
    // document.
    EXPECT_EQ(KEFileSysGetDefault(), PDFileSpecGetFileSys(PDFileSpecNewFromCString(doc, nullptr, "x.pdf")));
    // This fixture keeps no list of paths, so the release is done by hand, before the document is
    // closed.
    ReleasePath(path);
    ASSERT_EQ(0, pdclient::ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));
}

}  // namespace
