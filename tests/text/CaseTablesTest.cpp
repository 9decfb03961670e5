// The case tables: their telling rows, their order and blocks, and every
// row checked against the C library's case mapping.
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <set>

#include "text/KECaseTables.h"
#include "text/KETextOps.h"

namespace {

bool InListedBlocks(uint16_t u) {
    static const uint16_t kBlocks[][2] = {{0x0100, 0x024F}, {0x0250, 0x02AF}, {0x0370, 0x03FF}, {0x0400, 0x04FF},
                                          {0x0530, 0x058F}, {0x1E00, 0x1EFF}, {0x1F00, 0x1FFF}};
    for (const auto& b : kBlocks) {
        if (u >= b[0] && u <= b[1]) return true;
    }
    return false;
}

// Titlecase letters of the listed blocks, which have no lower-case row.
bool IsTitlecase(uint16_t u) {
    return u == 0x01C5 || u == 0x01C8 || u == 0x01CB || u == 0x01F2 || (u >= 0x1F88 && u <= 0x1F8F) ||
           (u >= 0x1F98 && u <= 0x1F9F) || (u >= 0x1FA8 && u <= 0x1FAF) || u == 0x1FBC || u == 0x1FCC ||
           u == 0x1FFC;
}

// The C library's mapping, in a UTF-8 locale, for the duration of a test.
class CLibraryCase {
public:
    CLibraryCase() : saved_(setlocale(LC_CTYPE, nullptr)), ok_(setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {}
    ~CLibraryCase() { setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_;
};

}  // namespace

TEST(CaseTables, TellingRows) {
    struct Case {
        uint16_t from, to;
    };
    for (const Case& c : {Case{0x00FF, 0x0178}, Case{0x0131, 0x0049}, Case{0x017F, 0x0053}, Case{0x01C5, 0x01C4},
                          Case{0x03D0, 0x0392}, Case{'q', 'Q'}, Case{0x00E0, 0x00C0}, Case{0x00F7, 0x00F7},
                          Case{0xFF41, 0xFF21}, Case{0x2170, 0x2160}, Case{0x24E9, 0x24CF}, Case{0x10D0, 0x10D0}}) {
        EXPECT_EQ(c.to, KETextUpperCaseUnit(c.from)) << std::hex << c.from;
    }
    for (const Case& c : {Case{0x0041, 0x0061}, Case{0x00C0, 0x00E0}, Case{0x0178, 0x00FF}, Case{0x01C4, 0x01C6},
                          Case{0x01C5, 0x01C5}, Case{0x10A0, 0x10D0}, Case{0xFF21, 0xFF41}, Case{0x00D7, 0x00D7},
                          Case{0xFF3B, 0xFF3B}, Case{0x2160, 0x2170}, Case{0x24B6, 0x24D0}}) {
        EXPECT_EQ(c.to, KETextLowerCaseUnit(c.from)) << std::hex << c.from;
    }
}

TEST(CaseTables, RowsAreSortedAndCoverOnlyTheListedBlocks) {
    EXPECT_EQ(0x00FF, kKEUpperCaseTable[0].from);
    EXPECT_EQ(0x24E9, kKEUpperCaseTable[kKEUpperCaseRows - 1].from);
    EXPECT_EQ(0x0041, kKELowerCaseTable[0].from);
    EXPECT_EQ(0xFF3A, kKELowerCaseTable[kKELowerCaseRows - 1].from);
    for (size_t i = 1; i < kKEUpperCaseRows; ++i) EXPECT_LT(kKEUpperCaseTable[i - 1].from, kKEUpperCaseTable[i].from);
    for (size_t i = 1; i < kKELowerCaseRows; ++i) EXPECT_LT(kKELowerCaseTable[i - 1].from, kKELowerCaseTable[i].from);
    for (size_t i = 0; i < kKEUpperCaseRows; ++i) {
        const uint16_t u = kKEUpperCaseTable[i].from;
        EXPECT_TRUE(u == 0x00FF || InListedBlocks(u) || (u >= 0x2170 && u <= 0x217F) || (u >= 0x24D0 && u <= 0x24E9))
            << std::hex << u;
    }
    for (size_t i = 0; i < kKELowerCaseRows; ++i) {
        const uint16_t u = kKELowerCaseTable[i].from;
        EXPECT_TRUE(u <= 0x00DE || InListedBlocks(u) || (u >= 0x10A0 && u <= 0x10C5) || (u >= 0x2160 && u <= 0x216F) ||
                    (u >= 0x24B6 && u <= 0x24CF) || (u >= 0xFF21 && u <= 0xFF3A))
            << std::hex << u;
    }
}

// Every row is the C library's simple case mapping, except where the Unicode
// versions differ: U+03F2 (upper-cased to U+03A3 before its own capital
// existed) and the Georgian capitals (lowered to Mkhedruli). Rows that the
// tables pair up agree with each other.
TEST(CaseTables, RowsAgreeWithTheCLibrary) {
    CLibraryCase locale;
    if (!locale.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
    std::set<uint16_t> lowered;
    for (size_t i = 0; i < kKEUpperCaseRows; ++i) {
        const KECasePair& row = kKEUpperCaseTable[i];
        if (row.from == 0x03F2) {
            EXPECT_EQ(0x03A3, row.to);
            continue;
        }
        EXPECT_EQ(wint_t(row.to), towupper(row.from)) << std::hex << row.from;
    }
    for (size_t i = 0; i < kKELowerCaseRows; ++i) {
        const KECasePair& row = kKELowerCaseTable[i];
        EXPECT_FALSE(IsTitlecase(row.from)) << std::hex << row.from;
        lowered.insert(row.from);
        if (row.from >= 0x10A0 && row.from <= 0x10C5) {
            EXPECT_EQ(row.from + 0x30, row.to);
            continue;
        }
        EXPECT_EQ(wint_t(row.to), towlower(row.from)) << std::hex << row.from;
        // Each capital's lower case upper-cases back to it, unless the
        // capital is one of several that share a lower-case letter.
        const uint16_t back = KETextUpperCaseUnit(row.to);
        if (back != row.from) EXPECT_EQ(wint_t(back), towupper(row.to)) << std::hex << row.from;
    }
    // Every letter the upper table maps to, that lowers back to the letter
    // it came from in the C library, has its lower-case row.
    for (size_t i = 0; i < kKEUpperCaseRows; ++i) {
        const KECasePair& row = kKEUpperCaseTable[i];
        if (!InListedBlocks(row.to) || IsTitlecase(row.to) || wint_t(row.from) != towlower(row.to)) continue;
        EXPECT_TRUE(lowered.count(row.to)) << std::hex << row.to;
    }
}
