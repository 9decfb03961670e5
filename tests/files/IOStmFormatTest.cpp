// Formatted output onto stream objects: the printf codes, reals in
// positional notation, line ends, the copy loop, and failures that must
// raise rather than pass for success.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "files/KEIOStmFormat.h"
#include "files/KEStm.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/files/MemoryOutStream.h"

namespace {

// Each test drives the library's stream writers against a collecting stream and compares the exact
// bytes that arrive, or the error code that KECatchRaise hands back. Out makes a fresh stream for
// one lambda, so no case sees another's output, and Real narrows that to a single number. Later
// tests turn to the copy loop, to destinations that run out of room, and to the KEStmC functions
// writing into fixed byte arrays. Expected strings are spelled out in full, so a change of
// spacing, rounding or line end shows up as a mismatch.
class IOStmFormatTest : public LibraryTest {};

// The body need not flush: memout::Bytes adds what is still in the stream's buffer to what has
// been drained. The default stream has no limit, so a missing byte here is never a refused one.
template <class Body>
std::string Out(Body&& body) {
    KEIOStmPtr out = memout::New();
    body(out);
    return memout::Bytes(out);
}

std::string Real(uint32_t digits, double x) {
    return Out([&](const KEIOStmPtr& out) { KEStmWriteReal(out, digits, x); });
}

TEST_F(IOStmFormatTest, PrintfCodes) {
    EXPECT_EQ("%PDF-1.7", Out([](const KEIOStmPtr& o) { KEStmPrintf(o, "%%PDF-%d.%d", 1, 7); }));
    // Four percent signs in the format come out as two, since each pair yields one. The offset is
    // too large for 32 bits, so %U has to take a 64-bit argument.
    EXPECT_EQ("startxref\n123456789012\n%%EOF\n",
              Out([](const KEIOStmPtr& o) { KEStmPrintf(o, "startxref\n%U\n%%%%EOF\n", uint64_t(123456789012)); }));
    EXPECT_EQ("-2147483648 2147483647 4294967295",
              Out([](const KEIOStmPtr& o) {
                  KEStmPrintf(o, "%d %d %u", std::numeric_limits<int32_t>::min(), 2147483647, 4294967295u);
              }));
    EXPECT_EQ("-9223372036854775808 18446744073709551615 0",
              Out([](const KEIOStmPtr& o) {
                  // The arguments are given their exact 64-bit types, the zero included: a plain 0
                  // would be an int, which does not match what %B reads.
                  KEStmPrintf(o, "%B %U %B", std::numeric_limits<int64_t>::min(), UINT64_MAX, int64_t(0));
              }));
    // %F drops trailing zeros while %f writes five decimals, so 1.5 becomes 1.50000. The 1e40
    // leaves nothing between its two bars, and the x after it shows that the rest of the format is
    // still written.
    EXPECT_EQ("12.5|1.50000|-0.25000||x",
              Out([](const KEIOStmPtr& o) { KEStmPrintf(o, "%F|%f|%f|%f|x", 12.5, 1.5, -0.25, 1e40); }));
    EXPECT_EQ("name Length text", Out([](const KEIOStmPtr& o) {
                  KEStmPrintf(o, "name %a %s", KEAtomFromString("Length"), "text");
              }));
    // A lone '%' at the end stops the write after what came before.
    EXPECT_EQ("abc", Out([](const KEIOStmPtr& o) { KEStmPrintf(o, "abc%"); }));
}

TEST_F(IOStmFormatTest, BadCodesRaise) {
    // The three formats cover an unknown letter, a width after some plain text, and a length
    // letter with nothing behind it. Widths are not part of this format language, unlike that of
    // the C library.
    for (const char* format : {"%x", "ab%5d", "%l"}) {
        KEIOStmPtr out = memout::New();
        EXPECT_EQ(kKEErrBadFormat, KECatchRaise([&] { KEStmPrintf(out, format, 1); })) << format;
    }
    KEIOStmPtr out = memout::New();
    EXPECT_EQ(kKEErrBadFormat, KECatchRaise([&] { KEStmPrintf(out, "%s", static_cast<const char*>(nullptr)); }));
}

TEST_F(IOStmFormatTest, RealsArePositional) {
    // The digits count significant figures, not decimals: with 6, 123456789 becomes 123457000.0
    // and 9.9999999 rounds up to 10.0. At least one decimal is kept, negative zero loses its sign,
    // and 0x106 acts as 6 because 0x106 & 0xFF is 6.
    struct Case {
        uint32_t digits;
        double x;
        const char* text;
    } cases[] = {
        {6, 0.0, "0.0"},
        {6, -0.0, "0.0"},
        {6, 1.0, "1.0"},
        {6, -1.0, "-1.0"},
        {6, 12.5, "12.5"},
        {6, 100, "100.0"},
        {6, 0.05, "0.05"},
        {6, 0.1, "0.1"},
        {6, -0.001234, "-0.001234"},
        {6, 2.0 / 3.0, "0.666667"},
        {6, 9.9999999, "10.0"},
        {6, 123456789, "123457000.0"},
        {9, 123456789, "123456789.0"},
        {6, 1e20, "100000000000000000000.0"},
        {6, 1.5e-7, "0.00000015"},
        {7, 2.0 / 3.0, "0.6666667"},
        {10, 2.0 / 3.0, "0.6666666667"},
        {16, 2.0 / 3.0, "0.6666666666666666"},
        {16, 0.1, "0.1"},
        {6, -123.456789, "-123.457"},
        {6, 5e-324, "0.0"},  // subnormal
        {0x106, 12.5, "12.5"},  // only the low 8 bits count
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, Real(c.digits, c.x)) << c.digits << " " << c.x;
    // Never an exponent, whatever the magnitude.
    const std::string huge = Real(6, 1.7e308);
    EXPECT_EQ(std::string::npos, huge.find_first_of("eE"));
    // 1.7e308 has 309 digits before the point, and ".0" brings the length to 311.
    EXPECT_EQ(311u, huge.size());
    const std::string tiny = Real(16, 2.2250738585072014e-308);
    EXPECT_EQ(0u, tiny.find("0.000"));
    EXPECT_EQ(std::string::npos, tiny.find_first_of("eE"));
}

TEST_F(IOStmFormatTest, NonFiniteRealsRaiseAndWriteNothing) {
    for (double x : {INFINITY, -INFINITY, NAN}) {
        KEIOStmPtr out = memout::New();
        EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, KECatchRaise([&] { KEStmWriteReal(out, 6, x); }));
        EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, KECatchRaise([&] { KEStmPrintf(out, "%F", x); }));
        // One stream takes both refused writes, so an empty result also rules out a stray sign or
        // a partial number from either call.
        EXPECT_EQ("", memout::Bytes(out));
    }
}

TEST_F(IOStmFormatTest, LineEndsAndText) {
    // Only KEStmWriteLine adds a line end to its text; KEStmWriteCString does not. The string
    // reads as "a\n", "b", two bare line ends, a space with a line end, then "xyz".
    EXPECT_EQ("a\nb\n\n \nxyz", Out([](const KEIOStmPtr& o) {
                  KEStmWriteLine(o, "a");
                  KEStmWriteCString(o, "b");
                  KEStmPutEOL(o);
                  KEStmWriteEOL(o);
                  KEStmWriteSpaceEOL(o);
                  KEStmWriteBytes(o, "xyz", 3);
              }));
    char buffer[50];
    EXPECT_EQ(8, KEsprintf50_safe(buffer, "%%PDF-%d.%d", 1, 4));
    EXPECT_STREQ("%PDF-1.4", buffer);
    // Padding to 60 characters cannot fit the 50-byte buffer, so the call raises instead of
    // cutting the text.
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, KECatchRaise([&] { KEsprintf50_safe(buffer, "%60s", "x"); }));
}

TEST_F(IOStmFormatTest, CopyLoop) {
    std::string data(300000, 'x');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so swapped
    // or shifted bytes are noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    struct Case {
        // A count of -1 copies to the end of the source. A count beyond the end, such as 500000,
        // stops at the 300000 bytes there are, and the return value tells how many were copied.
        int64_t count;
        int64_t copied;
    } cases[] = {{-1, 300000}, {0, 0}, {1000, 1000}, {131072, 131072}, {500000, 300000}};
    for (const Case& c : cases) {
        KEIOStmPtr out = memout::New();
        EXPECT_EQ(c.copied, KEStmCopy(c.count, syntaxtest::Reader(data), out));
        EXPECT_TRUE(memout::Bytes(out) == data.substr(0, size_t(c.copied))) << c.count;
    }
    // No destination: only read.
    EXPECT_EQ(300000, KEStmCopy(-1, syntaxtest::Reader(data), KEIOStmPtr()));
    // The length of a stream without a file, by seeking.
    EXPECT_EQ(300000, KEStmGetLength(syntaxtest::Reader(data)));
}

// A destination that refuses bytes fails every writer, whether or not the
// stream raises by itself.
TEST_F(IOStmFormatTest, WriteFailuresRaise) {
    for (bool raises : {true, false}) {
        SCOPED_TRACE(raises);
        // The limit of 10 is checked only when the stream's 1024-byte buffer is drained, so a few
        // bytes would seem to succeed. Each writer below therefore produces several thousand.
        auto failing = [&] { return memout::New(10, raises); };
        const std::string big(5000, 'a');
        KEIOStmPtr out = failing();
        EXPECT_NE(0, KECatchRaise([&] { KEStmWriteBytes(out, big.data(), int64_t(big.size())); }));
        out = failing();
        EXPECT_NE(0, KECatchRaise([&] {
            for (int i = 0; i < 5000; ++i) KEStmPutEOL(out);
        }));
        out = failing();
        EXPECT_NE(0, KECatchRaise([&] {
            for (int i = 0; i < 1000; ++i) KEStmPrintf(out, "%d 0 obj\n", i);
        }));
        out = failing();
        // A stream that raises by itself raises its own code.
        EXPECT_EQ(raises ? kKEErrStmFailed : kKEErrStmTooLarge,
                  KECatchRaise([&] { KEStmCopy(-1, syntaxtest::Reader(big), out); }));
    }
}

// The twins over procedure-table streams.
TEST_F(IOStmFormatTest, KEStmTwins) {
    uint8_t buffer[64] = {};
    // The last argument is false for a vector to be written and true for one to be read. The array
    // starts zeroed, which gives the string comparison below its terminator.
    KEStm stm = KEStmNewCharVec(buffer, sizeof buffer, false);
    KEStmCPrintf(stm, "%d %U %F\n", -5, uint64_t(7), 0.5);
    KEStmCWriteLine(stm, "line");
    KEStmCWriteSpaceEOL(stm);
    KEStmCWriteExact(stm, "ab", 2);
    EXPECT_STREQ("-5 7 0.5\nline\n \nab", reinterpret_cast<char*>(buffer));
    // Past the vector's end a write is short and raises.
    const std::string big(100, 'z');
    // The earlier calls used 18 of the 64 bytes, so 46 are left for these 100.
    EXPECT_EQ(kKEErrBadFormat, KECatchRaise([&] { KEStmCWriteExact(stm, big.data(), int32_t(big.size())); }));
    KEStmClose(stm);

    const std::string data(20000, 'q');
    std::string copy(20000, 0);
    // The const_cast only satisfies the parameter type; this stream is opened for reading.
    KEStm source = KEStmNewCharVec(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())), 20000, true);
    KEStm destination = KEStmNewCharVec(reinterpret_cast<uint8_t*>(copy.data()), 20000, false);
    EXPECT_EQ(20000, KEStmCopyData(-1, source, destination));
    EXPECT_TRUE(copy == data);
    KEStmClose(source);
    KEStmClose(destination);
    // A destination too small: the copy raises.
    uint8_t small[100];
    source = KEStmNewCharVec(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())), 20000, true);
    // Room for 100 of 20000 bytes: the copy must raise, not return a short count. The code differs
    // from that of KEStmCWriteExact above.
    destination = KEStmNewCharVec(small, sizeof small, false);
    EXPECT_EQ(kKEErrStmTooLarge, KECatchRaise([&] { KEStmCopyData(-1, source, destination); }));
    KEStmClose(source);
    KEStmClose(destination);
}

}  // namespace
