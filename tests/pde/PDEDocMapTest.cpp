// The per-document object map: one wrapper per indirect object, copies for
// another document made once, wrappers moving to the scratch document when
// their document closes (which closes with the last of them), maps cleared
// by a linearized save, and no wrapping in documents without content state.
#include "pde/PDEDoc.h"

#include <string>

#include "cos/CosDoc.h"
#include "include/KEErrors.h"
#include "include/PDModel.h"
#include "pd/PDContentHooks.h"
#include "pd/PDDocSave.h"
#include "pde/PDECosCopy.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDECosObj.h"
#include "pde/PDEGlobals.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

using PDEDocMapTest = PDECosTest;

PDECountedPointer<_t_PDEObject> Wrap(CosObj obj) {
    PDECountedPointer<_t_PDEObject> out;
    PDECosObjAcquireWrapper(&out, obj);
    return out;
}

bool LivesIn(CosObj obj, _t_CosDoc* doc) { return CosObjIsDocObj(obj) && CosObjGetDocRecord(obj) == doc; }

TEST_F(PDEDocMapTest, OneWrapperPerIndirectObject) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj space = CosNewArray(a_, 1, 2);
        CosArrayPut(space, 0, Name(a_, "Indexed"));
        const auto first = Wrap(space);
        const auto second = Wrap(space);
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(kPDECosObj, first->GetType());
        EXPECT_TRUE(CosObjEqual(first->GetCosObj(), space));
        _t_PDEObject* found = nullptr;
        EXPECT_TRUE(PDEDocFindByCosObj(space, &found));
        EXPECT_EQ(first.get(), found);

        const CosObj direct = CosNewArray(a_, 0, 1);
        EXPECT_NE(Wrap(direct).get(), Wrap(direct).get());
        EXPECT_FALSE(PDEDocFindByCosObj(direct, &found));

        // The wrapper of an object in its own document answers the object;
        // for another document it copies once.
        EXPECT_TRUE(CosObjEqual(first->GetCosObjForDoc(a_), space));
        const CosObj copy = first->GetCosObjForDoc(b_);
        EXPECT_TRUE(LivesIn(copy, b_));
        EXPECT_TRUE(CosObjEqual(copy, first->GetCosObjForDoc(b_)));
        EXPECT_TRUE(PDECosObjEqualDeep(copy, space));
    }));
    // Once the wrapper is gone its object has none.
    _t_PDEObject* found = nullptr;
    bool known = true;
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj obj = CosNewDict(a_, 1, 0);
        { const auto held = Wrap(obj); }
        known = PDEDocFindByCosObj(obj, &found);
    }));
    EXPECT_FALSE(known);
}

// A wrapper held past its document's close now stands for a copy in the
// scratch document, which stays open until its last wrapper goes.
TEST_F(PDEDocMapTest, WrappersMoveToTheScratchDocumentOnClose) {
    PDECountedPointer<_t_PDEObject> held;
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj space = CosNewArray(a_, 1, 2);
        CosArrayPut(space, 0, Name(a_, "Indexed"));
        CosArrayPut(space, 1, Int(255));
        held = Wrap(space);
        PDDocClose(docA_);
        docA_ = nullptr;
    }));
    _t_CosDoc* scratch = PDEScratchCosDocGet();
    ASSERT_NE(nullptr, scratch);
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj moved = held->GetCosObj();
        EXPECT_TRUE(LivesIn(moved, scratch));
        EXPECT_EQ(255, CosIntegerValue(CosArrayGet(moved, 1)));
        _t_PDEObject* found = nullptr;
        EXPECT_TRUE(PDEDocFindByCosObj(moved, &found));
        EXPECT_EQ(held.get(), found);
    }));
    // Another document closing leaves the scratch document alone.
    ASSERT_EQ(0, KECatchRaise([&] { PDDocClose(PDDocCreate()); }));
    EXPECT_EQ(scratch, PDEScratchCosDocGet());
    held.Reset();
    EXPECT_EQ(nullptr, PDEScratchCosDocGet());
}

// The scratch document closed while wrappers live in it: they keep the
// null object (no second scratch document is made for them), and closing
// it from outside leaves nothing naming it.
TEST_F(PDEDocMapTest, ClosingTheScratchDocumentDetachesItsWrappers) {
    PDECountedPointer<_t_PDEObject> held;
    ASSERT_EQ(0, KECatchRaise([&] {
        held = Wrap(CosNewDict(a_, 1, 0));
        PDDocClose(docA_);
        docA_ = nullptr;
    }));
    ASSERT_NE(nullptr, PDEScratchCosDocGet());
    PDEScratchDocClose();
    EXPECT_EQ(nullptr, PDEScratchCosDocGet());
    EXPECT_TRUE(CosObjIsNull(held->GetCosObj()));
    held.Reset();
    EXPECT_EQ(nullptr, PDEScratchCosDocGet());

    // The document layer closing the scratch document itself.
    ASSERT_EQ(0, KECatchRaise([&] {
        _t_CosDoc* scratch = PDEScratchCosDocAcquire();
        EXPECT_NE(nullptr, PDEGlobalsFindDoc(scratch));
        PDDocClose(PDEGlobalsRequire().scratchDoc);
        EXPECT_EQ(nullptr, PDEGlobalsFindDoc(scratch));
    }));
    EXPECT_EQ(nullptr, PDEScratchCosDocGet());
    EXPECT_EQ(nullptr, PDEGlobalsRequire().scratchDoc);
}

TEST_F(PDEDocMapTest, LinearizedSaveClearsTheMaps) {
    PDECountedPointer<_t_PDEObject> held;
    CosObj obj;
    bool known = false;
    ASSERT_EQ(0, KECatchRaise([&] {
        obj = CosNewDict(a_, 1, 1);
        Put(obj, "K", Int(1));
        Put(docA_->catalog, "Kept", obj);
        held = Wrap(obj);
        PDDocSave(docA_, PD_SAVE_FULL, nullptr, nullptr, nullptr, nullptr);
        known = PDEDocFindByCosObj(obj, nullptr);
    }));
    EXPECT_TRUE(known) << "an ordinary save keeps the maps";
    // The document layer does not write linearized files yet: what it tells
    // the content layer after such a save is told here directly.
    ASSERT_EQ(0, KECatchRaise([&] {
        PDContentHookSaved(docA_, PD_SAVE_FULL | PD_SAVE_LINEARIZED);
        known = PDEDocFindByCosObj(obj, nullptr);
    }));
    EXPECT_FALSE(known) << "a linearized save clears the maps";
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_NE(held.get(), Wrap(obj).get()); }));
}

TEST_F(PDEDocMapTest, DocumentsWithoutContentStateRefuseWrapping) {
    // A document of the Cos layer alone.
    CosDoc handle = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { handle = CosDocCreate(0); }));
    CosObj obj;
    ASSERT_EQ(0, KECatchRaise([&] { obj = CosNewDict(CosDocFind(handle), 1, 0); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { Wrap(obj); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDEDocFromCosDoc(nullptr); }));
    // It can still be copied into a document that has state, and a wrapper
    // answers it for that document through a copy.
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj copy = PDECosObjCopyToDoc(a_, obj, true);
        EXPECT_TRUE(LivesIn(copy, a_));
    }));
    EXPECT_EQ(0, KECatchRaise([&] { CosDocClose(handle); }));

    // A document record made with creation option 0x2 gets none either.
    ASSERT_EQ(0, KECatchRaise([&] {
        PDDocCreateOptions options{sizeof(PDDocCreateOptions), 2};
        _t_PDDoc* bare = PDDocCreateInternal(&options);
        EXPECT_EQ(nullptr, PDEGlobalsFindDoc(bare->cosDoc));
        EXPECT_NE(nullptr, PDEGlobalsFindDoc(a_));
        PDDocClose(bare);
    }));
}

// Dumping every object reaches the wrappers of each document.
TEST_F(PDEDocMapTest, DumpAllReachesLiveWrappers) {
    std::string out;
    ASSERT_EQ(0, KECatchRaise([&] {
        const auto first = Wrap(CosNewDict(a_, 1, 0));
        const auto second = Wrap(CosNewDict(b_, 0, 0));
        PDEGlobalsRequire().DumpAll(
            0,
            [](PDEObject, const char* line, void* data) -> int32_t {
                *static_cast<std::string*>(data) += line;
                return 1;
            },
            &out);
    }));
    size_t count = 0;
    for (size_t at = out.find("PDECosObj"); at != std::string::npos; at = out.find("PDECosObj", at + 1)) ++count;
    EXPECT_EQ(2u, count) << out;
}

}  // namespace
