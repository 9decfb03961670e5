// The tokenizer: tables of inputs with the tokens or the error they give,
// number values and digit counts, where the stream is left, and long
// tokens across chunk and buffer boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosToken.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using syntaxtest::LexAll;

class Lexer : public LibraryTest {};

struct Case {
    std::string input;
    std::vector<std::string> tokens;
    KEErrorCode code;
};

// A buffered reader over text whose procedure hands out at most a few
// bytes a call, so that tokens end inside the buffer, at its end and past it.
struct Feed {
    std::string text;
    size_t at = 0;
    int32_t step = 0;
};

int32_t FeedRead(void* buffer, int32_t capacity, void* clientData) {
    auto* feed = static_cast<Feed*>(clientData);
    const size_t left = feed->text.size() - feed->at;
    size_t n = std::min<size_t>({left, size_t(capacity), size_t(feed->step)});
    memcpy(buffer, feed->text.data() + feed->at, n);
    feed->at += n;
    return int32_t(n);
}

// Tokens, error and the position after each token, read through a buffered
// reader fed step bytes at a time.
syntaxtest::Lexed LexBuffered(const std::string& text, int32_t mode, int32_t step,
                              std::vector<int64_t>* positions = nullptr) {
    Feed feed{text, 0, step};
    KEStmProcReaderRec procs{sizeof(KEStmProcReaderRec), FeedRead, nullptr, nullptr, nullptr, 4096};
    syntaxtest::Lexed result;
    KEIOStmPtr stream;
    result.code = KECatchRaise([&] {
        KEIOStmNewProcReader(stream, &procs, &feed);
        for (int guard = 0; guard < 10000; ++guard) {
            CosToken token;
            CosLexReadToken(stream, mode, &token);
            if (token.kind == kCosTokenEnd) return;
            result.tokens.push_back(syntaxtest::Describe(token));
            if (positions) positions->push_back(stream->Tell());
        }
        ADD_FAILURE() << "no end of data";
    });
    return result;
}

// Each case from memory and through buffered readers: the same tokens and
// the same error however the bytes arrive.
void RunCases(const std::vector<Case>& cases, int32_t mode) {
    for (const Case& c : cases) {
        const auto lexed = LexAll(c.input, mode);
        EXPECT_EQ(c.tokens, lexed.tokens) << "input: " << c.input;
        EXPECT_EQ(c.code, lexed.code) << std::hex << "input: " << c.input;
        // A space after the input lets the last token end inside the buffer.
        for (const std::string& input : {c.input, c.input + " "}) {
            for (const int32_t step : {1, 2, 3, 7, 4096}) {
                const auto buffered = LexBuffered(input, mode, step);
                EXPECT_EQ(c.tokens, buffered.tokens) << "input: " << input << ", step " << step;
                EXPECT_EQ(c.code, buffered.code) << std::hex << "input: " << input << ", step " << step;
            }
        }
    }
}

constexpr KEErrorCode kNone = 0;
constexpr KEErrorCode kOverflow = 0x4000000C;

TEST_F(Lexer, WordsDelimitersAndNames) {
    RunCases(
        {
            {"abc/def", {"W:abc", "W:/def"}, kNone},
            {"12(x)", {"I:12", "S:x"}, kNone},
            {"]/N", {"W:]", "W:/N"}, kNone},
            {"[1 2]", {"W:[", "I:1", "I:2", "W:]"}, kNone},
            {"<</A 1>>", {"W:<<", "W:/A", "I:1", "W:>>"}, kNone},
            {"> >{}", {"W:>", "W:>", "W:{", "W:}"}, kNone},
            {"true false null R obj", {"W:true", "W:false", "W:null", "W:R", "W:obj"}, kNone},
            {"/", {"W:/"}, kNone},
            {"//A", {"W:/", "W:/A"}, kNone},
            {"/A#42", {"W:/AB"}, kNone},
            {"/A#4 x", {"W:/A#4", "W:x"}, kNone},
            {"/A#G1", {"W:/A#G1"}, kNone},
            {"/A#", {"W:/A#"}, kNone},
            {"/A##41", {"W:/A##41"}, kNone},
            {"/A#4/B", {"W:/A#4", "W:/B"}, kNone},
            {"/A#20B#2f", {"W:/A B/"}, kNone},
            {"/A#ff", {"W:/A\\xFF"}, kNone},
            {"/A#00", {}, 0x2002001D},
            {"A#42", {"W:A#42"}, kNone},
            {"a\x0B" "b", {"W:a\\x0Bb"}, kNone},
            // Form feed separates tokens but joins one it directly follows.
            {"\f12", {"I:12"}, kNone},
            {"12\f34", {"W:12\\x0C34"}, kNone},
            {"1e5", {"W:1e5"}, kNone},
            {std::string("a\0b", 3), {"W:a", "W:b"}, kNone},
        },
        1);
}

TEST_F(Lexer, Integers) {
    RunCases(
        {
            {"0 -0 +7 007", {"I:0", "I:0", "I:7", "I:7"}, kNone},
            {"9223372036854775807", {"I:9223372036854775807"}, kNone},
            // Eighteen digits and more, either side of the short path.
            {"999999999999999999 1000000000000000000 012345678901234567",
             {"I:999999999999999999", "I:1000000000000000000", "I:12345678901234567"},
             kNone},
            {"-9223372036854775808", {"I:-9223372036854775808"}, kNone},
            {"0000000000000000000000009223372036854775807", {"I:9223372036854775807"}, kNone},
            {"9223372036854775808", {}, kOverflow},
            {"-9223372036854775809", {}, kOverflow},
            {"99999999999999999999", {}, kOverflow},
            // Only one sign counts and the digits stop at the first
            // non-digit.
            {"+-5", {"I:0"}, kNone},
            {"-", {"I:0"}, kNone},
            {"5-3", {"I:5"}, kNone},
            {"--5", {"I:0"}, kNone},
        },
        1);
}

TEST_F(Lexer, RealsAndDigitCounts) {
    RunCases(
        {
            {"1.5 -2.5 .5 -.5", {"R:1.5/2", "R:-2.5/2", "R:0.5/1", "R:-0.5/1"}, kNone},
            {". 5. 0.0", {"R:0/0", "R:5/1", "R:0/0"}, kNone},
            {"0.05 120. 1.50 3.25", {"R:0.050000000000000003/1", "R:120/2", "R:1.5/2", "R:3.25/3"}, kNone},
            // Digits accumulate in a double, one at a time: long numbers
            // need not come out as the nearest double to their text.
            {"1234567890123456789.5", {"R:1.234567890123457e+18/15"}, kNone},
            {"--2.5", {"R:-2.5/2"}, kNone},
            {"1.5-", {"R:1.5/2"}, kNone},
            {"0.5-3", {"R:0.5/1"}, kNone},
            {"5.-", {"R:5/1"}, kNone},
            {"1.0.5", {}, 0x2002000B},
            {"1.5+", {}, 0x2002000B},
            {"-+2.5", {}, 0x2002000B},
            {"1-2.5", {}, 0x2002000B},
            {"3.141592653589793238462", {}, 0x2002000B},
            {"3.1415926535897932384", {"R:3.1415926535897931/15"}, kNone},
        },
        1);
    // Below 1, more than 19 fraction digits are summed digit by digit.
    const auto tiny = LexAll("0.000000000000000000000001", 1);
    ASSERT_EQ(0, tiny.code);
    ASSERT_EQ(1u, tiny.tokens.size());
    const double value = std::stod(tiny.tokens[0].substr(2));
    EXPECT_NEAR(1e-24, value, 1e-36);
}

TEST_F(Lexer, IntegerDigitLimitOfReals) {
    const std::string digits308(308, '9');
    const auto ok = LexAll(std::string(50, '0') + digits308 + ".5", 1);
    EXPECT_EQ(0, ok.code);
    ASSERT_EQ(1u, ok.tokens.size());
    EXPECT_TRUE(std::isfinite(std::stod(ok.tokens[0].substr(2, ok.tokens[0].find('/') - 2))));
    EXPECT_EQ(0x2002000B, LexAll(digits308 + "9.", 1).code);
}

TEST_F(Lexer, LiteralStrings) {
    RunCases(
        {
            {"(a(b)c)", {"S:a(b)c"}, kNone},
            {"((()))", {"S:(())"}, kNone},
            {"(a\\)b)", {"S:a)b"}, kNone},
            {"()", {"S:"}, kNone},
            {"(a\r\nb)", {"S:a\\x0Ab"}, kNone},
            {"(a\rb)", {"S:a\\x0Ab"}, kNone},
            {"(a\n\rb)", {"S:a\\x0A\\x0Ab"}, kNone},
            {"(a\\\r\nb)", {"S:ab"}, kNone},
            {"(a\\\rb)", {"S:ab"}, kNone},
            {"(a\\\nb)", {"S:ab"}, kNone},
            {"(\\101\\0617)", {"S:A17"}, kNone},
            {"(\\0)(\\777)(\\12x)", {"S:\\x00", "S:\\xFF", "S:\\x0Ax"}, kNone},
            {"(\\n\\r\\t\\b\\f)", {"S:\\x0A\\x0D\\x09\\x08\\x0C"}, kNone},
            {"(\\q\\\\\\()", {"S:q\\x5C("}, kNone},
            {"(%not a comment)", {"S:%not a comment"}, kNone},
            {"(abc", {}, 0x2002000E},
            {"(abc\\", {}, 0x2002000E},
            {"(a(b)", {}, 0x2002000E},
            {"(abc\r", {}, 0x2002000E},
        },
        1);
}

TEST_F(Lexer, HexStrings) {
    RunCases(
        {
            {"<48 65 6C>", {"H:Hel"}, kNone},
            {"<414>", {"H:A@"}, kNone},
            {"<>", {"H:"}, kNone},
            {std::string("<4\t1\r\n4\f2\0>", 11), {"H:AB"}, kNone},
            {"<aB>", {"H:\\xAB"}, kNone},
            {"<4G>", {}, 0x20020011},
            {"<41", {}, 0x20020011},
            {"<41 %>", {}, 0x20020011},
            {"<<", {"W:<<"}, kNone},
            {"<< >>", {"W:<<", "W:>>"}, kNone},
        },
        1);
}

TEST_F(Lexer, Comments) {
    RunCases({{"%PDF-1.4\n%%EOF", {"W:%PDF-1.4", "W:%%EOF"}, kNone},
              {"1%x\n2", {"I:1", "W:%x", "I:2"}, kNone},
              {"%a%b/c", {"W:%a%b", "W:/c"}, kNone},
              {"%", {"W:%"}, kNone}},
             0);
    RunCases({{"% comment to the end", {}, kNone},
              {"1%x\n2", {"I:1", "I:2"}, kNone},
              {"1%x\r%y\n2", {"I:1", "I:2"}, kNone},
              {"(%)%)\n", {"S:%"}, kNone}},
             1);
    // Only the low 16 bits of the mode count.
    RunCases({{"1%x\n2", {"I:1", "W:%x", "I:2"}, kNone}}, 0x10000);
}

TEST_F(Lexer, CountsSkippedBytesAndLeavesTheStreamAtTheNextToken) {
    const std::string text = "  % x\n 12";
    KEIOStmPtr stream = syntaxtest::Reader(text);
    CosToken token;
    EXPECT_EQ(7u, CosLexReadToken(stream, 1, &token));
    EXPECT_EQ("I:12", syntaxtest::Describe(token));

    struct Position {
        const char* input;
        int64_t after;  // stream position after the first token
    };
    const Position positions[] = {
        {"stream\r\nx", 6},  // the end of line after "stream" is left for its reader
        {"stream x", 6},
        {"obj\rx", 4},       // other white space that ends a token is consumed
        {"12/x", 2},         // a character that starts the next token is put back
        {"(x) y", 3},        // nothing after a string is read
        {"<41>y", 4},
        {">>>", 2},
        {"<<x", 2},
        {"[x", 1},
        {"abc", 3},
    };
    for (const Position& p : positions) {
        const std::string input = p.input;
        KEIOStmPtr s = syntaxtest::Reader(input);
        CosToken t;
        CosLexReadToken(s, 1, &t);
        EXPECT_EQ(p.after, s->Tell()) << p.input;
        std::vector<int64_t> after;
        LexBuffered(input, 1, 4096, &after);
        ASSERT_FALSE(after.empty()) << p.input;
        EXPECT_EQ(p.after, after[0]) << p.input << " through a buffered reader";
    }

    CosToken none;
    EXPECT_EQ(0u, CosLexReadToken(KEIOStmPtr(), 1, &none));
    EXPECT_EQ(kCosTokenEnd, none.kind);
}

TEST_F(Lexer, LongTokensKeepEveryCharacter) {
    const std::string longName = "/" + std::string(250, 'n');
    std::string longString;
    for (int i = 0; i < 1000; ++i) longString += char('a' + i % 26);
    const std::string text = longName + " (" + longString + ") " + std::string(300, '0') + "42 <" +
                             std::string(401, '7') + ">";
    const auto lexed = LexAll(text, 1);
    ASSERT_EQ(0, lexed.code);
    ASSERT_EQ(4u, lexed.tokens.size());
    EXPECT_EQ("W:" + longName, lexed.tokens[0]);
    EXPECT_EQ("S:" + longString, lexed.tokens[1]);
    EXPECT_EQ("I:42", lexed.tokens[2]);
    // 200 bytes 0x77 ("w") and a last odd digit as 0x70 ("p").
    EXPECT_EQ("H:" + std::string(200, 'w') + "p", lexed.tokens[3]);
}

TEST_F(Lexer, SkipLine) {
    struct LineCase {
        const char* input;
        bool result;
        const char* rest;
    };
    const LineCase cases[] = {
        {"abc\r\n\n\rdef", true, "def"},
        {"\nabc", true, "abc"},
        {"abc", true, ""},
        {"abc\n", true, ""},
        {"", false, ""},
    };
    for (const LineCase& c : cases) {
        const std::string input = c.input;
        KEIOStmPtr s = syntaxtest::Reader(input);
        EXPECT_EQ(c.result, CosLexSkipLine(s)) << c.input;
        std::string rest;
        for (;;) {
            CosToken t;
            CosLexReadToken(s, 1, &t);
            if (t.kind == kCosTokenEnd) break;
            rest += t.text.c_str();
        }
        EXPECT_EQ(c.rest, rest) << c.input;
    }
}

// Tokens read through a file reader with small buffers, so that tokens and
// the bytes put back after them straddle refills, equal those read from
// memory.
TEST_F(Lexer, SameTokensAcrossFileBuffers) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += std::to_string(i) + (i % 7 == 0 ? "/N" : " ") + (i % 11 == 0 ? "(s)" : "") +
                (i % 13 == 0 ? "<4142>" : "") + (i % 5 == 0 ? "[" : "]") + (i % 3 == 0 ? "\r\n" : "");
    }
    const std::string path = syntaxtest::TempDir() + "/sorvik-lexer-buffers.txt";
    syntaxtest::WriteWholeFile(path, text);
    const auto expected = LexAll(text, 1);
    ASSERT_EQ(0, expected.code);

    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    ASSERT_NE(nullptr, file);
    std::vector<std::string> got;
    {
        KEIOStmPtr stream;
        ASSERT_EQ(0, KECatchRaise([&] {
                      CosFileIStmOpen(stream, file, 1024, 0, text.size(), 0);
                      for (;;) {
                          CosToken token;
                          CosLexReadToken(stream, 1, &token);
                          if (token.kind == kCosTokenEnd) break;
                          got.push_back(syntaxtest::Describe(token));
                      }
                  }));
    }
    EXPECT_EQ(expected.tokens, got);
    KEFileClose(file);
    std::remove(path.c_str());
}

}  // namespace
