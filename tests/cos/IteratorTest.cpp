// The reusable iterator: entries of arrays and dictionaries, weak marks,
// the lock it holds while entries remain, and live reading of containers
// that change during the walk.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosIterator.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using IteratorTest = CosTest;

std::string NameText(CosObj name) {
    // A std::string must not be built from a null pointer, so a name without text shows as "?".
    const char* text = CosNameTextOrNull(name);
    return text ? text : "?";
}

TEST_F(IteratorTest, ArrayGivesIndexesAndElements) {
    const CosObj array = CosNewArray(doc, 0, 2);
    CosArrayInsert(array, 0, CosNewInteger(doc, 0, 10));
    CosArrayInsert(array, 1, CosNewInteger(doc, 0, 20));
    CosArraySetWeak(array, 1, 1);
    CosObjReusableIterator it;
    it.Reset(array);
    CosObj key, value;
    // Starts as the opposite of what the first element should give, so the check fails if Next
    // leaves it unwritten.
    bool weak = true;
    ASSERT_TRUE(it.Next(&key, &value, &weak));
    // The key of an array entry is an object made from its index: 0 here, 1 for the next element.
    EXPECT_TRUE(CosObjSame(CosMakeObj(0x08000000u, 0), key));
    EXPECT_EQ(10, CosIntegerValue(value));
    EXPECT_FALSE(weak);
    ASSERT_TRUE(it.Next(&key, &value, &weak));
    EXPECT_TRUE(CosObjSame(CosMakeObj(0x08000000u, 1), key));
    EXPECT_EQ(20, CosIntegerValue(value));
    EXPECT_TRUE(weak);
    EXPECT_FALSE(it.Next(&key, &value, &weak));
    // Each output pointer may be null when the caller doesn't need that part.
    EXPECT_FALSE(it.Next(nullptr, nullptr, nullptr)) << "stays at the end until Reset";
    it.Reset(array);
    EXPECT_TRUE(it.Next(nullptr, nullptr, nullptr));
}

TEST_F(IteratorTest, DictionaryGivesEntriesInKeyOrder) {
    // Entries go in as Zeta, Alpha, Mid, with values that give their sorted places (3, 1, 2). A
    // walk in key order therefore yields 1, 2, 3, and the weak mark set on Zeta comes out last.
    const CosObj dict = CosNewDict(doc, 1, 4);
    CosDictPutByString(dict, "Zeta", CosNewInteger(doc, 0, 3));
    CosDictPutByString(dict, "Alpha", CosNewInteger(doc, 0, 1));
    // This key carries kKEAtomNone and only its text, so both the ordering and the name handed out
    // by the iterator have to work from the text.
    CosDictPutByKey(dict, [] {
        NOV_NT_MT::CNOVStringAtom key;
        key.InitFromNameAndAtom("Mid text without an atom", kKEAtomNone);
        return key;
    }(), CosNewInteger(doc, 0, 2));
    CosDictSetWeakByString(dict, "Zeta", 1);
    CosObjReusableIterator it;
    it.Reset(dict);
    std::vector<std::string> keys;
    std::vector<int32_t> values;
    std::vector<bool> weaks;
    CosObj key, value;
    bool weak = false;
    while (it.Next(&key, &value, &weak)) {
        EXPECT_EQ(kCosName, CosObjGetType(key));
        EXPECT_FALSE(CosObjIsDocObj(key)) << "keys are direct names";
        keys.push_back(NameText(key));
        values.push_back(CosIntegerValue(value));
        weaks.push_back(weak);
    }
    EXPECT_EQ((std::vector<std::string>{"Alpha", "Mid text without an atom", "Zeta"}), keys);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), values);
    EXPECT_EQ((std::vector<bool>{false, false, true}), weaks);
}

TEST_F(IteratorTest, ObjectsWithoutEntriesGiveNothing) {
    CosObjReusableIterator it;
    // One iterator is reused for scalars, the null object and empty containers, so each Reset must
    // also clear what the previous object left.
    for (const CosObj obj : {CosNewInteger(doc, 0, 7), CosNewString(doc, 0, "ab", 2), CosNullObj(),
                             CosNewNameFromString(doc, 0, "N"), CosNewDict(doc, 0, 0), CosNewArray(doc, 1, 0)}) {
        it.Reset(obj);
        EXPECT_FALSE(it.Next(nullptr, nullptr, nullptr));
    }
    const CosObj gone = CosNewArray(doc, 0, 1);
    CosArrayInsert(gone, 0, CosNewInteger(doc, 0, 1));
    CosObjDestroy(gone);
    // The handle outlives its object here. Reset accepts it and the walk is simply empty, with
    // nothing raised.
    it.Reset(gone);
    EXPECT_FALSE(it.Next(nullptr, nullptr, nullptr));
}

TEST_F(IteratorTest, HoldsTheObjectWhileEntriesRemain) {
    const CosObj array = CosNewArray(doc, 1, 2);
    CosArrayInsert(array, 0, CosNewInteger(doc, 0, 1));
    CosObjReusableIterator it;
    it.Reset(array);
    // The only element has been produced, but the iterator learns that it is at the end only from
    // the following call. Until that call returns false the lock stays, and destroying the array
    // raises.
    EXPECT_TRUE(it.Next(nullptr, nullptr, nullptr));
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { CosObjDestroy(array); })) << "locked by the iterator";
    EXPECT_FALSE(it.Next(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, Raised([&] { CosObjDestroy(array); })) << "the lock went at the end";

    const CosObj dict = CosNewDict(doc, 1, 1);
    CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 1));
    it.Reset(dict);
    // Moving to another object releases the dictionary although its walk never reached the end.
    it.Reset(CosNullObj());
    EXPECT_EQ(0, Raised([&] { CosObjDestroy(dict); })) << "Reset lets go";
}

TEST_F(IteratorTest, ContainersAreReadLive) {
    const CosObj array = CosNewArray(doc, 0, 2);
    CosArrayInsert(array, 0, CosNewInteger(doc, 0, 1));
    CosObjReusableIterator it;
    it.Reset(array);
    CosObj value;
    ASSERT_TRUE(it.Next(nullptr, &value, nullptr));
    // Index 1 did not exist when the walk began. It is found because the end is tested against the
    // array's current length at each Next, not against a length saved by Reset.
    CosArrayInsert(array, 1, CosNewInteger(doc, 0, 2));
    ASSERT_TRUE(it.Next(nullptr, &value, nullptr)) << "an element added meanwhile is seen";
    EXPECT_EQ(2, CosIntegerValue(value));
    EXPECT_FALSE(it.Next(nullptr, nullptr, nullptr));

    // In a dictionary the walk goes on after the last key produced, even
    // when that entry is removed meanwhile.
    const CosObj dict = CosNewDict(doc, 0, 3);
    // The gap between B and D leaves room for C, which is added during the walk.
    for (const char* k : {"A", "B", "D"}) CosDictPutByString(dict, k, CosNewInteger(doc, 0, 1));
    it.Reset(dict);
    CosObj key;
    ASSERT_TRUE(it.Next(&key, nullptr, nullptr));
    EXPECT_EQ("A", NameText(key));
    // Removes the very entry the walk stands on. A position kept as a number would fail here:
    // after A is gone, index 1 of B, C, D is C, and B would be skipped. Going on from the key A
    // finds B next, then the new C.
    CosDictRemoveByString(dict, "A");
    CosDictPutByString(dict, "C", CosNewInteger(doc, 0, 1));
    std::vector<std::string> rest;
    while (it.Next(&key, nullptr, nullptr)) rest.push_back(NameText(key));
    EXPECT_EQ((std::vector<std::string>{"B", "C", "D"}), rest);
}

TEST_F(IteratorTest, ClonesGoOnFromTheSamePlace) {
    const CosObj array = CosNewArray(doc, 0, 3);
    for (int32_t i = 0; i < 3; ++i) CosArrayInsert(array, i, CosNewInteger(doc, 0, i * 10));
    // The implementation classes are used directly here, since Clone is called on them and not on
    // the reusable wrapper.
    ArrayIteratorImpl original(array);
    CosObj value;
    ASSERT_TRUE(original.Next(nullptr, &value, nullptr));
    // Clone hands over a new iterator that the caller must delete, hence the unique_ptr.
    std::unique_ptr<CosObjIteratorImplBase> copy(original.Clone());
    ASSERT_TRUE(copy->Next(nullptr, &value, nullptr));
    EXPECT_EQ(10, CosIntegerValue(value));
    // The copy has already moved past index 1, yet the original still gives 10 from there: each
    // keeps its own position after cloning.
    ASSERT_TRUE(original.Next(nullptr, &value, nullptr));
    EXPECT_EQ(10, CosIntegerValue(value));

    const CosObj dict = CosNewDict(doc, 0, 2);
    CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 1));
    CosDictPutByString(dict, "B", CosNewInteger(doc, 0, 2));
    DictIteratorImpl walk(dict);
    ASSERT_TRUE(walk.Next(nullptr, nullptr, nullptr));
    // The clone takes over A as the last key produced, so it gives B and then ends.
    std::unique_ptr<CosObjIteratorImplBase> dictCopy(walk.Clone());
    CosObj key;
    ASSERT_TRUE(dictCopy->Next(&key, nullptr, nullptr));
    EXPECT_EQ("B", NameText(key));
    EXPECT_FALSE(dictCopy->Next(nullptr, nullptr, nullptr));
}

}  // namespace
