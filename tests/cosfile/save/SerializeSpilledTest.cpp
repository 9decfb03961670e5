// Objects in the cache file are written from their records, byte for byte
// as the same objects held in memory, without being read back; what the
// records cannot give (streams, weak entries, damage) takes the usual way.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosScalars.h"
#include "cos/CosSpill.h"
#include "cos/CosSpillRecord.h"
#include "cos/CosStorage.h"
#include "cosfile/save/SaverRec.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/save/SerializeTestUtil.h"
#include "tests/cosfile/save/SpillEverything.h"

namespace {

using serializetest::Write;

// Keeps each report as one text, payload@start+length, such as "7@120+35", so the reports of two
// runs compare as plain vectors, order included.
struct Recorder : ObjOffsetFunction {
    void Report(CosObj obj, int64_t start, int64_t length) override {
        calls.push_back(std::to_string(obj.payload) + "@" + std::to_string(start) + "+" + std::to_string(length));
    }
    std::vector<std::string> calls;
};

// Writes through the document's own source context, so nothing here needs a save target or a
// saver. A test takes the expected bytes first, moves objects to the cache file, then writes the
// same handles again.
class SerializeSpilledTest : public CosTest {
protected:
    void SetUp() override {
        CosTest::SetUp();
        context = CosDocSourceContext(doc);
    }

    // The result is used as the number of objects moved to the cache file.
    uint32_t SpillAll() { return savetest::SpillEverything(doc); }

    // All of objects written with their frames and the reports they give.
    std::string WriteAll(const std::vector<CosObj>& objects, Recorder* recorder) {
        // One stream takes all the objects, so each reported start depends on the bytes before it:
        // a single byte of difference in an early object also shifts every later report.
        KEIOStmPtr out = memout::New();
        for (const CosObj obj : objects) {
            uint16_t pending = 0;
            CosWriteIndirectObject(context, obj, out, recorder, &pending, true);
        }
        return memout::Bytes(out);
    }

    CosObj Name(const char* text) { return CosNewNameFromString(doc, 0, text); }
    CosObj Int(int64_t v) { return CosNewInteger64(doc, 0, v); }

    // The mark sits on the object's master, not in the handle. Set it before spilling: the reports
    // of the spilled run then show that the mark survives in the record.
    void MarkReport(CosObj obj) {
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        master->reportMark = 1;
    }

    CosFileContext* context = nullptr;
};

}  // namespace

// The run from memory has to come first, since it gives the expected bytes and reports.
TEST_F(SerializeSpilledTest, EveryKindWritesAsFromMemory) {
    const CosObj target = CosNewDict(doc, 1, 0);
    std::string escapes = "(paren) back\\slash \r\n\t end \x80\xFF";
    escapes += std::string(1, '\0');
    // The "(" pairs with one of the 300 ")", which leaves 299 unbalanced. The zero byte above is
    // appended as a string of its own, because a literal added with += would end at it.
    escapes += std::string(300, 'x') + "(" + std::string(300, ')');  // line continuations
    // The length is passed because the first byte is zero.
    const CosObj hex = CosNewString(doc, 1, "\x00\xAB\xCD", 3);
    CosStringSetHex(hex, 1);

    const CosObj nested = CosNewArray(doc, 0, 0);
    CosArrayPut(nested, 0, CosNewArray(doc, 0, 0));
    CosArrayPut(CosArrayGet(nested, 0), 0, Int(1));
    CosArrayPut(CosArrayGet(nested, 0), 1, CosNewDict(doc, 0, 0));
    CosDictPutByString(CosArrayGet(CosArrayGet(nested, 0), 1), "Deep", CosNewString(doc, 0, "in)side", 7));
    CosArrayPut(nested, 1, CosNewReal(doc, 0, -0.000125));
    CosArrayPut(nested, 2, CosNewRealDigits(doc, 0, 14, 1234567.891234));
    CosArrayPut(nested, 3, target);
    CosArrayPut(nested, 4, CosNewBoolean(doc, 0, 0));
    CosArrayPut(nested, 5, Name("Name with space/and#hash"));
    CosArrayPut(nested, 6, CosNullObj());

    const CosObj dict = CosNewDict(doc, 1, 0);
    // 13 and 50 share no factor, so the 50 keys are all different but arrive out of order: K0,
    // K13, K26, K39, K2 and so on. The entries must still come out of the record in the order
    // memory gives.
    for (int i = 0; i < 50; ++i) CosDictPutByString(dict, ("K" + std::to_string(i * 13 % 50)).c_str(), Int(i));
    CosDictPutByString(dict, "Nested", nested);
    CosDictPutByString(dict, "Key with (escapes) #", CosNewString(doc, 0, escapes.data(), int32_t(escapes.size())));
    CosDictPutByString(dict, "Ext", Name("Not an atom at all \x7F\x01"));
    CosDictPutByString(dict, "Ref", target);
    MarkReport(dict);

    // A stream: its body waits in memory; its master and its direct
    // dictionary are written from their records.
    const CosObj streamDict = CosNewDict(doc, 0, 0);
    CosDictPutByString(streamDict, "Filter", Name("FlateDecode"));
    CosDictPutByString(streamDict, "DecodeParms", CosNewDict(doc, 0, 0));
    CosDictPutByString(CosDictGetByString(streamDict, "DecodeParms"), "Columns", Int(4));
    const CosObj stream = CosNewStreamFromStm(doc, syntaxtest::Reader("stream data"), 0, false, streamDict,
                                              CosNullObj(), -1, false);

    // An object with a number whose value is null, unlike the direct null put into the nested
    // array above.
    const CosObj indirectNull = CosNewIndirectScalar(doc, [](ObjMaster& master) { master.type = kCosNull; });
    // All of these are indirect, so each can be written with a frame. 4294967296 is 2^32 and, like
    // INT64_MIN, needs the full 64 bits; the empty string and the empty array have no contents to
    // write.
    std::vector<CosObj> objects = {
        target,
        dict,
        stream,
        hex,
        CosNewString(doc, 1, escapes.data(), int32_t(escapes.size())),
        CosNewString(doc, 1, "", 0),
        CosNewInteger64(doc, 1, INT64_MIN),
        CosNewInteger64(doc, 1, 4294967296LL),
        CosNewReal(doc, 1, 2.5),
        CosNewRealDigits(doc, 1, 16, 0.1),
        CosNewBoolean(doc, 1, 1),
        CosNewNameFromString(doc, 1, "Indirect Name#"),
        indirectNull,
        CosNewArray(doc, 1, 0),
    };
    // Index 4 is the string of escapes. With dict and stream that makes three marked objects,
    // hence the three reports expected below.
    MarkReport(objects[4]);
    MarkReport(stream);

    Recorder inMemory;
    const std::string expected = WriteAll(objects, &inMemory);
    // More than the 14 listed objects must go, because direct containers such as nested and
    // streamDict have records of their own.
    ASSERT_GT(SpillAll(), objects.size());
    Recorder spilled;
    EXPECT_EQ(expected, WriteAll(objects, &spilled));
    EXPECT_EQ(inMemory.calls, spilled.calls);
    EXPECT_EQ(3u, spilled.calls.size());
    // Nothing was read back to be written, the stream included.
    for (const CosObj obj : objects) EXPECT_TRUE(CosSpillIsSpilled(obj)) << obj.payload;
    EXPECT_TRUE(CosSpillIsSpilled(streamDict));
    EXPECT_TRUE(CosSpillIsSpilled(nested));
    // Looking up the entry may read dict back, so this comes after dict itself has been checked.
    EXPECT_TRUE(CosSpillIsSpilled(CosDictGetByString(dict, "Nested")));
    // Each one alone, directly and framed, as well.
    for (const CosObj obj : objects) {
        const std::string direct = Write(context, obj, false);
        const std::string framed = Write(context, obj, true);
        // Puts back whatever the two writes above read in, so the next two start from records
        // again.
        SpillAll();
        EXPECT_EQ(direct, Write(context, obj, false));
        EXPECT_EQ(framed, Write(context, obj, true));
    }
}

TEST_F(SerializeSpilledTest, WeakEntriesTakeTheUsualWay) {
    const CosObj target = CosNewDict(doc, 1, 0);
    const CosObj dict = CosNewDict(doc, 1, 0);
    CosDictPutByString(dict, "Strong", target);
    CosDictPutByString(dict, "Weak", target);
    CosDictSetWeakByString(dict, "Weak", 1);
    const std::string expected = Write(context, dict, true);
    EXPECT_EQ(std::string::npos, expected.find("/Weak"));  // no saver writes the target
    ASSERT_TRUE(CosSpillObjectNow(dict));
    EXPECT_EQ(expected, Write(context, dict, true));
    // Unlike in the test above, the dictionary has been read back: its record alone does not
    // settle whether a weak entry is written.
    EXPECT_FALSE(CosSpillIsSpilled(dict));
}

TEST_F(SerializeSpilledTest, FailuresRaiseAndRestoreTheContext) {
    const CosObj dict = CosNewDict(doc, 1, 0);
    // Keys and values alone come to 1980 characters (70 + 810 + 1100 for one, two and three
    // digits), so even the limit of 500 below is hit in the middle of the dictionary.
    for (int i = 0; i < 200; ++i) CosDictPutByString(dict, ("Key" + std::to_string(i)).c_str(), Int(i));
    // Numbered first, as a save's marking numbers what it writes (numbering
    // a new object reads it).
    uint32_t number = 0;
    uint32_t generation = 0;
    CosTargetObjNumAndGen(context, dict, &number, &generation);
    ASSERT_TRUE(CosSpillObjectNow(dict));
    // The output gives out after limit bytes, either by raising or without raising itself; the
    // writer has to raise in both cases.
    for (bool raises : {true, false}) {
        for (int64_t limit : {0, 10, 500}) {
            KEIOStmPtr out = memout::New(limit, raises);
            uint16_t pending = 0;
            // Known values before the write, so the checks after it show that a failure leaves
            // neither field changed.
            context->plainData = false;
            context->currentObj = CosNullObj();
            const KEErrorCode code =
                KECatchRaise([&] { CosWriteIndirectObject(context, dict, out, nullptr, &pending, true); });
            EXPECT_NE(0, code) << limit << " " << raises;
            EXPECT_FALSE(context->plainData);
            EXPECT_TRUE(CosObjIsZero(context->currentObj));
            EXPECT_TRUE(CosSpillIsSpilled(dict));
        }
    }
    // A string the target would have to encrypt is refused as from memory.
    const CosObj string = CosNewString(doc, 1, "secret", 6);
    const std::string plain = Write(context, string, true);
    // From here a string would need encrypting. The refusal is taken from memory first, then from
    // the record, and both must give the same code.
    context->cryptVersion = 2;
    const KEErrorCode inMemory = KECatchRaise([&] { Write(context, string, true); });
    ASSERT_TRUE(CosSpillObjectNow(string));
    EXPECT_EQ(inMemory, KECatchRaise([&] { Write(context, string, true); }));
    EXPECT_EQ(0x40010009, inMemory);
    EXPECT_FALSE(context->plainData);
    // The context is the document's own, so the version is put back; the last write shows that the
    // refusals left the string intact.
    context->cryptVersion = 0;
    EXPECT_EQ(plain, Write(context, string, true));
}

TEST_F(SerializeSpilledTest, DeepNestingAndDamageRaise) {
    const CosObj outer = CosNewArray(doc, 0, 0);
    CosObj inner = outer;
    // With outer, the 1000 passes give 1001 arrays, each inside the one before.
    for (int i = 1; i < 1001; ++i) {
        const CosObj next = CosNewArray(doc, 0, 0);
        CosArrayPut(inner, 0, next);
        inner = next;
    }
    SpillAll();
    EXPECT_EQ(0x4001000A, KECatchRaise([&] { Write(context, outer, false); }));

    const CosObj dict = CosNewDict(doc, 1, 0);
    CosDictPutByString(dict, "A", Int(1));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    // Any byte: the record no longer matches its check.
    ASSERT_TRUE(CosSpillAlterRecord(dict, 3, 0x01, false));
    EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { Write(context, dict, true); }));
    // The second write meets the same damage: the first failure must not leave a half-read
    // dictionary that would pass for a good one.
    EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { Write(context, dict, false); }));
}

TEST_F(SerializeSpilledTest, StreamLengthsAreMadeDirectWhateverWhereTheDictionaryIs) {
    for (bool indirect : {false, true}) {
        const CosObj streamDict = CosNewDict(doc, 0, 0);
        const CosObj stream = CosNewStreamFromStm(doc, syntaxtest::Reader("four"), 0, false, streamDict,
                                                  CosNullObj(), -1, false);
        // Taken from the stream, so that the dictionary changed and spilled is the one the stream
        // uses.
        const CosObj dict = CosStreamDict(stream);
        CosDictPutByString(dict, "Length", CosNewInteger(doc, indirect, 4));
        // Only the dictionary is spilled, so the call below has to get at Length through its
        // record, whether the entry holds the 4 itself or a reference to it.
        ASSERT_TRUE(CosSpillObjectNow(dict));
        CosStreamMakeLengthDirect(stream);
        const CosObj length = CosDictGetByString(dict, "Length");
        EXPECT_FALSE(CosHandleIsIndirect(length));
        EXPECT_EQ(4, CosIntegerValue(length));
    }
    // A direct length leaves the dictionary in the cache file.
    const CosObj stream = CosNewStreamFromStm(doc, syntaxtest::Reader("four"), 0, false, CosNewDict(doc, 0, 0),
                                              CosNullObj(), -1, false);
    const CosObj dict = CosStreamDict(stream);
    CosDictPutByString(dict, "Length", Int(4));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    CosStreamMakeLengthDirect(stream);
    // Checked before any lookup, which could itself read the dictionary back.
    EXPECT_TRUE(CosSpillIsSpilled(dict));
}
