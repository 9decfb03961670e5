/*
 * Tests of object collections: groups of indirect objects kept in a list by their document, where
 * a member records its collection in the owner word of its master. The fixture's `doc` is the
 * document most tests work on; some open further ones to check foreign objects, closed documents
 * and particular document indexes. The tests add, remove, destroy and walk members through the
 * handle API, then look into the document's records to see that size, owner word and busy flag
 * agree. Refusals come in two forms that callers must tell apart: adding an unsuitable object
 * returns false, while a bad collection handle or an object of another document raises an error
 * code.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cos/CosCollection.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using CollectionTest = CosTest;

// The second argument, 1, makes the integer indirect; the calls with 0 there make direct objects,
// which cannot become members.
CosObj NewIndirect(_t_CosDoc* doc, int32_t value) { return CosNewInteger(doc, 1, value); }

// The owner word of an indirect object's master.
CosObj OwnerWord(CosObj obj) {
    // The 0xDEAD result stands for "no master", so that a missing master cannot pass for the zero
    // owner word that the tests expect of an object outside every collection.
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    return master ? master->owner : CosMakeObj(0xDEADu, 0xDEADu);
}

// The callback is a plain function pointer, so the lambda captures nothing and reaches the vector
// through the data pointer. It returns 1 to keep the walk going.
std::vector<CosObj> Members(CosObj collection) {
    std::vector<CosObj> seen;
    CosObjCollectionEnum(
        collection,
        [](CosObj member, CosObj value, void* data) -> KEBool16 {
            // A collection has no values to pair with its members, so the second argument of the
            // callback is expected to be zero.
            EXPECT_TRUE(CosObjIsZero(value));
            static_cast<std::vector<CosObj>*>(data)->push_back(member);
            return 1;
        },
        &seen);
    return seen;
}

// Client data of the walks below.
struct Walk {
    CosObj collection;
    std::vector<CosObj> seen;
    // Besides caught error codes, this also takes busy flags and object types, in the order in
    // which a callback met them.
    std::vector<KEErrorCode> codes;
    // The null object means that the callback removes nothing.
    CosObj toRemove = CosNullObj();
    _t_CosDoc* closeDoc = nullptr;
    // SIZE_MAX is never reached, so by default a walk runs to its end.
    size_t stopAfter = SIZE_MAX;
};

}  // namespace

TEST_F(CollectionTest, HandlesNameTheirDocumentAndPosition) {
    const CosObj first = CosDocNewObjCollection(CosDocHandle(doc));
    const CosObj second = CosDocNewObjCollection(CosDocHandle(doc));
    // The tag carries the document's index in its low bits and the payload is the position in the
    // document's list: two collections of one document share a tag and differ in payload, 0 and 1.
    EXPECT_EQ(0xC0110000u | doc->index, first.tag);
    EXPECT_EQ(0u, first.payload);
    EXPECT_EQ(first.tag, second.tag);
    EXPECT_EQ(1u, second.payload);
    ASSERT_EQ(2u, doc->collections.size());
    EXPECT_EQ(1u, doc->collections[1]->index);
    EXPECT_TRUE(CosObjSame(second, doc->collections[1]->handle));
    EXPECT_EQ(doc, doc->collections[1]->document);

    EXPECT_FALSE(CosObjCollectionIsNull(first));
    EXPECT_TRUE(CosObjCollectionEqual(first, first));
    EXPECT_FALSE(CosObjCollectionEqual(first, second));
    EXPECT_TRUE(CosObjCollectionIsNull(CosNullObj()));
    EXPECT_EQ(0u, CosObjCollectionSize(CosNullObj()));
    // A null collection counts as an empty one that was walked to its end, so the missing
    // procedure is not complained of here; a real collection without a procedure raises
    // COS_ERR_NO_PROC.
    EXPECT_EQ(1, CosObjCollectionEnum(CosNullObj(), nullptr, nullptr));
    EXPECT_FALSE(CosObjCollectionAddObj(CosNullObj(), NewIndirect(doc, 1)));
    EXPECT_TRUE(CosObjIsZero(CosDocNewObjCollection(nullptr)));

    // The list only grows; the walk over it reaches collections appended
    // while it runs.
    CollectionInDocE walk(doc);
    // With two collections present the first step gives index 0; the third is then appended, and
    // the remaining steps must give 1 and 2.
    CollectionRef current;
    ASSERT_TRUE(walk.Next(&current));
    EXPECT_EQ(0u, current->index);
    CosDocNewObjCollection(CosDocHandle(doc));
    std::vector<uint32_t> order;
    while (walk.Next(&current)) order.push_back(current->index);
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), order);
}

TEST_F(CollectionTest, MembershipAndMoving) {
    const CosObj a = CosDocNewObjCollection(CosDocHandle(doc)), b = CosDocNewObjCollection(CosDocHandle(doc));
    const CosObj obj = NewIndirect(doc, 7), other = CosNewDict(doc, 1, 0);
    EXPECT_FALSE(CosObjIsInCollection(obj));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjGetCollection(obj); }));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjCollectionRemoveObj(obj); }));

    // Twice into the same collection: one member.
    EXPECT_TRUE(CosObjCollectionAddObj(a, obj));
    // Adding again reports success, since the object is in the collection asked for; the size of 2
    // below, counting the other object, shows that no second entry was made.
    EXPECT_TRUE(CosObjCollectionAddObj(a, obj));
    EXPECT_TRUE(CosObjCollectionAddObj(a, other));
    EXPECT_EQ(2u, CosObjCollectionSize(a));
    EXPECT_TRUE(CosObjIsInCollection(obj));
    EXPECT_TRUE(CosObjSame(a, CosObjGetCollection(obj)));
    EXPECT_TRUE(CosObjSame(a, OwnerWord(obj)));

    // Never moved by adding: it stays where it was.
    EXPECT_FALSE(CosObjCollectionAddObj(b, obj));
    EXPECT_EQ(0u, CosObjCollectionSize(b));
    EXPECT_TRUE(CosObjSame(a, CosObjGetCollection(obj)));

    // Moved by taking it out first.
    CosObjCollectionRemoveObj(obj);
    EXPECT_EQ(1u, CosObjCollectionSize(a));
    // Taking a member out clears its owner word, and that is what lets the other collection accept
    // it on the next line.
    EXPECT_TRUE(CosObjIsZero(OwnerWord(obj)));
    EXPECT_TRUE(CosObjCollectionAddObj(b, obj));
    EXPECT_TRUE(CosObjSame(b, CosObjGetCollection(obj)));
    EXPECT_EQ(1u, CosObjCollectionSize(b));

    // Membership changes nothing of the written content.
    CosDocSetDirty(CosDocHandle(doc), 0);
    // The dirty flag was cleared just before, so the removal and the new adding are the only calls
    // here that could set it again.
    CosObjCollectionRemoveObj(obj);
    CosObjCollectionAddObj(a, obj);
    EXPECT_FALSE(CosDocIsDirty(doc));
}

TEST_F(CollectionTest, RefusedObjects) {
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc));
    // Not indirect: scalars and direct composites.
    const CosObj direct[] = {CosNewInteger(doc, 0, 1), CosNewDict(doc, 0, 0), CosNewArray(doc, 0, 0), CosNullObj()};
    for (const CosObj obj : direct) {
        EXPECT_FALSE(CosObjCollectionAddObj(collection, obj));
        EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjGetCollection(obj); }));
        EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjCollectionRemoveObj(obj); }));
    }
    // A stale handle has nothing to compare.
    const CosObj gone = NewIndirect(doc, 2);
    // Once the object is destroyed, adding its handle returns false, while asking for its
    // collection or removing it raises COS_ERR_OBJECT_GONE, not the COS_ERR_NOT_COLLECTION of a
    // live object outside a collection.
    CosObjDestroy(gone);
    EXPECT_FALSE(CosObjCollectionAddObj(collection, gone));
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { CosObjGetCollection(gone); }));
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { CosObjCollectionRemoveObj(gone); }));
    // An object of another document.
    _t_CosDoc* foreign = CosDocCheck(CosDocCreate(0));
    const CosObj stranger = NewIndirect(foreign, 3);
    // An object of another document raises here and does not merely return false; the checks after
    // it make sure that neither side was changed before the error.
    EXPECT_EQ(COS_ERR_STALE_OBJECT, Raised([&] { CosObjCollectionAddObj(collection, stranger); }));
    EXPECT_FALSE(CosObjIsInCollection(stranger));
    EXPECT_EQ(0u, CosObjCollectionSize(collection));
    // Not compressible.
    const CosObj fixed = NewIndirect(doc, 4);
    CosObjSetCompressible(fixed, 0);
    EXPECT_FALSE(CosObjCollectionAddObj(collection, fixed));
    CosObjSetCompressible(fixed, 1);
    EXPECT_TRUE(CosObjCollectionAddObj(collection, fixed));
    CosDocClose(CosDocHandle(foreign));
}

TEST_F(CollectionTest, DirectObjectsInDocumentsWhoseHandlesLookLikeCollections) {
    // A document at index 17 (bits 0 and 4) makes indirect handles that
    // pass the collection-handle test; a direct object held by one still
    // belongs to no collection.
    std::vector<_t_CosDoc*> opened;
    // Documents are created until one gets index 17. Those passed over stay open in the meantime,
    // so that their indexes remain taken, and are closed at the end.
    _t_CosDoc* target = nullptr;
    while (!target) {
        _t_CosDoc* next = CosDocCheck(CosDocCreate(0));
        if (next->index == 17)
            target = next;
        else
            opened.push_back(next);
    }
    const CosObj holder = CosNewDict(target, 1, 0), inner = CosNewDict(target, 0, 0);
    CosDictPutByString(holder, "Inner", inner);
    // The owner of a direct object is its holder's handle. This has to pass the collection-handle
    // test, or the refusals below would not exercise the ambiguous case at all.
    ASSERT_TRUE(CosCollectionHandleTest(CosObjGetOwner(inner)));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjGetCollection(inner); }));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjCollectionRemoveObj(inner); }));
    // The refused removal must leave the owner word alone, as clearing it would cut the inner
    // dictionary off from its holder.
    EXPECT_TRUE(CosObjSame(holder, CosObjGetOwner(inner)));
    // A real collection of that document works as anywhere else.
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(target));
    EXPECT_TRUE(CosObjCollectionAddObj(collection, holder));
    EXPECT_TRUE(CosObjSame(collection, CosObjGetCollection(holder)));
    CosDocClose(CosDocHandle(target));
    for (_t_CosDoc* each : opened) CosDocClose(CosDocHandle(each));
}

TEST_F(CollectionTest, CompressibleFlagAndFreeingLeaveTheCollection) {
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc));
    const CosObj a = NewIndirect(doc, 1), b = NewIndirect(doc, 2), c = CosNewArray(doc, 1, 0);
    for (const CosObj obj : {a, b, c}) ASSERT_TRUE(CosObjCollectionAddObj(collection, obj));

    // Making a member incompressible also takes it out of its collection, bringing the size from 3
    // to 2, because a collection accepts compressible objects only.
    CosObjSetCompressible(a, 0);
    EXPECT_FALSE(CosObjIsCompressible(a));
    EXPECT_FALSE(CosObjIsInCollection(a));
    EXPECT_EQ(2u, CosObjCollectionSize(collection));
    CosObjSetCompressible(b, 1);  // stays
    EXPECT_TRUE(CosObjIsInCollection(b));

    // A freed member is no member any more, also when its slot is reused.
    CosObjDestroy(b);
    // Destroying the object removes its entry as well, so the size falls from 2 to 1 without a
    // call to remove it.
    EXPECT_EQ(1u, CosObjCollectionSize(collection));
    const CosObj reused = NewIndirect(doc, 9);
    EXPECT_FALSE(CosObjIsInCollection(reused));
    const std::vector<CosObj> left = Members(collection);
    ASSERT_EQ(1u, left.size());
    EXPECT_TRUE(CosObjSame(c, left[0]));
}

TEST_F(CollectionTest, Enumeration) {
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc));
    Walk walk;
    walk.collection = collection;
    // Returning 0 stops the walk and becomes the result of the enumeration. With stopAfter at 2,
    // the first call compares 1 < 2 and goes on, the second 2 < 2 and stops.
    auto note = [](CosObj member, CosObj, void* data) -> KEBool16 {
        Walk& w = *static_cast<Walk*>(data);
        w.seen.push_back(member);
        if (!CosObjIsZero(w.toRemove)) CosObjCollectionRemoveObj(w.toRemove);
        return w.seen.size() < w.stopAfter ? 1 : 0;
    };
    EXPECT_EQ(1, CosObjCollectionEnum(collection, note, &walk));
    EXPECT_TRUE(walk.seen.empty());
    // The collection is still empty here, so the procedure is checked before any member is looked
    // for.
    EXPECT_EQ(COS_ERR_NO_PROC, Raised([&] { CosObjCollectionEnum(collection, nullptr, nullptr); }));

    std::vector<CosObj> objs;
    for (int i = 0; i < 5; ++i) {
        objs.push_back(NewIndirect(doc, i));
        CosObjCollectionAddObj(collection, objs.back());
    }
    // Stopping.
    walk.stopAfter = 2;
    EXPECT_EQ(0, CosObjCollectionEnum(collection, note, &walk));
    EXPECT_EQ(2u, walk.seen.size());

    // Removing the member given: every member once.
    walk = Walk{};
    // The callback removes the very member it was given, so the walk has to survive its current
    // entry disappearing from the set.
    auto removeEach = [](CosObj member, CosObj, void* data) -> KEBool16 {
        static_cast<Walk*>(data)->seen.push_back(member);
        CosObjCollectionRemoveObj(member);
        return 1;
    };
    EXPECT_EQ(1, CosObjCollectionEnum(collection, removeEach, &walk));
    EXPECT_EQ(5u, walk.seen.size());
    EXPECT_EQ(0u, CosObjCollectionSize(collection));

    // Removing a member further on: it is not visited, nothing breaks.
    for (const CosObj obj : objs) CosObjCollectionAddObj(collection, obj);
    walk = Walk{};
    // The removal happens on the first call, so this member goes unseen as long as another one
    // comes first in the walk; four of the five are then visited.
    walk.toRemove = objs[1];
    auto removeSecond = [](CosObj member, CosObj, void* data) -> KEBool16 {
        Walk& w = *static_cast<Walk*>(data);
        w.seen.push_back(member);
        // The membership check is needed because the callback runs again after the removal, and
        // removing an object that is in no collection raises COS_ERR_NOT_COLLECTION.
        if (!CosObjIsZero(w.toRemove) && CosObjIsInCollection(w.toRemove)) CosObjCollectionRemoveObj(w.toRemove);
        return 1;
    };
    EXPECT_EQ(1, CosObjCollectionEnum(collection, removeSecond, &walk));
    EXPECT_EQ(4u, walk.seen.size());
    for (const CosObj seen : walk.seen) EXPECT_FALSE(CosObjSame(seen, objs[1]));
    // The stopped walk and those that changed the set must all have cleared the flag behind them.
    EXPECT_EQ(0u, doc->collections[0]->busy);
}

TEST_F(CollectionTest, BusyWhileWalked) {
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc));
    for (int i = 0; i < 3; ++i) CosObjCollectionAddObj(collection, NewIndirect(doc, i));
    // A plain pointer is enough, since the document's list holds the record and the document stays
    // open throughout the test.
    CollectionRec* rec = doc->collections[0].get();
    Walk walk;
    walk.collection = collection;
    // Dissolving from inside the walk is refused; a nested walk is fine and
    // leaves the flag set for the outer one.
    auto inside = [](CosObj member, CosObj, void* data) -> KEBool16 {
        Walk& w = *static_cast<Walk*>(data);
        w.seen.push_back(member);
        CollectionRef self = CollectionRefFromHandle(w.collection);
        // Dissolve raises COS_ERR_OBJECT_GONE while the record is busy; the code is caught here so
        // that the walk itself goes on.
        w.codes.push_back(KECatchRaise([&] { self->Dissolve(); }));
        auto nothing = [](CosObj, CosObj, void*) -> KEBool16 { return 1; };
        // The nested walk runs for the first member only. Reading the flag after it shows that the
        // inner walk's end did not clear what the outer one set.
        if (w.seen.size() == 1) CosObjCollectionEnum(w.collection, nothing, nullptr);
        w.codes.push_back(self->busy);
        return 1;
    };
    EXPECT_EQ(1, CosObjCollectionEnum(collection, inside, &walk));
    // Two entries for each of the three members: the refusal's code, then the busy flag, still 1.
    EXPECT_EQ((std::vector<KEErrorCode>{COS_ERR_OBJECT_GONE, 1, COS_ERR_OBJECT_GONE, 1, COS_ERR_OBJECT_GONE, 1}),
              walk.codes);
    EXPECT_EQ(0u, rec->busy);
    EXPECT_EQ(3u, rec->GetSize());

    // A procedure that raises ends the walk; the flag is cleared all the
    // same.
    auto raising = [](CosObj, CosObj, void*) -> KEBool16 { KERaiseFatal(KE_ERR_GENERAL); };
    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { CosObjCollectionEnum(collection, raising, nullptr); }));
    EXPECT_EQ(0u, rec->busy);
    // This succeeds only because the raising walk left the flag cleared; otherwise Dissolve would
    // refuse.
    rec->Dissolve();
    EXPECT_EQ(0u, rec->GetSize());
}

TEST_F(CollectionTest, Dissolving) {
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc));
    const CosObj a = NewIndirect(doc, 1), b = CosNewDict(doc, 1, 0), c = CosNewArray(doc, 1, 0);
    for (const CosObj obj : {a, b, c}) ASSERT_TRUE(CosObjCollectionAddObj(collection, obj));
    // A member whose object no longer exists is skipped.
    doc->collections[0]->members.insert(CosMakeDocHandle(true, doc->index, 77, 9999));

    // Dissolving empties the set and clears the members' owner words. The invented handle put in
    // above names no object, so there is no master to update for it.
    doc->collections[0]->Dissolve();
    EXPECT_EQ(0u, CosObjCollectionSize(collection));
    for (const CosObj obj : {a, b, c}) {
        EXPECT_FALSE(CosObjIsInCollection(obj));
        EXPECT_TRUE(CosObjIsZero(OwnerWord(obj)));
    }
    // It stays in the list and takes members again.
    ASSERT_EQ(1u, doc->collections.size());
    EXPECT_TRUE(CosObjCollectionAddObj(collection, a));
    EXPECT_EQ(1u, CosObjCollectionSize(collection));
    EXPECT_EQ(0u, doc->collections[0]->busy);
}

TEST_F(CollectionTest, HandlesOfClosedDocumentsAndForgedHandles) {
    const CosDoc otherHandle = CosDocCreate(0);
    _t_CosDoc* other = CosDocCheck(otherHandle);
    const CosObj collection = CosDocNewObjCollection(otherHandle);
    const CosObj obj = NewIndirect(other, 1);
    CosObjCollectionAddObj(collection, obj);
    // The reference keeps the record alive after its document closes, so that its state can be
    // examined.
    CollectionRef kept = CollectionRefFromHandle(collection);
    CosDocClose(otherHandle);

    // Closing detaches the record by clearing its document pointer, but leaves its set of members
    // as it was.
    EXPECT_EQ(nullptr, kept->document);
    EXPECT_EQ(1u, kept->GetSize());
    // The reference is dropped first, so that the calls below have nothing but the handle's value
    // to go by.
    kept.Reset();
    // The null test does not ask whether the document is still open, so a handle of a closed one
    // is not null, though using it raises.
    EXPECT_FALSE(CosObjCollectionIsNull(collection));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjCollectionSize(collection); }));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjCollectionEnum(collection, nullptr, nullptr); }));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CollectionRefFromHandle(collection); }));
    EXPECT_FALSE(CosObjCollectionAddObj(collection, obj));  // stale object
    // The fixture's document has no collection yet, so even position 0 lies beyond its list. With
    // a live object the bad collection handle raises, whereas the stale object above made the call
    // return false.
    EXPECT_EQ(COS_ERR_NOT_COLLECTION,
              Raised([&] { CosObjCollectionAddObj(CosMakeCollectionHandle(doc->index, 0), NewIndirect(doc, 2)); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { CosDocNewObjCollection(otherHandle); }));

    // A position beyond the list.
    const CosObj mine = CosDocNewObjCollection(CosDocHandle(doc));
    // The document's only collection is at position 0, so payload 1 is the first position past the
    // end of the list.
    const CosObj forged = CosMakeCollectionHandle(doc->index, mine.payload + 1);
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjCollectionSize(forged); }));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, Raised([&] { CosObjCollectionAddObj(forged, NewIndirect(doc, 3)); }));
    // Here the document index itself lies outside the document table, and must be refused as an
    // ordinary bad handle.
    EXPECT_EQ(COS_ERR_NOT_COLLECTION,
              Raised([&] { CosObjCollectionSize(CosMakeCollectionHandle(kCosDocTableSize + 5, 0)); }));
}

TEST_F(CollectionTest, ClosingTheDocumentDuringAWalk) {
    _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(other));
    for (int i = 0; i < 3; ++i) CosObjCollectionAddObj(collection, NewIndirect(other, i));
    Walk walk;
    walk.closeDoc = other;
    auto closing = [](CosObj member, CosObj, void* data) -> KEBool16 {
        Walk& w = *static_cast<Walk*>(data);
        w.seen.push_back(member);
        // std::exchange empties closeDoc as it hands over the document, so the close happens at
        // the first member and not again at the later ones.
        if (w.closeDoc) CosDocClose(CosDocHandle(std::exchange(w.closeDoc, nullptr)));
        // Asking the type of an object whose document is gone gives kCosNull and raises nothing,
        // so the callback can finish normally.
        w.codes.push_back(CosObjGetType(member));
        return 1;
    };
    // The walk still delivers all three members and returns 1, though the document is closed
    // during the first call.
    EXPECT_EQ(1, CosObjCollectionEnum(collection, closing, &walk));
    EXPECT_EQ(3u, walk.seen.size());
    EXPECT_EQ((std::vector<KEErrorCode>{kCosNull, kCosNull, kCosNull}), walk.codes);
}

TEST_F(CollectionTest, CompressibleBySlot) {
    const CosObj plain = NewIndirect(doc, 1), fixed = NewIndirect(doc, 2);
    CosObjSetCompressible(fixed, 0);
    // The payload of an indirect object's handle serves as its slot index in the document.
    EXPECT_TRUE(CosDocObjAtIndexIsCompressible(doc, plain.payload));
    EXPECT_FALSE(CosDocObjAtIndexIsCompressible(doc, fixed.payload));
    // Slots that hold no object answer false and do not raise: slot 0, one far beyond those in
    // use, and the largest index, where adding 1 would wrap to 0.
    EXPECT_FALSE(CosDocObjAtIndexIsCompressible(doc, 0));
    EXPECT_FALSE(CosDocObjAtIndexIsCompressible(doc, 100000));
    EXPECT_FALSE(CosDocObjAtIndexIsCompressible(doc, UINT32_MAX));
}
