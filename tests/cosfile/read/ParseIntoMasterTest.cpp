// Object-stream members, and whole indirect objects of files whose strings
// need no decrypting, are parsed straight into their objects' values.
// Each input here is read both ways, through the parse tree and straight,
// and the two must agree: the value (nested containers, references to
// present and missing objects, duplicate keys, null values, streams),
// where the reading stopped, and for bad input the error, with the object
// left as it was and nothing made along the way left in the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosParseValue.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/CosValueReader.h"
#include "support/KEMem.h"
#include "tests/cosfile/read/XrefTestFixture.h"

namespace {

// A dictionary of n keys given in falling order, then a repeated key and a
// reference to a missing object under another: n + 2 entries read.
std::string BigDict(int n) {
    std::string text = "<<";
    for (int i = n - 1; i >= 0; --i) text += " /K" + std::to_string(i) + " " + std::to_string(i);
    return text + " /K1 (again) /K2 9 0 R >>";
}

class ParseIntoMasterTest : public xreftest::XrefTest {
protected:
    void SetUp() override {
        xreftest::XrefTest::SetUp();
        xreftest::FileBuilder b;
        b.Object(1, "<< /Type /Catalog >>");
        b.Object(2, "<< /A 1 >>");
        b.Object(3, "(three)");
        b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
        ASSERT_EQ(0, Open(b.Text()));
    }

    // Parses input leniently into the master of a new direct object, whose
    // handle goes to *obj; the code raised and the raises the lenient
    // reader passed over on the way.
    KEErrorCode ParseLeniently(const std::string& input, CosObj* obj, uint64_t* passedOver = nullptr) {
        *obj = CosNewInteger64(doc_, true, 41);
        ObjMasterHolder master;
        CosObjGetMaster(master, *obj);
        const KEIOStmPtr stream = syntaxtest::Reader(input);
        TokenQueue queue(stream);
        const uint64_t raises = CosValueReader::LenientRaises();
        const KEErrorCode code = KECatchRaise([&] { CosParseIntoMaster(master.get(), queue, nullptr, true); });
        if (passedOver) *passedOver = CosValueReader::LenientRaises() - raises;
        return code;
    }

    // The value as text: type and contents, nested values in full,
    // references by number.
    std::string Describe(CosObj obj, bool top) {
        uint32_t number = 0;
        uint16_t generation = 0;
        if (!top && CosObjIsIndirect(obj)) {
            if (!Context()->GetFileObjNumAndGen(obj, &number, &generation)) return "R?";
            return "R" + std::to_string(number) + "." + std::to_string(generation);
        }
        switch (CosObjGetType(obj)) {
            case kCosNull:
                return "null";
            case kCosInteger:
                return "i" + std::to_string(CosInteger64Value(obj));
            case kCosReal: {
                char text[64];
                std::snprintf(text, sizeof text, "r%.17g", CosRealValue(obj));
                return text;
            }
            case kCosBoolean:
                return CosBooleanValue(obj) ? "true" : "false";
            case kCosName: {
                int32_t length = 0;
                char* text = CosNameCopyText(obj, &length);
                std::string name = "/" + std::string(text, size_t(length));
                KEMemFree(text);
                return name;
            }
            case kCosString: {
                int32_t length = 0;
                const char* bytes = CosStringValue(obj, &length);
                return "(" + std::string(bytes, size_t(length)) + ")";
            }
            case kCosArray: {
                std::string text = "[";
                for (int32_t i = 0; i < CosArrayLength(obj); ++i) text += Describe(CosArrayGet(obj, i), false) + " ";
                return text + "]";
            }
            case kCosDict: {
                struct Walk {
                    ParseIntoMasterTest* self;
                    std::string text;
                } walk{this, "<<"};
                CosObjEnum(
                    obj,
                    [](CosObj key, CosObj value, void* data) -> KEBool16 {
                        auto* w = static_cast<Walk*>(data);
                        w->text += w->self->Describe(key, false) + " " + w->self->Describe(value, false) + " ";
                        return true;
                    },
                    &walk);
                return walk.text + ">>";
            }
            case kCosStream: {
                ObjMasterHolder master;
                CosObjGetMaster(master, obj);
                const std::string flags = std::string(master->objStm ? " objstm" : "") +
                                          (master->xrefStm ? " xref" : "") + (master->compressible ? " packable" : "");
                master.Reset();
                return "stream " + Describe(CosStreamDict(obj), false) + " " +
                       std::to_string(CosStreamLength64(obj)) + flags;
            }
            default:
                return "?";
        }
    }

    struct Outcome {
        KEErrorCode code = 0;
        int64_t end = -1;  // where the queue stood after reading
        std::string value;
        uint8_t digits = 0;  // of a real
        int32_t directLive = 0;
    };

    // Reads text into a new indirect object, through the tree or straight
    // (on the room of scratch when given).
    Outcome Read(const std::string& text, bool straight, CosParseStack* scratch = nullptr) {
        Outcome out;
        const CosObj obj = CosNewInteger64(doc_, true, 77);
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        const KEIOStmPtr stream = syntaxtest::Reader(text);
        TokenQueue queue(stream);
        out.code = KECatchRaise([&] {
            if (straight) {
                CosParseIntoMaster(master.get(), queue, scratch);
            } else {
                Obj tree;
                CosParseDirectObject(&tree, queue, 0);
                CosMasterSetFromParsed(master.get(), tree);
            }
        });
        out.end = queue.GetPos();
        out.digits = master->type == kCosReal ? master->digits : 0;
        master.Reset();
        out.value = Describe(obj, true);
        CosObjDestroy(obj);
        out.directLive = int32_t(doc_->storage->direct.live);
        return out;
    }

    struct IndirectOutcome {
        KEErrorCode code = 0;
        CosIndirectRead read;
        std::string value;
        int32_t directLive = 0;
    };

    // Reads the indirect object text (which should be object 5 0) into a
    // new indirect object, through the tree or straight.
    IndirectOutcome ReadIndirect(const std::string& text, bool straight) {
        IndirectOutcome out;
        const int32_t before = int32_t(doc_->storage->direct.live);
        const CosObj obj = CosNewInteger64(doc_, true, 77);
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        const KEIOStmPtr stream = syntaxtest::Reader(text);
        out.code = KECatchRaise([&] {
            CosIndirectRead& read = out.read;
            if (straight) {
                {
                    TokenQueue queue(stream);
                    CosParseIndirectIntoMaster(master.get(), queue, 5, 0, &read);
                }
                if (read.stream) CosMasterSetStream(master.get(), read.streamDict, read.streamType, read.stream,
                                                    read.dataStart);
                read.streamDict = CosNullObj();
                read.stream = KEIOStmPtr();
                return;
            }
            Obj tree;
            {
                TokenQueue queue(stream);
                CosParseIndirectObject(&tree, queue, &read.start, &read.end);
            }
            if (tree->objNum != 5 || tree->generation != 0) KERaiseFatal(0x20020009);
            if (tree->Type() == kCosParseStream) read.end = 0;
            CosMasterSetFromParsed(master.get(), tree, true);
        });
        master.Reset();
        out.value = Describe(obj, true);
        CosObjDestroy(obj);
        // What the read left alive: the dictionaries of streams it made.
        out.directLive = int32_t(doc_->storage->direct.live) - before;
        return out;
    }
};

TEST_F(ParseIntoMasterTest, IndirectObjectsAgreeWithTheTree) {
    const std::vector<std::string> inputs = {
        // Every kind of body; an empty one is null.
        "5 0 obj 12 endobj", "5 0 obj -1.5 endobj", "5 0 obj (s) endobj", "5 0 obj /N endobj",
        "5 0 obj true endobj", "5 0 obj null endobj", "5 0 obj endobj", "5 0 obj [1 2 0 R 9 0 R] endobj",
        "5 0 obj << /A 1 /A 2 /B 9 0 R /C null >> endobj", "5 0 obj << /K [ << /D (d) >> ] >> endobj",
        // A dictionary may go without "endobj"; nothing else may.
        "5 0 obj << /A 1 >> 6 0 obj", "5 0 obj << /A 1 >>", "5 0 obj [1] 6 0 obj", "5 0 obj 1 2 endobj",
        "5 0 obj 6 0 R endobj", "5 0 obj (s)", "5 0 obj null 7",
        // Streams: /Length given, measured when missing (and when null),
        // a /Length to a missing object, the types that mark a stream.
        "5 0 obj << /Length 4 >> stream\nabcd\nendstream endobj",
        "5 0 obj << /Length 4 /Length 2 >> stream\r\nabcd\nendstream endobj",
        "5 0 obj << /Filter /X >> stream\nabcdef\nendstream\nendobj",
        "5 0 obj << /Length null >> stream\nabc\nendstream endobj",
        "5 0 obj << /Length 9 0 R >> stream\nabc\nendstream endobj",
        "5 0 obj << /Type /ObjStm /Length 1 >> stream\nx\nendstream endobj",
        "5 0 obj << /Type /XRef /Length 1 /ID [(a)] >> stream\nx\nendstream endobj",
        "5 0 obj << /Type /XRef /Type /ObjStm /Length 1 >> stream\nx\nendstream endobj",
        "5 0 obj << /Type (ObjStm) /Length 1 >> stream\nx\nendstream endobj",
        "5 0 obj << /Length -1 >> stream\nx\nendstream endobj",
        "5 0 obj << /Length 1 >> stream x\nendstream endobj",
        "5 0 obj << /Length 1 >> streamx\nendstream endobj",
        // Bad headers, another object's header, bad bodies.
        "5 0 ob 1 endobj", "5 1 obj 1 endobj", "6 0 obj 1 endobj", "0 0 obj 1 endobj", "5 0 obj", "5 0 obj [1",
        "5 0 obj << /A >> endobj", "5 0 obj ] endobj", "5 0 obj << /A [ (x) << /B 1 >> ] /C ) >> endobj",
        // Streams given as values, which writers make though PDF has
        // none: each becomes a stream of its own, the keys after it kept;
        // only a dictionary can be one.
        "5 0 obj << /Contents << /Length 3 >> stream\nabc\nendstream /Rotate 90 >> endobj",
        "5 0 obj << /Contents << /Length 99 >> stream\nabc\nendstream\n/Rotate 90 >> endobj",
        "5 0 obj << /Contents << >> stream\r\nab\r\nendstream /Rotate 90 >> endobj",
        "5 0 obj [ << /Length 2 >> stream\nab\nendstream 7 ] endobj",
        "5 0 obj << /A 1 stream\nx\nendstream >> endobj", "5 0 obj [ 1 stream\nx\nendstream ] endobj",
    };
    for (const std::string& input : inputs) {
        const IndirectOutcome tree = ReadIndirect(input, false);
        const IndirectOutcome straight = ReadIndirect(input, true);
        EXPECT_EQ(tree.code, straight.code) << input;
        EXPECT_EQ(tree.value, straight.value) << input;
        if (tree.code == 0) {
            EXPECT_EQ(tree.read.start, straight.read.start) << input;
            EXPECT_EQ(tree.read.end, straight.read.end) << input;
        }
        EXPECT_EQ(tree.directLive, straight.directLive) << input;
    }
}

TEST_F(ParseIntoMasterTest, AgreesWithTheTreeOnValuesAndErrors) {
    const std::vector<std::string> inputs = {
        // Scalars at the top; "N G R" is not a reference there.
        "12", "-7 ", "3.25", "-.5", "1.234567890123456789", "true", "false", "null", "/Name", "/A#20B",
        "/ThisNameIsNotAnAtomAnywhere", "(a string)", "<48656c6c6f>", "()", "2 0 R",
        // Dictionaries: order of keys, duplicates (the later wins), null
        // values (skipped, an earlier value stays), references to present
        // and missing objects (a missing one removes the key).
        "<< /B 2 /A 1 /C [1 2] >>", "<< /K 1 /K 2 >>", "<< /K 1 /K null >>", "<< /K 1 /K 9 0 R >>",
        "<< /K 2 0 R /L 9 0 R /M 3 0 R >>", "<< /K << /K << /K (deep) >> >> >>", "<<>>", "<< /K null >>",
        "<< /K << /X 1 /X << /Y 2 >> >> /K 5 >>", "<< /K [ << /A 1 >> ] /K 7 >>",
        "<< /K 1 /K 2 /K 3 >>", "<< /K 9 0 R /K 1 >>", "<< /K (a) /K 9 0 R /K null >>",
        "<< /Z 1 /A 2 /M [3] /A << /B 4 >> /Z 5 >>", "<< / 1 /A 2 / 3 >>",
        "<< /ZqxNoAtom 1 /AqxNoAtom 2 /ZqxNoAtom (z) /Type /Page >>", BigDict(30), BigDict(33),
        // Keys without atoms around nested values, null values and failures.
        "<< /Zq1 << /Zq2 1 /Zq3 null >> /Zq4 null /Zq1 2 /Zq5 [ << /Zq6 (x) >> ] /Zq7 /Zq8 >>",
        "<< /Zq1 << /Zq2 1 /Zq3 9 0 R >> /Zq1 << /Zq2 2 >> >>", "<< /Zq1 << /Zq2 1 /Zq3 ) >> >>",
        // Arrays: runs of numbers and references through the window of
        // three tokens, nulls kept, nesting.
        "[1 2 3]", "[1 2 R]", "[1 0 R 2 0 R 3]", "[1 2 0 R 3]", "[0 0 0 0 R]", "[1 70000 R]", "[2 0 R]",
        "[9 0 R null 3 0 R]", "[[[]] << >> (s) /N 1.5 true]", "[-1 0 R]", "[1 -2 R]", "[]",
        "[1 0 obj]", "[3 0 R 4]",
        // Bad input: ends early, bad tokens, bad keys, stray words.
        "", "<< /A 1", "<< /A 1 2 >>", "<< 1 2 >>", "<< /A >>", "[1 2", "[ << /A [1 2 ] ]", "endobj", "]",
        ">>", "R", "<< /A [1 (x) << /B 2 0 R /C ) >> ] >>", "[ /A << /B 1 >> (s) [ 1 2 0 R ] >> ]",
        "<< /A (s) /B << /C [ (t) ] >> /D } >>",
    };
    // One room lent to every read in turn, as the members of an object
    // stream share it, failures included.
    CosParseStack scratch;
    for (const std::string& input : inputs) {
        const Outcome tree = Read(input, false);
        for (CosParseStack* room : {static_cast<CosParseStack*>(nullptr), &scratch}) {
            const Outcome straight = Read(input, true, room);
            EXPECT_EQ(tree.code, straight.code) << input;
            EXPECT_EQ(tree.value, straight.value) << input;
            EXPECT_EQ(tree.digits, straight.digits) << input;
            if (tree.code == 0) EXPECT_EQ(tree.end, straight.end) << input;
            // Nothing made while reading stays behind.
            EXPECT_EQ(tree.directLive, straight.directLive) << input;
            EXPECT_TRUE(scratch.empty()) << input;
        }
    }
}

// With repair allowed, damaged containers are read as far as they can be:
// stray tokens where keys belong are passed over, a value that cannot be
// read drops its key (or its place in an array), and a container cut off
// ends where the next structure starts. Nothing made on the way is left
// behind.
TEST_F(ParseIntoMasterTest, DamagedContainersAreReadAsFarAsTheyCanBe) {
    const struct {
        std::string input;
        std::string value;
    } cases[] = {
        {"<< /A 1 } /B 2 >>", "<</A i1 /B i2 >>"},
        {"<< /A ) /B 2 >>", "<</B i2 >>"},
        {"<< /A (s) 12 (t) /B /N >>", "<</A (s) /B /N >>"},
        {"<< /A << /B ] /D 4 >> /C 3 >>", "<</A <</D i4 >> /C i3 >>"},
        {"<< /A [1 } 2] /B 2 >>", "<</A [i1 i2 ] /B i2 >>"},
        {"<< /A [1 2 >> /B 2 >>", "<</A [i1 i2 ] >>"},
        {"<< /A 1 /B", "<</A i1 >>"},
        {"<< /A 1 /B 2 endobj", "<</A i1 /B i2 >>"},
        {"<< /A 1 7 0 obj << /X 1 >>", "<</A i1 >>"},
        {"[1 ) 2 0 R { 3]", "[i1 R2.0 i3 ]"},
    };
    Context()->repairAllowed = true;
    for (const auto& c : cases) {
        const int32_t before = int32_t(doc_->storage->direct.live);
        const CosObj obj = CosNewInteger64(doc_, true, 41);
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        const KEIOStmPtr stream = syntaxtest::Reader(c.input);
        TokenQueue queue(stream);
        // Strictly the input is refused.
        EXPECT_NE(0, KECatchRaise([&] { CosParseIntoMaster(master.get(), queue); })) << c.input;
        queue.Seek(0);
        EXPECT_EQ(0, KECatchRaise([&] { CosParseIntoMaster(master.get(), queue, nullptr, true); })) << c.input;
        master.Reset();
        EXPECT_EQ(c.value, Describe(obj, true)) << c.input;
        CosObjDestroy(obj);
        EXPECT_EQ(before, int32_t(doc_->storage->direct.live)) << c.input;
    }
    // An object of the file reads its body the same way, up to "endobj".
    const IndirectOutcome read = ReadIndirect("5 0 obj << /Type /Page } /Rotate 90 ) >> endobj", true);
    EXPECT_EQ(0, read.code);
    EXPECT_EQ("<</Rotate i90 /Type /Page >>", read.value);

    // Containers nested deeper than the parser goes: each token past the
    // depth is passed over once (the read once stood still on the first of
    // them), and what lies within the depth is kept.
    std::string dicts;
    for (int i = 0; i < 200; ++i) dicts += "<< /A ";
    const std::string deep[] = {
        std::string(200, '[') + " endobj",
        std::string(130, '[') + "1" + std::string(130, ']'),
        dicts + "endobj",
    };
    for (const std::string& input : deep) {
        const int32_t before = int32_t(doc_->storage->direct.live);
        CosObj obj;
        EXPECT_EQ(0, ParseLeniently(input, &obj)) << input.size();
        const std::string value = Describe(obj, true);
        const size_t levels = std::count(value.begin(), value.end(), input[0] == '[' ? '[' : '<') / (input[0] == '[' ? 1 : 2);
        EXPECT_GE(levels, 100u) << input.size();
        EXPECT_LE(levels, 130u) << input.size();
        CosObjDestroy(obj);
        EXPECT_EQ(before, int32_t(doc_->storage->direct.live)) << input.size();
    }
}

// A damaged file may nest containers far past the depth the parser
// builds. A lenient read passes over every token beyond the depth without
// raising for it: a raise costs far more than a token, and a few hundred
// kilobytes of brackets made a raise each.
TEST_F(ParseIntoMasterTest, NestingFarPastTheDepthIsPassedOverWithoutARaiseEach) {
    constexpr int kLevels = 20000;
    std::string dicts;
    for (int i = 0; i < kLevels / 2; ++i) dicts += "<< /A ";
    std::string mixed;
    for (int i = 0; i < kLevels / 4; ++i) mixed += "[ << /K ";
    const std::string inputs[] = {
        std::string(kLevels, '[') + " endobj",
        std::string(kLevels, '[') + "1" + std::string(kLevels, ']'),
        dicts + "endobj",
        mixed + "endobj",
    };
    for (const std::string& input : inputs) {
        const int32_t before = int32_t(doc_->storage->direct.live);
        CosObj obj;
        uint64_t passedOver = 0;
        EXPECT_EQ(0, ParseLeniently(input, &obj, &passedOver)) << input.size();
        EXPECT_LE(passedOver, 4u) << input.size();
        const CosType type = CosObjGetType(obj);
        EXPECT_TRUE(type == kCosArray || type == kCosDict) << input.size();
        CosObjDestroy(obj);
        EXPECT_EQ(before, int32_t(doc_->storage->direct.live)) << input.size();
    }
}

TEST_F(ParseIntoMasterTest, NestingLimitAgrees) {
    // The deepest nesting the parser accepts, and one level more, for
    // arrays, dictionaries and both mixed.
    auto nested = [](int levels, bool dicts, bool mixed) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            const bool dict = mixed ? (i % 2 == 0) : dicts;
            open += dict ? "<< /K " : "[ ";
            close = (dict ? " >>" : " ]") + close;
        }
        return open + "1" + close;
    };
    for (const int levels : {127, 128, 129, 130, 400})
        for (const bool dicts : {false, true})
            for (const bool mixed : {false, true}) {
                const std::string input = nested(levels, dicts, mixed);
                const Outcome tree = Read(input, false);
                const Outcome straight = Read(input, true);
                EXPECT_EQ(tree.code, straight.code) << levels << dicts << mixed;
                EXPECT_EQ(tree.value, straight.value) << levels << dicts << mixed;
                EXPECT_EQ(tree.directLive, straight.directLive) << levels << dicts << mixed;
            }
}

// With repair allowed, a value nested deeper than the limit is passed over
// like any other that cannot be read: the reader moves past it and ends,
// rather than asking for the same token again for ever.
TEST_F(ParseIntoMasterTest, RepairPassesOverNestingTooDeep) {
    Context()->repairAllowed = true;
    for (const int levels : {129, 130, 400})
        for (const char* open : {"[ ", "<< /K ", "[ << /K "}) {
            std::string input;
            for (int i = 0; i < levels; ++i) input += open;
            input += "1 endobj";
            const int32_t before = int32_t(doc_->storage->direct.live);
            CosObj obj;
            EXPECT_EQ(0, ParseLeniently(input, &obj)) << levels << open;
            const CosType type = CosObjGetType(obj);
            EXPECT_TRUE(type == kCosArray || type == kCosDict) << levels << open;
            CosObjDestroy(obj);
            EXPECT_EQ(before, int32_t(doc_->storage->direct.live)) << levels << open;
        }
}

TEST_F(ParseIntoMasterTest, FailureLeavesTheObjectAsItWas) {
    for (const std::string input : {"<< /A [1 2 << /B (x) >> ] /C", "[ (a) << /B 1 >> [ 2 0 R", "<< /A 1 /B ]"}) {
        const int32_t before = int32_t(doc_->storage->direct.live);
        const CosObj obj = CosNewInteger64(doc_, true, 41);
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        const KEIOStmPtr stream = syntaxtest::Reader(input);
        TokenQueue queue(stream);
        EXPECT_NE(0, KECatchRaise([&] { CosParseIntoMaster(master.get(), queue); })) << input;
        master.Reset();
        EXPECT_EQ(kCosInteger, CosObjGetType(obj)) << input;
        EXPECT_EQ(41, CosInteger64Value(obj)) << input;
        EXPECT_EQ(before, int32_t(doc_->storage->direct.live)) << input;
        CosObjDestroy(obj);
    }
}

}  // namespace
