// Shadings beyond what the tables show: when a shading covers the whole
// plane, the resources a shading reports (its own space shared by copies,
// device spaces left out), and a new Cos object replacing the space, or
// leaving the shading as it was when its space is malformed.
#include <gtest/gtest.h>

#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/PDEClip.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEGroup.h"
#include "pde/PDEShading.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using PDEShadingTest = LibraryTest;

// Holds an open document for the length of a test. Each test declares it first, so it is destroyed
// after the counted pointers declared later, and the document is closed only once they have let go
// of their Cos objects.
struct Doc {
    Doc() : doc(PDDocCreate()), cos(doc->cosDoc) {}
    ~Doc() { PDDocClose(doc); }
    CosObj Name(const char* text) const { return CosNewName(cos, 0, KEAtomFromString(text)); }
    CosObj Bools(bool a, bool b) const {
        CosObj array = CosNewArray(cos, 0, 2);
        CosArrayPut(array, 0, CosNewBoolean(cos, 0, a));
        CosArrayPut(array, 1, CosNewBoolean(cos, 0, b));
        return array;
    }
    // Builds an indirect shading dictionary in DeviceRGB. Type 0 leaves "ShadingType" out, so that
    // a caller can put a value of the wrong kind there; a later Put under "ColorSpace" replaces
    // the default space.
    CosObj Shading(int type) const {
        CosObj dict = CosNewDict(cos, 1, 4);
        CosDictPut(dict, KEAtomFromString("ColorSpace"), Name("DeviceRGB"));
        if (type) CosDictPut(dict, KEAtomFromString("ShadingType"), CosNewInteger(cos, 0, type));
        return dict;
    }
    // Must stay declared before cos: members are initialised in declaration order, and the
    // initialiser of cos reads doc.
    PDDoc doc;
    _t_CosDoc* cos;
};

void Put(CosObj dict, const char* key, CosObj value) { CosDictPut(dict, KEAtomFromString(key), value); }

TEST_F(PDEShadingTest, PlaneExtent) {
    Doc d;
    // One row per dictionary, with whole as the expected answer. A single true in a two-element
    // "Extend" is enough for types 2 and 3, but has no effect on type 1. A "BBox" takes the extent
    // away again. The pattern rows need "Background" present and "Shading" absent.
    struct Case {
        const char* name;
        int type;
        int extend;  // 0 none, 1 [true false], 2 [false false], 3 [true] alone, 4 integers
        bool bbox, pattern, background, shading;
        bool whole;
    } cases[] = {
        {"axial extended", 2, 1, false, false, false, false, true},
        {"radial extended", 3, 1, false, false, false, false, true},
        {"axial not extended", 2, 2, false, false, false, false, false},
        {"axial without Extend", 2, 0, false, false, false, false, false},
        {"one element", 2, 3, false, false, false, false, false},
        {"integers", 2, 4, false, false, false, false, false},
        {"function extended", 1, 1, false, false, false, false, false},
        {"extended with BBox", 2, 1, true, false, false, false, false},
        {"pattern with background", 1, 0, false, true, true, false, true},
        {"pattern with background and shading", 1, 0, false, true, true, true, false},
        {"pattern without background", 1, 0, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        CosObj dict = d.Shading(c.type);
        if (c.extend == 1) Put(dict, "Extend", d.Bools(true, false));
        if (c.extend == 2) Put(dict, "Extend", d.Bools(false, false));
        // One true value alone must not count, although the same value followed by false does: the
        // array needs both its elements.
        if (c.extend == 3) {
            CosObj one = CosNewArray(d.cos, 0, 1);
            CosArrayPut(one, 0, CosNewBoolean(d.cos, 0, 1));
            Put(dict, "Extend", one);
        }
        // Two integers of 1 have the right array length but the wrong type, and must not be read
        // as true.
        if (c.extend == 4) {
            CosObj ints = CosNewArray(d.cos, 0, 2);
            CosArrayPut(ints, 0, CosNewInteger(d.cos, 0, 1));
            CosArrayPut(ints, 1, CosNewInteger(d.cos, 0, 1));
            Put(dict, "Extend", ints);
        }
        if (c.bbox) {
            CosObj box = CosNewArray(d.cos, 0, 4);
            for (int i = 0; i < 4; ++i) CosArrayPut(box, i, CosNewInteger(d.cos, 0, i));
            Put(dict, "BBox", box);
        }
        if (c.pattern) Put(dict, "Pattern", d.Name("P"));
        if (c.background) Put(dict, "Background", CosNewArray(d.cos, 0, 0));
        if (c.shading) Put(dict, "Shading", d.Name("S"));
        PDECountedPointer<_t_PDEShading> shading = PDEMakeCounted<_t_PDEShading>(dict, nullptr);
        EXPECT_EQ(c.whole, shading->GetPlaneExtent()) << c.name;
    }
}

struct Resources {
    std::vector<_t_PDEObject*> seen;
};

// Records the resources in the order of the walk and returns 1 to keep it going. The pointers are
// not counted, so the list may be used only while the shading that was walked is alive.
int32_t Collect(_t_PDEObject* resource, _t_PDEElement*, void* data) {
    static_cast<Resources*>(data)->seen.push_back(resource);
    return 1;
}

// Returning 0 ends the walk at once, and EnumResources passes that 0 on to its caller.
int32_t StopAtFirst(_t_PDEObject*, _t_PDEElement*, void*) { return 0; }

TEST_F(PDEShadingTest, ResourcesAndCopies) {
    Doc d;
    // A Lab space is reported; a copy reports the very same space.
    CosObj lab = CosNewArray(d.cos, 1, 2);
    CosArrayPut(lab, 0, d.Name("Lab"));
    CosArrayPut(lab, 1, CosNewDict(d.cos, 0, 0));
    CosObj dict = d.Shading(2);
    Put(dict, "ColorSpace", lab);
    PDECountedPointer<_t_PDEShading> shading = PDEMakeCounted<_t_PDEShading>(dict, nullptr);
    PDECountedPointer<_t_PDEElement> copy;
    shading->Copy(&copy, 0);
    auto* copied = static_cast<_t_PDEShading*>(copy.get());
    EXPECT_EQ(shading->space.get(), copied->space.get());
    Resources fromSource, fromCopy;
    EXPECT_EQ(1, shading->EnumResources(Collect, &fromSource));
    EXPECT_EQ(1, copy->EnumResources(Collect, &fromCopy));
    // The two checks guard the indexing below: with fewer than two entries, n - 2 would wrap
    // around, and a shorter list from the copy would be read past its end. The space is expected
    // next to last and the shading itself last, so other resources may come before them.
    ASSERT_GE(fromSource.seen.size(), 2u);
    ASSERT_EQ(fromSource.seen.size(), fromCopy.seen.size());
    const size_t n = fromSource.seen.size();
    EXPECT_EQ(shading->space.get(), fromSource.seen[n - 2]);
    EXPECT_EQ(shading->space.get(), fromCopy.seen[n - 2]);
    EXPECT_EQ(shading.get(), fromSource.seen[n - 1]);
    EXPECT_EQ(copy.get(), fromCopy.seen[n - 1]);
    EXPECT_EQ(0, shading->EnumResources(StopAtFirst, nullptr));

    // Device spaces and Indexed spaces over them are not reported.
    CosObj indexed = CosNewArray(d.cos, 0, 4);
    CosArrayPut(indexed, 0, d.Name("Indexed"));
    CosArrayPut(indexed, 1, d.Name("DeviceRGB"));
    CosArrayPut(indexed, 2, CosNewInteger(d.cos, 0, 0));
    // The highest index is 0, so the table has one entry, and one entry of three DeviceRGB
    // components takes exactly the 3 bytes given.
    CosArrayPut(indexed, 3, CosNewString(d.cos, 0, "abc", 3));
    const CosObj spaces[] = {d.Name("DeviceRGB"), d.Name("G"), indexed};
    for (const CosObj& space : spaces) {
        CosObj plain = d.Shading(2);
        Put(plain, "ColorSpace", space);
        PDECountedPointer<_t_PDEShading> device = PDEMakeCounted<_t_PDEShading>(plain, nullptr);
        Resources seen;
        device->EnumResources(Collect, &seen);
        // The space must be missing from the whole list, not just from the place before last. The
        // shading still reports itself at the end, which is why the list may not be empty when
        // back() is called.
        for (_t_PDEObject* resource : seen.seen) EXPECT_NE(device->space.get(), resource);
        ASSERT_FALSE(seen.seen.empty());
        EXPECT_EQ(device.get(), seen.seen.back());
    }
    copy.Reset();
    shading.Reset();
}

TEST_F(PDEShadingTest, NewCosObjReplacesTheSpace) {
    Doc d;
    CosObj first = d.Shading(2);
    PDECountedPointer<_t_PDEShading> shading = PDEMakeCounted<_t_PDEShading>(first, nullptr);
    CosObj second = d.Shading(3);
    Put(second, "ColorSpace", d.Name("DeviceCMYK"));
    shading->SetCosObj(second, 0);
    EXPECT_TRUE(CosObjEqual(second, shading->GetCosObj()));
    // Reading the family from the space object, not from the dictionary, shows that SetCosObj also
    // rebuilt the space and did not merely swap the Cos object.
    EXPECT_EQ(KEAtomFromString("DeviceCMYK"), shading->space->family);
    // A malformed space is refused and the shading stays as it was.
    CosObj bad = d.Shading(2);
    Put(bad, "ColorSpace", CosNewInteger(d.cos, 0, 3));
    // Kept to compare identity: after the refused call the shading must hold this very object, not
    // an equal one built again from the old dictionary.
    _t_PDEColorSpace* before = shading->space.get();
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { shading->SetCosObj(bad, 0); }));
    EXPECT_TRUE(CosObjEqual(second, shading->GetCosObj()));
    EXPECT_EQ(before, shading->space.get());
    shading.Reset();
}

TEST_F(PDEShadingTest, ClipNarrowsOnlyTheReportedBox) {
    Doc d;
    CosObj dict = d.Shading(2);
    CosObj coords = CosNewArray(d.cos, 0, 4);
    const int values[] = {0, 0, 50, 50};
    for (int i = 0; i < 4; ++i) CosArrayPut(coords, i, CosNewInteger(d.cos, 0, values[i]));
    Put(dict, "Coords", coords);
    PDECountedPointer<_t_PDEShading> shading = PDEMakeCounted<_t_PDEShading>(dict, nullptr);
    PDECountedPointer<_t_PDEClip> clip = PDEMakeCounted<_t_PDEClip>();
    PDECountedPointer<_t_PDEBeginGroup> leaf = PDEMakeCounted<_t_PDEBeginGroup>();
    // The fields run left, top, right, bottom. The axial "Coords" give a box from 0 to 50 both
    // ways and the leaf one from 25 to 100, so the overlap has left and bottom at max(0, 25) = 25
    // and right and top at min(50, 100) = 50.
    leaf->bbox = {25, 100, 100, 25};
    clip->InsertElem(0, leaf);
    shading->clip = clip;
    KEDoubleRect box;
    shading->GetBBox(&box);
    EXPECT_EQ(25, box.left);
    EXPECT_EQ(50, box.top);
    EXPECT_EQ(50, box.right);
    EXPECT_EQ(25, box.bottom);
    // The element keeps its own box.
    EXPECT_EQ(0, shading->bbox.left);
    EXPECT_EQ(0, shading->bbox.bottom);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { shading->GetBBox(nullptr); }));
    shading.Reset();
}

TEST_F(PDEShadingTest, MalformedGeometryRaises) {
    Doc d;
    auto ints = [&](std::initializer_list<int> values) {
        CosObj array = CosNewArray(d.cos, 0, static_cast<int32_t>(values.size()));
        int32_t i = 0;
        for (int v : values) CosArrayPut(array, i++, CosNewInteger(d.cos, 0, v));
        return array;
    };
    // Each row spoils one key that the box depends on for that shading type. The last row uses
    // type 0, so that the name is the only "ShadingType" in the dictionary.
    struct Case {
        const char* name;
        int type;
        const char* key;
        CosObj value;
    } cases[] = {
        {"short BBox", 2, "BBox", ints({0, 0, 1})},
        {"BBox not an array", 2, "BBox", CosNewInteger(d.cos, 0, 4)},
        {"BBox of names", 2, "BBox", d.Name("X")},
        {"short axial Coords", 2, "Coords", ints({0, 0, 1})},
        {"short Domain", 1, "Domain", ints({0})},
        {"short Decode", 5, "Decode", ints({0, 1})},
        {"ShadingType a name", 0, "ShadingType", d.Name("Axial")},
    };
    for (const Case& c : cases) {
        CosObj dict = d.Shading(c.type);
        Put(dict, c.key, c.value);
        // Construction stands outside KECatchRaise because it has to accept these dictionaries;
        // the bad geometry is noticed only when the box is asked for.
        PDECountedPointer<_t_PDEShading> shading = PDEMakeCounted<_t_PDEShading>(dict, nullptr);
        KEDoubleRect box;
        EXPECT_NE(0, KECatchRaise([&] { shading->GetBBox(&box); })) << c.name;
    }
    // A short radial "Coords" counts its missing values as 0.
    CosObj dict = d.Shading(3);
    // With the missing values as 0, the circles are (10, 10) with radius 0 and (0, 0) with radius
    // 0. The box around both points runs from 0 to 10, hence left 0 and top 10.
    Put(dict, "Coords", ints({10, 10}));
    PDECountedPointer<_t_PDEShading> radial = PDEMakeCounted<_t_PDEShading>(dict, nullptr);
    KEDoubleRect box;
    radial->GetBBox(&box);
    EXPECT_EQ(0, box.left);
    EXPECT_EQ(10, box.top);
}

}  // namespace
