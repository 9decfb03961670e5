// The object serializer byte for byte: separators, names, strings,
// containers, frames, weak entries, and failures that must raise with the
// target context left as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosScalars.h"
#include "cosfile/save/SaverRec.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/save/SerializeTestUtil.h"

namespace {

using serializetest::Write;

// The fixture pairs the inherited document with a file context for it. The builders make direct
// objects unless told otherwise, so a test that needs an object number asks for an indirect one
// itself.
class SerializeTest : public CosTest {
protected:
    void SetUp() override {
        // The base fixture goes first because the context is taken from doc.
        CosTest::SetUp();
        context = CosDocSourceContext(doc);
    }
    // Writes the value without a frame and with no separator pending, so the result is exactly the
    // text of the value.
    std::string Direct(CosObj obj) { return Write(context, obj, false); }
    CosObj Name(const char* text) { return CosNewNameFromString(doc, 0, text); }
    CosObj Int(int64_t v) { return CosNewInteger64(doc, 0, v); }
    // The size is passed on its own, so bytes after an embedded zero still belong to the string.
    CosObj Str(const std::string& bytes, bool indirect = false) {
        return CosNewString(doc, indirect, bytes.data(), int32_t(bytes.size()));
    }
    // The array starts empty and grows by one with each put, since the index is always the current
    // length.
    CosObj Array(std::initializer_list<CosObj> elements) {
        const CosObj array = CosNewArray(doc, 0, 0);
        int32_t i = 0;
        for (CosObj e : elements) CosArrayPut(array, i++, e);
        return array;
    }
    // "n g R" of an indirect object in the target.
    std::string Ref(CosObj obj) {
        // The numbers are asked of the same context the serializer writes for, so expectations
        // hold whatever number an object was given.
        uint32_t n = 0;
        uint32_t g = 0;
        CosTargetObjNumAndGen(context, obj, &n, &g);
        return std::to_string(n) + " " + std::to_string(g) + " R";
    }

    CosFileContext* context = nullptr;
};

TEST_F(SerializeTest, ScalarsAndSeparators) {
    EXPECT_EQ("null", Direct(CosNullObj()));
    // The smallest integer has no positive counterpart in 64 bits, so a writer that negated it
    // before printing digits would go wrong here.
    EXPECT_EQ("-9223372036854775808", Direct(Int(INT64_MIN)));
    EXPECT_EQ("true", Direct(CosNewBoolean(doc, 0, 1)));
    EXPECT_EQ("2.5", Direct(CosNewReal(doc, 0, 2.5)));
    EXPECT_EQ("/Catalog", Direct(Name("Catalog")));
    // A pending separator puts one space before a regular token only.
    uint16_t pending = 1;
    // The same flag runs through the next three writes, each taking up the state the last one
    // left.
    EXPECT_EQ(" 12", Write(context, Int(12), false, &pending));
    EXPECT_EQ(1, pending);
    EXPECT_EQ("/A", Write(context, Name("A"), false, &pending));
    // The name needed no space before it but left the flag set. Without that, "/A" followed by
    // "false" would read as the single name /Afalse.
    EXPECT_EQ(" false", Write(context, CosNewBoolean(doc, 0, 0), false, &pending));

    const CosObj target = CosNewDict(doc, 1, 0);
    // A number after a number and a reference after a name need a space, while the slash of /Name
    // already ends 2.5.
    EXPECT_EQ("[1 2.5/Name " + Ref(target) + "]",
              Direct(Array({Int(1), CosNewReal(doc, 0, 2.5), Name("Name"), target})));
    EXPECT_EQ("[1/A 2]", Direct(Array({Int(1), Name("A"), Int(2)})));
    EXPECT_EQ("[]", Direct(Array({})));
    EXPECT_EQ("[null true null]", Direct(Array({CosNullObj(), CosNewBoolean(doc, 0, 1), CosNullObj()})));
    // Brackets, parentheses and angle brackets end a token themselves, so nothing is pending after
    // a closing one: the 4 follows ">>" directly.
    EXPECT_EQ("[[1][2[3]](s)<</A 1>>4]",
              Direct(Array({Array({Int(1)}), Array({Int(2), Array({Int(3)})}), Str("s"),
                            [&] {
                                const CosObj d = CosNewDict(doc, 0, 0);
                                CosDictPutByString(d, "A", Int(1));
                                return d;
                            }(),
                            Int(4)})));
}

TEST_F(SerializeTest, DictionariesInKeyOrder) {
    const CosObj pages = CosNewDict(doc, 1, 0);
    const CosObj catalog = CosNewDict(doc, 1, 0);
    CosDictPutByString(catalog, "Type", Name("Catalog"));
    CosDictPutByString(catalog, "Pages", pages);
    // Keys are kept in the order of their text.
    EXPECT_EQ("<</Pages " + Ref(pages) + "/Type/Catalog>>", Direct(catalog));
    const CosObj inner = CosNewDict(doc, 0, 0);
    CosDictPutByString(inner, "K", Array({Int(1), Int(-2)}));
    CosDictPutByString(inner, "Z", Str("z"));
    const CosObj outer = CosNewDict(doc, 0, 0);
    CosDictPutByString(outer, "A", inner);
    CosDictPutByString(outer, "B", CosNewReal(doc, 0, 0.5));
    CosDictPutByString(outer, "C", CosNewDict(doc, 0, 0));
    // A key leaves a separator pending: "/B" and 0.5 get a space, "/K" and "[" do not. The last
    // four angle brackets close the empty dictionary of C and then the outer one.
    EXPECT_EQ("<</A<</K[1 -2]/Z(z)>>/B 0.5/C<<>>>>", Direct(outer));
}

TEST_F(SerializeTest, NameEscapes) {
    // The cases sit on both sides of the plain range: space (0x20) and 0x7F are escaped, while
    // their neighbours "!" (0x21) and "~" (0x7E) stand as they are. The number sign is escaped
    // too, as a reader would take it for the start of an escape.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"a b", "/a#20b"},
        {"#/()<>[]{}%", "/#23#2F#28#29#3C#3E#5B#5D#7B#7D#25"},
        {"\x80\xff\x01\x7f!~", "/#80#FF#01#7F!~"},
        {"A;B.C-D_E", "/A;B.C-D_E"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, Direct(Name(c.text))) << c.text;
    // Plain names longer than any buffer's room, and an escape after a long
    // plain run.
    const std::string plain(9000, 'n');
    EXPECT_EQ("/" + plain, Direct(Name(plain.c_str())));
    EXPECT_EQ("/" + plain + "#20", Direct(Name((plain + " ").c_str())));
}

TEST_F(SerializeTest, LiteralAndHexStrings) {
    // Parentheses are escaped even where they balance.
    EXPECT_EQ("(a\\(b\\)\\\\)", Direct(Str("a(b)\\")));
    // Only the carriage return and line feed become escapes here; the tab and the zero byte are
    // written raw. Both lengths are explicit because of that zero: 5 bytes go in, and 1 + 2 + 2 +
    // 1 + 1 + 1 + 1 = 9 come out.
    EXPECT_EQ(std::string("(\\r\\n\t\0x)", 9), Direct(Str(std::string("\r\n\t\0x", 5))));
    EXPECT_EQ("()", Direct(Str("")));
    // 300 plain bytes: a continuation after 255.
    const std::string plain(300, 'p');
    // A reader drops a backslash together with the line end after it, so the break adds nothing to
    // the value. The 300 bytes split into 255 and 45.
    EXPECT_EQ("(" + std::string(255, 'p') + "\\\n" + std::string(45, 'p') + ")", Direct(Str(plain)));
    // 128 line feeds: the break comes after the 128th escape.
    std::string escapes;
    for (int i = 0; i < 128; ++i) escapes += "\\n";
    // The line is measured in written characters, not source bytes. 127 escapes make 254
    // characters, still under 255, and the 128th makes 256, so the break falls between escapes and
    // never inside one. It is written even though the string ends there.
    EXPECT_EQ("(" + escapes + "\\\n" + ")", Direct(Str(std::string(128, '\n'))));
    // Hexadecimal: one line, upper case.
    const CosObj hex = Str(std::string("\x00\xAB\x7f", 3) + plain);
    // The flag on the string picks the form. The 303 bytes become 606 digits with no continuation,
    // and 'p' is 0x70.
    CosStringSetHex(hex, 1);
    std::string digits = "00AB7F";
    for (int i = 0; i < 300; ++i) digits += "70";
    EXPECT_EQ("<" + digits + ">", Direct(hex));
    // Whatever the bytes, the written string reads back as them.
    std::string all;
    // Three runs through the 256 byte values give 768 bytes, long enough for continuations to fall
    // among the escapes.
    for (int i = 0; i < 256 * 3; ++i) all += char(i % 256);
    // The string is indirect because the round trip writes a frame and checks the object number in
    // it.
    const CosObj indirect = Str(all, true);
    EXPECT_EQ(0, serializetest::RoundTrip(context, indirect, "all bytes"));
}

TEST_F(SerializeTest, IndirectFrames) {
    const CosObj dict = CosNewDict(doc, 1, 0);
    CosDictPutByString(dict, "N", Int(3));
    const std::string ref = Ref(dict);
    // Swaps the final "R" for "obj": "5 0 R" gives "5 0 obj" and a line feed.
    const std::string head = ref.substr(0, ref.size() - 1) + "obj\n";
    EXPECT_EQ(head + "<</N 3>>\nendobj\n", Write(context, dict, true));
    // Without a frame the value alone; a direct value never gets one.
    EXPECT_EQ("<</N 3>>", Write(context, dict, false));
    // After a token that left the separator pending, the frame starts on a
    // new line.
    uint16_t pending = 1;
    EXPECT_EQ("\n" + head + "<</N 3>>\nendobj\n", Write(context, dict, true, &pending));
    // The frame ends in a line feed, so whatever follows needs no separator.
    EXPECT_EQ(0, pending);
    const CosObj number = CosNewInteger(doc, 1, 7);
    const std::string numberRef = Ref(number);
    EXPECT_EQ(numberRef.substr(0, numberRef.size() - 1) + "obj\n7\nendobj\n", Write(context, number, true));
}

TEST_F(SerializeTest, WeakEntries) {
    const CosObj saved = CosNewDict(doc, 1, 0);
    const CosObj unsaved = CosNewDict(doc, 1, 0);
    // Elements 0 and 3 are the same object, but only the last becomes weak, so a difference
    // between them in the output comes from the weak flag alone.
    const CosObj array = Array({saved, unsaved, Int(5), saved});
    CosArraySetWeak(array, 1, 1);
    CosArraySetWeak(array, 2, 1);
    CosArraySetWeak(array, 3, 1);
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByString(dict, "A", saved);
    CosDictPutByString(dict, "B", unsaved);
    // A weak entry holding a direct value never counts as saved: the 5 is missing from every
    // expected text below.
    CosDictPutByString(dict, "C", Int(5));
    CosDictSetWeakByString(dict, "A", 1);
    CosDictSetWeakByString(dict, "B", 1);
    CosDictSetWeakByString(dict, "C", 1);
    const std::string s = Ref(saved);
    const std::string u = Ref(unsaved);

    // No saver: nothing counts as saved.
    EXPECT_EQ("[" + s + " null null null]", Direct(array));
    EXPECT_EQ("<<>>", Direct(dict));

    SaverRec saver(doc, context);
    context->saver = &saver;
    // Going by these rows, reachable, written and to-write objects keep their weak references,
    // while in-file, kept and untouched ones lose them. The strong element 0 is written at every
    // level.
    struct Case {
        uint32_t savedLevel;
        uint32_t unsavedLevel;
        std::string array;
        std::string dict;
    } cases[] = {
        {kDispReachable, kDispInFile, "[" + s + " null null " + s + "]", "<</A " + s + ">>"},
        {kDispWritten, kDispToWrite, "[" + s + " " + u + " null " + s + "]", "<</A " + s + "/B " + u + ">>"},
        {kDispKept, kDispUntouched, "[" + s + " null null null]", "<<>>"},
    };
    for (const Case& c : cases) {
        saver.SetDisposition(saved, c.savedLevel);
        saver.SetDisposition(unsaved, c.unsavedLevel);
        EXPECT_EQ(c.array, Direct(array));
        EXPECT_EQ(c.dict, Direct(dict));
    }
    // The saver is a local of this test, so the context must not go on pointing to it after the
    // body ends.
    context->saver = nullptr;
}

// A failing output raises out of every level, the context's current object
// and plain-data flag come back, and no master stays locked.
TEST_F(SerializeTest, WriteFailuresRaiseAndRestore) {
    // The entries take 10 * 12 + 90 * 13 + 100 * 14 = 2690 bytes, from "/Key0(value)" to
    // "/Key199(value)". Like the 5000 bytes of stream data, that is more than the largest limit
    // below, so every run has to fail.
    const CosObj dict = CosNewDict(doc, 1, 0);
    for (int i = 0; i < 200; ++i) CosDictPutByString(dict, ("Key" + std::to_string(i)).c_str(), Str("value"));
    const CosObj stream = CosNewStreamFromStm(doc, syntaxtest::Reader(std::string(5000, 's')), 0, false,
                                              CosNullObj(), CosNullObj(), -1, false);
    for (CosObj obj : {dict, stream}) {
        for (bool raises : {true, false}) {
            // The small limits stop the write at or near the frame header, the larger ones inside
            // the entries or the data. Whether or not the output itself raises, the writer must.
            for (int64_t limit : {0, 10, 1500, 2000}) {
                KEIOStmPtr out = memout::New(limit, raises);
                uint16_t pending = 0;
                // Both fields get known values before each run, so the checks afterwards show that
                // this write put them back.
                context->plainData = false;
                context->currentObj = CosNullObj();
                const KEErrorCode code =
                    KECatchRaise([&] { CosWriteIndirectObject(context, obj, out, nullptr, &pending, true); });
                EXPECT_NE(0, code) << limit << " " << raises;
                EXPECT_FALSE(context->plainData);
                EXPECT_TRUE(CosObjIsZero(context->currentObj));
            }
        }
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        // The holder accounts for the one lock. A higher count would be a lock left behind by one
        // of the eight failed writes of this object.
        EXPECT_EQ(1, master->lockCount);
    }
}

TEST_F(SerializeTest, NonFiniteRealsAreRefused) {
    for (double x : {double(INFINITY), double(-INFINITY), double(NAN)}) {
        CosObj real = CosNullObj();
        // When the constructor raises there is no object to write. Otherwise the serializer has to
        // do the refusing.
        if (KECatchRaise([&] { real = CosNewReal(doc, 0, x); }) != 0) continue;  // refused at the door
        const CosObj array = Array({Int(1), real});
        KEIOStmPtr out = memout::New();
        uint16_t pending = 0;
        EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW,
                  KECatchRaise([&] { CosWriteIndirectObject(context, array, out, nullptr, &pending, false); }));
        // The separator before it is all there is of the real.
        EXPECT_EQ("[1 ", memout::Bytes(out));
    }
}

// Direct values nested without bound raise instead of exhausting the
// stack; nesting a reader takes back is written.
TEST_F(SerializeTest, DeepNestingIsRefused) {
    for (int depth : {200, 1001}) {
        const CosObj outer = CosNewArray(doc, 0, 0);
        CosObj inner = outer;
        // The outer array counts as the first level, so the loop adds depth - 1 more.
        for (int i = 1; i < depth; ++i) {
            const CosObj next = CosNewArray(doc, 0, 0);
            // The new array is stored while still empty and filled through the same handle in the
            // next round, so the chain grows from the outside in without recursion.
            CosArrayPut(inner, 0, next);
            inner = next;
        }
        KEIOStmPtr out = memout::New();
        uint16_t pending = 0;
        const KEErrorCode code =
            KECatchRaise([&] { CosWriteIndirectObject(context, outer, out, nullptr, &pending, false); });
        if (depth == 200) {
            EXPECT_EQ(0, code);
            EXPECT_EQ(std::string(200, '[') + std::string(200, ']'), memout::Bytes(out));
        } else {
            // The test pins two depths only: 200 levels are written and 1001 raise.
            EXPECT_EQ(0x4001000A, code);
        }
    }
}

TEST_F(SerializeTest, ObjectsOfAnotherDocumentAreRefused) {
    _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
    // The handle is valid, but its object lives in the other document, so this context has no
    // number to write it under.
    const CosObj foreign = CosNewDict(other, 1, 0);
    EXPECT_EQ(COS_ERR_ATTACH_REFUSED, KECatchRaise([&] { Write(context, foreign, true); }));
    CosDocClose(CosDocHandle(other));
}

TEST_F(SerializeTest, OffsetReports) {
    // Keeps positions and lengths in call order; the object passed in is not recorded.
    struct Recorder : ObjOffsetFunction {
        void Report(CosObj obj, int64_t start, int64_t length) override {
            calls.push_back({start, length});
        }
        std::vector<std::pair<int64_t, int64_t>> calls;
    } recorder;
    const CosObj dict = CosNewDict(doc, 1, 0);
    CosDictPutByString(dict, "N", Int(3));
    KEIOStmPtr out = memout::New();
    // With bytes ahead of the object, an offset counted from the start of the object instead of
    // the start of the stream would show.
    KEStmWriteCString(out, "prefix");
    uint16_t pending = 0;
    CosWriteIndirectObject(context, dict, out, &recorder, &pending, true);
    EXPECT_TRUE(recorder.calls.empty());  // not marked
    {
        // The inner scope lets go of the master before the object is written again.
        ObjMasterHolder master;
        CosObjGetMaster(master, dict);
        master->reportMark = 1;
    }
    // The first write ended its frame and left nothing pending, so no line feed comes before the
    // header and the object starts exactly here.
    const int64_t start = out->Tell();
    CosWriteIndirectObject(context, dict, out, &recorder, &pending, true);
    ASSERT_EQ(1u, recorder.calls.size());
    EXPECT_EQ(start, recorder.calls[0].first);
    // The reported length covers the whole frame, from the object number to the line feed after
    // "endobj".
    EXPECT_EQ(out->Tell() - start, recorder.calls[0].second);
    // The object is still marked, so this shows that the mark alone does not make the writer call
    // a missing callback.
    CosWriteIndirectObject(context, dict, out, nullptr, &pending, true);  // no callback
}

TEST_F(SerializeTest, LinearizationEntriesAndCopySelf) {
    // Validity depends on the key and the type of its value together: H takes an array but no
    // integer, T refuses a real, and an unknown key is refused even with an integer.
    struct Case {
        const char* key;
        CosObj value;
        bool valid;
    } cases[] = {
        {"H", Array({Int(1)}), true}, {"H", Int(1), false},       {"Linearized", Int(1), true},
        {"Linearized", Str("x"), true}, {"E", Int(1), true},     {"T", CosNewReal(doc, 0, 1.5), false},
        {"N", Int(2), true},           {"Other", Int(1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, CosIsValidLinearizationEntry(Name(c.key), c.value, nullptr) != 0)
        << c.key;
    CosObj out = CosNullObj();
    const CosObj dict = CosNewDict(doc, 1, 0);
    // The procedure hands back the very object it was given, not a copy.
    EXPECT_EQ(3, CosCopySelfProc(nullptr, dict, CosNullObj(), CosNullObj(), 0, doc, &out));
    EXPECT_TRUE(CosObjSame(dict, out));
}

}  // namespace
