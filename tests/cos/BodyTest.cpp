#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
    EXPECT_LE(buffer.Cursor(), body->PackedSize());
    bytes->assign(buffer.Data(), buffer.Data() + buffer.Cursor());
    StructuredDataBuffer packed(buffer.Cursor());
    packed.Write(buffer.Data(), buffer.Cursor());
    packed.Rewind();
    std::unique_ptr<CosBody> rebuilt(CosBody::NewFromPacked(doc->storage, type, packed));
    EXPECT_EQ(packed.Size(), packed.Cursor());
    return rebuilt;
}

}  // namespace

TEST_F(BodyTest, PackedSizesAndRoundTrips) {
    std::vector<uint8_t> bytes;
    // The empty string packs to its length, one zero byte.
    auto empty = RoundTrip(doc, CosNewString(doc, 0, nullptr, 0), kCosString, &bytes);
    EXPECT_EQ(std::vector<uint8_t>(1, 0), bytes);
    EXPECT_EQ(0, static_cast<StringBody*>(empty.get())->Length());
    auto string = RoundTrip(doc, CosNewString(doc, 0, "a\0bc", 4), kCosString, &bytes);
    int32_t length;
    const char* data = static_cast<StringBody*>(string.get())->GetBytes(&length);
    EXPECT_EQ(4, length);
    EXPECT_EQ(0, memcmp(data, "a\0bc", 4));
    // Arrays: count, then values in order; a small integer takes its kind
    // and one byte, null its kind alone, an object of the document its
    // kind, stamp and slot.
    const CosObj array = CosNewArray(doc, 0, 0);
    CosArrayPut(array, 2, CosNewInteger(doc, 0, 5));
    CosArrayPut(array, 0, doc->root);
    auto arrayCopy = RoundTrip(doc, array, kCosArray, &bytes);
    ASSERT_EQ(1u + 3 + 1 + 2, bytes.size());
    EXPECT_EQ(3, bytes[0]);
    EXPECT_EQ(std::vector<uint8_t>({0, 1, 10}), std::vector<uint8_t>(bytes.end() - 3, bytes.end()));
    auto* rebuilt = static_cast<ArrayBody*>(arrayCopy.get());
    ASSERT_EQ(3, rebuilt->Count());
    EXPECT_TRUE(CosObjSame(doc->root, rebuilt->Get(0)));
    EXPECT_TRUE(CosObjIsZero(rebuilt->Get(1)));
    EXPECT_EQ(5, CosIntegerValue(rebuilt->Get(2)));
    // Dictionaries: the count, then per entry in key order its name word
    // and its value. Reals, integers beyond the handle and handles of other
    // documents keep all their bits.
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByString(dict, "Zeta", CosNewInteger(doc, 0, 1));
    CosDictPutByString(dict, "Alpha", CosNewInteger(doc, 0, 2));
    CosDictPutByKey(dict, CosKeyOfNameWord(doc, CosDocNameWordFromText(doc, "no atom for this key")),
                    CosNewInteger(doc, 0, 3));
    CosDictPutByString(dict, "Real", CosNewReal(doc, 0, -1.25f));
    CosDictPutByString(dict, "Big", CosNewInteger64(doc, 0, int64_t(1) << 60));
    CosDictPutByString(dict, "Negative", CosNewInteger(doc, 0, -70000));
    CosDictPutByString(dict, "Yes", CosNewBoolean(doc, 0, 1));
    auto dictCopy = RoundTrip(doc, dict, kCosDict, &bytes);
    EXPECT_EQ(7, bytes[0]);
    EXPECT_GT(8u + 16 * 7, bytes.size());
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
        {kCosString, {5, 'a', 'b'}},                          // length beyond the buffer
        {kCosString, {}},                                     // no room for the length
        {kCosString, {0x80}},                                 // a length cut short
        {kCosString, {0x80, 0}},                              // a length with a needless zero group
        {kCosArray, {2, 1, 2}},                               // one value of two
        {kCosArray, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},          // huge count
        {kCosArray, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}},          // count beyond 32 bits
        {kCosArray, {1, 8}},                                  // unknown kind of value
        {kCosArray, {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},  // integer too large
        {kCosArray, {1, 7, 0, 0, 0, 0x08, 5, 0, 0, 0}},       // a small integer in the long form
        {kCosArray, {1, 7, 1, 0, 0x3F, 0x80, 1, 0, 0, 0}},    // an object of another document
        {kCosArray, {1, 5, 0xFF, 0xFF, 0x7F, 1}},             // a stamp beyond 16 bits
        {kCosDict, {1, 18}},                                  // entry without a value
        {kCosDict, {1, 18, 0}},                               // a null value
        {kCosDict, {}},                                       // no count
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
    StructuredDataBuffer buffer(8);
    buffer.PutVarint(1);
    buffer.PutVarint(0x40000777u);
    buffer.Put<uint8_t>(1);
    buffer.PutVarint(2);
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

TEST_F(BodyTest, DictionaryEntriesStayInKeyOrderAndChargeWhatTheyHold) {
    const CosObj dict = CosNewDict(doc, 1, 0);
    auto* body = static_cast<DictBody*>(BodyOf(doc, dict));
    CosStorageManager& storage = *doc->storage;
    auto charged = [&] { return sizeof(DictBody) + sizeof(DictBody::Entry) * body->Entries().capacity(); };
    const uint32_t bytesBefore = storage.bytesInMemory - body->MemorySize();
    // Keys with and without atoms, put in a scrambled order.
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i)
        keys.push_back(i % 3 ? "no atom key " + std::to_string((i * 7919) % 300) : "Type" + std::to_string(i));
    keys.push_back("Type");
    for (size_t i = 0; i < keys.size(); ++i) {
        CosDictPutByString(dict, keys[i].c_str(), CosNewInteger(doc, 0, int32_t(i)));
        ASSERT_EQ(charged(), body->MemorySize()) << i;
        ASSERT_EQ(bytesBefore + body->MemorySize(), storage.bytesInMemory) << i;
    }
    // Every key is found before the entries are read in order.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(int32_t(i), CosIntegerValue(CosDictGetByString(dict, keys[i].c_str()))) << keys[i];
    std::vector<std::string> sorted(keys);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    ASSERT_EQ(keys.size(), sorted.size());
    auto entriesInOrder = [&] {
        std::vector<std::string> seen;
        for (const auto& entry : body->Entries()) seen.push_back(entry.first.name);
        return seen;
    };
    EXPECT_EQ(sorted, entriesInOrder());
    // Putting a key again replaces its value in place.
    CosDictPutByString(dict, "Type", CosNewInteger(doc, 0, -1));
    EXPECT_EQ(-1, CosIntegerValue(CosDictGetByString(dict, "Type")));
    EXPECT_EQ(sorted, entriesInOrder());
    // Removing most keys gives room back and keeps the order.
    for (size_t i = 0; i < sorted.size(); ++i)
        if (i % 8) CosDictRemoveByString(dict, sorted[i].c_str());
    std::vector<std::string> left;
    for (size_t i = 0; i < sorted.size(); i += 8) left.push_back(sorted[i]);
    EXPECT_EQ(left, entriesInOrder());
    EXPECT_LT(body->Entries().capacity(), sorted.size() / 2);
    EXPECT_EQ(charged(), body->MemorySize());
    EXPECT_EQ(bytesBefore + body->MemorySize(), storage.bytesInMemory);
    EXPECT_EQ(int32_t(left.size()), CosDictCount(dict));
    for (const std::string& key : left) EXPECT_TRUE(CosDictKnownByString(dict, key.c_str())) << key;
    for (size_t i = 1; i < sorted.size(); i += 8) EXPECT_FALSE(CosDictKnownByString(dict, sorted[i].c_str()));
}

TEST_F(BodyTest, LargeDictionariesInAnyOrderKeepEveryEntry) {
    // Keys put in descending order, half of them removed and some put back,
    // with lookups and enumerations in between: the dictionary always
    // holds what a map would.
    const CosObj dict = CosNewDict(doc, 1, 0);
    std::map<std::string, int32_t> expected;
    auto key = [](int i) {
        char text[16];
        snprintf(text, sizeof text, "K%05d", i);
        return std::string(text);
    };
    auto check = [&](const char* when) {
        std::vector<std::pair<std::string, int32_t>> seen;
        CosObjEnum(dict, [](CosObj name, CosObj value, void* data) -> KEBool16 {
            static_cast<std::vector<std::pair<std::string, int32_t>>*>(data)->push_back(
                {CosNameTextOrNull(name), CosIntegerValue(value)});
            return 1;
        }, &seen);
        const std::vector<std::pair<std::string, int32_t>> wanted(expected.begin(), expected.end());
        EXPECT_EQ(wanted, seen) << when;
        EXPECT_EQ(int32_t(expected.size()), CosDictCount(dict)) << when;
    };
    for (int i = 3000; i > 0; --i) {
        CosDictPutByString(dict, key(i).c_str(), CosNewInteger(doc, 0, i));
        expected[key(i)] = i;
        if (i % 500 == 0) {
            EXPECT_EQ(i, CosIntegerValue(CosDictGetByString(dict, key(i).c_str())));
            EXPECT_EQ(3000, CosIntegerValue(CosDictGetByString(dict, key(3000).c_str())));
        }
    }
    check("after the puts");
    for (int i = 1; i <= 3000; i += 2) {
        CosDictRemoveByString(dict, key(i).c_str());
        expected.erase(key(i));
        EXPECT_FALSE(CosDictKnownByString(dict, key(i).c_str()));
    }
    for (int i = 1; i <= 3000; i += 6) {
        CosDictPutByString(dict, key(i).c_str(), CosNewInteger(doc, 0, -i));
        expected[key(i)] = -i;
    }
    for (int i = 2; i <= 3000; i += 10) {
        CosDictPutByString(dict, key(i).c_str(), CosNewInteger(doc, 0, i * 10));
        expected[key(i)] = i * 10;
    }
    check("after removals and puts");
    // A packed round trip keeps the same entries.
    std::vector<uint8_t> bytes;
    auto copy = RoundTrip(doc, dict, kCosDict, &bytes);
    // A count, then at least a key byte, a kind byte and a number byte per
    // entry, and never more than the room asked for.
    EXPECT_LE(1 + 3 * expected.size(), bytes.size());
    EXPECT_GE(5 + 14 * expected.size(), bytes.size());
    const auto& copied = static_cast<DictBody*>(copy.get())->Entries();
    ASSERT_EQ(expected.size(), copied.size());
    auto at = expected.begin();
    for (const auto& entry : copied) EXPECT_EQ((at++)->first, entry.first.name);
}
