// The object parser: direct objects and references, dictionaries with
// repeated and null entries, nesting limits, indirect objects with their
// offsets, and streams with and without /Length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cosfile/read/CosParseErrors.h"
#include "cosfile/read/CosParser.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

// Feeds short texts to the object parser and its token queue and checks the tree, the error code
// and the tokens left over. ParseDirect and ParseIndirect run the parse inside KECatchRaise, so a
// raised error comes back as a code and the test goes on. Print flattens a tree to one string,
// which lets a table row state a whole expected tree. The later tests leave the helpers aside and
// call TokenQueue and the node accessors directly, where the order of calls matters because each
// call moves the queue or changes the tree.
class Parser : public LibraryTest {};

// A canonical text of a parse tree.
std::string Print(const Obj& obj) {
    Object* node = obj.get();
    char buffer[64];
    switch (node->Type()) {
        case kCosParseNull:
            return "null";
        case kCosParseInteger:
            return std::to_string(node->GetInt64());
        case kCosParseReal:
            // The digits after the tilde keep apart reals of equal value: "1.50" prints as 1.5~2
            // and "1.0" as 1~1, so trailing zeros in the source count. %g shows six significant
            // digits, so reals that differ further down print alike.
            std::snprintf(buffer, sizeof buffer, "%g~%u", node->GetReal(), static_cast<RealObject*>(node)->digits);
            return buffer;
        case kCosParseBoolean:
            return node->GetBoolean() ? "true" : "false";
        case kCosParseName:
            return std::string("/") + node->GetName().name;
        case kCosParseString: {
            const KE_basic_string<char> bytes = node->GetString();
            // Built from pointer and size, so a zero byte inside the string does not cut it short.
            return "(" + std::string(bytes.data(), bytes.size()) + ")";
        }
        case kCosParseArray: {
            std::string out = "[";
            for (uint32_t i = 0; i < node->Count(); ++i) out += (i ? " " : "") + Print(node->ArrayGet(i));
            return out + "]";
        }
        case kCosParseDict: {
            std::string out = "<<";
            // Entries come out in the container's order, not the order of the text: "<</B 2 0
            // R/A[1]/C<<>>>>" prints /A, /B, /C. Expected strings must follow that order, with a
            // space after each key and none before the next one.
            for (const auto& [key, value] : static_cast<DictObject*>(node)->entries)
                out += "/" + std::string(key.text.c_str()) + " " + Print(value);
            return out + ">>";
        }
        case kCosParseStream: {
            auto* stream = static_cast<StreamObject*>(node);
            // The offset of the first data byte comes first and the dictionary follows with no
            // separator, as in "stream@22<</Length 4>>".
            return "stream@" + std::to_string(stream->dataStart) + Print(stream->dict);
        }
        case kCosParseReference:
            // Here the two fields hold the number and generation of the object referred to, not of
            // the node itself.
            return std::to_string(node->objNum) + " " + std::to_string(node->generation) + " R";
    }
    return "?";
}

struct Parsed {
    std::string printed;
    // Stays 0 when nothing was raised. Otherwise printed and rest hold only what was stored before
    // the raise.
    KEErrorCode code = 0;
    std::vector<std::string> rest;  // the tokens left in the queue
};

Parsed ParseDirect(const std::string& text, int32_t refs) {
    Parsed result;
    KEIOStmPtr stream = syntaxtest::Reader(text);
    TokenQueue queue(stream);
    // The tree is printed before the remaining tokens are read, and both happen under the same
    // catch. An error in the leftover text therefore also ends up in code, even though printed is
    // already set.
    result.code = KECatchRaise([&] {
        Obj obj;
        CosParseDirectObject(&obj, queue, refs);
        result.printed = Print(obj);
        for (;;) {
            Token token;
            queue.NextToken(&token, 1);
            if (token.kind == kCosTokenEnd) break;
            result.rest.push_back(syntaxtest::Describe(token));
        }
    });
    return result;
}

struct DirectCase {
    std::string input;
    const char* printed;
    KEErrorCode code;
};

TEST_F(Parser, DirectObjects) {
    // A row with a nonzero code leaves its printed text unread. "[1 2 R 3 4 5 R 6]" needs two
    // tokens of lookahead: at 3 the next two are 4 and 5, so 3 stands alone, and at 4 they are 5
    // and R, which makes a reference. For a repeated key the last value wins, but a null neither
    // replaces an earlier value nor leaves an entry.
    const DirectCase cases[] = {
        {"null", "null", 0},
        {"true", "true", 0},
        {"-12", "-12", 0},
        {"1.50", "1.5~2", 0},
        {"(a b)", "(a b)", 0},
        {"<414>", "(A@)", 0},
        {"/A#20B", "/A B", 0},
        {"[1 0 R 2]", "[1 0 R 2]", 0},
        {"[1 2 3]", "[1 2 3]", 0},
        {"[1 2 R 3 4 5 R 6]", "[1 2 R 3 4 5 R 6]", 0},
        {"[1 2 3 4 R]", "[1 2 3 4 R]", 0},
        {"[0 65535 R 2147483647 0 R]", "[0 65535 R 2147483647 0 R]", 0},
        {"[/A 1 0 R<</B 2 0 R>>[3 0 R]null]", "[/A 1 0 R <</B 2 0 R>> [3 0 R] null]", 0},
        {"[1.0 2 0 R]", "[1~1 2 0 R]", 0},
        {"[]", "[]", 0},
        // Generations beyond 16 bits and numbers outside the object range
        // form no reference, so "R" is met as a stray word.
        {"[1 70000 R]", "", 0x2002000A},
        {"[-1 0 R]", "", 0x2002000A},
        {"[2147483648 0 R]", "", 0x2002000A},
        {"<< /A 1 /A 2 >>", "<</A 2>>", 0},
        {"<< /A 1 /A null >>", "<</A 1>>", 0},
        {"<< /A null >>", "<<>>", 0},
        {"<</B 2 0 R/A[1]/C<<>>>>", "<</A [1]/B 2 0 R/C <<>>>>", 0},
        {"<< 1 2 >>", "", 0x20020023},
        {"<< /A 1", "", 0x20020023},
        {"<<", "", 0x20020023},
        {"<< /A >>", "", 0x2002000A},
        {"<< (k) 1 >>", "", 0x20020023},
        {"[1 2", "", 0x20020020},
        {"", "", 0x20020020},
        {"% only a comment", "", 0x20020020},
        {"]", "", 0x2002000A},
        {">>", "", 0x2002000A},
        {"R", "", 0x2002000A},
        {"endobj", "", 0x2002000A},
        {"{", "", 0x2002000A},
        {"(open", "", 0x2002000E},
        {"[/A#00]", "", 0x2002001D},
    };
    for (const DirectCase& c : cases) {
        const Parsed parsed = ParseDirect(c.input, 1);
        EXPECT_EQ(c.code, parsed.code) << std::hex << c.input;
        if (c.code == 0) {
            EXPECT_EQ(c.printed, parsed.printed) << c.input;
            // An empty rest proves that the parser took the whole input, for instance that no "R"
            // or closing bracket stayed in the queue.
            EXPECT_TRUE(parsed.rest.empty()) << c.input;
        }
    }
}

TEST_F(Parser, ReferencesAtTheTopLevelOnlyWhenAllowed) {
    const Parsed allowed = ParseDirect("12 0 R", 1);
    EXPECT_EQ("12 0 R", allowed.printed);
    EXPECT_TRUE(allowed.rest.empty());
    // With references refused the parse ends after the first integer, and "0" and "R" remain for
    // the caller.
    const Parsed refused = ParseDirect("12 0 R", 0);
    EXPECT_EQ("12", refused.printed);
    EXPECT_EQ((std::vector<std::string>{"I:0", "W:R"}), refused.rest);
    // Only the low byte of the flag counts.
    EXPECT_EQ("12", ParseDirect("12 0 R", 0x100).printed);
    // Looked-ahead tokens go back in their order.
    const Parsed notReference = ParseDirect("12 0 obj", 1);
    // Telling that this is no reference takes reading both "0" and "obj", so both must be pushed
    // back, the later one first, or the caller would see them swapped.
    EXPECT_EQ("12", notReference.printed);
    EXPECT_EQ((std::vector<std::string>{"I:0", "W:obj"}), notReference.rest);
    const Parsed single = ParseDirect("12 /N", 1);
    EXPECT_EQ((std::vector<std::string>{"W:/N"}), single.rest);
}

// Nested(2, "[", "/N", "]") gives "[[/N]]". The pieces are joined as they are, so an opener such
// as "<</K " needs its trailing space, or the key would run into an inner "1" and become /K1.
std::string Nested(int levels, const char* open, const char* inner, const char* close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

TEST_F(Parser, NestingLimit) {
    // 128 open containers are accepted and the 129th raises. The name in the middle is not a
    // container and does not count, and arrays and dictionaries share the same limit.
    EXPECT_EQ(0, ParseDirect(Nested(128, "[", "/N", "]"), 1).code);
    EXPECT_EQ(0x4001000A, ParseDirect(Nested(129, "[", "/N", "]"), 1).code);
    EXPECT_EQ(0, ParseDirect(Nested(128, "<</K ", "1", ">>"), 1).code);
    EXPECT_EQ(0x4001000A, ParseDirect(Nested(129, "<</K ", "1", ">>"), 1).code);
    // Hostile depth ends at the limit, not in the stack.
    EXPECT_EQ(0x4001000A, ParseDirect(std::string(1000000, '['), 1).code);
    // Long runs of numbers and references need no nesting at all.
    std::string wide = "[";
    // Even numbers stand alone and odd ones become references: "0 1 0 R 2 3 0 R" and so on. Each
    // plain number is thus followed by two integers, a lookahead that fails and has to be undone
    // before the reference behind it can be read.
    for (int i = 0; i < 100000; ++i) wide += std::to_string(i) + (i % 2 ? " 0 R " : " ");
    wide += "]";
    const Parsed parsed = ParseDirect(wide, 1);
    EXPECT_EQ(0, parsed.code);
}

TEST_F(Parser, NamesFromTheFileAddNoAtoms) {
    // Taken before the parse, so the comparisons below catch any atom that parsing or lookup adds.
    const uint32_t atoms = KEAtomGetCount();
    KEIOStmPtr stream;
    const std::string text = "<< /Length 1 /Never#20Seen#20Name#3F 2 >>";
    stream = syntaxtest::Reader(text);
    TokenQueue queue(stream);
    Obj dict;
    ASSERT_EQ(0, KECatchRaise([&] { CosParseDirectObject(&dict, queue, 1); }));
    EXPECT_EQ(atoms, KEAtomGetCount());
    auto* node = static_cast<DictObject*>(dict.get());
    // An ASSERT, because the code below steps to the second entry and needs both to exist.
    ASSERT_EQ(2u, node->Count());
    const CosParseName& first = node->entries.begin()->first;
    EXPECT_STREQ("Length", first.text.c_str());
    KEAtom length = kKEAtomNone;
    ASSERT_TRUE(KEAtomExistsForString("Length", &length));
    // "Length" is already in the atom table, so the key read from the file carries the existing
    // atom.
    EXPECT_EQ(length, first.atom);
    EXPECT_EQ(KEAtomGetString(length), first.Key().name) << "the atom table's text";
    const CosParseName& second = std::next(node->entries.begin())->first;
    EXPECT_STREQ("Never Seen Name?", second.text.c_str());
    // A name the table does not know keeps its own decoded text, with #20 as a space and #3F as a
    // question mark, and reports no atom both on itself and through Key().
    EXPECT_EQ(kKEAtomNone, second.atom);
    EXPECT_EQ(kKEAtomNone, second.Key().atom);
    // Looking up and inserting keys adds none either.
    EXPECT_FALSE(dict.DictGetByName("Also Never Seen").IsValid());
    // The lookup of an absent key puts a null entry into the dictionary, as TreeAccessors shows,
    // so an insertion has really taken place by now and the count still has to match.
    EXPECT_EQ(atoms, KEAtomGetCount());
}

struct Indirect {
    Obj obj;
    // -1 cannot be a real offset, so a value the parser did not set stands out from an object at
    // offset 0.
    int64_t header = -1;
    int64_t end = -1;
    KEErrorCode code = 0;
    std::vector<std::string> rest;
};

Indirect ParseIndirect(const std::string& text) {
    Indirect result;
    KEIOStmPtr stream = syntaxtest::Reader(text);
    TokenQueue queue(stream);
    result.code = KECatchRaise([&] {
        // The tree is handed out in the result, so the tests read it after this queue is gone. The
        // loop below runs under the same catch, so a bad leftover token also shows in code.
        CosParseIndirectObject(&result.obj, queue, &result.header, &result.end);
        for (;;) {
            Token token;
            queue.NextToken(&token, 1);
            if (token.kind == kCosTokenEnd) break;
            result.rest.push_back(syntaxtest::Describe(token));
        }
    });
    return result;
}

TEST_F(Parser, IndirectObjectsAndTheirOffsets) {
    const Indirect plain = ParseIndirect("%c\n 5 0 obj 7 endobj\nrest");
    ASSERT_EQ(0, plain.code);
    EXPECT_EQ("7", Print(plain.obj));
    EXPECT_EQ(5u, plain.obj->ObjNum());
    EXPECT_EQ(0u, plain.obj->Generation());
    EXPECT_EQ(4, plain.header);
    // The comment and the space take bytes 0 to 3, so the header starts at 4. "endobj" covers
    // bytes 14 to 19 and the line feed is byte 20, which makes the end 21.
    EXPECT_EQ(21, plain.end) << "after endobj and the line feed that ended it";
    EXPECT_EQ((std::vector<std::string>{"W:rest"}), plain.rest);

    // A dictionary may lack its "endobj": the token after it goes back into the queue and its
    // start, 14, becomes the end offset. A plain integer gets no such leniency, as "5 0 obj 7 8"
    // below shows.
    const Indirect dictNoEnd = ParseIndirect("5 2 obj << >> 6 0 obj");
    ASSERT_EQ(0, dictNoEnd.code);
    EXPECT_EQ("<<>>", Print(dictNoEnd.obj));
    EXPECT_EQ(2u, dictNoEnd.obj->Generation());
    EXPECT_EQ(14, dictNoEnd.end) << "the start of the token after the dictionary";
    EXPECT_EQ((std::vector<std::string>{"I:6", "I:0", "W:obj"}), dictNoEnd.rest);

    struct Bad {
        const char* input;
        KEErrorCode code;
    };
    const Bad bad[] = {
        {"5 0 obj 7 8", 0x20020009},
        {"0 0 obj 7 endobj", 0x20020009},
        {"5 70000 obj 7 endobj", 0x20020009},
        {"-5 0 obj 7 endobj", 0x20020009},
        {"2147483648 0 obj 7 endobj", 0x20020009},
        {"5 0 ob 7 endobj", 0x20020009},
        {"5 0 R", 0x20020009},
        {"5.0 0 obj 7 endobj", 0x20020009},
        // A body written as a reference: the parse gives 1, then "0".
        {"5 0 obj 1 0 R endobj", 0x20020009},
        {"5 0 obj", 0x20020020},
        {"5 0 obj [1 2 endobj", 0x2002000A},
        {"5 0 obj << >> stream x", 0x20020021},
        {"5 0 obj << >> stream", 0x20020021},
    };
    // The codes tell the causes apart: 0x20020009 for a bad header or a missing "endobj",
    // 0x20020020 for data that ends too soon, 0x2002000A for a word where a value belongs, and
    // 0x20020021 when no line end follows "stream".
    for (const Bad& b : bad) EXPECT_EQ(b.code, ParseIndirect(b.input).code) << std::hex << b.input;

    const Indirect body = ParseIndirect("9 3 obj << /A 1 >> endobj");
    ASSERT_EQ(0, body.code);
    EXPECT_EQ(3u, body.obj->Generation());
    Obj value = body.obj.DictGetByName("A");
    // Only the indirect object itself has a number. A direct value inside it raises when asked,
    // instead of giving 0 or the number of its container.
    EXPECT_EQ(0x20020031, KECatchRaise([&] { (void)value->Generation(); }));
    EXPECT_EQ(0x20020031, KECatchRaise([&] { (void)value->ObjNum(); }));
}

TEST_F(Parser, Streams) {
    const std::string withLength = "5 0 obj << /Length 3 >> stream\nabc\nendstream\nendobj";
    const Indirect a = ParseIndirect(withLength);
    ASSERT_EQ(0, a.code) << std::hex << a.code;
    ASSERT_EQ(kCosParseStream, a.obj->Type());
    const int64_t dataStart = int64_t(withLength.find("abc"));
    EXPECT_EQ("stream@" + std::to_string(dataStart) + "<</Length 3>>", Print(a.obj));
    EXPECT_EQ(5u, a.obj->ObjNum());
    // The stream node takes over the position of its dictionary, and only the object number moves
    // away from it.
    EXPECT_EQ(a.obj->position, a.obj->StreamDict()->position);
    EXPECT_EQ(0u, a.obj->StreamDict()->objNum) << "the number moves to the stream";
    EXPECT_EQ(-1, a.end) << "no end offset for a stream";

    // Without /Length the data runs to its "endstream" (a whole word,
    // wherever on the line), the end of line before it included.
    const Indirect b = ParseIndirect("5 0 obj << >> stream\r\nabc\nendstream \t\r\nendobj");
    ASSERT_EQ(0, b.code) << std::hex << b.code;
    // The CR LF after "stream" is skipped as one line end, so data starts at 22, and the length 4
    // is "abc" plus its line feed. The measured length is written into the dictionary as an entry.
    EXPECT_EQ("stream@22<</Length 4>>", Print(b.obj));
    const Indirect c = ParseIndirect("5 0 obj << /Length null >> stream  \nab\nendstreamx\nc\rendstream\n");
    ASSERT_EQ(0, c.code) << std::hex << c.code;
    // A null /Length counts as absent, and blanks between "stream" and the line end are passed
    // over. "endstreamx" is not the keyword, so the data is "ab", LF, "endstreamx", LF, "c", CR: 3
    // + 11 + 2 = 16 bytes.
    EXPECT_EQ("stream@36<</Length 16>>", Print(c.obj));
    struct Case {
        const char* text;
        int64_t length;
    };
    const Case cases[] = {
        {"5 0 obj << >> stream\nabc\nendstream endobj", 4},
        {"5 0 obj << >> stream\nabc\nendstream", 4},
        {"5 0 obj << >> stream\n\nendstream\n", 1},
        {"5 0 obj << >> stream\nabcendstream\nendobj", 3},
        // No "endstream": the data ends at its object's "endobj", else at
        // the end of the data.
        {"5 0 obj << >> stream\nabc\nendobj 6 0 obj (x) endobj", 4},
        {"5 0 obj << >> stream\nabc\n6 0 obj << /Length 1 >> stream\nx\nendstream", 4},
        {"5 0 obj << >> stream\nab 12 obj c 1 x obj\nendstream", 20},
        {"5 0 obj << >> stream\nabcdef", 6},
    };
    // Each text has the same 21 bytes before its data, so only the length varies. In the row with
    // "12 obj c 1 x obj" neither "obj" has two integers before it, so no new object starts there
    // and all 20 bytes up to "endstream" are data.
    for (const Case& k : cases) {
        const Indirect found = ParseIndirect(k.text);
        ASSERT_EQ(0, found.code) << k.text;
        EXPECT_EQ("stream@21<</Length " + std::to_string(k.length) + ">>", Print(found.obj)) << k.text;
    }
    const Indirect d = ParseIndirect("5 0 obj << >> stream\nendstream\n");
    ASSERT_EQ(0, d.code);
    EXPECT_EQ("stream@21<</Length 0>>", Print(d.obj));
    // A /Length given as a reference is taken as it is.
    const Indirect e = ParseIndirect("5 0 obj << /Length 8 0 R >> stream\rxyz");
    ASSERT_EQ(0, e.code);
    // A lone CR ends the "stream" line here. The text has no "endstream", and the reference is
    // neither followed nor replaced by a measured length.
    EXPECT_EQ("stream@35<</Length 8 0 R>>", Print(e.obj));
    // Something other than a dictionary before "stream".
    EXPECT_EQ(0x20020009, ParseIndirect("5 0 obj [ ] stream\nendstream\n").code);
}

TEST_F(Parser, QueuePushBackAndPositions) {
    const std::string text = "1 0 R";
    KEIOStmPtr stream = syntaxtest::Reader(text);
    TokenQueue queue(stream);
    Token t1, t2, t3;
    queue.NextToken(&t1, 1);
    queue.NextToken(&t2, 1);
    queue.NextToken(&t3, 1);
    EXPECT_EQ(2, t2.start);
    // The end includes the one blank that closed the token: "0" is byte 2 and the space is byte 3,
    // so the end is 4. "R" is closed by the end of the data and ends at 5.
    EXPECT_EQ(4, t2.end);
    EXPECT_EQ(4, t3.start);
    EXPECT_EQ(5, t3.end);
    // The queue returns the token pushed last first, so tokens go back in reverse order of
    // reading. They keep their own start and end, which the checks below rely on.
    queue.PushBack(t3);
    queue.PushBack(t2);
    EXPECT_FALSE(queue.IsEmpty());
    EXPECT_EQ(2, queue.GetPos()) << "the pushed-back token's start, not the stream's position";
    Token again;
    queue.NextToken(&again, 1);
    EXPECT_EQ("I:0", syntaxtest::Describe(again));
    EXPECT_EQ(2, again.start);
    EXPECT_EQ(4, again.end);
    queue.NextToken(&again, 1);
    EXPECT_EQ("W:R", syntaxtest::Describe(again));
    EXPECT_EQ(4, again.start);
    EXPECT_EQ(5, again.end);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(5, queue.GetPos());

    queue.PushBack(t1);
    queue.Seek(2);
    EXPECT_TRUE(queue.IsEmpty()) << "Seek drops what was pushed back";
    queue.NextToken(&again, 1);
    EXPECT_EQ("I:0", syntaxtest::Describe(again));

    // A second queue on the same stream starts at the offset it is given, wherever the first one
    // left off.
    TokenQueue at(stream, 4);
    at.NextToken(&again, 1);
    EXPECT_EQ("W:R", syntaxtest::Describe(again));
}

TEST_F(Parser, TreeAccessors) {
    const std::string text = "<< /A 16777217 /B [1] /C 2.5 /D (s) /E true /F /N >>";
    KEIOStmPtr stream = syntaxtest::Reader(text);
    TokenQueue queue(stream);
    Obj dict;
    ASSERT_EQ(0, KECatchRaise([&] { CosParseDirectObject(&dict, queue, 1); }));
    auto* node = static_cast<DictObject*>(dict.get());
    EXPECT_EQ(6u, node->Count());
    // A missing key read through the subscript is inserted as null; Find
    // inserts nothing.
    EXPECT_FALSE(dict.DictGetByName("Z").IsValid());
    EXPECT_EQ(7u, node->Count());
    Obj found;
    EXPECT_FALSE(node->Find("Y", &found));
    EXPECT_EQ(7u, node->Count());
    EXPECT_TRUE(node->Find("A", &found));
    EXPECT_EQ(16777217, found.GetInt64());
    // 16777217 is 2 to the 24th plus 1, the smallest positive integer that single precision cannot
    // hold, so it comes back one lower. GetInt64 on the same node stays exact.
    EXPECT_EQ(16777216.0, found.GetReal()) << "integers pass through single precision";
    EXPECT_EQ(2.5, dict.DictGetByName("C").GetReal());
    EXPECT_EQ(2, dict.DictGetByName("C").GetInt32());
    EXPECT_TRUE(dict.DictGetByName("E").GetBoolean());
    Obj array = dict.DictGetByName("B");
    EXPECT_EQ(1, array.GetArrayElement(0).GetInt32());
    // An array index past the end raises, unlike a missing dictionary key, which gives a null
    // entry.
    EXPECT_EQ(0x40010018, KECatchRaise([&] { (void)array.GetArrayElement(1); }));
    // Assigning through the subscript replaces the value.
    dict.DictGetByName("A") = Obj(new IntegerObject(-3, 0));
    EXPECT_EQ(-3, dict.DictGetByName("A").GetInt32());
    // A negative integer read as unsigned raises a range error, not the wrong-type code 0x20020028
    // used in the table below, and it does not wrap.
    EXPECT_EQ(0x4000000C, KECatchRaise([&] { (void)dict.DictGetByName("A").GetUInt32(); }));

    // One expected code per accessor, where 0 means the call must succeed. Each row therefore has
    // exactly one 0, under the accessor that fits its type.
    struct Wrong {
        const char* key;
        KEErrorCode int32, uint32, real, boolean, string, name, count, streamDict;
    };
    const Wrong wrong[] = {
        {"B", 0x20020026, 0x20020028, 0x20020027, 0x20020029, 0x2002002B, 0x2002002A, 0, 0x2002002E},
        {"D", 0x20020026, 0x20020028, 0x20020027, 0x20020029, 0, 0x2002002A, 0x2002002D, 0x2002002E},
        {"F", 0x20020026, 0x20020028, 0x20020027, 0x20020029, 0x2002002B, 0, 0x2002002D, 0x2002002E},
    };
    for (const Wrong& w : wrong) {
        Obj v = dict.DictGetByName(w.key);
        EXPECT_EQ(w.int32, KECatchRaise([&] { (void)v.GetInt32(); })) << w.key;
        EXPECT_EQ(w.int32, KECatchRaise([&] { (void)v.GetInt64(); })) << w.key;
        EXPECT_EQ(w.uint32, KECatchRaise([&] { (void)v.GetUInt32(); })) << w.key;
        EXPECT_EQ(w.uint32, KECatchRaise([&] { (void)v.GetUInt64(); })) << w.key;
        EXPECT_EQ(w.real, KECatchRaise([&] { (void)v.GetReal(); })) << w.key;
        EXPECT_EQ(w.boolean, KECatchRaise([&] { (void)v.GetBoolean(); })) << w.key;
        EXPECT_EQ(w.string, KECatchRaise([&] { (void)v->GetString(); })) << w.key;
        EXPECT_EQ(w.name, KECatchRaise([&] { (void)v->GetName(); })) << w.key;
        EXPECT_EQ(w.count, KECatchRaise([&] { (void)v->Count(); })) << w.key;
        EXPECT_EQ(w.streamDict, KECatchRaise([&] { (void)v->StreamDict(); })) << w.key;
        EXPECT_EQ(0x2002000B, KECatchRaise([&] { (void)v->Materialise(nullptr, nullptr, KEIOStmPtr()); }));
    }
    EXPECT_EQ(0x2002002D, KECatchRaise([&] { dict.DictGetByName("D")->ArrayAppend(Obj()); }));
    EXPECT_FALSE(Obj(nullptr).IsValid());
}

TEST_F(Parser, SkipObject) {
    const std::string text = "<< /A [1 2 (x) <41>] /B << /C null >> /D 1.5 >> 7 [ /N ] 8 1 0 R";
    KEIOStmPtr stream = syntaxtest::Reader(text);
    TokenQueue queue(stream);
    Token token;
    // One call passes over the whole dictionary with everything nested in it, which the 7 read
    // next confirms.
    ASSERT_EQ(0, KECatchRaise([&] { queue.SkipDirectObject(); }));
    queue.NextToken(&token, 1);
    EXPECT_EQ("I:7", syntaxtest::Describe(token));
    ASSERT_EQ(0, KECatchRaise([&] { queue.SkipDirectObject(); }));
    queue.NextToken(&token, 1);
    EXPECT_EQ("I:8", syntaxtest::Describe(token));
    // No references: "1" is skipped, "0" too, and "R" is a stray word.
    EXPECT_EQ(0, KECatchRaise([&] { queue.SkipDirectObject(); }));
    EXPECT_EQ(0, KECatchRaise([&] { queue.SkipDirectObject(); }));
    EXPECT_EQ(0x2002000A, KECatchRaise([&] { queue.SkipDirectObject(); }));
    EXPECT_EQ(0x20020020, KECatchRaise([&] { queue.SkipDirectObject(); }));

    // Skipping keeps the same nesting limit and raises the same codes as parsing does for these
    // inputs, so a caller can switch between the two without new error cases.
    const struct {
        std::string input;
        KEErrorCode code;
    } cases[] = {
        {Nested(128, "[", "/N", "]"), 0},
        {Nested(129, "[", "/N", "]"), 0x4001000A},
        {"<< 1 2 >>", 0x20020023},
        {"<< /A 1", 0x20020023},
        {"[ 1", 0x20020020},
        {"}", 0x2002000A},
    };
    for (const auto& c : cases) {
        // A new stream and queue for each row, so that what a failed skip leaves half read cannot
        // affect the next one.
        KEIOStmPtr s = syntaxtest::Reader(c.input);
        TokenQueue q(s);
        EXPECT_EQ(c.code, KECatchRaise([&] { q.SkipDirectObject(); })) << c.input;
    }
}

}  // namespace
