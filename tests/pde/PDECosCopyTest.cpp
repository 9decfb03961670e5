// Cross-document copies of the content layer: cycles close on the copy,
// shared objects stay shared, the direct variant leaves foreign indirect
// objects out, a stream's colour space is copied once per operation,
// optional-content groups are copied once per target, and chains deeper
// than the nesting limit raise instead of exhausting the stack.
#include "pde/PDECosCopy.h"

#include "cos/CosObjAPI.h"
#include "include/KEErrors.h"
#include "pde/PDECosHelpers.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

using PDECosCopyTest = PDECosTest;

bool LivesIn(CosObj obj, _t_CosDoc* doc) { return CosObjIsDocObj(obj) && CosObjGetDocRecord(obj) == doc; }

TEST_F(PDECosCopyTest, CyclesCloseOnTheCopyAndSharedObjectsStayShared) {
    ASSERT_EQ(0, KECatchRaise([&] {
        // << /Self 1 0 R /A [shared] /B [shared] /N << /Up 1 0 R >> >>
        const CosObj dict = CosNewDict(a_, 1, 4);
        const CosObj shared = CosNewArray(a_, 1, 2);
        CosArrayPut(shared, 0, Int(7));
        const CosObj inner = CosNewDict(a_, 0, 1);
        Put(inner, "Up", dict);
        Put(dict, "Self", dict);
        Put(dict, "A", shared);
        Put(dict, "B", shared);
        Put(dict, "N", inner);

        const CosObj copy = PDECosObjCopyToDoc(b_, dict, true);
        EXPECT_TRUE(LivesIn(copy, b_));
        EXPECT_TRUE(CosObjIsIndirect(copy));
        EXPECT_TRUE(CosObjEqual(Get(copy, "Self"), copy));
        EXPECT_TRUE(CosObjEqual(Get(Get(copy, "N"), "Up"), copy));
        const CosObj copiedA = Get(copy, "A");
        EXPECT_TRUE(LivesIn(copiedA, b_));
        EXPECT_TRUE(CosObjEqual(copiedA, Get(copy, "B")));
        EXPECT_EQ(7, CosIntegerValue(CosArrayGet(copiedA, 0)));
        EXPECT_TRUE(PDECosObjEqualDeep(copy, copy));
    }));
}

TEST_F(PDECosCopyTest, DirectCopyLeavesForeignIndirectObjectsOut) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj ref = CosNewDict(a_, 1, 0);
        const CosObj dict = CosNewDict(a_, 0, 2);
        Put(dict, "A", Int(1));
        Put(dict, "B", ref);
        const CosObj array = CosNewArray(a_, 0, 3);
        CosArrayPut(array, 0, Int(1));
        CosArrayPut(array, 1, ref);
        CosArrayPut(array, 2, Int(3));

        const CosObj foreign = PDECosObjCopyDirectToDoc(b_, dict, false);
        EXPECT_EQ(1, CosDictCount(foreign));
        EXPECT_EQ(1, CosIntegerValue(Get(foreign, "A")));
        EXPECT_FALSE(CosDictKnown(foreign, Atom("B")));

        const CosObj items = PDECosObjCopyDirectToDoc(b_, array, false);
        ASSERT_EQ(2, CosArrayLength(items));
        EXPECT_EQ(1, CosIntegerValue(CosArrayGet(items, 0)));
        EXPECT_EQ(3, CosIntegerValue(CosArrayGet(items, 1)));

        // Within the document itself the reference stays.
        const CosObj own = PDECosObjCopyDirectToDoc(a_, dict, false);
        EXPECT_FALSE(CosObjEqual(own, dict));
        EXPECT_TRUE(CosObjEqual(Get(own, "B"), ref));
    }));
}

TEST_F(PDECosCopyTest, CopyWithinTheTargetMakesANewDictionary) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj nested = CosNewDict(a_, 1, 1);
        Put(nested, "K", Int(4));
        const CosObj stream = Stream(a_, "q Q", CosNewDict(a_, 0, 0));
        const CosObj dict = CosNewDict(a_, 1, 2);
        Put(dict, "D", nested);
        Put(dict, "S", stream);
        const CosObj copy = PDECosObjCopyToDoc(a_, dict, true);
        EXPECT_FALSE(CosObjEqual(copy, dict));
        // A nested indirect stream of the document is referred to; a nested
        // dictionary no wrapper stands for is copied.
        EXPECT_TRUE(CosObjEqual(Get(copy, "S"), stream));
        EXPECT_FALSE(CosObjEqual(Get(copy, "D"), nested));
        EXPECT_TRUE(PDECosObjEqualDeep(Get(copy, "D"), nested));
    }));
}

TEST_F(PDECosCopyTest, StreamsShareTheirColourSpaceCopyAndTheSourceStaysClean) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj space = CosNewArray(a_, 1, 2);
        CosArrayPut(space, 0, Name(a_, "ICCBased"));
        CosArrayPut(space, 1, Int(3));
        CosObj images[2];
        for (CosObj& image : images) {
            const CosObj dict = CosNewDict(a_, 0, 2);
            Put(dict, "ColorSpace", space);
            image = Stream(a_, "abc", dict);
        }
        const CosObj holder = CosNewArray(a_, 1, 2);
        CosArrayPut(holder, 0, images[0]);
        CosArrayPut(holder, 1, images[1]);
        CosDocSetDirty(CosDocHandle(a_), 0);

        const CosObj copy = PDECosObjCopyToDoc(b_, holder, true);
        const CosObj first = CosArrayGet(copy, 0);
        const CosObj second = CosArrayGet(copy, 1);
        EXPECT_TRUE(LivesIn(first, b_));
        EXPECT_FALSE(CosObjEqual(first, second));
        const CosObj spaceCopy = Get(CosStreamDict(first), "ColorSpace");
        EXPECT_TRUE(LivesIn(spaceCopy, b_));
        EXPECT_TRUE(CosObjEqual(spaceCopy, Get(CosStreamDict(second), "ColorSpace")));
        EXPECT_TRUE(PDECosObjEqualDeep(first, images[0]));
        // The source keeps its colour space and its document stays clean.
        EXPECT_TRUE(CosObjEqual(Get(CosStreamDict(images[0]), "ColorSpace"), space));
        EXPECT_FALSE(CosDocIsDirty(a_));
    }));
}

TEST_F(PDECosCopyTest, OptionalContentGroupsAreCopiedOncePerTarget) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj group = CosNewDict(a_, 1, 2);
        Put(group, "Type", Name(a_, "OCG"));
        Put(group, "Name", CosNewString(a_, 0, "layer", 5));
        const CosObj first = PDECosObjCopyToDocWithOC(b_, group, true);
        const CosObj second = PDECosObjCopyToDocWithOC(b_, group, true);
        EXPECT_TRUE(LivesIn(first, b_));
        EXPECT_TRUE(CosObjEqual(first, second));
        // Within its own document the group is its own copy.
        EXPECT_TRUE(CosObjEqual(PDECosObjCopyToDocWithOC(a_, group, true), group));

        // A membership dictionary names the groups copied before.
        const CosObj membership = CosNewDict(a_, 1, 2);
        Put(membership, "Type", Name(a_, "OCMD"));
        const CosObj groups = CosNewArray(a_, 0, 1);
        CosArrayPut(groups, 0, group);
        Put(membership, "OCGs", groups);
        const CosObj copied = PDECosObjCopyToDocWithOC(b_, membership, true);
        EXPECT_TRUE(CosObjEqual(CosArrayGet(Get(copied, "OCGs"), 0), first));
        const CosObj same = PDECosObjCopyToDocWithOC(a_, membership, true);
        EXPECT_TRUE(CosObjEqual(CosArrayGet(Get(same, "OCGs"), 0), group));

        // Anything else is no optional content.
        const CosObj plain = CosNewDict(a_, 1, 1);
        Put(plain, "A", Int(1));
        EXPECT_TRUE(CosObjIsNull(PDECosObjCopyToDocWithOC(b_, plain, true)));
    }));
}

// Thousands of nested arrays: the copy and the comparison raise the
// nesting error instead of overflowing the stack.
TEST_F(PDECosCopyTest, DeepChainsRaiseInsteadOfOverflowing) {
    CosObj top;
    CosObj other;
    ASSERT_EQ(0, KECatchRaise([&] {
        for (CosObj* chain : {&top, &other}) {
            CosObj inner = CosNewArray(a_, 0, 1);
            for (int i = 0; i < 5000; ++i) {
                const CosObj outer = CosNewArray(a_, 0, 1);
                CosArrayPut(outer, 0, inner);
                inner = outer;
            }
            *chain = CosNewArray(a_, 1, 1);
            CosArrayPut(*chain, 0, inner);
        }
    }));
    EXPECT_EQ(KE_ERR_ARRAY_OVERFLOW, KECatchRaise([&] { PDECosObjCopyToDoc(b_, top, true); }));
    EXPECT_EQ(KE_ERR_ARRAY_OVERFLOW, KECatchRaise([&] { PDECosObjEqualDeep(top, other); }));
    // A chain within the limit copies whole.
    ASSERT_EQ(0, KECatchRaise([&] {
        CosObj inner = CosNewArray(a_, 0, 1);
        CosArrayPut(inner, 0, Int(9));
        for (int i = 0; i < 100; ++i) {
            const CosObj outer = CosNewArray(a_, 0, 1);
            CosArrayPut(outer, 0, inner);
            inner = outer;
        }
        const CosObj copy = PDECosObjCopyToDoc(b_, inner, true);
        EXPECT_TRUE(PDECosObjEqualDeep(copy, inner));
    }));
}

}  // namespace
