/*
 * Exercises the records that a document's storage keeps for its objects: the serial that marks
 * changes, the owner link between containers, the digits of a real and the lock count. The tests
 * act through the public object calls and then read the record through MasterOf or a CosObjectRec.
 * Serials, the dirty flag and ownership depend on earlier steps, so the order of statements inside
 * a test matters. Expected errors are taken as codes from Raised, where 0 means that nothing was
 * raised.
 */
#include <gtest/gtest.h>

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using MasterTest = CosTest;

ObjMaster* MasterOf(_t_CosDoc* doc, CosObj obj) { return doc->storage->FindMaster(obj); }

}  // namespace

// Only top is indirect; the other three hang below it as direct objects, so a change to level3 has
// to climb the owner links through level2 and level1 to reach it.
TEST_F(MasterTest, ChangesDeepInsideStampEveryContainerOnce) {
    const CosObj top = CosNewDict(doc, 1, 0);
    const CosObj level1 = CosNewDict(doc, 0, 0), level2 = CosNewArray(doc, 0, 0), level3 = CosNewDict(doc, 0, 0);
    CosDictPutByString(top, "L1", level1);
    CosDictPutByString(level1, "L2", level2);
    CosArrayPut(level2, 0, level3);
    CosDocSetDirty(CosDocHandle(doc), 0);
    // Read after the flag is cleared, so that building the nest is not counted and the difference
    // of 2 below belongs to the single put.
    const uint64_t counter = doc->serialCounter;
    CosDictPutByString(level3, "Leaf", CosNewInteger(doc, 0, 1));
    const uint64_t serial = MasterOf(doc, level3)->serial;
    for (CosObj obj : {top, level1, level2, level3}) EXPECT_EQ(serial, MasterOf(doc, obj)->serial);
    EXPECT_TRUE(doc->IsDirty());
    // One serial for the walk and one for marking the document dirty.
    EXPECT_EQ(counter + 2, doc->serialCounter);
    EXPECT_EQ(counter + 2, doc->dirtySerial);
    // Putting the same handle again changes nothing and marks nothing.
    CosDocSetDirty(CosDocHandle(doc), 0);
    const CosObj same = CosDictGetByString(level3, "Leaf");
    CosDictPutByString(level3, "Leaf", same);
    CosArrayPut(level2, 0, level3);
    EXPECT_EQ(serial, MasterOf(doc, level3)->serial);
    EXPECT_FALSE(doc->IsDirty());
    // Changes of a direct object outside any indirect one mark no document.
    const CosObj loose = CosNewArray(doc, 0, 0);
    // The array has no owner, so the climb ends at the array itself: it gets a serial, but no
    // indirect object is reached and the document stays unmarked.
    CosArrayInsert(loose, 0, same);
    EXPECT_FALSE(doc->IsDirty());
    EXPECT_NE(0u, MasterOf(doc, loose)->serial);
    // Flags that do not change the written content mark nothing.
    const CosObj string = CosNewString(doc, 1, "s", 1);
    const uint64_t stringSerial = MasterOf(doc, string)->serial;
    CosStringSetHex(string, 1);
    CosDictSetWeakByString(top, "L1", 1);
    CosObjSetCompressible(string, 0);
    EXPECT_EQ(stringSerial, MasterOf(doc, string)->serial);
    // The flag was last cleared before the string was made, so this also shows that making a new
    // indirect string does not mark the document.
    EXPECT_FALSE(doc->IsDirty());
}

TEST_F(MasterTest, AttachRules) {
    const CosObj a = CosNewArray(doc, 0, 0), b = CosNewArray(doc, 0, 0), child = CosNewDict(doc, 0, 0);
    CosObjAttach(child, a, true);
    EXPECT_TRUE(CosObjSame(a, CosObjGetOwner(child)));
    // The last argument decides about a child that already has an owner: with false, naming the
    // same owner again is accepted; with true even that is refused. A different owner is refused
    // with false as well.
    EXPECT_EQ(0, Raised([&] { CosObjAttach(child, a, false); }));
    EXPECT_EQ(COS_ERR_ATTACH_REFUSED, Raised([&] { CosObjAttach(child, a, true); }));
    EXPECT_EQ(COS_ERR_ATTACH_REFUSED, Raised([&] { CosObjAttach(child, b, false); }));
    // Attaching to the null object releases the child. Without this step the later put of child
    // into a would start from an owned child.
    CosObjAttach(child, CosNullObj(), true);
    EXPECT_TRUE(CosObjIsZero(CosObjGetOwner(child)));
    // Indirect objects are never owned; a direct handle naming an indirect
    // slot does not exist.
    const CosObj indirect = CosNewDict(doc, 1, 0);
    // Two different owners are accepted in a row, even with the strict flag, because no owner is
    // recorded for an indirect object.
    CosObjAttach(indirect, a, true);
    CosObjAttach(indirect, b, true);
    EXPECT_TRUE(CosObjIsZero(CosObjGetOwner(indirect)));
    // The indirect owner found upwards.
    const CosObj holder = CosNewArray(doc, 1, 0);
    // Builds the chain child, a, holder. The search from child passes the direct array a and stops
    // at holder, while b has no owner and gives the null object.
    CosArrayPut(holder, 0, a);
    CosArrayPut(a, 0, child);
    EXPECT_TRUE(CosObjSame(holder, CosObjFindIndirectOwner(child)));
    EXPECT_TRUE(CosObjIsZero(CosObjFindIndirectOwner(b)));
    // A refused attach from another document changes nothing.
    _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
    EXPECT_EQ(COS_ERR_ATTACH_REFUSED, Raised([&] { CosObjAttach(CosNewArray(other, 0, 0), b, true); }));
    CosDocClose(CosDocHandle(other));
}

// Digits are kept within a range that depends on the kind of object: at least 6 for both, at most
// 13 for a direct real and 16 for an indirect one. Asking for 3 gives 6 and 6, asking for 14 gives
// 13 and 14, and asking for 20 gives 13 and 16.
TEST_F(MasterTest, RealDigits) {
    struct Case {
        uint8_t asked;
        uint8_t direct;
        uint8_t indirect;
    } cases[] = {{0, 6, 6}, {3, 6, 6}, {6, 6, 6}, {9, 9, 9}, {13, 13, 13}, {14, 13, 14}, {16, 13, 16}, {20, 13, 16}};
    for (const Case& c : cases) {
        CosObjectRec rec;
        rec.Set(CosNewRealDigits(doc, 0, c.asked, 2.5), kCosReal);
        EXPECT_EQ(c.direct, rec.GetDigits()) << int(c.asked);
        rec.Set(CosNewRealDigits(doc, 1, c.asked, 2.5), kCosReal);
        EXPECT_EQ(c.indirect, rec.GetDigits()) << int(c.asked);
        EXPECT_EQ(2.5, rec.GetReal());
    }
}

TEST_F(MasterTest, AccessorBindsAndChecks) {
    CosObjectRec rec;
    const CosObj dict = CosNewDict(doc, 1, 0);
    EXPECT_EQ(kCosDict, rec.Set(dict, 14));
    EXPECT_TRUE(rec.IsIndirect());
    EXPECT_EQ(doc, rec.GetDoc());
    // Binding holds one lock on the object's record. After the two failed binds below the count is
    // back at 0, so a raise leaves no lock behind.
    EXPECT_EQ(1, rec.GetMaster()->lockCount);
    EXPECT_EQ(COS_ERR_EXPECTED_ARRAY, Raised([&] { rec.Set(dict, kCosArray); }));
    EXPECT_EQ(COS_ERR_EXPECTED_DICT, Raised([&] { rec.Set(CosNewInteger(doc, 0, 1), 14); }));
    EXPECT_EQ(0, MasterOf(doc, dict)->lockCount);
    CosObjDestroy(dict);
    // A handle to a destroyed object reads as null when every type is accepted, but raises the
    // object-gone code, not a wrong-type code, when a certain type is asked for.
    EXPECT_EQ(kCosNull, rec.Set(dict, kCosAnyType));
    EXPECT_TRUE(CosObjIsZero(rec.GetObj()));
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { rec.Set(dict, kCosString); }));
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { rec.Set(dict, 14); }));
    rec.Set(CosNewReal(doc, 0, -2.5), kCosAnyType);
    // The real -2.5 reads as the integer -3; cutting off the fraction would give -2.
    EXPECT_EQ(-3, rec.GetInt64());
    EXPECT_EQ(COS_ERR_EXPECTED_BOOLEAN, Raised([&] { (void)rec.GetBool(); }));
    EXPECT_EQ(COS_ERR_EXPECTED_NAME, Raised([&] { (void)rec.GetNameAtom(); }));
}
