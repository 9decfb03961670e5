// Every allocation of wrapping, copying and closing refused in turn: each
// run raises the out-of-memory code or succeeds, the documents still close,
// the scratch document goes with the last wrapper, and nothing leaks (the
// leak checker runs at exit).
#include <gtest/gtest.h>


#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "tests/files/RefusingAllocatorNode.h"
#include "pde/PDECosCopy.h"
#include "pde/PDECosObj.h"
#include "pde/PDEGlobals.h"
#include "support/KELifecycle.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

KEAtom Atom(const char* name) { return KEAtomFromString(name); }

// A group, and a dictionary that names itself, shares an array twice and
// holds an image whose colour space is an array. They are made before any
// refusal: the refusals are for the content layer.
struct Source {
    CosObj dict;
    CosObj group;
};

Source Build(_t_CosDoc* a) {
    const CosObj dict = CosNewDict(a, 1, 4);
    const CosObj shared = CosNewArray(a, 1, 2);
    CosArrayPut(shared, 0, CosNewInteger(a, 0, 7));
    CosDictPut(dict, Atom("Self"), dict);
    CosDictPut(dict, Atom("A"), shared);
    CosDictPut(dict, Atom("B"), shared);
    const CosObj space = CosNewArray(a, 0, 2);
    CosArrayPut(space, 0, CosNewNameFromString(a, 0, "CalRGB"));
    const CosObj imageDict = CosNewDict(a, 0, 1);
    CosDictPut(imageDict, Atom("ColorSpace"), space);
    static const char kData[] = "0123456789";
    KEStm stm = KEStmNewMemoryReader(kData, 10);
    const KEErrorCode made = KECatchRaise([&] {
        CosDictPut(dict, Atom("Im"), CosNewStream(CosDocHandle(a), 1, stm, 0, 0, imageDict, CosNullObj(), 10));
    });
    KEStmClose(stm);
    if (made) KERaiseFatal(made);
    const CosObj group = CosNewDict(a, 1, 2);
    CosDictPut(group, Atom("Type"), CosNewNameFromString(a, 0, "OCG"));
    return {dict, group};
}

// Wraps the dictionary, copies it and the group into b, and closes a
// while the wrapper is held.
void Exercise(_t_PDDoc*& docA, const Source& source, _t_CosDoc* b, PDECountedPointer<_t_PDEObject>* held) {
    PDECosObjAcquireWrapper(held, source.dict);
    (*held)->GetCosObjForDoc(b);
    PDECosObjCopyToDoc(b, source.dict, true);
    PDECosObjCopyToDocWithOC(b, source.group, true);
    PDDocClose(docA);
    docA = nullptr;
}

TEST(PDEAllocFailure, WrappingCopyingAndClosingSurviveRefusals) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    // Every request of the library passes the node, whatever the pools hold.
    refusing::Push(0);
    long n = 1;
    for (; n < 20000; ++n) {
        refusing::g_counts.refuseAt = 0;
        _t_PDDoc* docA = nullptr;
        _t_PDDoc* docB = nullptr;
        Source source;
        ASSERT_EQ(0, KECatchRaise([&] {
            docA = PDDocCreate();
            docB = PDDocCreate();
            source = Build(docA->cosDoc);
        }));
        PDECountedPointer<_t_PDEObject> held;
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        const KEErrorCode code = KECatchRaise([&] { Exercise(docA, source, docB->cosDoc, &held); });
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        held.Reset();
        if (docA) EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(docA); })) << n;
        EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(docB); })) << n;
        EXPECT_EQ(nullptr, PDEScratchCosDocGet()) << n;
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    EXPECT_GT(n, 20);
    VornTerm();
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
