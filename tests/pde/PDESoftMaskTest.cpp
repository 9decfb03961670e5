// Soft masks and groups over objects of the wrong kind: every operation
// raises or passes by, none reads what is not there.
#include <gtest/gtest.h>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDESoftMask.h"
#include "pde/PDEXGroup.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using PDESoftMaskTest = LibraryTest;

TEST_F(PDESoftMaskTest, WrongKindsOfObjects) {
    PDDoc doc = PDDocCreate();
    _t_CosDoc* cos = doc->cosDoc;
    // A name is a valid kind for a soft mask, while the integer and the array are not, so the loop
    // expects different answers from the mask but the same refusals from the group.
    const CosObj objects[] = {CosNewInteger(cos, 1, 7), CosNewArray(cos, 1, 0),
                              CosNewName(cos, 1, KEAtomFromString("X"))};
    for (const CosObj& obj : objects) {
        PDECountedPointer<_t_PDESoftMask> mask = PDEMakeCounted<_t_PDESoftMask>(obj);
        const bool name = CosObjGetType(obj) == kCosName;
        float values[2];
        const float one = 1;
        if (name) {
            // A mask given as a name has no entries: its getters answer "none", and setting a
            // backdrop passes by without a raise, which would otherwise escape here and fail the
            // test.
            EXPECT_EQ(KEAtomFromString("X"), mask->GetName());
            EXPECT_EQ(0, mask->GetBackdropColor(values, 2));
            mask->SetBackdropColor(&one, 1);
            EXPECT_TRUE(CosObjIsNull(mask->GetTransferFn()));
        } else {
            // GetName does not raise for a wrong kind. It answers the atom -1, so callers must
            // compare with that before using the result.
            EXPECT_EQ(static_cast<KEAtom>(-1), mask->GetName());
            EXPECT_NE(0, KECatchRaise([&] { mask->GetBackdropColor(values, 2); }));
            EXPECT_NE(0, KECatchRaise([&] { mask->SetBackdropColor(&one, 1); }));
            EXPECT_NE(0, KECatchRaise([&] { mask->GetTransferFn(); }));
            EXPECT_NE(0, KECatchRaise([&] { mask->AcquireXGroup(nullptr); }));
        }
        // A group has no name form, so all three objects, the name included, must raise for reads
        // and writes alike.
        PDECountedPointer<_t_PDEXGroup> group = PDEMakeCounted<_t_PDEXGroup>(obj);
        EXPECT_NE(0, KECatchRaise([&] { group->GetKnockout(); }));
        EXPECT_NE(0, KECatchRaise([&] { group->SetIsolated(true); }));
        PDECountedPointer<_t_PDEColorSpace> space;
        EXPECT_NE(0, KECatchRaise([&] { group->GetColorSpace(&space); }));
    }
    // A backdrop that is not an array reads as none.
    CosObj dict = CosNewDict(cos, 1, 1);
    CosDictPut(dict, KEAtomFromString("BC"), CosNewInteger(cos, 0, 3));
    PDECountedPointer<_t_PDESoftMask> mask = PDEMakeCounted<_t_PDESoftMask>(dict);
    EXPECT_EQ(0, mask->GetBackdropColor(nullptr, 0));
    // The mask would otherwise live until the end of the scope, past PDDocClose, still holding an
    // object of the closed document. The masks and groups of the loop are already gone by then.
    mask.Reset();
    PDDocClose(doc);
}

}  // namespace
