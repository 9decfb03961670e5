// Reading a spilled object's value from its record without reading the
// object back: the view gives what a reload rebuilds, for every kind of
// value, leaves the object in the cache file, and takes a record only when
// a reload would take it and rebuild the same value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cos/ArrayBody.h"
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosSpill.h"
#include "cos/CosSpillView.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/StreamBody.h"
#include "cos/StringBody.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cos/SpillTestUtil.h"

namespace {

using SpillViewTest = CosTest;

std::string Bits(CosObj obj) {
    char text[32];
    snprintf(text, sizeof text, "%08x:%08x", obj.tag, obj.payload);
    return text;
}

// What the view holds, as text.
std::string Describe(const CosSpillView& view) {
    std::string text = "type " + std::to_string(view.Type());
    switch (view.Type()) {
        case kCosString:
            text += " hex " + std::to_string(view.Hex()) + " (" +
                    std::string(reinterpret_cast<const char*>(view.Bytes()), view.Length()) + ")";
            break;
        case kCosArray:
            for (uint32_t i = 0; i < view.Count(); ++i) text += " " + Bits(view.Element(i));
            break;
        case kCosDict:
            for (uint32_t i = 0; i < view.Count(); ++i) text += std::string(" /") + view.Key(i) + " " + Bits(view.Element(i));
            break;
        default:
            text += " value " + std::to_string(view.Value()) + " digits " + std::to_string(view.Digits());
            break;
    }
    return text + " weak " + std::to_string(view.WeakMarks()) + " report " + std::to_string(view.ReportMark());
}

// What the master read back holds, in the same form.
std::string DescribeLoaded(CosObj obj) {
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) return "gone";
    std::string text = "type " + std::to_string(master->GetType());
    switch (master->type) {
        case kCosString: {
            int32_t length = 0;
            const char* bytes = master->GetStringBody()->GetBytes(&length);
            text += " hex " + std::to_string(master->hex) + " (" + std::string(bytes, size_t(length)) + ")";
            break;
        }
        case kCosArray: {
            ArrayBody* body = master->GetArrayBody();
            for (int32_t i = 0; i < body->Count(); ++i) text += " " + Bits(body->Get(i));
            break;
        }
        case kCosDict:
            for (const auto& [key, value] : master->GetDictBody()->Entries())
                text += std::string(" /") + key.name + " " + Bits(value);
            break;
        default:
            text += " value " + std::to_string(master->value) + " digits " + std::to_string(master->digits);
            break;
    }
    return text + " weak " + std::to_string(master->weakMarks) + " report " + std::to_string(master->reportMark);
}

}  // namespace

TEST_F(SpillViewTest, GivesWhatAReloadRebuildsForEveryKind) {
    const CosObj target = CosNewInteger(doc, 1, 5);
    const std::string binary("a\0b(c)\\d\r\n\xFF", 11);
    const CosObj hex = CosNewString(doc, 1, "\x00\x01", 2);
    CosStringSetHex(hex, 1);
    const CosObj big = CosNewDict(doc, 1, 0);
    // More keys than a small dictionary, put out of order.
    for (int i = 40; i > 0; --i) CosDictPutByString(big, ("K" + std::to_string(i * 7 % 41)).c_str(), CosNewInteger(doc, 0, i));
    const CosObj nested = CosNewArray(doc, 0, 0);
    CosArrayPut(nested, 0, CosNewReal(doc, 0, 0.25));
    CosArrayPut(nested, 1, target);
    CosArrayPut(nested, 2, CosNullObj());
    CosArrayPut(nested, 3, CosNewNameFromString(doc, 0, "with space#"));
    const CosObj holder = CosNewDict(doc, 1, 0);
    CosDictPutByString(holder, "Nested", nested);
    CosDictPutByString(holder, "Ext name (1)", CosNewNameFromString(doc, 0, "Never an atom \x7F"));
    {
        // The flag that asks a save for the object's place.
        ObjMasterHolder master;
        CosObjGetMaster(master, holder);
        master->reportMark = 1;
    }
    const CosObj objects[] = {
        CosNewInteger64(doc, 1, INT64_MIN),
        CosNewInteger64(doc, 1, 0x7FFFFFFFFFFFLL),
        CosNewRealDigits(doc, 1, 12, -1234.5678901),
        CosNewReal(doc, 1, 3.0),
        CosNewBoolean(doc, 1, 1),
        CosNewBoolean(doc, 1, 0),
        CosNewNameFromString(doc, 1, "Type"),
        CosNewNameFromString(doc, 1, "A name (with) #escapes\x01"),
        CosNewString(doc, 1, binary.data(), int32_t(binary.size())),
        CosNewString(doc, 1, "", 0),
        hex,
        big,
        nested,
        holder,
        CosNewArray(doc, 1, 0),
        CosNewDict(doc, 1, 0),
        NewSample(doc, target),
    };
    for (const CosObj obj : objects) {
        const std::string before = DescribeLoaded(obj);
        ASSERT_TRUE(CosSpillObjectNow(obj)) << before;
        CosSpillView view;
        ASSERT_TRUE(view.Read(obj)) << before;
        EXPECT_TRUE(CosSpillIsSpilled(obj)) << before;
        const std::string seen = Describe(view);
        EXPECT_EQ(before, seen);
        EXPECT_EQ(before, DescribeLoaded(obj));
    }
}

TEST_F(SpillViewTest, RefusesWhatItCannotGive) {
    CosSpillView view;
    // Scalars, objects in memory, stale handles.
    EXPECT_FALSE(view.Read(CosNewInteger(doc, 0, 3)));
    EXPECT_FALSE(view.Read(CosNullObj()));
    const CosObj dict = CosNewDict(doc, 1, 0);
    EXPECT_FALSE(view.Read(dict));
    const CosObj gone = CosNewArray(doc, 1, 0);
    ASSERT_TRUE(CosSpillObjectNow(gone));
    CosObjDestroy(gone);
    EXPECT_FALSE(view.Read(gone));
    // A stream's body waits in memory: it is read back.
    const CosObj streamDict = CosNewDict(doc, 0, 0);
    CosDictPutByString(streamDict, "Length", CosNewInteger(doc, 0, 0));
    StreamBody* body = CosStreamBodyCreate(doc, CosStreamSource{}, 0, streamDict, false);
    const CosObj stream = CosNewComposite(doc, true, body, kCosStream);
    ASSERT_TRUE(CosSpillObjectNow(stream));
    EXPECT_FALSE(view.Read(stream));
    EXPECT_EQ(kCosStream, CosObjGetType(stream));
    // A damaged record.
    CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 1));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    ASSERT_TRUE(CosSpillAlterRecord(dict, SpillLayoutOf(dict).body, 0x01, false));
    EXPECT_FALSE(view.Read(dict));
    EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { (void)CosObjGetType(dict); }));
}

TEST_F(SpillViewTest, TakesOnlyRecordsAReloadRebuildsTheSame) {
    // Every byte of a record changed with its check brought in line: what
    // the view takes, a reload takes too, with the same value; keys out of
    // order or repeated are left to the reload, which orders them.
    const CosObj target = CosNewInteger(doc, 1, 5);
    int taken = 0;
    int refused = 0;
    for (uint32_t at = 0;; ++at) {
        bool inside = true;
        for (uint8_t mask : {0x01, 0x40, 0xFF}) {
            const CosObj dict = NewSample(doc, target);
            ASSERT_TRUE(CosSpillObjectNow(dict));
            if (!CosSpillAlterRecord(dict, at, mask, true)) {
                inside = false;
                break;
            }
            CosSpillView view;
            if (!view.Read(dict)) {
                ++refused;
                continue;
            }
            ++taken;
            const std::string seen = Describe(view);
            std::string loaded;
            EXPECT_EQ(0, KECatchRaise([&] { loaded = DescribeLoaded(dict); })) << at << " " << seen;
            EXPECT_EQ(seen, loaded) << at;
        }
        if (!inside) break;
    }
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(5, CosIntegerValue(target));
}

TEST_F(SpillViewTest, KeysOutOfOrderAreLeftToTheReload) {
    // Two keys swapped in a record whose check is kept in step.
    const CosObj dict = CosNewDict(doc, 1, 0);
    CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 1));
    CosDictPutByString(dict, "B", CosNewInteger(doc, 0, 2));
    const std::string before = DescribeLoaded(dict);
    const uint32_t a = CosDocNameWordFromText(doc, "A");
    const uint32_t b = CosDocNameWordFromText(doc, "B");
    ASSERT_TRUE(CosSpillObjectNow(dict));
    // The two key words, as varints of the same length: each byte of one
    // changed into the other's.
    const SpillRecordLayout layout = SpillLayoutOf(dict);
    ASSERT_EQ(2u, layout.keys.size());
    std::vector<uint8_t> bytesA, bytesB;
    for (uint32_t word : {a, b}) {
        std::vector<uint8_t>& bytes = word == a ? bytesA : bytesB;
        do {
            bytes.push_back(uint8_t((word & 0x7F) | (word >= 0x80 ? 0x80 : 0)));
            word >>= 7;
        } while (word);
    }
    ASSERT_EQ(bytesA.size(), bytesB.size());
    for (uint32_t i = 0; i < bytesA.size(); ++i) {
        const uint8_t change = bytesA[i] ^ bytesB[i];
        if (!change) continue;
        ASSERT_TRUE(CosSpillAlterRecord(dict, layout.keys[0] + i, change, false));
        ASSERT_TRUE(CosSpillAlterRecord(dict, layout.keys[1] + i, change, true));
    }
    CosSpillView view;
    EXPECT_FALSE(view.Read(dict));
    // Rebuilt in key order, the values swapped.
    EXPECT_EQ(2, CosIntegerValue(CosDictGetByString(dict, "A")));
    EXPECT_NE(before, DescribeLoaded(dict));
}

TEST_F(SpillViewTest, DictionaryLookupsLeaveTheDictionaryInTheCacheFile) {
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByString(dict, "Length", CosNewInteger(doc, 0, 12));
    CosDictPutByString(dict, "Type", CosNewNameFromString(doc, 0, "XRef"));
    CosObj value = CosNullObj();
    EXPECT_FALSE(CosSpillDictLookup(dict, "Length", &value));  // in memory: asked directly
    ASSERT_TRUE(CosSpillObjectNow(dict));
    ASSERT_TRUE(CosSpillDictLookup(dict, "Length", &value));
    EXPECT_EQ(12, CosIntegerValue(value));
    ASSERT_TRUE(CosSpillDictLookup(dict, "Type", &value));
    EXPECT_STREQ("XRef", CosNameTextOrNull(value));
    ASSERT_TRUE(CosSpillDictLookup(dict, "Missing", &value));
    EXPECT_TRUE(CosObjIsZero(value));
    EXPECT_TRUE(CosSpillIsSpilled(dict));
    // Only dictionaries are looked up.
    const CosObj array = CosNewArray(doc, 0, 0);
    CosArrayPut(array, 0, CosNewInteger(doc, 0, 1));
    ASSERT_TRUE(CosSpillObjectNow(array));
    EXPECT_FALSE(CosSpillDictLookup(array, "Length", &value));
}

TEST_F(SpillViewTest, StreamDictionaryComesFromTheWaitingBodyOnceTheRecordIsChecked) {
    // A stream with a dictionary of two entries; spilled dictionary or not.
    auto newStream = [&](bool spillDict) {
        const CosObj streamDict = CosNewDict(doc, 0, 0);
        CosDictPutByString(streamDict, "Length", CosNewInteger(doc, 0, 0));
        CosDictPutByString(streamDict, "Type", CosNewNameFromString(doc, 0, "XObject"));
        StreamBody* body = CosStreamBodyCreate(doc, CosStreamSource{}, 0, streamDict, false);
        const CosObj stream = CosNewComposite(doc, true, body, kCosStream);
        if (spillDict) EXPECT_TRUE(CosSpillObjectNow(streamDict));
        return stream;
    };
    for (bool spillDict : {false, true}) {
        const CosObj stream = newStream(spillDict);
        CosObj dict = CosNullObj();
        EXPECT_FALSE(CosSpillStreamDict(stream, &dict)) << "in memory";
        ASSERT_TRUE(CosSpillObjectNow(stream));
        ASSERT_TRUE(CosSpillStreamDict(stream, &dict));
        EXPECT_TRUE(CosSpillIsSpilled(stream));
        EXPECT_EQ(spillDict, CosSpillIsSpilled(dict));
        // The dictionary a rebuild gives.
        EXPECT_TRUE(CosObjSame(CosStreamDict(stream), dict));
        EXPECT_FALSE(CosSpillIsSpilled(stream));
        EXPECT_EQ(0, CosIntegerValue(CosDictGetByString(dict, "Length")));
    }

    // What is no spilled stream, or does not read back, is left to the
    // usual way; a record that does not read back makes that way raise.
    using Layout = SpillRecordLayout;
    struct Case {
        const char* what;
        uint32_t Layout::*at;  // field of the record changed (xor mask), or none
        uint8_t mask;
        bool reseal;
        bool raises;  // whether rebuilding the stream then raises
    };
    const Case cases[] = {
        {"sound record", &Layout::type, 0, false, false},
        {"changed byte, check not kept", &Layout::slot, 0x01, false, true},
        {"changed handle", &Layout::stamp, 0x02, true, true},
        {"changed type", &Layout::type, 0x01, true, true},
        {"weak marks where there are none", &Layout::fields, 0x10, true, true},
        {"digits where there are none", &Layout::fields, 0x02, true, true},
        {"an owner where there is none", &Layout::fields, 0x40, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CosObj stream = newStream(false);
        ASSERT_TRUE(CosSpillObjectNow(stream));
        if (c.mask) {
            // A stream's record is its header alone.
            if (!CosSpillAlterRecord(stream, SpillLayoutOf(stream).*(c.at), c.mask, c.reseal)) {
                ADD_FAILURE() << "byte outside the record";
                continue;
            }
        }
        CosObj dict = CosNullObj();
        EXPECT_EQ(!c.raises, CosSpillStreamDict(stream, &dict));
        EXPECT_EQ(c.raises ? kCosErrBadSpillRecord : 0, KECatchRaise([&] { (void)CosStreamDict(stream); }));
    }

    // Other spilled objects, stale handles and the null object.
    const CosObj array = CosNewArray(doc, 1, 0);
    ASSERT_TRUE(CosSpillObjectNow(array));
    const CosObj gone = newStream(false);
    ASSERT_TRUE(CosSpillObjectNow(gone));
    CosObjDestroy(gone);
    for (const CosObj obj : {array, gone, CosNullObj(), CosNewInteger(doc, 0, 1)}) {
        CosObj dict = CosNullObj();
        EXPECT_FALSE(CosSpillStreamDict(obj, &dict));
        EXPECT_TRUE(CosObjIsZero(dict));
    }
}

TEST_F(SpillViewTest, KeptDictionaryViewFollowsItsRecord) {
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByString(dict, "Length", CosNewInteger(doc, 0, 12));
    CosDictPutByString(dict, "Filter", CosNewNameFromString(doc, 0, "FlateDecode"));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    CosObj value = CosNullObj();
    ASSERT_TRUE(CosSpillDictLookup(dict, "Length", &value));
    EXPECT_EQ(12, CosIntegerValue(value));
    const CosSpillView* kept = CosSpillView::KeptOnly(dict);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(kept, CosSpillView::KeptDict(dict));
    const std::string seen = Describe(*kept);
    CosSpillView read;
    ASSERT_TRUE(read.Read(dict));
    EXPECT_EQ(seen, Describe(read));
    // Taken by the read: the next lookup reads the record again.
    EXPECT_EQ(nullptr, CosSpillView::KeptOnly(dict));
    ASSERT_TRUE(CosSpillDictLookup(dict, "Filter", &value));
    EXPECT_STREQ("FlateDecode", CosNameTextOrNull(value));

    // Changed and spilled again: the new record is read, wherever it went.
    CosDictPutByString(dict, "Length", CosNewInteger(doc, 0, 13));
    EXPECT_EQ(nullptr, CosSpillView::KeptOnly(dict));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    EXPECT_EQ(nullptr, CosSpillView::KeptOnly(dict));
    ASSERT_TRUE(CosSpillDictLookup(dict, "Length", &value));
    EXPECT_EQ(13, CosIntegerValue(value));
    // Read back unchanged, it takes its record back: the view still holds.
    EXPECT_EQ(kCosDict, CosObjGetType(dict));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    ASSERT_NE(nullptr, CosSpillView::KeptOnly(dict));

    // The marking walk's elements are the record's, kept view or not.
    KE_vector<CosSpillElement> fromKept, fromRecord;
    ASSERT_TRUE(CosSpillPeekElements(dict, fromKept));
    CosSpillView taken;
    ASSERT_TRUE(taken.Read(dict));
    ASSERT_TRUE(CosSpillPeekElements(dict, fromRecord));
    ASSERT_EQ(fromRecord.size(), fromKept.size());
    for (size_t i = 0; i < fromRecord.size(); ++i) EXPECT_EQ(Bits(fromRecord[i].value), Bits(fromKept[i].value));

    // The view taken from the document reads as the record does.
    EXPECT_EQ(nullptr, CosSpillView::KeptOnly(dict));
    ASSERT_TRUE(read.Read(dict));
    EXPECT_EQ(Describe(read), Describe(taken));

    // Another dictionary takes the kept place; a handle whose slot went to
    // a new object finds nothing kept.
    const CosObj other = CosNewDict(doc, 0, 0);
    CosDictPutByString(other, "Length", CosNewInteger(doc, 0, 7));
    ASSERT_TRUE(CosSpillObjectNow(other));
    ASSERT_NE(nullptr, CosSpillView::KeptDict(dict));
    ASSERT_TRUE(CosSpillDictLookup(other, "Length", &value));
    EXPECT_EQ(7, CosIntegerValue(value));
    EXPECT_EQ(nullptr, CosSpillView::KeptOnly(dict));
    CosObjDestroy(other);
    const CosObj reuse = CosNewDict(doc, 0, 0);
    CosDictPutByString(reuse, "Length", CosNewInteger(doc, 0, 8));
    ASSERT_TRUE(CosSpillObjectNow(reuse));
    EXPECT_EQ(nullptr, CosSpillView::KeptOnly(other));
    EXPECT_FALSE(CosSpillDictLookup(other, "Length", &value));
    ASSERT_TRUE(CosSpillDictLookup(reuse, "Length", &value));
    EXPECT_EQ(8, CosIntegerValue(value));
    // Only dictionaries are kept.
    const CosObj array = CosNewArray(doc, 0, 0);
    CosArrayPut(array, 0, CosNewInteger(doc, 0, 1));
    ASSERT_TRUE(CosSpillObjectNow(array));
    EXPECT_EQ(nullptr, CosSpillView::KeptDict(array));
}
