// The cabinet text form as a client uses it: KEExtra's writer and reader
// over procedure-table streams, round trips of random cabinets, the exact
// written form, locale independence, and malformed text.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/KEStm.h"
#include "include/VornInit.h"
#include "support/KEAtom.h"
#include "tests/text/CabClient.h"
#include "text/KECab.h"
#include "text/KECabText.h"
#include "text/KEText.h"

namespace {

// Checks the text form of cabinets from both ends: trees are built entry by entry, written into a
// memory stream through the procedure table, compared with exact strings, then read back and
// compared with their source. The tests work through Write and Read, which deal in plain strings
// and cabinets, while ReadCode calls the reader directly to see the error code that Read's route
// turns into a null cabinet. A cabinet put into another is left to its parent; the outermost ones
// are destroyed by the test. The locale test changes process-wide settings and puts them back at
// its end.
constexpr int32_t kCapacity = 1 << 20;

// Writes cab through the given table; the text, and the code raised.
std::string WriteWith(const pdclient::Tables& t, KEHFT extra_, KECab cab, int32_t* code, int32_t capacity = kCapacity) {
    // One byte more than the stream is told of, so that data() is a real address even when
    // capacity is 0.
    std::vector<uint8_t> bytes(size_t(capacity) + 1);
    // The last argument picks the direction: false here for writing, true in the readers below.
    // The stream works on the vector's memory, so the vector has to outlive it.
    KEStm stm = KEStmNewCharVec(bytes.data(), capacity, false);
    *code = pdclient::ClientTry(t, [&] { EX(KECabWriteToStream)(cab, stm); });
    // count is the room still left, so capacity minus count is the length written: 38 bytes of
    // text in a buffer of 256 leave 218. A negative count is taken as 0, a full buffer. It has to
    // be read before the stream is closed.
    const std::string text(reinterpret_cast<char*>(bytes.data()), size_t(capacity - std::max(stm->count, 0)));
    KEStmClose(stm);
    return text;
}

// EX calls go through whatever extra_ is in scope: the fixture's here, a parameter in WriteWith, a
// local in the thread body further down. Renaming one of those breaks the calls beside it.
class CabText : public CabClientTest {
protected:
    // A wrong code is reported without ending the test, and the text comes back even from a
    // refused write, so callers can check how much got out.
    std::string Write(KECab cab, int32_t expectedCode = 0) {
        int32_t code = -1;
        std::string text = WriteWith(t_, extra_, cab, &code);
        EXPECT_EQ(expectedCode, code);
        return text;
    }
    // Reads text through the table; the call itself never raises.
    KECab Read(const std::string& text) {
        // The cast only satisfies the stream's parameter type. The stream reads the caller's
        // string in place, so text must stay alive until the close.
        KEStm stm = KEStmNewCharVec(reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), int32_t(text.size()), true);
        KECab cab = nullptr;
        // cab stays null for malformed text and also for text that starts no cabinet; ReadCode
        // tells the two apart.
        EXPECT_EQ(0, Try([&] { cab = EX(KECabReadFromStream)(stm); })) << text;
        KEStmClose(stm);
        return cab;
    }
    // The code the reader's raising form gives (0 when it succeeds).
    int32_t ReadCode(const std::string& text) {
        KEStm stm = KEStmNewCharVec(reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), int32_t(text.size()), true);
        KECab cab = nullptr;
        // When the reader raises, the assignment never happens and cab keeps its null, so there is
        // nothing to destroy.
        const int32_t code = KECatchRaise([&] { cab = ke_cabtext::ReadCab(stm); });
        KEStmClose(stm);
        // Code 0 does not promise a cabinet, so the pointer decides and not the code.
        if (cab) Destroy(cab);
        return code;
    }
    KEAtom Atom(const char* name) { return KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name); }

    // A random tree holding every kind the form carries.
    KECab Random(std::mt19937& rng, int depth) {
        KECab cab = New();
        // Zero to seven entries, so empty cabinets can turn up at the top as well as nested.
        const int entries = int(rng() % 8);
        for (int i = 0; i < entries; ++i) {
            const std::string key = "k" + std::to_string(rng() % 1000) + (rng() % 2 ? "_x" : "");
            const char* k = key.c_str();
            const int kind = int(rng() % 11);
            std::string bytes;
            // 0 to 39 bytes of any value, so control characters, high bytes and embedded zeros can
            // reach the binary entries.
            for (int n = int(rng() % 40); n > 0; --n) bytes.push_back(char(rng() % 256));
            std::string noNul = bytes;
            // A C string would end at its first zero byte. The backslash put in its place is
            // itself a character that needs escaping.
            for (char& c : noNul) c = c ? c : '\\';
            // Kind 4 counts on 1/64 being 0.015625, which has exactly six decimals, so any 32-bit
            // integer over 64 survives the written form. About one in three is scaled by 1e250 to
            // get very long numbers.
            switch (kind) {
                case 0: EX(KECabPutBool)(cab, k, KEBool16(rng() % 2)); break;
                case 1: EX(KECabPutInt)(cab, k, int32_t(rng())); break;
                case 2: EX(KECabPutUns)(cab, k, uint32_t(rng())); break;
                // The fixed part holds a space, parentheses, a slash, a hash and a percent sign,
                // which cannot stand bare in a written name.
                case 3: EX(KECabPutAtom)(cab, k, Atom(("a t(o)m/#%" + noNul.substr(0, 5)).c_str())); break;
                // Six decimals carry these exactly; big magnitudes too.
                case 4: EX(KECabPutDouble)(cab, k, (double(int32_t(rng())) / 64) * (rng() % 3 ? 1 : 1e250)); break;
                case 5: EX(KECabPutString)(cab, k, Dup(noNul.c_str())); break;
                case 6: {
                    // Mixes two-byte and three-byte UTF-8 characters with parentheses, a backslash
                    // and a line break, so that encoding and escaping are tried together.
                    KEText text = EX(KETextFromUnicode)("gr\xC3\xBC\xC3\x9F (\\) \r\n\xE2\x82\xAC", kKEUTF8);
                    EX(KECabPutText)(cab, k, text);
                    break;
                }
                case 7: {
                    // The extra byte keeps the request above zero when bytes is empty. The cabinet
                    // takes the copy over, so it is not freed here.
                    void* copy = KEMemAllocOrRaise(bytes.size() + 1);
                    std::memcpy(copy, bytes.data(), bytes.size());
                    EX(KECabPutBinary)(cab, k, copy, int32_t(bytes.size()));
                    break;
                }
                case 8: EX(KECabPutNull)(cab, k); break;
                case 9:
                    // The root has depth 0, so the deepest cabinets have depth 5; there this kind
                    // adds no entry, which ends the recursion.
                    if (depth < 5) EX(KECabPutCab)(cab, k, Random(rng, depth + 1));
                    break;
                default: EX(KECabPutText)(cab, k, KETextFromScriptText("", 0)); break;
            }
        }
        return cab;
    }
};

TEST_F(CabText, WrittenFormIsExact) {
    KECab cab = New();
    EXPECT_EQ("<<>>", Write(cab));
    // Entries without a text form leave no line at all.
    EX(KECabPutInt64)(cab, "big", -5);
    EX(KECabPutUns64)(cab, "bigger", 5);
    EX(KECabPutPointer)(cab, "p", "T", &cab, nullptr);
    EXPECT_EQ("<<>>", Write(cab));
    Destroy(cab);

    cab = New();
    EX(KECabPutInt)(cab, "a", 5);
    KECab sub = New();
    EX(KECabPutBool)(sub, "x", 1);
    EX(KECabPutCab)(cab, "b", sub);
    EX(KECabPutString)(cab, "s", Dup("hi(1)\n"));
    EX(KECabPutAtom)(cab, "t", Atom("x y"));
    EX(KECabPutUns)(cab, "u", 0xFFFFFFFFu);
    EX(KECabPutDouble)(cab, "v", -0.5);
    EX(KECabPutNull)(cab, "w");
    // The size of 3 leaves out the end byte that Dup copies. Backslash, carriage return and
    // closing parenthesis each come out as a two-character escape.
    EX(KECabPutBinary)(cab, "z", Dup("\\\r)"), 3);
    // A line feed follows each entry, and the inner cabinet's entry gets a tab for its level. The
    // space in the atom becomes #20, -0.5 is filled up to six decimals, and 0xFFFFFFFF is written
    // as 4294967295 and not as -1.
    EXPECT_EQ("<</a [/i 5]\n/b [/c <<\t/x [/b true]\n>>]\n/s [/s (hi\\(1\\)\\n)]\n/t [/a /x#20y]\n"
              "/u [/u 4294967295]\n/v [/d -0.500000]\n/w [/n null]\n/z [/r (\\\\\\r\\))]\n>>",
              Write(cab));
    Destroy(cab);
}

TEST_F(CabText, RandomCabinetsReadBackEqual) {
    // A fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 60; ++round) {
        KECab cab = Random(rng, 0);
        const std::string text = Write(cab);
        KECab back = Read(text);
        ASSERT_NE(nullptr, back) << text;
        EXPECT_TRUE(EX(KECabEqual)(cab, back)) << text;
        // Writing the copy must give the same bytes again, which also covers the order of entries
        // and the spelling of each value.
        EXPECT_EQ(text, Write(back));
        Destroy(back);
        Destroy(cab);
    }
}

TEST_F(CabText, ReadsWellFormedText) {
    // A null key marks a cabinet that has to be empty; type is not looked at then.
    struct Case {
        const char* text;
        const char* key;
        KECabValueType type;
    };
    // The spellings show where the reader is lenient: a comment in front, no blanks between
    // tokens, a plus sign, a minus or a fraction in an unsigned value, hexadecimal strings, #5F
    // for an underscore in a key. A double may lack its point when it is too big for a 32-bit
    // integer, as 99999999999 is; a plain 5 is refused in the malformed cases below.
    const Case cases[] = {
        {"<<>>", nullptr, -1},
        {"  % note\n<<>>", nullptr, -1},
        {"<</a [/i 5]>>", "a", kKECabInt},
        {"<</a[/i -7]/b[/i +8]>>", "b", kKECabInt},
        {"<</a [/d 5.0]>>", "a", kKECabDouble},
        {"<</a [/d 99999999999]>>", "a", kKECabDouble},
        {"<</a [/u 4294967295]>>", "a", kKECabUns},
        {"<</a [/u -1]>>", "a", kKECabUns},
        {"<</a [/u 7.9]>>", "a", kKECabUns},
        {"<</a [/s <68 69 7>]>>", "a", kKECabString},
        {"<</a [/s (x\\\ny\\101\\0611\r\n)]>>", "a", kKECabString},
        {"<</a [/a /x#20y]>>", "a", kKECabAtom},
        {"<</a [/t ()]>>", "a", kKECabText},
        {"<</a [/r <>]>>", "a", kKECabBinary},
        {"<</a#5Fb [/n null]>>", "a_b", kKECabNull},
    };
    for (const Case& c : cases) {
        KECab cab = Read(c.text);
        ASSERT_NE(nullptr, cab) << c.text;
        if (c.key) EXPECT_EQ(c.type, EX(KECabGetType)(cab, c.key)) << c.text;
        else EXPECT_EQ(0u, EX(KECabNumKeys)(cab));
        Destroy(cab);
    }
    KECab cab = Read("<</a [/u -1] /b [/u 7.9] /c [/d 5.0] /d [/s <68 69 7>] /e [/a /x#20y]"
                     " /f [/s (x\\\ny\\101\\0611\r\n)] /g [/r <>] /h [/i +8]>>");
    ASSERT_NE(nullptr, cab);
    // -1 wraps to 4294967295, and 7.9 below loses its fraction. The default of 0 differs from both
    // results, so a missing entry could not pass.
    EXPECT_EQ(0xFFFFFFFFu, EX(KECabGetUns)(cab, "a", 0));
    EXPECT_EQ(7u, EX(KECabGetUns)(cab, "b", 0));
    EXPECT_EQ(5.0, EX(KECabGetDouble)(cab, "c", 0));
    // 68 and 69 are the codes of h and i; the unpaired 7 at the end adds no character.
    EXPECT_STREQ("hi", EX(KECabGetString)(cab, "d"));
    EXPECT_STREQ("x y", KEAtomGetString(EX(KECabGetAtom)(cab, "e", 0)));
    // The backslash before the line feed joins the lines, so x and y meet. \101 is octal for A,
    // \061 is the digit 1 and takes three digits at most, so the next 1 stands for itself, and the
    // bare CR LF pair becomes one line feed.
    EXPECT_STREQ("xyA11\n", EX(KECabGetString)(cab, "f"));
    int32_t size = -1;
    // An empty binary is still an entry: the pointer is not null and size goes from -1 to 0.
    EXPECT_NE(nullptr, EX(KECabGetBinary)(cab, "g", &size));
    EXPECT_EQ(0, size);
    EXPECT_EQ(8, EX(KECabGetInt)(cab, "h", 0));
    Destroy(cab);
    // Key paths blocked by a value that is no cabinet store nothing and
    // keep nothing.
    cab = Read("<</a [/i 1] /a:b [/s (x)] /a:c [/r (y)] /a:d [/t (z)] /a:e [/c <</f [/i 2]>>]>>");
    ASSERT_NE(nullptr, cab);
    // Only a counts. The blocked entries carry a string, a binary, a text and a cabinet, values
    // with memory of their own, and the read still succeeds.
    EXPECT_EQ(1u, EX(KECabNumKeys)(cab));
    Destroy(cab);
    // Text that does not start a cabinet is no error, just no cabinet.
    EXPECT_EQ(nullptr, Read("5 <<>>"));
    EXPECT_EQ(nullptr, Read(""));
    EXPECT_EQ(0, ReadCode("[<<>>"));
}

TEST_F(CabText, MalformedTextFailsCleanly) {
    std::string deep, deepEnd;
    // With the outer pair added in the case table this makes 301 levels, beyond the limit.
    for (int i = 0; i < 300; ++i) deep += "/a [/c <<", deepEnd += ">>]";
    std::string ok, okEnd;
    // Counting starts at 1 because the outer pair is a level too: kKECabMaxDepth - 1 nested
    // cabinets and that one reach the limit exactly.
    for (int i = 1; i < kKECabMaxDepth; ++i) ok += "/a [/c <<", okEnd += ">>]";
    const std::string longKey = "<</" + std::string(600, 'k') + " [/i 1]>>";
    struct Case {
        std::string text;
        int32_t code;
    };
    // The codes differ by cause: broken syntax gives the general error, an empty key or one with a
    // hyphen a bad parameter, an unsigned value out of range a numeric overflow, and too many
    // levels an array overflow. The case with junk after five good entries fails while the reader
    // already holds values of several kinds.
    const Case cases[] = {
        {"<</a [/d 5]>>", KE_ERR_GENERAL},
        {"<</a [/i 5]", KE_ERR_GENERAL},
        {"<</a [/i 5]>", KE_ERR_GENERAL},
        {"<</a [/i 5.5]>>", KE_ERR_GENERAL},
        {"<</a [/q 5]>>", KE_ERR_GENERAL},
        {"<</a [/ii 5]>>", KE_ERR_GENERAL},
        {"<</a /i 5]>>", KE_ERR_GENERAL},
        {"<</a [/b yes]>>", KE_ERR_GENERAL},
        {"<</a [/n nil]>>", KE_ERR_GENERAL},
        {"<</a [/a x]>>", KE_ERR_GENERAL},
        {"<<a [/i 5]>>", KE_ERR_GENERAL},
        {"<< (a) [/i 5]>>", KE_ERR_GENERAL},
        {"<</ [/i 5]>>", KE_ERR_BAD_PARAMETER},
        {"<</a-b [/i 5]>>", KE_ERR_BAD_PARAMETER},
        {"<</a [/i 1] /b [/t (x)] /c [/r (y)] /d [/s (z)] /e [/c <</f [/i 2]>>] junk>>", KE_ERR_GENERAL},
        {"<</a [/s (abc]>>", KE_ERR_GENERAL},
        {"<</a [/s (x\\", KE_ERR_GENERAL},
        {"<</a [/s <6g>]>>", KE_ERR_GENERAL},
        {"<</a [/s <<>>]>>", KE_ERR_GENERAL},
        {"<</a [/s 5]>>", KE_ERR_GENERAL},
        {"<</a#00 [/i 1]>>", KE_ERR_GENERAL},
        {longKey, KE_ERR_GENERAL},
        // A lone sign or point is no number.
        {"<</a [/u +]>>", KE_ERR_GENERAL},
        {"<</a [/i -]>>", KE_ERR_GENERAL},
        {"<</a [/d .]>>", KE_ERR_GENERAL},
        {"<</a [/d +-1.0]>>", KE_ERR_GENERAL},
        // Unsigned values out of 32-bit reach are refused, not wrapped.
        {"<</a [/u 4294967296]>>", KE_ERR_NUMERIC_OVERFLOW},
        {"<</a [/u -2147483649.5]>>", KE_ERR_NUMERIC_OVERFLOW},
        {"<</a [/u " + std::string(400, '9') + "]>>", KE_ERR_GENERAL},
        // A nested cabinet that is not one, or is broken, fails the whole read.
        {"<</a [/c 5]>>", KE_ERR_GENERAL},
        {"<</a [/c <</b [/i x]>>] /c [/i 1]>>", KE_ERR_GENERAL},
        {"<</a [/c <</b [/i x]>>]>>", KE_ERR_GENERAL},
        {"<<" + deep + deepEnd + ">>", KE_ERR_ARRAY_OVERFLOW},
        {"<<" + ok + okEnd + ">>", 0},
    };
    // The deepest tree the reader takes is one the writer writes, and back.
    KECab deepest = Read("<<" + ok + okEnd + ">>");
    ASSERT_NE(nullptr, deepest);
    KECab again = Read(Write(deepest));
    ASSERT_NE(nullptr, again);
    EXPECT_TRUE(EX(KECabEqual)(deepest, again));
    Destroy(again);
    Destroy(deepest);
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, ReadCode(c.text)) << c.text.substr(0, 80);
        KECab cab = Read(c.text);
        // The table's form has to agree with the raising one: a cabinet for code 0, null for each
        // error.
        EXPECT_EQ(c.code == 0, cab != nullptr) << c.text.substr(0, 80);
        if (cab) Destroy(cab);
    }
}

TEST_F(CabText, DoublesOfEveryFiniteSizeAndNoneOtherwise) {
    KECab cab = New();
    EX(KECabPutDouble)(cab, "max", DBL_MAX);
    EX(KECabPutDouble)(cab, "min", -DBL_MAX);
    EX(KECabPutDouble)(cab, "big", 1e92);
    EX(KECabPutDouble)(cab, "tiny", 1e-300);
    const std::string text = Write(cab);
    KECab back = Read(text);
    ASSERT_NE(nullptr, back) << text;
    // Equality is exact, so the written form has to keep enough digits to give the same double
    // back, even at the top of the range.
    EXPECT_EQ(DBL_MAX, EX(KECabGetDouble)(back, "max", 0));
    EXPECT_EQ(-DBL_MAX, EX(KECabGetDouble)(back, "min", 0));
    EXPECT_EQ(1e92, EX(KECabGetDouble)(back, "big", 0));
    // 1e-300 is 0.000000 with six decimals and so reads back as 0. The default is 1 here, to tell
    // that zero from a missing entry.
    EXPECT_EQ(0.0, EX(KECabGetDouble)(back, "tiny", 1));
    Destroy(back);

    // Values without a text form are refused before anything is written.
    for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        KECab sub = New();
        EX(KECabPutDouble)(sub, "bad", bad);
        EX(KECabPutCab)(cab, "sub", sub);
        // The finite entries are still in cab, yet the output is empty: the bad value is found
        // inside the nested cabinet before the opening brackets go out.
        EXPECT_EQ("", Write(cab, KE_ERR_NUMERIC_OVERFLOW));
    }
    Destroy(cab);
}

TEST_F(CabText, RefusedBytesRaiseAndNothingLeaks) {
    KECab cab = New();
    EX(KECabPutString)(cab, "s", Dup("a longer string than the stream takes"));
    EX(KECabPutInt)(cab, "i", 1);
    // The whole text takes 62 bytes, so each capacity is too small. 0 refuses the first byte, 1
    // splits the opening brackets and 2 ends right after them.
    for (int32_t capacity : {0, 1, 2, 12, 20, 40}) {
        int32_t code = 0;
        WriteWith(t_, extra_, cab, &code, capacity);
        EXPECT_EQ(KE_ERR_FILE_SHORT_WRITE, code) << capacity;
    }
    // The first few bytes of a cabinet end in the middle.
    std::string text = Write(cab);
    // Cut 0 is the empty text, which starts no cabinet; the last cut lacks just the final bracket.
    // Each must give null without a raise.
    for (size_t cut = 0; cut < text.size(); ++cut) EXPECT_EQ(nullptr, Read(text.substr(0, cut))) << cut;
    Destroy(cab);
}

// A folder of locales built for the test when the machine has no
// comma-decimal locale of its own; empty when none was needed or possible.
std::string g_localePath;

// Comma-decimal locales on this machine, or one built for the test (found
// with LOCPATH set to g_localePath).
const char* CommaLocale() {
    // The search runs once and its answer is kept. The current name is copied into a string
    // because later setlocale calls may overwrite the buffer it came from.
    static std::string found = [] {
        const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
        std::string name;
        for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_NUMERIC, candidate)) {
                name = candidate;
                break;
            }
        }
        if (name.empty()) {
            const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sorvik-cabtext-locale";
            std::error_code ignored;
            std::filesystem::create_directories(dir, ignored);
            const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
            // A result of 0 or more from system only says that the command could be launched, so
            // the compiled locale's presence on disk is what counts.
            if (std::system(command.c_str()) >= 0 && std::filesystem::exists(dir / "de_DE.UTF-8")) {
                // LOCPATH is set just around the setlocale call. g_localePath is filled only if
                // the built locale loads, and tells the caller to set the variable again.
                setenv("LOCPATH", dir.c_str(), 1);
                if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) name = "de_DE.UTF-8", g_localePath = dir.string();
                unsetenv("LOCPATH");
            }
        }
        // Trying candidates changed the process locale, so the old one is put back; the caller
        // switches when it is ready.
        std::setlocale(LC_NUMERIC, saved.c_str());
        return name;
    }();
    return found.empty() ? nullptr : found.c_str();
}

TEST_F(CabText, LocaleOfProcessNeitherUsedNorChanged) {
    KECab cab = New();
    EX(KECabPutDouble)(cab, "d", 1.5);
    EX(KECabPutInt)(cab, "i", -1234567);
    const std::string expected = "<</d [/d 1.500000]\n/i [/i -1234567]\n>>";
    // The baseline comes first, under the locale the test started with; the same string is
    // expected in all later checks.
    ASSERT_EQ(expected, Write(cab));

    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (const char* comma = CommaLocale()) {
        if (!g_localePath.empty()) setenv("LOCPATH", g_localePath.c_str(), 1);
        ASSERT_NE(nullptr, std::setlocale(LC_NUMERIC, comma));
        char probe[16];
        // Proves that the C library really prints a comma now. Without that, the checks below
        // could pass under a locale that changes nothing.
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        EXPECT_STREQ("1,5", probe) << "the locale chosen has a comma decimal";
        EXPECT_EQ(expected, Write(cab));
        KECab back = Read(expected);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(1.5, EX(KECabGetDouble)(back, "d", 0));
        Destroy(back);
        // Neither the write nor the read may have swapped the locale for a while and left another
        // behind.
        EXPECT_STREQ(comma, std::setlocale(LC_NUMERIC, nullptr));
    } else {
        std::printf("no comma-decimal locale available: that sub-check is skipped\n");
    }
    // This is the comma locale if one was found, and it stays in force while the threads run.
    const std::string during = std::setlocale(LC_NUMERIC, nullptr);

    // Two threads writing and reading at once see the same text throughout
    // and leave the process locale as it was.
    std::vector<std::string> failures(2);
    // Each thread gets its own slot in failures and shares only expected, which nobody changes, so
    // no lock is needed.
    auto work = [&expected](std::string* failure) {
        // Each thread starts the library for itself, fetches its own tables and ends with its own
        // VornTerm.
        if (VornInit(nullptr) != 0) {
            *failure = "init";
            return;
        }
        pdclient::Tables t;
        t.core = VornGetCoreHFT();
        KEHFT extra_ = pdclient::FindTable(t.core, "KEExtra", KEEXTRA_HFT_VERSION);
        KECab cab = EX(KECabNew)();
        EX(KECabPutDouble)(cab, "d", 1.5);
        EX(KECabPutInt)(cab, "i", -1234567);
        // The loop stops at the first failure, so the slot keeps the text that was wrong.
        for (int i = 0; i < 300 && failure->empty(); ++i) {
            int32_t code = 0;
            const std::string text = WriteWith(t, extra_, cab, &code, 256);
            if (code != 0 || text != expected) *failure = text;
        }
        // The cabinet has to go before VornTerm, while the library is still up in this thread.
        EX(KECabDestroy)(cab);
        VornTerm();
    };
    std::thread a(work, &failures[0]), b(work, &failures[1]);
    a.join();
    b.join();
    EXPECT_EQ("", failures[0]);
    EXPECT_EQ("", failures[1]);
    // Checked after both joins, so no thread can still be changing it.
    EXPECT_EQ(during, std::setlocale(LC_NUMERIC, nullptr));
    std::setlocale(LC_NUMERIC, before.c_str());
    if (!g_localePath.empty()) unsetenv("LOCPATH");
    Destroy(cab);
}

}  // namespace
