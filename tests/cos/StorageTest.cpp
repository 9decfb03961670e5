/*
 * Exercises a document's storage manager: the list of unlocked masters, free notices, placeholder
 * loading, byte accounting, the sweep of orphans and closing. Handles are turned into masters by
 * slot and stamp, and holders lock those masters, which takes them off the unlocked list. The
 * document is not empty when a test starts, so counts are compared with a baseline read first.
 * Lookups reorder the list, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include "cos/CosContainers.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using StorageTest = CosTest;

// An observer that records what it hears.
class Recorder : public IndObjFreeNotifClient {
public:
    // Constructing the client with the document is all the registration the test does.
    explicit Recorder(_t_CosDoc* doc) : IndObjFreeNotifClient(doc) {}
    void OnIndObjFreed(CosObj obj) override { heard.push_back(obj); }
    std::vector<CosObj> heard;
};

ObjMaster* MasterOf(_t_CosDoc* doc, CosObj obj) { return doc->storage->FindMaster(obj); }

// The master in memory behind a handle, found without counting as a use.
ObjMaster* PeekSlot(_t_CosDoc* doc, CosObj obj) {
    CosStorageManager& storage = *doc->storage;
    // Indirect and direct handles index separate tables, and the stamp must match as well as the
    // slot.
    RecyclableIndexedStorageEntry* entry = CosHandleIsIndirect(obj)
                                               ? storage.indirect.Find(CosHandleSlot(obj), CosHandleStamp(obj))
                                               : storage.direct.Find(CosHandleSlot(obj), CosHandleStamp(obj));
    // Only an in-memory entry has its master cast; a missing entry or any other state gives null.
    return entry && entry->State() == kCosSlotInMemory ? static_cast<ObjMaster*>(entry->Master())
                                                        : nullptr;
}

}  // namespace

TEST_F(StorageTest, UnlockedListFollowsLockCounts) {
    CosStorageManager& storage = *doc->storage;
    const uint32_t before = storage.unlockedCount;
    const CosObj obj = CosNewDict(doc, 1, 0);
    ObjMaster* master = MasterOf(doc, obj);
    EXPECT_EQ(before + 1, storage.unlockedCount);
    EXPECT_EQ(master, storage.head);
    {
        // Two locks on one master raise lockCount to 2 but lower unlockedCount by only one,
        // because the first lock already unlinks it. LockedMasterCount counts masters, not locks.
        ObjMasterHolder first(master);
        ObjMasterHolder second(first);
        EXPECT_EQ(2, master->lockCount);
        EXPECT_EQ(before, storage.unlockedCount);
        EXPECT_EQ(1u, storage.LockedMasterCount());
        // Dropping one of two locks leaves lockCount at 1, so the master stays unlinked until the
        // second holder goes out of scope.
        first.Reset();
        EXPECT_FALSE(master->linked);
    }
    EXPECT_TRUE(master->linked);
    EXPECT_EQ(master, storage.head);
    EXPECT_EQ(before + 1, storage.unlockedCount);
    // A type query counts as a use, and so does any lookup: the catalog
    // moves to the head.
    ObjMaster* root = PeekSlot(doc, doc->root);
    // The root has to be found with PeekSlot here: MasterOf would move it to the head and defeat
    // this check.
    EXPECT_NE(root, storage.head);
    EXPECT_EQ(kCosDict, CosObjGetType(doc->root));
    EXPECT_EQ(root, storage.head);
    EXPECT_EQ(master, MasterOf(doc, obj));
    EXPECT_EQ(master, storage.head);
    EXPECT_EQ(before + 1, storage.unlockedCount);
    // The list from head to tail holds every unlocked master once.
    uint32_t walked = 0;
    for (ObjMaster* m = storage.head; m; m = m->older) ++walked;
    EXPECT_EQ(storage.unlockedCount, walked);
    EXPECT_EQ(nullptr, storage.tail->older);
}

TEST_F(StorageTest, ObserversHearOnlyOfFreesThatHappen) {
    Recorder recorder(doc);
    const CosObj obj = CosNewArray(doc, 1, 0);
    const CosObj direct = CosNewArray(doc, 0, 0);
    // Refused frees are not announced.
    CosObjAcquire(obj);
    // The acquire alone causes this refusal, since no holder locks the master yet.
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { CosObjDestroy(obj); }));
    {
        ObjMasterHolder hold(MasterOf(doc, obj));
        // Releasing while the holder is alive leaves the lock as the only reason for the next
        // refusal.
        CosObjRelease(obj);
        EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { CosObjDestroy(obj); }));
    }
    EXPECT_TRUE(recorder.heard.empty());
    EXPECT_EQ(kCosArray, CosObjGetType(obj));
    // A free that happens is announced once, before the object goes.
    CosObjDestroy(obj);
    ASSERT_EQ(1u, recorder.heard.size());
    EXPECT_TRUE(CosObjSame(obj, recorder.heard[0]));
    // Destroying a stale handle is tolerated and adds no second notice.
    CosObjDestroy(obj);
    CosObjDestroy(direct);  // direct objects are not announced
    EXPECT_EQ(1u, recorder.heard.size());
}

TEST_F(StorageTest, PlaceholdersResolveOnlyWhileTheFileHoldsThem) {
    CosStorageManager& storage = *doc->storage;
    // Static, so that the lambdas below can use them without a capture.
    static bool holds;
    static int loads;
    storage.indirect.placeholderCheck = [](CosStorageManager*, CosObj) { return holds; };
    storage.indirect.placeholderLoad = [](CosStorageManager*, IndirectMaster* master, CosObj) {
        ++loads;
        master->SetInteger(12);
    };
    const int32_t live = storage.GetIndirectCount();
    holds = false;
    loads = 0;
    // Without a master the new entry is a placeholder, yet it already counts as live.
    const CosObj missing = storage.NewIndirect(nullptr);
    EXPECT_EQ(live + 1, storage.GetIndirectCount());
    // The type query asks the check, gets no, and gives the slot back, so the count returns to its
    // baseline.
    EXPECT_EQ(kCosNull, CosObjGetType(missing));
    EXPECT_EQ(live, storage.GetIndirectCount());
    holds = true;
    EXPECT_EQ(kCosNull, CosObjGetType(missing));  // released for good
    const CosObj present = storage.NewIndirect(nullptr);
    // The freed slot is reused with a stamp one higher, which keeps the old handle from matching
    // the new object.
    EXPECT_EQ(missing.payload, present.payload);
    EXPECT_EQ(CosHandleStamp(missing) + 1, CosHandleStamp(present));
    EXPECT_EQ(12, CosIntegerValue(present));
    EXPECT_EQ(12, CosIntegerValue(present));
    EXPECT_EQ(1, loads);
    // The iterator loads placeholders it meets, or skips them.
    const CosObj later = storage.NewIndirect(nullptr);
    int visited = 0;
    CosIndirectObjIter skip;
    for (skip.Start(doc, false); skip.HasCurrent(); skip.Next()) ++visited;
    // Both present and later are live now, but later is still a placeholder, so skipping gives
    // live + 1 and loading gives live + 2.
    EXPECT_EQ(live + 1, visited);
    visited = 0;
    CosIndirectObjIter load;
    for (load.Start(doc, true); load.HasCurrent(); load.Next()) ++visited;
    EXPECT_EQ(live + 2, visited);
    EXPECT_EQ(2, loads);
    EXPECT_EQ(kCosInteger, CosObjGetType(later));
    // Reading an object from the file gives it a master without asking.
    holds = false;
    const CosObj known = storage.NewIndirect(nullptr);
    ObjMasterHolder master;
    CosStorageGetIndirectMaster(master, &storage, known);
    ASSERT_TRUE(master);
    // The load runs although the check would say no, taking loads from 2 to 3.
    EXPECT_EQ(3, loads);
    EXPECT_EQ(1, master->lockCount);
    // A direct object has no indirect master, so the holder passed in ends up empty.
    CosStorageGetIndirectMaster(master, &storage, CosNewArray(doc, 0, 0));
    EXPECT_FALSE(master);
}

TEST_F(StorageTest, FootprintsComeAndGo) {
    CosStorageManager& storage = *doc->storage;
    CosGlobals* globals = CosGlobalsGet();
    const uint32_t bytes = storage.bytesInMemory;
    const uint32_t usage = globals->usage;
    const CosObj dict = CosNewDict(doc, 1, 0);
    const CosObj array = CosNewArray(doc, 0, 10);
    CosDictPutByString(dict, "A", array);
    CosDictPutByString(dict, "S", CosNewString(doc, 0, "0123456789", 10));
    for (int i = 0; i < 100; ++i) CosArrayInsert(array, 0, CosNewInteger(doc, 0, i));
    EXPECT_GT(storage.bytesInMemory, bytes + 100 * 8);
    // The document's count and the global one must grow by the same amount.
    EXPECT_EQ(storage.bytesInMemory - bytes, globals->usage - usage);
    // The array, its integers and the string are direct objects inside the dictionary, so
    // destroying it must bring both counts back exactly.
    CosObjDestroy(dict);
    EXPECT_EQ(bytes, storage.bytesInMemory);
    EXPECT_EQ(usage, globals->usage);
}

TEST_F(StorageTest, OrphanDirectObjectsAreFreed) {
    const CosObj orphan = CosNewArray(doc, 0, 0);
    const CosObj held = CosNewDict(doc, 0, 0);
    const CosObj acquired = CosNewDict(doc, 0, 0);
    const CosObj child = CosNewDict(doc, 0, 0);
    // Being in a container does not save the child, because that container is itself an orphan.
    CosArrayPut(orphan, 0, child);
    CosDictPutByString(doc->root, "Held", held);
    CosObjAcquire(acquired);
    doc->storage->FreeOrphanDirect();
    EXPECT_EQ(kCosNull, CosObjGetType(orphan));
    EXPECT_EQ(kCosNull, CosObjGetType(child));
    EXPECT_EQ(kCosDict, CosObjGetType(held));
    EXPECT_EQ(kCosDict, CosObjGetType(acquired));
}

TEST_F(StorageTest, ClosingWhileAnObjectIsHeldIsRefused) {
    const CosObj obj = CosNewArray(doc, 1, 0);
    {
        ObjMasterHolder hold(MasterOf(doc, obj));
        EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { CosDocClose(CosDocHandle(doc)); }));
    }
    // The refused close left the document open, so once the holder is gone the same call succeeds
    // and Raised gives 0.
    EXPECT_EQ(0, Raised([&] { CosDocClose(CosDocHandle(doc)); }));
    // The fixture's pointer would otherwise still name the closed document.
    doc = nullptr;
}
