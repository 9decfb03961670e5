#include <gtest/gtest.h>

#include <cstring>

#include "cos/ArrayBody.h"
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/StringBody.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using BodyTest = CosTest;

CosBody* BodyOf(_t_CosDoc* doc, CosObj obj) { return doc->storage->FindMaster(obj)->GetBody(); }

// Packs a body and rebuilds it as a new body of the same document.
std::unique_ptr<CosBody> RoundTrip(_t_CosDoc* doc, CosObj obj, uint8_t type, std::vector<uint8_t>* bytes) {
    CosBody* body = BodyOf(doc, obj);
    StructuredDataBuffer buffer(body->PackedSize());
    body->Pack(buffer);
    EXPECT_EQ(body->PackedSize(), buffer.Cursor());
    bytes->assign(buffer.Data(), buffer.Data() + buffer.Size());
    buffer.Rewind();
    return std::unique_ptr<CosBody>(CosBody::NewFromPacked(doc->storage, type, buffer));
}

}  // namespace

TEST_F(BodyTest, PackedSizesAndRoundTrips) {
    std::vector<uint8_t> bytes;
    // The empty string packs to four zero bytes.
    auto empty = RoundTrip(doc, CosNewString(doc, 0, nullptr, 0), kCosString, &bytes);
    EXPECT_EQ(std::vector<uint8_t>(4, 0), bytes);
    EXPECT_EQ(0, static_cast<StringBody*>(empty.get())->Length());
    auto string = RoundTrip(doc, CosNewString(doc, 0, "a\0bc", 4), kCosString, &bytes);
    int32_t length;
    const char* data = static_cast<StringBody*>(string.get())->GetBytes(&length);
    EXPECT_EQ(4, length);
    EXPECT_EQ(0, memcmp(data, "a\0bc", 4));
    // Arrays: count, then handles in order.
    const CosObj array = CosNewArray(doc, 0, 0);
    CosArrayPut(array, 2, CosNewInteger(doc, 0, 5));
    CosArrayPut(array, 0, doc->root);
    auto arrayCopy = RoundTrip(doc, array, kCosArray, &bytes);
    EXPECT_EQ(4u + 3 * 8, bytes.size());
    auto* rebuilt = static_cast<ArrayBody*>(arrayCopy.get());
    ASSERT_EQ(3, rebuilt->Count());
    EXPECT_TRUE(CosObjSame(doc->root, rebuilt->Get(0)));
    EXPECT_TRUE(CosObjIsZero(rebuilt->Get(1)));
    EXPECT_EQ(5, CosIntegerValue(rebuilt->Get(2)));
    // Dictionaries: 16 bytes per entry in key order, then 8 zero bytes.
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByString(dict, "Zeta", CosNewInteger(doc, 0, 1));
    CosDictPutByString(dict, "Alpha", CosNewInteger(doc, 0, 2));
    CosDictPutByKey(dict, CosKeyOfNameWord(doc, CosDocNameWordFromText(doc, "no atom for this key")),
                    CosNewInteger(doc, 0, 3));
    auto dictCopy = RoundTrip(doc, dict, kCosDict, &bytes);
    EXPECT_EQ(8u + 16 * 3, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(8, 0), std::vector<uint8_t>(bytes.end() - 8, bytes.end()));
    const auto& original = static_cast<DictBody*>(BodyOf(doc, dict))->Entries();
    const auto& copied = static_cast<DictBody*>(dictCopy.get())->Entries();
    ASSERT_EQ(original.size(), copied.size());
    for (auto o = original.begin(), c = copied.begin(); o != original.end(); ++o, ++c) {
        EXPECT_STREQ(o->first.name, c->first.name);
        EXPECT_EQ(o->first.name, c->first.name);  // the same interned text
        EXPECT_TRUE(CosObjSame(o->second, c->second));
    }
    EXPECT_STREQ("Alpha", copied.begin()->first.name);
    // Other types have no packed form.
    StructuredDataBuffer none(8);
    EXPECT_EQ(nullptr, CosBody::NewFromPacked(doc->storage, kCosStream, none));
    EXPECT_EQ(nullptr, CosBody::NewFromPacked(doc->storage, kCosInteger, none));
}

TEST_F(BodyTest, ShortOrDamagedPackedFormsRaise) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {kCosString, {5, 0, 0, 0, 'a', 'b'}},                 // length beyond the buffer
        {kCosString, {1, 0}},                                 // no room for the length
        {kCosArray, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},    // one handle of two
        {kCosArray, {0xFF, 0xFF, 0xFF, 0xFF}},                // huge count
        {kCosDict, {18, 0, 0, 0, 1, 0, 0, 0}},                // entry without a value
        {kCosDict, {18, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // bad mark
        {kCosDict, {}},                                       // no end mark
    };
    for (const Case& c : cases) {
        StructuredDataBuffer buffer(uint32_t(c.bytes.size()));
        buffer.Write(c.bytes.data(), uint32_t(c.bytes.size()));
        buffer.Rewind();
        CosBody* body = nullptr;
        EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, Raised([&] { body = CosBody::NewFromPacked(doc->storage, c.type, buffer); }))
            << int(c.type) << " " << c.bytes.size();
        EXPECT_EQ(nullptr, body);
    }
    // A key word that names no text.
    StructuredDataBuffer buffer(24);
    buffer.Put<uint64_t>((uint64_t(1) << 32) | 0x40000777u);
    buffer.Put<CosObj>(CosNewInteger(doc, 0, 1));
    buffer.Put<uint64_t>(0);
    buffer.Rewind();
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { (void)CosBody::NewFromPacked(doc->storage, kCosDict, buffer); }));
}

TEST_F(BodyTest, ArrayLengthAndWeakMarks) {
    const CosObj array = CosNewArray(doc, 1, 0);
    const CosObj child = CosNewDict(doc, 0, 0);
    for (int i = 0; i < 5; ++i) CosArrayPut(array, i, CosNewInteger(doc, 0, i));
    CosArrayPut(array, 4, child);
    for (int i : {0, 1, 3}) CosArraySetWeak(array, i, 1);
    CosArrayInsert(array, 1, CosNewNull());  // marks 0, 2, 4
    CosArrayRemoveAt(array, 2);              // marks 0, 3
    CosDocSetDirty(CosDocHandle(doc), 0);
    CosArraySetLength(array, 3);             // marks 0
    EXPECT_TRUE(doc->IsDirty());
    EXPECT_EQ(3, CosArrayLength(array));
    EXPECT_TRUE(CosArrayIsWeak(array, 0));
    EXPECT_EQ(std::vector<uint32_t>{0}, std::vector<uint32_t>(doc->weakIndexes[array].begin(),
                                                            doc->weakIndexes[array].end()));
    // The child cut off survives without a container.
    EXPECT_EQ(kCosDict, CosObjGetType(child));
    EXPECT_TRUE(CosObjIsZero(CosObjGetOwner(child)));
    CosDocSetDirty(CosDocHandle(doc), 0);
    CosArraySetLength(array, 3);
    EXPECT_FALSE(doc->IsDirty());
    CosArraySetLength(array, 6);
    EXPECT_EQ(6, CosArrayLength(array));
    EXPECT_TRUE(CosObjIsZero(CosArrayGet(array, 5)));
    EXPECT_FALSE(CosArrayIsWeak(array, 4));
    EXPECT_EQ(COS_ERR_BAD_INDEX, Raised([&] { CosArraySetLength(array, -1); }));
    EXPECT_EQ(COS_ERR_ARRAY_CANNOT_GROW, Raised([&] { CosArrayPut(array, INT32_MAX, CosNewNull()); }));
    EXPECT_EQ(COS_ERR_ARRAY_CANNOT_GROW, Raised([&] { CosArraySetLength(array, 0x7FFFFFF0); }));
    EXPECT_EQ(6, CosArrayLength(array));
    EXPECT_EQ(1, CosArrayFind(array, CosArrayGet(array, 1)));
    EXPECT_EQ(-1, CosArrayFind(array, CosNewInteger(doc, 0, 99)));
    // Freeing the array drops its weak list with it.
    CosObjDestroy(array);
    EXPECT_EQ(0u, doc->weakIndexes.count(array));
}

TEST_F(BodyTest, DictionaryCountsAndWeakKeys) {
    const CosObj dict = CosNewDict(doc, 1, 0);
    const CosObj gone = CosNewArray(doc, 1, 0);
    CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 1));
    CosDictPutByString(dict, "B", gone);
    EXPECT_EQ(2, CosDictCount(dict));
    CosObjDestroy(gone);
    EXPECT_EQ(1, CosDictCount(dict));
    CosObj found;
    EXPECT_TRUE(CosDictLookupByString(&dict, "A", &found));
    EXPECT_FALSE(CosDictLookupByString(&dict, "B", &found));
    EXPECT_TRUE(CosObjSame(gone, found));
    EXPECT_FALSE(CosDocHasWeakRefs(doc));
    CosDictSetWeakByString(dict, "A", 1);
    CosDictSetWeakByString(dict, "A", 1);
    EXPECT_EQ(1, doc->storage->FindMaster(dict)->weakMarks);
    EXPECT_TRUE(CosDocHasWeakRefs(doc));
    EXPECT_TRUE(CosDictIsWeakByName(dict, CosNewNameFromString(doc, 0, "A")));
    std::vector<int32_t> values;
    CosDocEnumWeakRefs(
        doc, [](CosObj value, void* data) { static_cast<std::vector<int32_t>*>(data)->push_back(CosIntegerValue(value)); },
        &values);
    EXPECT_EQ(std::vector<int32_t>{1}, values);
    CosDictSetWeakByString(dict, "A", 0);
    EXPECT_EQ(0, doc->storage->FindMaster(dict)->weakMarks);
    EXPECT_TRUE(CosDocHasWeakRefs(doc));  // the dictionary's entry stays
}
