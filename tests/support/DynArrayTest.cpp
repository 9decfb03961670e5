/*
 * Exercises a growable array of fixed-size elements through its C-style calls, from creation to
 * destruction. Small helpers build arrays whose values equal their indexes and read them back as
 * vectors, so a test can compare a whole array with the expected list after an operation.
 * Capacities are checked against exact numbers, because growth and shrinkage go by a step stored
 * with the array. The last two tests look behind the arrays at the pools and live counts kept in
 * per-thread state. The closing test starts and stops the library itself, while the others run
 * under the library fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/KEBlockPool.h"
#include "support/KEDynArray.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KESmallArray.h"
#include "support/KEThreadContext.h"
#include "include/VornInit.h"
#include "tests/LibraryFixture.h"

using DynArrayTest = LibraryTest;

namespace {

// Copies the bytes out instead of casting, since the element storage is untyped. The array must
// have elements of at least four bytes, and the index is not checked here.
uint32_t At(const KEDynArray* array, uint32_t index) {
    uint32_t value;
    memcpy(&value, KEDynArrayElement(array, index), sizeof(value));
    return value;
}

std::vector<uint32_t> Contents(const KEDynArray* array) {
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < array->count; ++i) values.push_back(At(array, i));
    return values;
}

// Each value equals its index, so after a removal or move a value tells where it came from. Zero
// for capacity and step selects the defaults, 32 and 1024.
KEDynArray* Numbers(uint32_t n, int32_t capacity = 0, int32_t growStep = 0) {
    KEDynArray* array = KEDynArrayNewEx(4, 0, capacity, growStep);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(i, KEDynArrayAppend(array, &i));
    return array;
}

// True when the storage past the count holds only zeros.
bool TailIsZero(const KEDynArray* array) {
    const auto* bytes = static_cast<const unsigned char*>(array->data);
    // Both products are widened before multiplying, so large arrays don't wrap. With 33 of 1056
    // four-byte elements in use, the loop covers bytes 132 to 4223.
    for (uint64_t i = uint64_t(array->count) * array->elemSize; i < uint64_t(array->capacity) * array->elemSize; ++i)
        if (bytes[i]) return false;
    return true;
}

}  // namespace

TEST_F(DynArrayTest, CreationDefaults) {
    struct Case {
        int32_t capacity, growStep;
        uint32_t wantCapacity, wantStep;
    };
    // Zero and negative requests fall back to the defaults, while positive ones are taken as they
    // are, even when small.
    for (const Case& c : {Case{0, 0, 32, 1024}, Case{-3, -1, 32, 1024}, Case{5, 7, 5, 7}}) {
        KEDynArray* array = KEDynArrayNewEx(12, 0, c.capacity, c.growStep);
        EXPECT_EQ(12u, array->elemSize);
        EXPECT_EQ(0u, array->count);
        EXPECT_EQ(c.wantCapacity, array->capacity);
        EXPECT_EQ(c.wantStep, array->growStep);
        EXPECT_TRUE(TailIsZero(array));
        // The reported size is the full capacity plus a fixed 32 bytes: 12 * 32 + 32 = 416 for the
        // default case, 12 * 5 + 32 = 92 for the last.
        EXPECT_EQ(12 * c.wantCapacity + 32, KEDynArrayMemSize(array));
        KEDynArrayDestroy(array);
    }
    KEDynArray* plain = KEDynArrayNew(8);
    EXPECT_EQ(32u, plain->capacity);
    EXPECT_EQ(1024u, plain->growStep);
    KEDynArrayDestroy(plain);
    KEDynArrayDestroy(nullptr);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { KEDynArrayNew(0); }));
}

TEST_F(DynArrayTest, GrowsByStepsAndKeepsNewStorageZero) {
    // Exactly the default capacity, so the next append is the first that has to grow.
    KEDynArray* array = Numbers(32);
    EXPECT_EQ(32u, array->capacity);
    const uint32_t value = 32;
    EXPECT_EQ(32u, KEDynArrayAppend(array, &value));
    EXPECT_EQ(1056u, array->capacity);
    EXPECT_TRUE(TailIsZero(array));
    EXPECT_EQ(33u, KEDynArrayAppend(array, nullptr));  // a null element appends zeros
    EXPECT_EQ(0u, At(array, 33));
    std::vector<uint32_t> want(33);
    for (uint32_t i = 0; i < 33; ++i) want[i] = i;
    want.push_back(0);
    EXPECT_EQ(want, Contents(array));
    KEDynArrayDestroy(array);
}

TEST_F(DynArrayTest, AppendingAnElementOfTheArrayItselfSurvivesGrowth) {
    KEDynArray* array = Numbers(4, 4, 4);
    // Count and capacity are both 4, so this append must grow while its source pointer still
    // points into the old storage. The value has to survive that move.
    KEDynArrayAppend(array, KEDynArrayElement(array, 2));  // storage moves while growing
    EXPECT_EQ(8u, array->capacity);
    EXPECT_EQ(2u, At(array, 4));
    KEDynArrayAppend(array, KEDynArrayElement(array, 0));  // no growth: a plain copy
    EXPECT_EQ(0u, At(array, 5));
    // The array now holds six elements ending in 0. Two copies fill the capacity of 8 and the
    // third grows it, with its source again inside the array.
    KEDynArrayAppendCopyOfLast(array);
    KEDynArrayAppendCopyOfLast(array);
    KEDynArrayAppendCopyOfLast(array);  // grows again
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 2, 0, 0, 0, 0}), Contents(array));
    KEDynArrayDestroy(array);

    KEDynArray* empty = KEDynArrayNew(4);
    // An empty array has no last element to copy, so the call raises and leaves the count alone.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEDynArrayAppendCopyOfLast(empty); }));
    EXPECT_EQ(0u, empty->count);
    KEDynArrayDestroy(empty);
}

TEST_F(DynArrayTest, PointerElements) {
    KEDynArray* pointers = KEDynArrayNew(sizeof(void*));
    int a = 0, b = 0;
    EXPECT_EQ(0u, KEDynArrayAppendPtr(pointers, &a));
    EXPECT_EQ(1u, KEDynArrayAppendPtr(pointers, &b));
    // The array stores the pointer values themselves, not what they point to.
    EXPECT_EQ(&b, static_cast<void**>(pointers->data)[1]);
    KEDynArrayDestroy(pointers);

    // Four-byte elements can't hold a 64-bit pointer, so the append is refused instead of writing
    // past the element.
    KEDynArray* narrow = KEDynArrayNew(4);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEDynArrayAppendPtr(narrow, &a); }));
    KEDynArrayDestroy(narrow);
}

TEST_F(DynArrayTest, ResizeSetsCountAndCapacity) {
    KEDynArray* array = Numbers(10);
    // Resizing to nothing still leaves room for one element; capacity doesn't drop to 0.
    KEArrayResize(array, 0);
    EXPECT_EQ(0u, array->count);
    EXPECT_EQ(1u, array->capacity);
    KEArrayResize(array, 3);
    EXPECT_EQ(3u, array->count);
    EXPECT_EQ(3u, array->capacity);
    // Storage the array gains reads as zeros, whatever it held before.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), Contents(array));
    // Count and capacity are both 3, so this append grows by the default step that the array has
    // kept through both resizes.
    const uint32_t seven = 7;
    KEDynArrayAppend(array, &seven);
    EXPECT_EQ(3u + 1024u, array->capacity);
    EXPECT_EQ(7u, At(array, 3));
    KEDynArrayDestroy(array);
}

TEST_F(DynArrayTest, RemovalShiftsAndShrinksByWholeSteps) {
    KEDynArray* array = Numbers(12, 4, 4);
    // The capacity table below holds only from this starting point, reached by growing 4, 8, 12,
    // so the test stops here if it differs.
    ASSERT_EQ(12u, array->capacity);
    KEDynArrayRemoveAt(array, 12);  // past the end: ignored
    KEDynArrayRemoveAt(array, 0xffffffffu);
    EXPECT_EQ(12u, array->count);

    // Capacity after each removal of the first element: it shrinks by one
    // step once count + step < capacity.
    const uint32_t capacities[] = {12, 12, 12, 12, 8, 8, 8, 8, 4, 4, 4, 4};
    // With a step of 4, the fourth removal leaves 8 elements, and 8 + 4 is not below 12, so
    // nothing shrinks. The fifth leaves 7, and 11 < 12 drops the capacity to 8. At the end 0 + 4
    // is not below 4, so the last step stays.
    for (uint32_t i = 0; i < 12; ++i) {
        KEDynArrayRemoveAt(array, 0);
        EXPECT_EQ(11 - i, array->count);
        EXPECT_EQ(capacities[i], array->capacity) << "after removal " << i;
        if (array->count) EXPECT_EQ(i + 1, At(array, 0));
    }
    KEDynArrayDestroy(array);

    KEDynArray* middle = Numbers(5);
    // Gives 0, 1, 3, 4. Index 3 is then the last element, whose removal has nothing to shift.
    KEDynArrayRemoveAt(middle, 2);
    KEDynArrayRemoveAt(middle, 3);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 3}), Contents(middle));
    KEDynArrayDestroy(middle);
}

TEST_F(DynArrayTest, MoveTrimZeroAndForEach) {
    KEDynArray* array = Numbers(6);
    // The element is taken out at the first index and ends up at the second; those between shift
    // by one to close the gap.
    KEDynArrayMove(array, 1, 4);
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 3, 4, 1, 5}), Contents(array));
    KEDynArrayMove(array, 5, 0);
    EXPECT_EQ((std::vector<uint32_t>{5, 0, 2, 3, 4, 1}), Contents(array));
    KEDynArrayMove(array, 2, 2);
    KEDynArrayMove(array, 6, 0);  // out of range: ignored
    KEDynArrayMove(array, 0, 6);
    EXPECT_EQ((std::vector<uint32_t>{5, 0, 2, 3, 4, 1}), Contents(array));

    // Elements larger than any stack buffer move as well.
    KEDynArray* big = KEDynArrayNewEx(5000, 0, 3, 0);
    std::vector<unsigned char> element(5000);
    for (int i = 0; i < 3; ++i) {
        // Each element is one repeated letter, so checking its first and last byte below reveals a
        // copy that was cut short.
        memset(element.data(), 'a' + i, element.size());
        KEDynArrayAppend(big, element.data());
    }
    KEDynArrayMove(big, 0, 2);
    const char want[] = {'b', 'c', 'a'};
    for (uint32_t i = 0; i < 3; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(KEDynArrayElement(big, i));
        EXPECT_EQ(want[i], bytes[0]);
        EXPECT_EQ(want[i], bytes[4999]);
    }
    KEDynArrayDestroy(big);

    KEDynArrayTrim(array);
    EXPECT_EQ(6u, array->capacity);
    EXPECT_EQ((std::vector<uint32_t>{5, 0, 2, 3, 4, 1}), Contents(array));

    std::vector<uint32_t> seen;
    // Captures nothing so that it converts to a plain function pointer; the vector comes in
    // through the data argument. Returning 0 stops the walk.
    auto collectUntilFour = [](void* element, void* data) -> int16_t {
        uint32_t value;
        memcpy(&value, element, sizeof(value));
        static_cast<std::vector<uint32_t>*>(data)->push_back(value);
        return value != 4;
    };
    // The element that stops the walk has been visited, but the 1 after it has not. The result 0
    // reports the early stop.
    EXPECT_EQ(0, KEDynArrayForEach(array, collectUntilFour, &seen));
    EXPECT_EQ((std::vector<uint32_t>{5, 0, 2, 3, 4}), seen);

    KEDynArrayZero(array);
    EXPECT_EQ(6u, array->count);
    EXPECT_EQ((std::vector<uint32_t>(6, 0)), Contents(array));
    seen.clear();
    EXPECT_EQ(1, KEDynArrayForEach(array, collectUntilFour, &seen));
    EXPECT_EQ(6u, seen.size());

    // Trimming an empty array keeps the one-element minimum that resizing leaves.
    KEArrayResize(array, 0);
    KEDynArrayTrim(array);
    EXPECT_EQ(1u, array->capacity);
    KEDynArrayDestroy(array);
}

TEST_F(DynArrayTest, SizesAreComputedInSixtyFourBits) {
    // 0x8000 * 0x20001 bytes wraps to 0x8000 in 32 bits; the real size is
    // more than the allocator serves.
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([] { KEDynArrayNewEx(0x8000, 0, 0x20001, 0); }));
    // The first append fits. The second would need 1 + 0x20000 elements, the same oversized
    // request as above, and must fail without changing count or capacity.
    KEDynArray* array = KEDynArrayNewEx(0x8000, 0, 1, 0x20000);
    const KEErrorCode code = KECatchRaise([&] {
        KEDynArrayAppend(array, nullptr);
        KEDynArrayAppend(array, nullptr);
    });
    EXPECT_EQ(KE_ERR_NO_MEMORY, code);
    EXPECT_EQ(1u, array->count);
    EXPECT_EQ(1u, array->capacity);
    KEDynArrayDestroy(array);
}

TEST_F(DynArrayTest, CapacityBeyondThirtyTwoBitsRaisesArrayOverflow) {
    KEDynArray* array = KEDynArrayNewEx(1, 0, 4, 0);
    // Stand-in for a full array of 0xfffffc01 elements: growth by 1024 would
    // pass 32 bits, which is refused before any storage is touched.
    const uint32_t realCapacity = array->capacity;
    // 0xfffffc01 + 0x400 is 0x100000001, which would wrap to a capacity of 1.
    array->capacity = array->count = 0xfffffc01u;
    EXPECT_EQ(KE_ERR_ARRAY_OVERFLOW, KECatchRaise([&] { KEDynArrayAppend(array, nullptr); }));
    EXPECT_EQ(0xfffffc01u, array->count);
    // The storage still holds four elements, so the real numbers go back before the array is
    // destroyed.
    array->capacity = realCapacity;
    array->count = 0;
    KEDynArrayDestroy(array);
}

TEST_F(DynArrayTest, HeadersComeFromAPerThreadPool) {
    KERuntimeSlice& runtime = KEThreadGetGlobals()->runtime;
    // Start-up may already hold arrays of its own; the pool is then shared.
    const int32_t before = runtime.liveArrays;
    std::vector<KEDynArray*> arrays;
    for (int i = 0; i < 250; ++i) arrays.push_back(KEDynArrayNew(1));
    ASSERT_NE(nullptr, runtime.arrayPool);
    EXPECT_EQ(before + 250, runtime.liveArrays);
    KEBlockPoolInfo info{};
    KEBlockPoolGetInfo(runtime.arrayPool, &info);
    EXPECT_EQ(33, info.elemsPerBlock);
    // 200 + 33 = 233 is too few for 250 headers, so a second block is needed. The sum is exact
    // only if no earlier arrays had shaped the pool.
    if (before == 0) EXPECT_EQ(200 + 2 * 33, info.capacity);  // 200 preallocated, then blocks of 33
    for (KEDynArray* array : arrays) KEDynArrayDestroy(array);
    EXPECT_EQ(before, runtime.liveArrays);
    if (before == 0) EXPECT_EQ(nullptr, runtime.arrayPool);  // the last array took the pool with it
}

TEST(DynArrayShutdown, ArraysTermRemovesThePoolsWhileArraysAreCounted) {
    ASSERT_EQ(0, VornInit(nullptr));
    KERuntimeSlice& runtime = KEThreadGetGlobals()->runtime;
    KEDynArray* left = KEDynArrayNew(1);
    KESmallArray* smallLeft = KESmallArrayNew(1);
    ASSERT_NE(nullptr, runtime.arrayPool);
    ASSERT_NE(nullptr, runtime.smallArrayPool);
    // Arrays still alive at shutdown are abandoned with their pool; free
    // their storage here so that only the pools are in question.
    KEMemFree(left->data);
    KEMemFree(smallLeft->data);
    // Drops both pools and zeroes both counts although one array of each kind is still counted.
    // Neither pointer may be used after this, since the headers lived in the pools.
    KEArraysTerm();
    EXPECT_EQ(nullptr, runtime.arrayPool);
    EXPECT_EQ(0, runtime.liveArrays);
    EXPECT_EQ(nullptr, runtime.smallArrayPool);
    EXPECT_EQ(0, runtime.liveSmallArrays);
    KEArraysTerm();  // nothing left: harmless
    VornTerm();
}
