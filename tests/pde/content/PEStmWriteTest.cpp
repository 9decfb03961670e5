// Operand writers: the exact bytes of numbers, matrices, names, strings and
// hex data, refusals of values no content stream can hold, and the rounding
// and point helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "include/KEErrors.h"
#include "pde/content/PDEEmitChecks.h"
#include "pde/content/PEStm.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

// Only its address is used, as a pointer that is not null.
const int kSomething = 1;

// Every test starts with an empty stream and keeps appending to it, so a writer's output is cut
// out by comparing sizes before and after the call.
class PEStmWriteTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(0, KECatchRaise([&] { PEStmRecNew(&stm_, 102400, 51200); }));
    }
    void TearDown() override {
        // The stream goes back while the library is still up.
        PEStmRecRelease(stm_);
        LibraryTest::TearDown();
    }
    // What the writer added to the stream; the count it returned must match.
    template <class Body>
    std::string Written(Body&& body) {
        // Where the new output will start; earlier output of the same test stays in front of it.
        const uint64_t before = PEStmGetSize(stm_);
        uint64_t reported = 0;
        EXPECT_EQ(0, KECatchRaise([&] { reported = body(); }));
        const uint64_t after = PEStmGetSize(stm_);
        std::string text(size_t(after - before), '\0');
        // Reading from the old end to the new one leaves the position at the end again, so the
        // next writer appends and does not overwrite.
        PEStmSeek(stm_, before);
        PEStmRead(stm_, text.data(), text.size());
        // Should the body raise, the count stays 0 and this fails too if bytes had been written.
        EXPECT_EQ(text.size(), reported) << text;
        return text;
    }

    PEStm stm_ = nullptr;
};

TEST_F(PEStmWriteTest, Numbers) {
    const double kBig = 12345678901234567890.0;  // past 2^63: a whole double
    // Trailing zeros and a bare point are dropped, so 2.0 gives "2". A negative value that rounds
    // to zero keeps its sign, -0.0004 giving "-0", while negative zero itself gives "0". Some
    // large literals are not representable: 9007199254740993 is stored as the neighbouring
    // 9007199254740992, and those digits are expected.
    struct Case {
        int32_t decimals;
        double value;
        const char* text;
    } const cases[] = {
        {3, 1.5, "1.5 "},
        {3, 2.0, "2 "},
        {3, 0.0004, "0 "},
        {3, -0.0004, "-0 "},
        {0, 7, "7 "},
        {3, 0.12345, "0.123 "},
        {5, 0.12345, "0.12345 "},
        {3, 0.00049, "0 "},
        {0, 1234567.5, "1234568 "},
        {3, -12.3456, "-12.346 "},
        {-1, 3.14159, "3.14 "},    // a negative count means 2
        {40, 0.5, "0.5 "},         // more than 16 means 16
        {3, -0.0, "0 "},
        {3, 2147483648.25, "2147483648.25 "},  // past 32 bits, exact
        {0, 4294967296.0 * 3, "12884901888 "},
        {2, -9007199254740993.0, "-9007199254740992 "},
        {3, 9223372036854775807.0, "9223372036854775808 "},
        {3, kBig, "12345678901234567168 "},
        {3, 1e300, nullptr},  // checked by length below
    };
    for (const Case& c : cases) {
        const std::string text = Written([&] { return PEStmWriteReal(stm_, c.decimals, c.value); });
        // A null text marks the row that is too long to spell out: 1e300 has 301 digits, and with
        // the closing space 302 characters.
        if (c.text)
            EXPECT_EQ(c.text, text) << c.value << " with " << c.decimals;
        else
            EXPECT_EQ(302u, text.size()) << text;  // "1" 300 digits, a space
    }
    // As a double, 0.1f is about 0.1000000015; three decimals keep that conversion error out of
    // the output.
    EXPECT_EQ("0.1 ", Written([&] { return PEStmWriteFloat(stm_, 3, 0.1f); }));
    // The largest float, as a path coordinate may hold it: its exact digits.
    EXPECT_EQ("340282346638528859811704183484516925440 ",
              Written([&] { return PEStmWriteFloat(stm_, 3, std::numeric_limits<float>::max()); }));
}

TEST_F(PEStmWriteTest, BadValuesAreRefusedAndWriteNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bad value comes last, after five good ones. Since nothing at all may be written, the
    // whole matrix has to be checked before its first number goes out.
    const KEDoubleMatrix badMatrix = {1, 0, 0, 1, 5, inf};
    const PEFloatMatrix badFloats = {1, 0, 0, 1, std::numeric_limits<float>::quiet_NaN(), 0};
    // Again the first coordinate is good, so a writer checking one number at a time would leave "1
    // " behind.
    const KEDoublePoint badPoint = {1, -inf};
    const std::function<void()> writes[] = {
        [&] { PEStmWriteReal(stm_, 3, nan); },
        [&] { PEStmWriteReal(stm_, 3, inf); },
        [&] { PEStmWriteReal(stm_, 3, -inf); },
        [&] { PEStmWriteFloat(stm_, 3, std::numeric_limits<float>::infinity()); },
        [&] { PEStmWriteMatrix(stm_, &badMatrix, 3); },
        [&] { PEStmWriteFloatMatrix(stm_, &badFloats, 3); },
        [&] { PEStmWritePoint(stm_, &badPoint, 3); },
        [&] { PEStmWriteMatrix(stm_, nullptr, 3); },
        [&] { PEStmWriteReal(nullptr, 3, 1); },
        [&] { PEStmWriteLiteralString(stm_, nullptr, 3, false); },
        // An atom that names nothing: not even the "/" is written.
        [&] { PEStmWriteNameSpace(stm_, KEAtom(0x7FFFFFF0)); },
        [&] { PEStmWriteHexString(stm_, nullptr, 2); },
    };
    for (size_t i = 0; i < std::size(writes); ++i) {
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise(writes[i])) << i;
        // Compares with zero and not with an earlier size, which holds because no row before it
        // may have written anything either.
        EXPECT_EQ(0u, PEStmGetSize(stm_)) << i;
    }
}

TEST_F(PEStmWriteTest, Matrices) {
    // Whole values print alike whatever the number of decimals.
    const KEDoubleMatrix identity = {1, 0, 0, 1, 0, 0};
    for (int32_t decimals : {0, 3, 5})
        EXPECT_EQ("1 0 0 1 0 0 ", Written([&] { return PEStmWriteMatrix(stm_, &identity, decimals); }));
    // With three decimals 0.9999 becomes 1 and -0.0004 becomes "-0"; with five both survive. The
    // -0.0 in second place loses its sign either way.
    const KEDoubleMatrix near = {0.9999, -0.0, 0.5, 1.0, 612.004, -0.0004};
    EXPECT_EQ("1 0 0.5 1 612.004 -0 ", Written([&] { return PEStmWriteMatrix(stm_, &near, 3); }));
    EXPECT_EQ("0.9999 0 0.5 1 612.004 -0.0004 ", Written([&] { return PEStmWriteMatrix(stm_, &near, 5); }));
    const PEFloatMatrix floats = {1, 0, 0, 1, 0.25f, -2};
    EXPECT_EQ("1 0 0 1 0.25 -2 ", Written([&] { return PEStmWriteFloatMatrix(stm_, &floats, 3); }));
    // -1e10 is beyond 32 bits and must come out in plain digits, because PDF numbers have no
    // exponent form.
    const KEDoublePoint point = {3.25, -1e10};
    EXPECT_EQ("3.25 -10000000000 ", Written([&] { return PEStmWritePoint(stm_, &point, 3); }));
}

TEST_F(PEStmWriteTest, IntegersBytesAndHex) {
    // INT32_MIN has no positive counterpart in 32 bits, so a writer that simply negated the value
    // would overflow.
    EXPECT_EQ("-2147483648 ", Written([&] { return PEStmWriteInt(stm_, INT32_MIN); }));
    // The text form leaves out the space that PEStmWriteInt puts after the number.
    EXPECT_EQ("2147483647", Written([&] { return PEStmWriteIntText(stm_, INT32_MAX); }));
    EXPECT_EQ("0 ", Written([&] { return PEStmWriteInt(stm_, 0); }));
    EXPECT_EQ("BT\n", Written([&] { return PEStmWriteCString(stm_, "BT\n"); }));
    // 0xE9 is 3 * 64 + 5 * 8 + 1, hence 351.
    EXPECT_EQ("\\351", Written([&] { return PEStmWriteOctalEscape(stm_, 0xE9); }));
    // Three digits are written even for zero; with fewer, a digit following in the string would be
    // read as part of the escape.
    EXPECT_EQ("\\000", Written([&] { return PEStmWriteOctalEscape(stm_, 0); }));
    EXPECT_EQ(" \r\nq", Written([&] {
                  return PEStmWriteSpace(stm_) + PEStmWriteCR(stm_) + PEStmWriteNewline(stm_) +
                         PEStmWriteByte(stm_, 'q');
              }));
    // 0x00 and 0x0F check that the leading zero is kept, as each byte must give exactly two
    // digits.
    const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ("000FA5FF", Written([&] { return PEStmWriteHexBytes(stm_, bytes, 4); }));
    // A negative length counts as nothing to write and is not an error.
    EXPECT_EQ("", Written([&] { return PEStmWriteHexBytes(stm_, bytes, -1); }));
    // Null is accepted only together with length 0; with length 2 the same call is refused in the
    // test of bad values.
    EXPECT_EQ("<>", Written([&] { return PEStmWriteHexString(stm_, nullptr, 0); }));
    // Longer than one 78-digit piece, no separator anywhere.
    uint8_t forty[40];
    std::string expected = "<";
    for (int i = 0; i < 40; ++i) {
        // The product passes 255 from i = 37 on and wraps: 39 * 7 = 273 gives 17, written as 11.
        forty[i] = uint8_t(i * 7);
        char pair[3];
        // Two digits and the terminator fill the buffer of three exactly; the returned count
        // leaves the terminator out.
        ASSERT_EQ(2, PEFormatHexByte(pair, sizeof pair, "%02X", forty[i]));
        expected += pair;
    }
    expected += ">";
    EXPECT_EQ(expected, Written([&] { return PEStmWriteHexString(stm_, forty, 40); }));
    // 80 digits and the two brackets.
    EXPECT_EQ(82u, expected.size());
}

TEST_F(PEStmWriteTest, NamesAreEscapedIntoOneToken) {
    // Whitespace, delimiters, "#" and bytes outside the printable range become "#" and two hex
    // digits, while "~" and "!", at the edges of that range, stay. An empty name is still a token,
    // the lone slash.
    struct Case {
        const char* name;
        const char* text;
    } const cases[] = {
        {"A B#", "/A#20B#23"},
        {"", "/"},
        {"Span", "/Span"},
        // Content that would end the name and inject operators stays inside it.
        {"F1 ) Tj /X", "/F1#20#29#20Tj#20#2FX"},
        {"a(b)c<d>e[f]g{h}i%j", "/a#28b#29c#3Cd#3Ee#5Bf#5Dg#7Bh#7Di#25j"},
        {"\x7F\x80\xFF\x01~!", "/#7F#80#FF#01~!"},
    };
    for (const Case& c : cases) {
        KEAtom atom = 0;
        ASSERT_EQ(0, KECatchRaise([&] { atom = KEAtomFromString(c.name); }));
        EXPECT_EQ(c.text, Written([&] { return PEStmWriteName(stm_, atom); })) << c.name;
        EXPECT_EQ(std::string(c.text) + " ", Written([&] { return PEStmWriteNameSpace(stm_, atom); }));
        // The three writers differ only at the ends: this one gives the characters without the
        // slash, skipped here by c.text + 1, and the one before adds a space after them.
        EXPECT_EQ(std::string(c.text + 1), Written([&] { return PEStmWriteNameChars(stm_, atom); }));
    }
    // A long name crosses the writer's pieces unchanged.
    const std::string longName(1000, '#');
    KEAtom atom = 0;
    ASSERT_EQ(0, KECatchRaise([&] { atom = KEAtomFromString(longName.c_str()); }));
    std::string expected;
    // Each "#" becomes three characters, 3000 in all, so an escape damaged where two pieces meet
    // would show.
    for (size_t i = 0; i < longName.size(); ++i) expected += "#23";
    EXPECT_EQ(expected, Written([&] { return PEStmWriteNameChars(stm_, atom); }));
}

TEST_F(PEStmWriteTest, LiteralStrings) {
    // Parentheses are escaped even when balanced. Raw mode passes control and high bytes through
    // but still escapes "\n" and "\r", since a bare carriage return inside a literal string is
    // read back as a line feed. The explicit lengths keep the zero bytes in the data.
    struct Case {
        std::string bytes;
        bool raw;
        std::string text;
    } const cases[] = {
        {"plain", false, "(plain)"},
        {"", false, "()"},
        {"a(b)c\\d", false, "(a\\(b\\)c\\\\d)"},
        {"x) Tj /F9 99 Tf (y", false, "(x\\) Tj /F9 99 Tf \\(y)"},
        {"\n\r\b\t\f", false, "(\\n\\r\\b\\t\\f)"},
        {"\n\r\b\t\f", true, "(\\n\\r\b\t\f)"},
        {std::string("\xE9\x01\x00\x7F", 4), false, "(\\351\\001\\000\x7F)"},
        {std::string("\xE9\x01\x00", 3), true, std::string("(\xE9\x01\x00)", 5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Written([&] {
                      return PEStmWriteLiteralString(stm_, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                     int32_t(c.bytes.size()), c.raw);
                  }))
            << c.bytes << (c.raw ? " raw" : "");
    }
    // 100 letters: one continuation after the 72nd.
    const std::string letters(100, 'a');
    // A backslash followed by an end of line is dropped by a PDF reader, so the break changes the
    // line length but not the string's value.
    EXPECT_EQ("(" + letters.substr(0, 72) + "\\\r" + letters.substr(72) + ")", Written([&] {
                  return PEStmWriteLiteralString(stm_, reinterpret_cast<const uint8_t*>(letters.data()), 100, false);
              }));
    // Escapes count as written bytes: 20 octal escapes make 80 bytes, and
    // the continuation never splits an escape. 600 bytes cross the pieces.
    std::string highs(600, '\xE9');
    std::string expected = "(";
    // Bytes written since the last break. Each escape adds 4, so the 18th brings the count to 72,
    // past 71, and the break follows it; 600 escapes give 33 full lines and 6 escapes more.
    int32_t line = 0;
    for (size_t i = 0; i < highs.size(); ++i) {
        expected += "\\351";
        line += 4;
        if (line > 71) expected += "\\\r", line = 0;
    }
    expected += ")";
    EXPECT_EQ(expected, Written([&] {
                  return PEStmWriteLiteralString(stm_, reinterpret_cast<const uint8_t*>(highs.data()), 600, false);
              }));
    EXPECT_EQ(0u, expected.substr(0, 78).find("(\\351"));
    // One opening parenthesis and 72 bytes of escapes come first, so the first break sits at
    // offset 73.
    EXPECT_EQ("\\\r", expected.substr(73, 2));
}

TEST_F(PEStmWriteTest, RoundingAndChecks) {
    // The index is the negated number of decimals, 0 meaning whole numbers. Halves go up towards
    // positive infinity, so 2.5 gives 3 but -2.5 gives -2, and -0.25 with one decimal gives -0.2.
    // Values too large to have decimals come back unchanged.
    struct Case {
        int32_t index;
        double value, rounded;
    } const cases[] = {
        {-5, 0.123456, 0.12346}, {0, 2.5, 3},       {0, -2.5, -2},       {-2, 1.125, 1.13},
        {-1, -0.25, -0.2},       {-3, -0.0, 0},     {0, 1e300, 1e300},   {-5, -1e17, -1e17},
    };
    for (const Case& c : cases) {
        double got = 0;
        ASSERT_EQ(0, KECatchRaise([&] { got = PDERoundToDecimals(c.index, c.value); }));
        // Results such as 0.12346 have no exact binary form, so a difference in the last few bits
        // is allowed.
        EXPECT_DOUBLE_EQ(c.rounded, got) << c.value << " at " << c.index;
    }
    // The accepted range is -5 to 0; this and the next line step just outside each end.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { PDERoundToDecimals(1, 1.0); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { PDERoundToDecimals(-6, 1.0); }));

    KEDoublePoint point = {0, 0};
    KEDoublePoint other = {0, 0};
    ASSERT_EQ(0, KECatchRaise([&] {
                  // Rounding to two decimals turns 1.234567 into 1.23 and leaves -7.5 alone; the
                  // offset then makes 2.23 and -6.5.
                  PDEPointSet(&point, 1.234567, -7.5);
                  PDEPointRound(&point, -2);
                  PDEPointOffset(&point, 1, 1);
                  PDEPointCopy(&other, &point);
                  EXPECT_TRUE(PDEPointEqual(&point, &other));
                  // Clearing the copy must not touch the original, whose values are checked only
                  // after this.
                  PDEPointSetZero(&other);
              }));
    EXPECT_DOUBLE_EQ(2.23, point.h);
    EXPECT_DOUBLE_EQ(-6.5, point.v);
    EXPECT_EQ(0.0, other.h);

    // The first two helpers have opposite senses: one raises on a nonzero value, with 2 showing
    // that it need not be 1, the other on zero.
    struct Check {
        std::function<void()> call;
        bool raises;
    } const checks[] = {
        {[] { PDERaiseBadParmIf(0); }, false},    {[] { PDERaiseBadParmIf(2); }, true},
        {[] { PDERequireParm(1); }, false},       {[] { PDERequireParm(0); }, true},
        {[] { PDERequireNonNull(&kSomething); }, false}, {[] { PDERequireNonNull(nullptr); }, true},
        {[] { PDEPointSetZero(nullptr); }, true},
    };
    for (size_t i = 0; i < std::size(checks); ++i)
        EXPECT_EQ(checks[i].raises ? KE_ERR_BAD_PARAMETER : 0, KECatchRaise(checks[i].call)) << i;
}

}  // namespace
