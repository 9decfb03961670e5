// CMaps found by name in the CMap folders a client gives VornInit: the
// predefined CMaps of poppler-data (with usecmap) checked against iconv's
// tables, the built-in identity converters, the per-thread caches, folders
// made in the test with hostile contents, and the host encoding name.
#include <dirent.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cosfile/read/CosCMap.h"
#include "include/VornInit.h"
#include "support/KEExceptions.h"
#include "support/KEThreadContext.h"
#include "tests/cosfile/read/CMapTestUtil.h"
#include "text/KECMapHooks.h"

namespace {

const char kPredefined[] = "/usr/share/poppler/cMap";

// mkdtemp writes the final name over the X characters, so the pattern must be a writable array. An
// empty result means failure, and TearDown then removes nothing.
std::string MakeTempFolder() {
    char pattern[] = "/tmp/sorvik-cmap-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// The stream closes when this returns, so the file is complete on disk before any lookup reads it.
void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Lookups go by the /CMapName written here, not by the file's name: the file "base" is found as
// "Base".
std::string CMapText(const std::string& name, const std::string& body) {
    return "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CMapName /" + name + " def\n" + body + "\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Each test calls Init itself, after writing the files it needs. Converters got from ForName are
// references the test has to release.
class CMapFoldersTest : public ::testing::Test {
protected:
    // This also runs after a failed assertion, so it checks what was really set up. The library is
    // shut down before the folder goes. rm removes symbolic links without following them, so the
    // looping link made in one test does no harm here.
    void TearDown() override {
        if (initialised_) VornTerm();
        if (!temp_.empty()) {
            const std::string command = "rm -rf '" + temp_ + "'";
            ASSERT_EQ(0, std::system(command.c_str()));
        }
    }

    // The record and the array of pointers die when this returns, so the library may not keep
    // pointers to them. A failed assertion here leaves only this function; the calling test goes
    // on with initialised_ still false.
    void Init(std::vector<const char*> folders) {
        VornInitData data{};
        data.cmapFolders = folders.data();
        data.cmapFolderCount = folders.size();
        ASSERT_EQ(0, VornInit(&data));
        initialised_ = true;
    }

    // The folder is made on first use, so tests that need no files leave nothing in /tmp.
    const std::string& Temp() {
        if (temp_.empty()) temp_ = MakeTempFolder();
        return temp_;
    }

    // The converter for name, or null with *code set.
    static KECMapConverter* ForName(const char* name, KEErrorCode* code = nullptr) {
        KECMapConverter* converter = nullptr;
        // When the lookup raises, the assignment never happens and converter stays null.
        const KEErrorCode raised = KECatchRaise([&] { converter = KECMapConverterForName(name); });
        if (code) *code = raised;
        return converter;
    }

    // The advanced cursor and remaining count are dropped, so each call converts just the first
    // code in bytes. How many bytes that code took is seen in info.length.
    static KECMapCodeInfo Next(KECMapConverter* converter, std::vector<uint8_t> bytes) {
        KECMapCodeInfo info{};
        const uint8_t* cursor = bytes.data();
        auto remaining = int32_t(bytes.size());
        converter->ops->next(converter, &cursor, &remaining, 0, &info);
        return info;
    }

    bool initialised_ = false;
    std::string temp_;
};

TEST_F(CMapFoldersTest, FolderListIsCopiedFromTheInitRecord) {
    std::string first = "/nowhere/one";
    Init({first.c_str(), nullptr, "/nowhere/two"});
    // This overwrites or frees the bytes that the init record pointed to, so a kept pointer would
    // no longer read "/nowhere/one".
    first.assign("changed by the client");
    const VornInitBlock* block = KEThreadGetGlobals()->initBlock;
    // Three entries were given; the null one in the middle is dropped and the order of the others
    // is kept.
    ASSERT_EQ(2, block->folderCount);
    EXPECT_STREQ("/nowhere/one", block->folders[0]);
    EXPECT_STREQ("/nowhere/two", block->folders[1]);
    KEErrorCode code = 0;
    // Folders without any CMaps do not make VornInit fail; the error comes only when a name is
    // looked up.
    EXPECT_EQ(nullptr, ForName("90ms-RKSJ-H", &code));
    EXPECT_EQ(kKECMapErrNotFound, code);
}

// The predefined CMaps: the Japanese CID CMaps agree with the Unicode one
// through iconv's CP932 table, the vertical CMap takes the horizontal
// one's ranges through usecmap, and the to-Unicode CMap agrees with iconv.
TEST_F(CMapFoldersTest, PredefinedCMapsParseAndConvert) {
    struct stat info;
    if (stat(kPredefined, &info) != 0) GTEST_SKIP() << "no predefined CMaps";
    // The first folder has nothing to offer, so the search has to go on to the second.
    Init({"/nowhere", kPredefined});
    KECMapConverter* sjis = ForName("90ms-RKSJ-H");
    KECMapConverter* vertical = ForName("90ms-RKSJ-V");
    KECMapConverter* unicode = ForName("UniJIS-UCS2-H");
    KECMapConverter* toUnicode = ForName("90ms-RKSJ-UCS2");
    KECMapConverter* gbk = ForName("GBK-EUC-H");
    KECMapConverter* gbUnicode = ForName("UniGB-UCS2-H");
    ASSERT_TRUE(sjis && vertical && unicode && toUnicode && gbk && gbUnicode);
    EXPECT_EQ(633u, Next(sjis, {0x81, 0x40}).dest.number.value);
    EXPECT_EQ(231u, Next(sjis, {0x20}).dest.number.value);
    // One-byte and two-byte codes are mixed in this CMap, and length tells how many bytes were
    // taken.
    EXPECT_EQ(1u, Next(sjis, {0x41}).length);

    struct Tally {
        int total = 0, agree = 0;
    };
    Tally cid, vert, uni;
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
            std::vector<uint8_t> utf16;
            // Pairs that CP932 does not define are skipped, and so are those that do not give
            // exactly one UTF-16 unit, since the UCS2 lookup below takes two bytes.
            if (!cmaptest::IconvConvert("UTF-16BE", "CP932", {uint8_t(lead), uint8_t(trail)}, &utf16) || utf16.size() != 2) continue;
            if (utf16[0] >= 0xE0 && utf16[0] <= 0xF8) continue;  // user-defined characters: in no CMap
            const KECMapCodeInfo h = Next(sjis, {uint8_t(lead), uint8_t(trail)});
            const KECMapCodeInfo u = Next(unicode, {utf16[0], utf16[1]});
            const KECMapCodeInfo v = Next(vertical, {uint8_t(lead), uint8_t(trail)});
            const KECMapCodeInfo t = Next(toUnicode, {uint8_t(lead), uint8_t(trail)});
            EXPECT_EQ(2u, h.length);
            ++cid.total;
            // Two routes to a CID must meet: straight from the Shift-JIS code, and from the
            // Unicode value iconv gives for it. Each comparison adds 0 or 1. Only cid.total is
            // counted, and it serves as the total for vert and uni too.
            cid.agree += h.kind == kKECMapCID && u.kind == kKECMapCID && h.dest.number.value == u.dest.number.value;
            vert.agree += v.kind == kKECMapCID && v.dest.number.value == h.dest.number.value;
            // The big-endian bytes are joined into one value: 0x30 and 0x42 make 0x3042.
            uni.agree += t.kind == kKECMapValue && t.dest.number.value == (uint32_t(utf16[0]) << 8 | utf16[1]);
        }
    ASSERT_GT(cid.total, 7000);
    // A few codes (the duplicates of one vendor's extensions) go to other
    // CIDs than their Unicode values do.
    EXPECT_GT(cid.agree, cid.total * 98 / 100) << cid.agree << " of " << cid.total;
    // The bound is an integer: for a total of 7100 it is 6958, so at most 141 codes may differ.
    EXPECT_GT(vert.agree, cid.total * 98 / 100) << vert.agree << " of " << cid.total;
    EXPECT_LT(vert.agree, cid.total);  // the vertical forms differ
    EXPECT_GT(uni.agree, cid.total * 98 / 100) << uni.agree << " of " << cid.total;

    Tally gb;
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            std::vector<uint8_t> utf16;
            if (!cmaptest::IconvConvert("UTF-16BE", "GBK", {uint8_t(lead), uint8_t(trail)}, &utf16) || utf16.size() != 2) continue;
            if (utf16[0] >= 0xE0 && utf16[0] <= 0xF8) continue;
            const KECMapCodeInfo g = Next(gbk, {uint8_t(lead), uint8_t(trail)});
            const KECMapCodeInfo u = Next(gbUnicode, {utf16[0], utf16[1]});
            ++gb.total;
            gb.agree += g.kind == kKECMapCID && u.kind == kKECMapCID && g.dest.number.value == u.dest.number.value;
        }
    // No separate minimum is needed: if iconv converted nothing, both counts would be 0, and 0 > 0
    // fails.
    EXPECT_GT(gb.agree, gb.total * 98 / 100) << gb.agree << " of " << gb.total;
    for (KECMapConverter* converter : {sjis, vertical, unicode, toUnicode, gbk, gbUnicode})
        KECMapConverterRelease(converter);
}

TEST_F(CMapFoldersTest, IdentityNamesAreBuiltInAndShared) {
    // Without any folder, the converters can only come from the library itself. The names below
    // are in unusual letter case on purpose: the lookup must ignore case.
    Init({});
    KECMapConverter* lower = ForName("identity-h");
    ASSERT_NE(nullptr, lower);
    EXPECT_EQ(lower, ForName("identity-h"));
    EXPECT_EQ(2, lower->refCount);
    KECMapConverter* vertical = ForName("IDENTITY-V");
    ASSERT_NE(nullptr, vertical);
    const KECMapCodeInfo info = Next(vertical, {0x12, 0x34});
    EXPECT_EQ(kKECMapCID, info.kind);
    // The CID is the two code bytes joined, high byte first.
    EXPECT_EQ(0x1234u, info.dest.number.value);
    KECMapConverterRelease(lower);
    KECMapConverterRelease(lower);
    // The last reference took it out of the cache: the next one is new.
    KECMapConverter* again = ForName("identity-h");
    EXPECT_EQ(1, again->refCount);
    KECMapConverterRelease(again);
    KECMapConverterRelease(vertical);
}

// A folder made in the test: usecmap chains and cycles, a symbolic-link
// loop, a pipe, an over-long CMapName, two files of one name, and a name
// that failed once.
TEST_F(CMapFoldersTest, HostileFolderContentsEndInErrors) {
    const std::string folder = Temp();
    ASSERT_FALSE(folder.empty());
    const std::string space = "1 begincodespacerange <00> <FF> endcodespacerange\n";
    Write(folder + "/base", CMapText("Base", space + "1 begincidrange <20> <7E> 1 endcidrange"));
    // This CMap has no code space of its own and depends on Base for it. Its single character must
    // win over the range taken from Base, which would send 0x41 to 0x41 - 0x20 + 1 = 34.
    Write(folder + "/derived", CMapText("Derived", "/Base usecmap\n1 begincidchar <41> 500 endcidchar"));
    Write(folder + "/self", CMapText("Self", "/Self usecmap"));
    // Ping and Pong use each other, so following usecmap without noticing the cycle would never
    // end, whichever is asked for first.
    Write(folder + "/ping", CMapText("Ping", "/Pong usecmap"));
    Write(folder + "/pong", CMapText("Pong", "/Ping usecmap"));
    // The file really holds this name, so the "not found" expected below comes from the name's
    // length and not from a missing file.
    Write(folder + "/long", CMapText(std::string(200, 'L'), space));
    // The text ends right after the key, so a scan for the name's value meets the end of the file.
    Write(folder + "/noname", "1 begincodespacerange <00> <FF> endcodespacerange\n/CMapName");
    ASSERT_EQ(0, mkdir((folder + "/sub").c_str(), 0700));
    Write(folder + "/sub/deep", CMapText("Deep", space + "1 begincidchar <41> 9 endcidchar"));
    // This link leads back to the folder that holds it, so a search that followed it without limit
    // would go round forever.
    ASSERT_EQ(0, symlink(folder.c_str(), (folder + "/sub/loop").c_str()));
    ASSERT_EQ(0, symlink((folder + "/base").c_str(), (folder + "/linked").c_str()));
    // Opening a pipe for reading blocks until someone opens it for writing. Nobody does here, so a
    // search that opened it would hang the test.
    ASSERT_EQ(0, mkfifo((folder + "/pipe").c_str(), 0600));
    Write(folder + "/twin-a", CMapText("Twin", space + "1 begincidchar <41> 1 endcidchar"));
    Write(folder + "/twin-b", CMapText("Twin", space + "1 begincidchar <41> 2 endcidchar"));
    // The twin readdir lists first is the one found.
    uint32_t twinCID = 0;
    // readdir promises no order, so the test cannot assume twin-a comes first. It lists the folder
    // the same way and notes which CID to expect; the character at index 5 is the a or b.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, "twin-a") == 0 || std::strcmp(entry->d_name, "twin-b") == 0) {
                twinCID = entry->d_name[5] == 'a' ? 1 : 2;
                break;
            }
        }
        closedir(dir);
    }
    Init({folder.c_str()});

    KECMapConverter* derived = ForName("Derived");
    ASSERT_NE(nullptr, derived);
    EXPECT_EQ(500u, Next(derived, {0x41}).dest.number.value);
    // 0x42 is not redefined in Derived, so it falls through to Base's range, which starts at CID 1
    // for 0x20: 66 - 32 + 1 = 35.
    EXPECT_EQ(0x42u - 0x20 + 1, Next(derived, {0x42}).dest.number.value);
    KECMapConverterRelease(derived);
    KECMapConverter* deep = ForName("Deep");
    ASSERT_NE(nullptr, deep);
    EXPECT_EQ(9u, Next(deep, {0x41}).dest.number.value);
    KECMapConverterRelease(deep);
    KECMapConverter* twin = ForName("Twin");
    ASSERT_NE(nullptr, twin);
    EXPECT_EQ(twinCID, Next(twin, {0x41}).dest.number.value);
    KECMapConverterRelease(twin);

    struct Case {
        const char* name;
        KEErrorCode code;
    };
    // The table below keeps only a pointer to these characters, so the string has to be a local
    // that outlives it.
    const std::string longName(200, 'L');
    const Case cases[] = {
        {"Self", kKECMapErrSyntax},     {"Ping", kKECMapErrSyntax},      {"Pong", kKECMapErrSyntax},
        {longName.c_str(), kKECMapErrNotFound}, {"Missing", kKECMapErrNotFound}, {"", kKECMapErrNotFound},
    };
    for (const Case& c : cases) {
        KEErrorCode code = 0;
        EXPECT_EQ(nullptr, ForName(c.name, &code)) << c.name;
        EXPECT_EQ(c.code, code) << c.name;
    }
    // A name that failed is not looked for again on this thread, even once
    // its file is there.
    Write(folder + "/missing", CMapText("Missing", space));
    KEErrorCode code = 0;
    EXPECT_EQ(nullptr, ForName("Missing", &code));
    EXPECT_EQ(kKECMapErrNotFound, code);
}

// An encoding name X is accepted when both UCS-X and X-UCS can be found. Sample has both files,
// while Half has only one.
TEST_F(CMapFoldersTest, HostEncodingNameNeedsConvertersBothWays) {
    const std::string folder = Temp();
    const std::string space = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    Write(folder + "/to", CMapText("UCS-Sample", space + "1 beginbfchar <0041> <41> endbfchar"));
    Write(folder + "/from", CMapText("Sample-UCS", space + "1 beginbfchar <0041> <0041> endbfchar"));
    Write(folder + "/half", CMapText("UCS-Half", space));
    Init({folder.c_str()});

    // The name is put in heap memory so that it can be freed before it is read back. "Sample"
    // needs seven of the eight bytes with its terminator.
    char* name = static_cast<char*>(std::malloc(8));
    std::strcpy(name, "Sample");
    EXPECT_EQ(1, KESetHostEncodingName(name));
    std::free(name);  // the library keeps its own copy
    ASSERT_NE(nullptr, KEGetHostEncodingName());
    EXPECT_STREQ("Sample", KEGetHostEncodingName());
    EXPECT_TRUE(KECMapIsBidirectional("Sample"));
    EXPECT_NE(nullptr, KECMapConverterForEncodingName("Sample", 0));

    // One direction missing, both missing, and a name far too long are each refused with 0. A
    // refusal leaves the earlier name in place.
    EXPECT_EQ(0, KESetHostEncodingName("Half"));
    EXPECT_EQ(0, KESetHostEncodingName("Nothing"));
    EXPECT_EQ(0, KESetHostEncodingName(std::string(120, 'N').c_str()));
    EXPECT_STREQ("Sample", KEGetHostEncodingName());
    // This name is accepted although the folder has no CMap for it, and it clears the stored name
    // instead of replacing it.
    EXPECT_EQ(1, KESetHostEncodingName("ISO8859-1"));
    EXPECT_EQ(nullptr, KEGetHostEncodingName());
    // A name is set again first, so that the null call after it has something to clear.
    EXPECT_EQ(1, KESetHostEncodingName("Sample"));
    EXPECT_EQ(1, KESetHostEncodingName(nullptr));
    EXPECT_EQ(nullptr, KEGetHostEncodingName());
}

}  // namespace
