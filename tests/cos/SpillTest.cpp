// Spilling masters to the cache file and reading them back: the space
// rules of the cache file, records of every kind of master, reuse of
// unchanged records, stream bodies that stay in memory, and the pass that
// the budget starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cos/CacheFileMgr.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/DictBody.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosSpill.h"
#include "cos/CosSpillRecord.h"
#include "cos/CosStorage.h"
#include "cos/StreamBody.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KERamFileSysLink.h"
#include "files/KEUnixFileSys.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cos/SpillTestUtil.h"

namespace {

using SpillTest = CosTest;
using CacheFileMgrTest = LibraryTest;

uint32_t SpilledCount(const CosStorageManager& storage) {
    uint32_t count = 0;
    auto& s = const_cast<CosStorageManager&>(storage);
    for (uint32_t slot = 1; slot <= uint32_t(s.indirect.highest); ++slot)
        if (s.indirect.Entry(slot)->State() == kCosSlotSpilled) ++count;
    for (uint32_t slot = 1; slot <= uint32_t(s.direct.highest); ++slot)
        if (s.direct.Entry(slot)->State() == kCosSlotSpilled) ++count;
    return count;
}

RecyclableIndexedStorageEntry* EntryOf(_t_CosDoc* doc, CosObj obj) {
    return CosHandleIsIndirect(obj) ? doc->storage->indirect.Find(CosHandleSlot(obj), CosHandleStamp(obj))
                                    : doc->storage->direct.Find(CosHandleSlot(obj), CosHandleStamp(obj));
}

uint32_t SpilledAmong(const std::vector<CosObj>& objs) {
    uint32_t count = 0;
    for (CosObj obj : objs) count += CosSpillIsSpilled(obj) ? 1 : 0;
    return count;
}

uint64_t OffsetOf(_t_CosDoc* doc, CosObj obj) { return EntryOf(doc, obj)->Units() * CacheFileMgr::kRecordUnit; }

std::string Bytes(CosObj string) {
    int32_t length = 0;
    const char* data = CosStringValue(string, &length);
    return std::string(data, size_t(length));
}

// A stream object with an empty source and a direct dictionary.
CosObj NewStream(_t_CosDoc* doc, StreamBody** body) {
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByString(dict, "Length", CosNewInteger(doc, 0, 0));
    *body = CosStreamBodyCreate(doc, CosStreamSource{}, 0, dict, false);
    return CosNewComposite(doc, true, *body, kCosStream);
}

uint32_t g_ticks;
uint32_t StepTicks() { return g_ticks += 31; }
uint32_t FailingTicks() { KERaiseFatal(KE_ERR_FILE_GENERAL); }

}  // namespace

TEST_F(CacheFileMgrTest, RecordLengthsAndSpaceReuse) {
    struct {
        uint32_t size;
        uint32_t length;
    } lengths[] = {{0, 0},   {1, 8},     {48, 48}, {128, 128}, {129, 136}, {0xFFFFFFF7u, 0xFFFFFFF8u},
                   {0xFFFFFFF8u, 0xFFFFFFF8u}, {0xFFFFFFF9u, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : lengths) EXPECT_EQ(c.length, CacheFileMgr::RecordLength(c.size)) << c.size;

    CacheFileMgr mgr{tams::ke::File()};
    uint32_t length = 0;
    EXPECT_EQ(0u, mgr.Allocate(0, &length));
    EXPECT_EQ(0u, length);
    // Records are appended after the first 128 bytes.
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 8; ++i) offsets.push_back(mgr.Allocate(250, &length));
    EXPECT_EQ(256u, length);
    EXPECT_EQ(128u, offsets[0]);
    EXPECT_EQ(128u + 7 * 256, offsets[7]);
    EXPECT_EQ(128u + 8 * 256, mgr.end);
    // Free records under a quarter of the file are not reused.
    mgr.Free(offsets[5], 256);
    mgr.Free(offsets[2], 256);
    EXPECT_EQ(512u, mgr.freeBytes);
    EXPECT_EQ(2176u, mgr.Allocate(256, &length));
    EXPECT_EQ(4, mgr.reuseDivisor);
    // Beyond a quarter they are, lowest offset first, for the same length
    // only; a record of another length is appended.
    mgr.Free(offsets[6], 256);
    mgr.Free(offsets[3], 256);
    EXPECT_EQ(1024u, mgr.freeBytes);
    EXPECT_EQ(offsets[2], mgr.Allocate(250, &length));
    EXPECT_EQ(8, mgr.reuseDivisor);
    const uint64_t end = mgr.end;
    EXPECT_EQ(end, mgr.Allocate(380, &length));
    EXPECT_EQ(384u, length);
    // Once reuse has started it goes on while free space is above an eighth.
    EXPECT_EQ(offsets[3], mgr.Allocate(256, &length));
    EXPECT_EQ(512u, mgr.freeBytes);
    EXPECT_EQ(offsets[5], mgr.Allocate(256, &length));
    // At an eighth or less it stops: the last free record stays free.
    EXPECT_EQ(256u, mgr.freeBytes);
    const uint64_t appended = mgr.end;
    EXPECT_EQ(appended, mgr.Allocate(256, &length));
    EXPECT_EQ(4, mgr.reuseDivisor);
    EXPECT_EQ(256u, mgr.freeBytes);
    // Ranges that name no record, and records freed twice, are ignored.
    const uint64_t before = mgr.end;
    for (const auto& bad : {std::pair<uint64_t, uint32_t>{0, 128}, {64, 128}, {128, 100}, {before, 128},
                            {before - 128, 256}, {128, 0}})
        mgr.Free(bad.first, bad.second);
    EXPECT_EQ(256u, mgr.freeBytes);
    mgr.Free(offsets[0], 256);
    mgr.Free(offsets[0], 256);
    EXPECT_EQ(512u, mgr.freeBytes);
}

TEST_F(SpillTest, EveryKindOfMasterComesBackAsItWas) {
    const std::string zeros("a\0b\0\0c", 6);
    const CosObj integer = CosNewInteger64(doc, 1, int64_t(1) << 60);
    const CosObj real = CosNewRealDigits(doc, 1, 12, 3.14159265358979);
    const CosObj boolean = CosNewBoolean(doc, 1, 1);
    const CosObj atomName = CosNewNameFromString(doc, 1, "Type");
    const CosObj extName = CosNewNameFromString(doc, 1, "a name without atom #1");
    const CosObj string = CosNewString(doc, 1, zeros.data(), int32_t(zeros.size()));
    CosStringSetHex(string, 1);
    const CosObj directString = CosNewString(doc, 0, "direct", 6);
    const CosObj array = CosNewArray(doc, 1, 4);
    const CosObj inner = CosNewDict(doc, 0, 0);
    CosArrayPut(array, 0, CosNewInteger(doc, 0, -7));
    CosArrayPut(array, 1, inner);
    CosArrayPut(array, 3, directString);
    CosArraySetWeak(array, 1, 1);
    CosDictPutByString(inner, "Deep", CosNewReal(doc, 0, 2.5));
    CosDictPutByString(inner, "Ext", CosNewNameFromString(doc, 0, "another name without atom"));
    CosDictPutByString(inner, "Ref", integer);
    CosDictSetWeakByString(inner, "Ref", 1);
    CosObjSetCompressible(array, 0);
    CosObjSetReportPosition(boolean, 1);
    const CosObj empty = CosNewArray(doc, 1, 0);

    CosStorageManager& storage = *doc->storage;
    const std::vector<CosObj> all = {integer, real, boolean, atomName, extName, string, directString, array, inner, empty};
    const uint32_t bytesBefore = storage.bytesInMemory;
    for (CosObj obj : all) EXPECT_TRUE(CosSpillObjectNow(obj));
    for (CosObj obj : all) EXPECT_TRUE(CosSpillIsSpilled(obj));
    EXPECT_LT(storage.bytesInMemory, bytesBefore);
    EXPECT_EQ(uint32_t(all.size()), SpilledCount(storage));
    // A record for an empty array is a few bytes: its header and a zero
    // count, rounded up.
    const SpillRecordLayout emptyLayout = SpillLayoutOf(empty);
    EXPECT_EQ(16u, emptyLayout.length);
    EXPECT_EQ(emptyLayout.body + 1, emptyLayout.bodyEnd);
    EXPECT_EQ(storage.CacheManager()->end - 16, OffsetOf(doc, empty));

    EXPECT_EQ(int64_t(1) << 60, CosInteger64Value(integer));
    EXPECT_DOUBLE_EQ(3.14159265358979, CosRealValue(real));
    EXPECT_EQ(1, CosBooleanValue(boolean));
    EXPECT_STREQ("Type", CosNameTextOrNull(atomName));
    EXPECT_STREQ("a name without atom #1", CosNameTextOrNull(extName));
    EXPECT_EQ(zeros, Bytes(string));
    EXPECT_EQ(1, CosStringIsHex(string));
    EXPECT_EQ(4, CosArrayLength(array));
    EXPECT_EQ(-7, CosIntegerValue(CosArrayGet(array, 0)));
    EXPECT_TRUE(CosObjSame(inner, CosArrayGet(array, 1)));
    EXPECT_EQ(kCosNull, CosObjGetType(CosArrayGet(array, 2)));
    EXPECT_EQ("direct", Bytes(CosArrayGet(array, 3)));
    EXPECT_EQ(1, CosArrayIsWeak(array, 1));
    EXPECT_EQ(0, CosArrayIsWeak(array, 0));
    EXPECT_EQ(0, CosObjIsCompressible(array));
    EXPECT_EQ(1, CosObjIsCompressible(integer));
    EXPECT_EQ(1, CosObjSetReportPosition(boolean, 1));
    EXPECT_DOUBLE_EQ(2.5, CosRealValue(CosDictGetByString(inner, "Deep")));
    EXPECT_STREQ("another name without atom", CosNameTextOrNull(CosDictGetByString(inner, "Ext")));
    EXPECT_TRUE(CosObjSame(integer, CosDictGetByString(inner, "Ref")));
    EXPECT_EQ(1, CosDictIsWeakByString(inner, "Ref"));
    EXPECT_TRUE(CosObjSame(array, CosObjGetOwner(inner)));
    EXPECT_TRUE(CosObjSame(array, CosObjGetOwner(directString)));
    EXPECT_TRUE(CosObjSame(array, CosObjFindIndirectOwner(inner)));
    EXPECT_EQ(0, CosArrayLength(empty));
    EXPECT_EQ(0u, SpilledCount(storage));
    // The footprint is charged again (a dictionary read back has room for
    // exactly its entries, so it may take less than before); every master
    // is in the unlocked list.
    EXPECT_LE(storage.bytesInMemory, bytesBefore);
    EXPECT_GE(storage.bytesInMemory, bytesBefore - 2 * sizeof(DictBody::Entry));
    EXPECT_EQ(0u, storage.LockedMasterCount());

    // Keys keep their order through a round trip of the dictionary.
    std::vector<std::string> keys;
    CosObjEnum(inner, [](CosObj key, CosObj, void* data) -> KEBool16 {
        static_cast<std::vector<std::string>*>(data)->push_back(CosNameTextOrNull(key));
        return 1;
    }, &keys);
    EXPECT_EQ((std::vector<std::string>{"Deep", "Ext", "Ref"}), keys);
}

TEST_F(SpillTest, UnchangedRecordsAreReusedAndChangedOnesFreed) {
    const CosObj dict = CosNewDict(doc, 1, 0);
    CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 1));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    CacheFileMgr* mgr = doc->storage->CacheManager();
    const uint64_t offset = OffsetOf(doc, dict);
    const uint32_t firstLength = SpillLayoutOf(dict).length;
    const uint64_t end = mgr->end;
    // Read back, spilled again unchanged: nothing is written.
    EXPECT_EQ(1, CosDictCount(dict));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    EXPECT_EQ(offset, OffsetOf(doc, dict));
    EXPECT_EQ(end, mgr->end);
    EXPECT_EQ(0u, mgr->freeBytes);
    // Changed after the read (longer, so that it cannot take the old
    // record's place): a new record, the old one free.
    CosDictPutByString(dict, "B", CosNewInteger(doc, 0, 2));
    CosDictPutByString(dict, "C", CosNewInteger(doc, 0, 3));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    EXPECT_NE(offset, OffsetOf(doc, dict));
    EXPECT_EQ(firstLength, mgr->freeBytes);
    const uint64_t second = OffsetOf(doc, dict);
    const uint32_t secondLength = SpillLayoutOf(dict).length;
    EXPECT_LT(firstLength, secondLength);
    EXPECT_EQ(3, CosDictCount(dict));
    // A flag the record does not hold changes nothing written.
    CosObjSetCompressible(dict, 0);
    ASSERT_TRUE(CosSpillObjectNow(dict));
    EXPECT_EQ(second, OffsetOf(doc, dict));
    EXPECT_EQ(0, CosObjIsCompressible(dict));
    // Freeing a spilled object reads it back first; its record is freed.
    const uint64_t freeBefore = mgr->freeBytes;
    CosObjDestroy(dict);
    EXPECT_EQ(kCosNull, CosObjGetType(dict));
    EXPECT_EQ(freeBefore + secondLength, mgr->freeBytes);
    // A locked master does not go.
    const CosObj held = CosNewArray(doc, 1, 0);
    {
        ObjMasterHolder hold;
        CosObjGetMaster(hold, held);
        EXPECT_FALSE(CosSpillObjectNow(held));
    }
    EXPECT_TRUE(CosSpillObjectNow(held));
}

TEST_F(SpillTest, AReloadedMasterChangedInAnyWayGetsANewRecord) {
    // An unchanged master read back keeps its record (the test above); any
    // change of what the record holds, whether or not it marks the object
    // modified, must write a new one, which reads back as changed.
    struct Case {
        const char* what;
        // Makes the object to spill (and what it needs), then, once the
        // object is read back, changes it; check tells whether the change
        // came back from the new record.
        std::function<CosObj()> make;
        std::function<void(CosObj)> change;
        std::function<bool(CosObj)> check;
    };
    CosObj container = CosNullObj();
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc));
    const CosObj other = CosNewInteger(doc, 1, 9);
    const Case cases[] = {
        {"indirect object joins a collection", [&] { return CosNewDict(doc, 1, 0); },
         [&](CosObj obj) { ASSERT_TRUE(CosObjCollectionAddObj(collection, obj)); },
         [&](CosObj obj) { return CosObjIsInCollection(obj) != 0; }},
        {"indirect object leaves its collection",
         [&] {
             const CosObj obj = CosNewDict(doc, 1, 0);
             EXPECT_TRUE(CosObjCollectionAddObj(collection, obj));
             return obj;
         },
         [&](CosObj obj) { CosObjCollectionRemoveObj(obj); },
         [&](CosObj obj) { return CosObjIsInCollection(obj) == 0; }},
        {"direct dictionary leaves its container, held by a client",
         [&] {
             container = CosNewDict(doc, 1, 0);
             const CosObj inner = CosNewDict(doc, 0, 0);
             CosDictPutByString(inner, "K", CosNewInteger(doc, 0, 1));
             CosDictPutByString(container, "Inner", inner);
             CosObjAcquire(inner);
             return inner;
         },
         [&](CosObj) { CosDictRemoveByString(container, "Inner"); },
         [&](CosObj obj) { return CosObjIsZero(CosObjGetOwner(obj)) && CosDictCount(obj) == 1; }},
        {"array element replaced in place",
         [&] {
             const CosObj array = CosNewArray(doc, 1, 2);
             CosArrayPut(array, 0, CosNewInteger(doc, 0, 1));
             CosArrayPut(array, 1, CosNewInteger(doc, 0, 2));
             return array;
         },
         [&](CosObj obj) { CosArrayPut(obj, 1, other); },
         [&](CosObj obj) { return CosObjSame(other, CosArrayGet(obj, 1)) && CosArrayLength(obj) == 2; }},
        {"dictionary value replaced",
         [&] {
             const CosObj dict = CosNewDict(doc, 1, 0);
             CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 1));
             return dict;
         },
         [&](CosObj obj) { CosDictPutByString(obj, "A", CosNewInteger(doc, 0, 2)); },
         [&](CosObj obj) { return CosIntegerValue(CosDictGetByString(obj, "A")) == 2; }},
        {"dictionary entry made weak",
         [&] {
             const CosObj dict = CosNewDict(doc, 1, 0);
             CosDictPutByString(dict, "A", other);
             return dict;
         },
         [&](CosObj obj) { CosDictSetWeakByString(obj, "A", 1); },
         [&](CosObj obj) { return CosDictIsWeakByString(obj, "A") != 0 && CosObjSame(other, CosDictGetByString(obj, "A")); }},
        {"array element made weak",
         [&] {
             const CosObj array = CosNewArray(doc, 1, 1);
             CosArrayPut(array, 0, other);
             return array;
         },
         [&](CosObj obj) { CosArraySetWeak(obj, 0, 1); },
         [&](CosObj obj) { return CosArrayIsWeak(obj, 0) != 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CosObj obj = c.make();
        ASSERT_TRUE(CosSpillObjectNow(obj));
        const uint64_t first = OffsetOf(doc, obj);
        ASSERT_NE(kCosNull, CosObjGetType(obj));  // read back
        ASSERT_FALSE(CosSpillIsSpilled(obj));
        c.change(obj);
        ASSERT_TRUE(CosSpillObjectNow(obj));
        const uint64_t second = OffsetOf(doc, obj);
        EXPECT_NE(first, second);
        EXPECT_TRUE(c.check(obj));
        // Read back and spilled again unchanged: the new record stays.
        ASSERT_TRUE(CosSpillObjectNow(obj));
        EXPECT_EQ(second, OffsetOf(doc, obj));
        EXPECT_TRUE(c.check(obj));
    }
}

TEST_F(SpillTest, WalksReadSpilledContainersWithoutReadingThemBack) {
    const CosObj target = CosNewInteger(doc, 1, 5);
    const CosObj dict = CosNewDict(doc, 1, 0);
    const CosObj array = CosNewArray(doc, 0, 3);
    CosArrayPut(array, 0, target);
    CosArrayPut(array, 2, CosNewString(doc, 0, "s", 1));
    CosDictPutByString(dict, "B", array);
    CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 7));
    const CosObj weak = CosNewDict(doc, 1, 0);
    CosDictPutByString(weak, "W", target);
    CosDictSetWeakByString(weak, "W", 1);
    KE_vector<CosSpillElement> elements;
    // Objects in memory are not peeked at.
    EXPECT_EQ(-1, CosSpillPeekType(dict));
    EXPECT_FALSE(CosSpillPeekElements(dict, elements));
    for (CosObj obj : {array, dict, weak, target}) ASSERT_TRUE(CosSpillObjectNow(obj));
    EXPECT_EQ(kCosDict, CosSpillPeekType(dict));
    EXPECT_EQ(kCosArray, CosSpillPeekType(array));
    EXPECT_EQ(kCosInteger, CosSpillPeekType(target));
    EXPECT_EQ(-1, CosSpillPeekType(CosNewInteger(doc, 0, 1)));
    // Values in key order, elements in order, nulls included.
    ASSERT_TRUE(CosSpillPeekElements(dict, elements));
    ASSERT_EQ(2u, elements.size());
    EXPECT_EQ(7, CosIntegerValue(elements[0].value));
    EXPECT_TRUE(CosObjSame(array, elements[1].value));
    ASSERT_TRUE(CosSpillPeekElements(array, elements));
    ASSERT_EQ(3u, elements.size());
    EXPECT_TRUE(CosObjSame(target, elements[0].value));
    EXPECT_TRUE(CosObjIsZero(elements[1].value));
    // A container with weak entries, a scalar and a damaged record are left
    // to the usual way.
    EXPECT_FALSE(CosSpillPeekElements(weak, elements));
    EXPECT_FALSE(CosSpillPeekElements(target, elements));
    EXPECT_TRUE(CosSpillRecordReadsBack(target));
    ASSERT_TRUE(CosSpillAlterRecord(array, SpillLayoutOf(array).body, 0x01, false));
    EXPECT_FALSE(CosSpillPeekElements(array, elements));
    EXPECT_TRUE(elements.empty());
    ASSERT_TRUE(CosSpillAlterRecord(target, SpillLayoutOf(target).type, 0x01, false));
    EXPECT_FALSE(CosSpillRecordReadsBack(target));
    // Peeking reads nothing back.
    for (CosObj obj : {array, dict, weak, target}) EXPECT_TRUE(CosSpillIsSpilled(obj));
    EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { (void)CosObjGetType(target); }));
}

// A dictionary or array whose record names no object is known as such
// while it is spilled, so that walks that follow objects can pass it by.
TEST_F(SpillTest, RecordsThatNameNoObjectAreMarked) {
    const CosObj scalars = CosNewArray(doc, 0, 4);
    CosArrayPut(scalars, 0, CosNewInteger(doc, 0, 1));
    CosArrayPut(scalars, 1, CosNewBoolean(doc, 0, 1));
    CosArrayPut(scalars, 2, CosNewName(doc, 0, KEAtomFromString("N")));
    // A string is an object of its own, with a record of its own.
    const CosObj withString = CosNewArray(doc, 0, 1);
    CosArrayPut(withString, 0, CosNewString(doc, 0, "s", 1));
    const CosObj plainDict = CosNewDict(doc, 1, 0);
    CosDictPutByString(plainDict, "A", CosNewReal(doc, 0, 1.5));
    const CosObj withIndirect = CosNewArray(doc, 0, 1);
    CosArrayPut(withIndirect, 0, plainDict);
    const CosObj withDirect = CosNewDict(doc, 1, 0);
    CosDictPutByString(withDirect, "Kid", CosNewArray(doc, 0, 0));
    const CosObj weak = CosNewDict(doc, 1, 0);
    CosDictPutByString(weak, "W", CosNewInteger(doc, 0, 2));
    CosDictSetWeakByString(weak, "W", 1);
    const CosObj number = CosNewInteger(doc, 1, 5);
    const struct {
        CosObj obj;
        bool leaf;
    } cases[] = {{scalars, true},     {plainDict, true}, {withString, false}, {withIndirect, false},
                 {withDirect, false}, {weak, false},     {number, false}};
    for (const auto& c : cases) {
        EXPECT_FALSE(CosSpillHoldsNoObjects(c.obj));
        ASSERT_TRUE(CosSpillObjectNow(c.obj));
    }
    for (const auto& c : cases) EXPECT_EQ(c.leaf, CosSpillHoldsNoObjects(c.obj)) << CosSpillPeekType(c.obj);
    // Read back, the object is in memory again and the mark goes.
    EXPECT_EQ(3, CosArrayLength(scalars));
    EXPECT_FALSE(CosSpillHoldsNoObjects(scalars));
    // Changed and spilled again: known afresh from the new record.
    CosArrayInsert(scalars, 3, plainDict);
    ASSERT_TRUE(CosSpillObjectNow(scalars));
    EXPECT_FALSE(CosSpillHoldsNoObjects(scalars));
}

TEST_F(SpillTest, StreamBodiesStayInMemory) {
    StreamBody* body = nullptr;
    const CosObj stream = NewStream(doc, &body);
    const CosObj dict = CosStreamDict(stream);
    ASSERT_TRUE(CosSpillObjectNow(stream));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    RecyclableIndexedStorageEntry* entry = EntryOf(doc, stream);
    EXPECT_TRUE(entry->StreamKept());
    std::vector<CosBody*> waiting;
    doc->storage->ForEachSpilledStreamBody([&](CosBody* b) { waiting.push_back(b); });
    EXPECT_EQ(std::vector<CosBody*>{body}, waiting);
    // The same body comes back with the master.
    EXPECT_EQ(kCosStream, CosObjGetType(stream));
    EXPECT_FALSE(entry->StreamKept());
    ObjMasterHolder hold;
    CosObjGetMaster(hold, stream);
    EXPECT_EQ(static_cast<CosBody*>(body), hold->GetBody());
    hold.Reset();
    EXPECT_TRUE(CosObjSame(dict, CosStreamDict(stream)));
    EXPECT_EQ(0, CosIntegerValue(CosDictGetByString(dict, "Length")));
    waiting.clear();
    doc->storage->ForEachSpilledStreamBody([&](CosBody* b) { waiting.push_back(b); });
    EXPECT_TRUE(waiting.empty());
    // Closing the document while the stream is spilled deletes its body
    // (the leak checker sees it otherwise); so does freeing it.
    StreamBody* other = nullptr;
    const CosObj freed = NewStream(doc, &other);
    ASSERT_TRUE(CosSpillObjectNow(stream));
    ASSERT_TRUE(CosSpillObjectNow(freed));
    CosObjDestroy(freed);
    EXPECT_EQ(kCosNull, CosObjGetType(freed));
}

TEST_F(SpillTest, PassesKeepTheRecentMastersAndStopInTime) {
    CosStorageManager& storage = *doc->storage;
    std::vector<CosObj> strings;
    const std::string text(1000, 's');
    // A document with no more than 64 unlocked masters is never spilled.
    while (storage.unlockedCount < kCosSpillKeepRecent)
        strings.push_back(CosNewString(doc, 1, text.data(), int32_t(text.size())));
    ASSERT_EQ(kCosSpillKeepRecent, storage.unlockedCount);
    storage.SpillLeastRecentlyUsed();
    EXPECT_EQ(0u, SpilledAmong(strings));
    // With more, a pass takes least recently used masters until a third of
    // the bytes are gone.
    for (int i = 0; i < 400; ++i) strings.push_back(CosNewString(doc, 1, text.data(), int32_t(text.size())));
    const uint32_t bytes = storage.bytesInMemory;
    storage.SpillLeastRecentlyUsed();
    EXPECT_LE(storage.bytesInMemory, bytes / 3 * 2);
    EXPECT_GT(storage.bytesInMemory, bytes / 3);
    EXPECT_TRUE(CosSpillIsSpilled(strings[0]));
    EXPECT_FALSE(CosSpillIsSpilled(strings.back()));
    for (size_t i = strings.size() - kCosSpillKeepRecent; i < strings.size(); ++i)
        EXPECT_FALSE(CosSpillIsSpilled(strings[i])) << i;
    // A pass ends half a second after it began; the clock is read after
    // every hundred masters, first after 99.
    for (CosObj s : strings) EXPECT_EQ(kCosString, CosObjGetType(s));
    EXPECT_EQ(0u, SpilledAmong(strings));
    for (int i = 0; i < 1000; ++i) strings.push_back(CosNewString(doc, 1, text.data(), int32_t(text.size())));
    CosSpillSetTickSource(StepTicks);
    storage.SpillLeastRecentlyUsed();
    CosSpillSetTickSource(nullptr);
    EXPECT_EQ(99u, SpilledAmong(strings));
}

TEST_F(SpillTest, TheBudgetStartsPassesThatNeverThrow) {
    CosGlobals* globals = CosGlobalsGet();
    CosSetObjCacheBudget(0);
    CosStorageManager& storage = *doc->storage;
    std::vector<CosObj> objs;
    const std::string text(2000, 'b');
    for (int i = 0; i < 3000; ++i) {
        const CosObj dict = CosNewDict(doc, 1, 0);
        CosDictPutByString(dict, "S", CosNewString(doc, 0, text.data(), int32_t(text.size())));
        objs.push_back(dict);
    }
    EXPECT_GT(SpilledCount(storage), 1000u);
    EXPECT_LT(globals->usage, 2 * globals->totalBudget);
    for (size_t i = 0; i < objs.size(); i += 7)
        EXPECT_EQ(text, Bytes(CosDictGetByString(objs[i], "S"))) << i;
    // A pass that fails ends quietly, from wherever it started (here the
    // footprint reports of new bodies and of growing ones, made by
    // destructors); the bodies stay in memory.
    CosSpillSetTickSource(FailingTicks);
    const uint32_t spilled = SpilledCount(storage);
    const CosObj growing = CosNewDict(doc, 1, 0);
    for (int i = 0; i < 200; ++i) {
        objs.push_back(CosNewString(doc, 1, text.data(), int32_t(text.size())));
        CosDictPutByString(growing, ("K" + std::to_string(i)).c_str(), objs.back());
    }
    CosSpillSetTickSource(nullptr);
    EXPECT_EQ(200, CosDictCount(growing));
    EXPECT_EQ(spilled, SpilledCount(storage));
    EXPECT_EQ(text, Bytes(objs.back()));
    CosSetObjCacheBudget(int32_t(kCosDefaultDocBudget));
}

// The cache file takes no name in the RAM file system: files of others,
// even under the names the file system hands out next, are left alone, and
// nothing but the document's own handle leads to it.
TEST_F(SpillTest, TheCacheFileHasNoName) {
    KEFileSys ram = KERamFileSysGet();
    KEPathName probe = KEFileSysGetTempPathName(ram, nullptr);
    char name[256] = {};
    ASSERT_EQ(0, KEFileSysGetFileName(ram, probe, name, int32_t(sizeof name)));
    KEFileSysReleasePathName(ram, probe);
    unsigned number = 0;
    ASSERT_EQ(1, std::sscanf(name, "Tams%08X", &number)) << name;
    std::vector<KEFile> taken;
    std::vector<KEPathName> paths;
    for (unsigned next = number + 1; next <= number + 3; ++next) {
        char text[64];
        std::snprintf(text, sizeof text, "/Tams%08X", next);
        paths.push_back(KEFileSysCreatePathName(nullptr, kKEAtomCstring, text, nullptr));
        KEFile file = nullptr;
        ASSERT_EQ(0, KEFileSysOpenFile(ram, paths.back(),
                                       KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), &file));
        ASSERT_EQ(4u, KEFileWriteAt(file, 0, "keep", 4));
        taken.push_back(file);
    }
    const CosObj dict = CosNewDict(doc, 1, 0);
    CosDictPutByString(dict, "K", CosNewInteger(doc, 0, 9));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    EXPECT_EQ(9, CosIntegerValue(CosDictGetByString(dict, "K")));
    for (size_t i = 0; i < taken.size(); ++i) {
        char data[8] = {};
        EXPECT_EQ(4u, KEFileReadAt(taken[i], 0, data, 8, 0));
        EXPECT_STREQ("keep", data);
        EXPECT_EQ(0, KEFileClose(taken[i]));
        EXPECT_EQ(0, KEFileSysRemoveFile(ram, paths[i]));
        KEFileSysReleasePathName(nullptr, paths[i]);
    }
    const KEFile cache = doc->storage->CacheManager()->file.GetKEFile();
    EXPECT_EQ(ram, KEFileGetFileSys(cache));
    EXPECT_EQ(nullptr, KEFileGetPathName(cache));
    EXPECT_EQ(nullptr, doc->storage->CacheManager()->file->GetPathName().get());
}
