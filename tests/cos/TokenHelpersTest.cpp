// Words read as names over the lexer, and inline image parameters read from
// a content stream into a direct dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosTokenHelpers.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using TokenHelpersTest = CosTest;

// The length is passed as a count, so binary bytes in the text reach the reader as they are. Each
// caller keeps its string in a local declared before the stream, so the bytes outlive it.
KEIOStmPtr Reader(const std::string& text) {
    KEIOStmPtr stream;
    KEIOStmNewMemoryReader(stream, text.data(), int32_t(text.size()), nullptr, nullptr);
    return stream;
}

TEST_F(TokenHelpersTest, WordsAsAtoms) {
    const std::string text = "/Length endstream 12 /Not#20an#20atom#20yet (s)";
    KEIOStmPtr stream = Reader(text);
    const KEAtom endstream = KEAtomFromString("endstream");
    // The count is taken after "endstream" has been interned, so that this atom does not disturb
    // the comparison below. "Length" is looked up only later, so the equality also needs it to be
    // in the table already.
    const uint32_t atoms = KEAtomGetCount();
    CosToken token;
    KEAtom atom = 0;
    CosReadTokenAtom(stream, 1, &token, &atom);
    EXPECT_EQ(KEAtomFromString("Length"), atom);
    CosReadTokenAtom(stream, 1, &token, &atom);
    EXPECT_EQ(endstream, atom);
    CosReadTokenAtom(stream, 1, &token, &atom);
    EXPECT_EQ(kKEAtomNone, atom) << "not a word";
    EXPECT_EQ(kCosTokenInteger, token.kind);
    // The name decodes to "Not an atom yet", which nobody has interned. The result is the same as
    // for a token that is no word; only token.kind tells the two apart.
    CosReadTokenAtom(stream, 1, &token, &atom);
    EXPECT_EQ(kKEAtomNone, atom);
    EXPECT_EQ(atoms, KEAtomGetCount()) << "words from a file add no atoms";
    CosReadTokenAtom(stream, 1, &token, &atom);
    EXPECT_EQ(kKEAtomNone, atom);
    EXPECT_EQ(kCosTokenString, token.kind);
}

TEST_F(TokenHelpersTest, WordsAsKeyRecords) {
    const std::string text = "/Type begincmap Never#20Interned 7";
    KEIOStmPtr stream = Reader(text);
    CosToken token;
    NOV_NT_MT::CNOVStringAtom key;
    const uint32_t atoms = KEAtomGetCount();
    CosLexReadWordAtom(stream, 1, &token, &key);
    EXPECT_EQ(KEAtomFromString("Type"), key.atom);
    // This compares pointers, not text: for a known atom the record points at the atom table's own
    // string.
    EXPECT_EQ(KEAtomGetString(KEAtomFromString("Type")), key.name);
    CosLexReadWordAtom(stream, 1, &token, &key);
    // The read before this one only moves past begincmap. This one takes a word without a slash,
    // so #20 stays three plain characters.
    CosLexReadWordAtom(stream, 1, &token, &key);
    EXPECT_STREQ("Never#20Interned", key.name) << "only names decode #xx";
    EXPECT_EQ(kKEAtomNone, key.atom);
    CosLexReadWordAtom(stream, 1, &token, &key);
    // The record still held the previous word, so a token that is not a word has to clear both
    // fields.
    EXPECT_EQ(0u, key.atom) << "not a word";
    EXPECT_STREQ("", key.name);
    EXPECT_EQ(atoms, KEAtomGetCount());
}

TEST_F(TokenHelpersTest, InlineImageParameters) {
    const std::string content =
        "/W 4 /H 2 /BPC 8 /CS /G /D [1 0] /DP << /K -1 /Columns 4 >> /F /A#48x /W 5 % comment\n"
        "/IM false /L 1.5 ID \x01\x02\x03\x04 EI";
    KEIOStmPtr stream = Reader(content);
    CosObj dict;
    ASSERT_EQ(0, Raised([&] { dict = CosParseInlineImage(doc, stream); }));
    EXPECT_FALSE(CosObjIsIndirect(dict));
    EXPECT_EQ(kCosDict, CosObjGetType(dict));
    // Ten pairs are read, but /W comes twice, so nine keys remain. The comment before /IM is
    // skipped like white space.
    EXPECT_EQ(9, CosDictCount(dict));
    EXPECT_EQ(5, CosIntegerValue(CosDictGetByString(dict, "W"))) << "a repeated key replaces";
    EXPECT_EQ(2, CosIntegerValue(CosDictGetByString(dict, "H")));
    EXPECT_STREQ("G", CosNameTextOrNull(CosDictGetByString(dict, "CS")));
    // #48 is the letter H, so /A#48x is read as AHx.
    EXPECT_STREQ("AHx", CosNameTextOrNull(CosDictGetByString(dict, "F")));
    EXPECT_EQ(2, CosArrayLength(CosDictGetByString(dict, "D")));
    EXPECT_EQ(-1, CosIntegerValue(CosDictGetByString(CosDictGetByString(dict, "DP"), "K")));
    EXPECT_FALSE(CosBooleanValue(CosDictGetByString(dict, "IM")));
    EXPECT_EQ(1.5, CosRealValue(CosDictGetByString(dict, "L")));
    // The stream stands at the image data, after "ID" and its one space.
    char data[4] = {};
    stream->Read(data, 4);
    // Taking one byte too many or leaving the space behind would shift all four bytes.
    EXPECT_EQ(0, std::memcmp(data, "\x01\x02\x03\x04", 4));

    struct Bad {
        const char* content;
        KEErrorCode code;
    };
    // Content that ends before ID, a number in a key's place, EI instead of ID and empty content
    // share one code. A string left open and a stray bracket each give their own.
    const Bad bad[] = {
        {"/W 4 /H 2", 0x20020023},
        {"/W 4 5 ID", 0x20020023},
        {"/W 4 EI", 0x20020023},
        {"/W (open", 0x2002000E},
        {"/W ] ID", 0x2002000A},
        {"", 0x20020023},
    };
    for (const Bad& b : bad) {
        const std::string text = b.content;
        KEIOStmPtr s = Reader(text);
        EXPECT_EQ(b.code, Raised([&] { CosParseInlineImage(doc, s); })) << b.content;
    }
    // Only " EI" is left in the stream, which as content would give 0x20020023. The different code
    // shows that the null document is what gets reported.
    EXPECT_EQ(0x40000003, Raised([&] { CosParseInlineImage(nullptr, stream); }));
}

}  // namespace
