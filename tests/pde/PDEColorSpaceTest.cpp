// What of colour spaces no client table reaches: the lifetime of the cached
// device spaces, a space over an array another kind of wrapper holds, the
// dump lines, and DeviceN values (equality, bounds, overwrite).
#include "pde/PDEColorSpace.h"

#include <string>
#include <vector>

#include "include/KEErrors.h"
#include "pde/PDEDoc.h"
#include "pde/PDEGlobals.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

using PDEColorSpaceTest = PDECosTest;

// Exercises colour space wrappers and DeviceN value objects by calling the library directly, with
// the raising calls run inside KECatchRaise. KeepLine is the dump callback: it appends the line to
// the vector passed as data and returns 1, after which the dump goes on to its second line.
// Counted pointers own the objects, so reference counts, and the moment a space ends, follow from
// their scopes and from Reset. The cache test also looks straight into the globals' device space
// slots.
int32_t KeepLine(PDEObject, const char* line, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(line);
    return 1;
}

TEST_F(PDEColorSpaceTest, CachedDeviceSpaceOutlivesItsSlot) {
    ASSERT_EQ(0, KECatchRaise([&] {
        PDECountedPointer<_t_PDEColorSpace> held;
        // The short name G gives the space whose family is DeviceGray, kept in slot 0.
        PDEColorSpaceAcquireFromName(&held, Atom("G"));
        PDEGlobals& globals = PDEGlobalsRequire();
        EXPECT_EQ(held.get(), globals.deviceSpaces[0]);
        // One reference belongs to the cache slot and one to held.
        EXPECT_EQ(2, held->refCount);
        // The cache lets go; the client's reference keeps the space.
        PDEColorSpaceCacheTerm();
        EXPECT_EQ(nullptr, globals.deviceSpaces[0]);
        EXPECT_EQ(1, held->refCount);
        EXPECT_EQ(Atom("DeviceGray"), held->family);
        // A request after that makes a new one, which the old one's end
        // leaves in place.
        PDECountedPointer<_t_PDEColorSpace> next;
        PDEColorSpaceAcquireFromName(&next, Atom("DeviceGray"));
        // Both spaces are alive here, so different addresses prove that they are different
        // objects.
        EXPECT_NE(held.get(), next.get());
        // This ends the old space while the slot already holds the new one. A destructor that
        // cleared the slot without checking whose it is would fail the next line.
        held.Reset();
        EXPECT_EQ(next.get(), globals.deviceSpaces[0]);
    }));
}

TEST_F(PDEColorSpaceTest, ArrayHeldByAnotherWrapper) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj array = CosNewArray(a_, 1, 2);
        CosArrayPut(array, 0, Name(a_, "CalRGB"));
        CosArrayPut(array, 1, CosNewDict(a_, 0, 1));
        // Met first as a plain Cos object: that wrapper keeps the array.
        PDECountedPointer<_t_PDEObject> plain;
        PDECosObjAcquireWrapper(&plain, array);
        ASSERT_EQ(kPDECosObj, plain->GetType());
        PDECountedPointer<_t_PDEColorSpace> one;
        PDECountedPointer<_t_PDEColorSpace> two;
        PDEColorSpaceAcquireFromCosObj(&one, &array);
        PDEColorSpaceAcquireFromCosObj(&two, &array);
        EXPECT_EQ(kPDEColorSpace, one->GetType());
        // The cast brings both pointers to the base type, so that the same object would compare
        // equal.
        EXPECT_NE(static_cast<_t_PDEObject*>(one.get()), plain.get());
        EXPECT_EQ(3, one->GetNumComps());
        _t_PDEObject* found = nullptr;
        EXPECT_TRUE(PDEDocFindByCosObj(array, &found));
        // The lookup by array still finds the plain wrapper; making two colour spaces over the
        // same array did not replace its entry.
        EXPECT_EQ(plain.get(), found);
    }));
}

TEST_F(PDEColorSpaceTest, DumpLines) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj indexed = CosNewArray(a_, 0, 4);
        CosArrayPut(indexed, 0, Name(a_, "I"));
        CosArrayPut(indexed, 1, Name(a_, "RGB"));
        CosArrayPut(indexed, 2, Int(0));
        CosArrayPut(indexed, 3, CosNewString(a_, 0, "abc", 3));
        const CosObj damaged = CosNewArray(a_, 0, 2);
        CosArrayPut(damaged, 0, Name(a_, "Indexed"));
        // An integer stands where the base space belongs, and the array ends there. The space can
        // still be acquired, and its dump leaves the base empty.
        CosArrayPut(damaged, 1, Int(7));
        PDECountedPointer<_t_PDEColorSpace> spaces[3];
        PDEColorSpaceAcquireFromCosObj(&spaces[0], &indexed);
        PDEColorSpaceAcquireFromName(&spaces[1], Atom("RGB"));
        PDEColorSpaceAcquireFromCosObj(&spaces[2], &damaged);
        const char* const want[] = {"{Indexed DeviceRGB}", "{DeviceRGB }", "{Indexed }"};
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> lines;
            spaces[i]->Dump(0, KeepLine, &lines);
            ASSERT_EQ(2u, lines.size());
            EXPECT_EQ("    Type: PDEColorSpace   Refcount: " + std::to_string(spaces[i]->refCount), lines[0]);
            EXPECT_EQ(want[i], lines[1]);
            // A dump without a callback must pass quietly; a raise here would fail the enclosing
            // check.
            spaces[i]->Dump(0, nullptr, nullptr);
        }
    }));
}

TEST_F(PDEColorSpaceTest, DeviceNValues) {
    const float ab[] = {0.25f, 0.5f};
    const float ac[] = {0.25f, 0.75f};
    ASSERT_EQ(0, KECatchRaise([&] {
        auto a = PDEMakeCounted<_t_PDEDeviceNColors>(ab, 2);
        auto same = PDEMakeCounted<_t_PDEDeviceNColors>(ab, 2);
        auto other = PDEMakeCounted<_t_PDEDeviceNColors>(ac, 2);
        auto shorter = PDEMakeCounted<_t_PDEDeviceNColors>(ab, 1);
        auto empty = PDEMakeCounted<_t_PDEDeviceNColors>(nullptr, 0);
        // A negative count makes an empty object, equal to the one made with 0.
        auto alsoEmpty = PDEMakeCounted<_t_PDEDeviceNColors>(nullptr, -3);
        EXPECT_TRUE(a->Equals(*same));
        EXPECT_FALSE(a->Equals(*other));
        EXPECT_FALSE(a->Equals(*shorter));
        // Compared in both directions, since the shorter list is a prefix of the longer one and
        // must not pass as equal from either side.
        EXPECT_FALSE(shorter->Equals(*a));
        EXPECT_TRUE(empty->Equals(*alsoEmpty));
        EXPECT_EQ(0.5f, a->GetValue(1));
        EXPECT_EQ(0.75f, PDEDeviceNColorsGetValue(other.get(), 1));
        // Only the first values are overwritten, never more than there are.
        a->SetValues(1, ac + 1);
        // The one value passed is ac[1], 0.75, and it lands at index 0; index 1 keeps its 0.5.
        EXPECT_EQ(0.75f, a->GetValue(0));
        EXPECT_EQ(0.5f, a->GetValue(1));
        std::vector<std::string> lines;
        a->Dump(0, KeepLine, &lines);
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ("DeviceNColors (2 comps)\n", lines[1]);
    }));
    auto a = PDEMakeCounted<_t_PDEDeviceNColors>(ab, 2);
    // These are one below the range, one past its end, and an index whose byte offset, 4 times
    // 2^30, is 2^32 and would wrap to 0 in 32 bits.
    for (int32_t index : {-1, 2, 1 << 30}) {
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { a->GetValue(index); })) << index;
    }
    // ab holds two floats, so a count of 3 has to be refused before anything is read from it.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { a->SetValues(3, ab); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { a->SetValues(-1, ab); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { a->SetValues(1, nullptr); }));
    // Null values are refused once the count is above zero; with a count of 0 they made the empty
    // object above.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDEMakeCounted<_t_PDEDeviceNColors>(nullptr, 2); }));
    PDECountedPointer<_t_PDEColorSpace> space;
    ASSERT_EQ(0, KECatchRaise([&] { PDEColorSpaceAcquireFromName(&space, Atom("Lab")); }));
    // The cast passes an object of another type under the DeviceN handle type. The reader has to
    // check the object's type before it reads any values, and it raises a code for that.
    const auto notValues = reinterpret_cast<PDEDeviceNColors>(space.get());
    EXPECT_EQ(0x40100002, KECatchRaise([&] { PDEDeviceNColorsGetValue(notValues, 0); }));
}

}  // namespace
