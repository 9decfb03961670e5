/*
 * Covers the small array, whose storage must stay below 0x10000 bytes, and the chunk list built on
 * it. The array tests follow count and capacity through growth, shrinking and refused requests.
 * The chunk list stores entries in small arrays and returns handles with the slot in the upper 16
 * bits and the byte offset in the lower 16. Handles are offsets rather than addresses, so they
 * stay usable when a chunk is reallocated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/KEChunkList.h"
#include "support/KEExceptions.h"
#include "support/KESmallArray.h"
#include "tests/LibraryFixture.h"

using SmallArrayTest = LibraryTest;

namespace {

std::vector<uint16_t> Contents(const KESmallArray* array) {
    std::vector<uint16_t> values(array->count);
    // An empty array is skipped because memcpy requires valid pointers even for zero bytes.
    if (array->count) memcpy(values.data(), array->data, array->count * sizeof(uint16_t));
    return values;
}

// Builds an array holding 0 to n - 1 and checks that each append returns the new element's index.
// A capacity of 0 selects the default.
KESmallArray* Numbers(uint16_t n, int32_t capacity = 0, int32_t growStep = 0) {
    KESmallArray* array = KESmallArrayNewEx(2, 0, capacity, growStep);
    for (uint16_t i = 0; i < n; ++i) EXPECT_EQ(i, KESmallArrayAppend(array, &i));
    return array;
}

}  // namespace

TEST_F(SmallArrayTest, CreationRespectsTheByteLimit) {
    struct Case {
        uint16_t elemSize;
        int32_t capacity, growStep;
        KEErrorCode code;
    };
    // Two errors guard the limit: a request of exactly 0x10000 bytes fails as out of memory, a
    // larger one as an overflow. With the default 32 elements, 2048 bytes each is the exact case
    // and 2049 the first beyond it.
    const Case cases[] = {
        {1, 0, 0, 0},
        {2047, 0, 0, 0},                       // 32 * 2047 = 0xffe0
        {2048, 0, 0, KE_ERR_NO_MEMORY},        // exactly 0x10000 bytes
        {2049, 0, 0, KE_ERR_ARRAY_OVERFLOW},   // beyond it
        {1, 0xffff, 0, 0},
        {1, 0x10001, 0, KE_ERR_ARRAY_OVERFLOW},
        {1, 0, 0x10000, KE_ERR_ARRAY_OVERFLOW},  // a step that cannot be stored
        {0, 0, 0, KE_ERR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        KESmallArray* array = nullptr;
        EXPECT_EQ(c.code, KECatchRaise([&] { array = KESmallArrayNewEx(c.elemSize, 0, c.capacity, c.growStep); }))
            << c.elemSize << " " << c.capacity;
        if (array) {
            EXPECT_EQ(c.capacity > 0 ? c.capacity : 32, array->capacity);
            // The reported size is the storage plus a fixed 24 bytes, for example 1 * 32 + 24 =
            // 56.
            EXPECT_EQ(c.elemSize * array->capacity + 24u, KESmallArrayMemSize(array));
        }
        // Refused cases arrive here with a null array, so destroying null must be harmless.
        KESmallArrayDestroy(array);
    }
    KESmallArray* plain = KESmallArrayNew(4);
    EXPECT_EQ(32, plain->capacity);
    EXPECT_EQ(1024, plain->growStep);
    KESmallArrayDestroy(plain);
}

TEST_F(SmallArrayTest, OneByteElementsStopAtTheLimit) {
    // Growth by single elements reaches 0xffff elements; one more would need
    // exactly 0x10000 bytes.
    KESmallArray* bytes = KESmallArrayNewEx(1, 0, 0xff00, 1);
    for (uint32_t i = 0; i < 0xffff; ++i) {
        const uint8_t value = uint8_t(i);
        KESmallArrayAppend(bytes, &value);
    }
    EXPECT_EQ(0xffff, bytes->count);
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([&] { KESmallArrayAppend(bytes, nullptr); }));
    // The refused append left the count as it was.
    EXPECT_EQ(0xffff, bytes->count);
    EXPECT_EQ(0xfe, static_cast<uint8_t*>(bytes->data)[0xfffe]);
    KESmallArrayDestroy(bytes);

    // With the default steps the capacity goes 32, 1056, ... 64544; the next
    // step would pass the limit.
    KESmallArray* stepped = KESmallArrayNew(1);
    uint32_t appended = 0;
    const KEErrorCode code = KECatchRaise([&] {
        // The counter advances after an append succeeds, so it ends as the number of elements
        // stored. The capacity reaches 32 + 63 * 1024 = 64544, and another step would give 65568,
        // beyond 0x10000, hence the overflow error.
        for (;; ++appended) KESmallArrayAppend(stepped, nullptr);
    });
    EXPECT_EQ(KE_ERR_ARRAY_OVERFLOW, code);
    EXPECT_EQ(64544u, appended);
    EXPECT_EQ(64544, stepped->capacity);
    KESmallArrayDestroy(stepped);
}

TEST_F(SmallArrayTest, SetCountClearAndTrim) {
    KESmallArray* array = Numbers(10);
    KESmallArraySetCount(array, 0);
    EXPECT_EQ(0, array->count);
    // Setting the count to 0 shrinks the storage but keeps room for one element.
    EXPECT_EQ(1, array->capacity);
    KESmallArraySetCount(array, 1);
    EXPECT_EQ(1, array->capacity);
    KESmallArraySetCount(array, 5);
    // SetCount enlarges to exactly the count asked for and does not add a grow step.
    EXPECT_EQ(5, array->capacity);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0, 0, 0}), Contents(array));  // new storage reads as zeros
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([&] { KESmallArraySetCount(array, 0x8000); }));  // 0x10000 bytes
    EXPECT_EQ(KE_ERR_ARRAY_OVERFLOW, KECatchRaise([&] { KESmallArraySetCount(array, 0x8001); }));
    // Neither refused request changed the array.
    EXPECT_EQ(5, array->count);

    const uint16_t nine = 9;
    KESmallArrayAppend(array, &nine);
    KESmallArrayClear(array);
    EXPECT_EQ(0, array->count);
    // Raising the count to the full capacity exposes each slot, so a leftover 9 from before the
    // clear would show up.
    KESmallArraySetCount(array, array->capacity);
    for (uint16_t v : Contents(array)) ASSERT_EQ(0, v);
    KESmallArraySetCount(array, 2);
    KESmallArrayTrim(array);
    EXPECT_EQ(2, array->capacity);
    KESmallArrayDestroy(array);
}

TEST_F(SmallArrayTest, RemoveMoveCopyAndForEach) {
    KESmallArray* array = Numbers(12, 4, 4);
    EXPECT_EQ(12, array->capacity);
    // Capacity drops by one step of 4 when the count falls below capacity minus 4. At 8 elements
    // it is still 12, at 7 it becomes 8, and at 3 it becomes 4, where it stays even when empty.
    const uint16_t capacities[] = {12, 12, 12, 12, 8, 8, 8, 8, 4, 4, 4, 4};
    for (int i = 0; i < 12; ++i) {
        KESmallArrayRemoveAt(array, array->count - 1u);
        EXPECT_EQ(capacities[i], array->capacity) << i;
    }
    KESmallArrayRemoveAt(array, 0);  // empty: ignored
    KESmallArrayDestroy(array);

    KESmallArray* moved = Numbers(5);
    // The element is taken out and reinserted at the target index, and those between shift by one.
    // Moving index 0 to 4 puts the 0 last; moving index 3 to 1 then puts the 4 second.
    KESmallArrayMove(moved, 0, 4);
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 4, 0}), Contents(moved));
    KESmallArrayMove(moved, 3, 1);
    EXPECT_EQ((std::vector<uint16_t>{1, 4, 2, 3, 0}), Contents(moved));
    // A source index past the end is ignored.
    KESmallArrayMove(moved, 9, 1);
    KESmallArrayAppendCopyOfLast(moved);
    EXPECT_EQ((std::vector<uint16_t>{1, 4, 2, 3, 0, 0}), Contents(moved));
    int calls = 0;
    EXPECT_EQ(0, KESmallArrayForEach(
                     moved,
                     [](void* element, void* data) -> int16_t {
                         ++*static_cast<int*>(data);
                         // Returning 0 stops the walk, and ForEach passes that 0 on. The value 2
                         // is third in the list, so the callback runs three times.
                         return *static_cast<uint16_t*>(element) != 2;
                     },
                     &calls));
    EXPECT_EQ(3, calls);
    KESmallArrayDestroy(moved);

    KESmallArray* empty = KESmallArrayNew(2);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KESmallArrayAppendCopyOfLast(empty); }));
    KESmallArrayDestroy(empty);
}

namespace {

// Reads the slot without a bounds check, so the slot must be below the slot count.
KESmallArray* ChunkAt(const KEChunkList* list, uint32_t slot) {
    return static_cast<KESmallArray**>(list->slots->data)[slot];
}

}  // namespace

TEST_F(SmallArrayTest, ChunkListWithFixedChunks) {
    KEChunkList* list = KEChunkListNew(64);
    // A new list has two slots, with slot 0 left empty and the first chunk in slot 1. Handle 0
    // therefore names no entry.
    EXPECT_EQ(2, list->slots->count);
    EXPECT_EQ(nullptr, ChunkAt(list, 0));
    EXPECT_EQ(64, ChunkAt(list, 1)->capacity);

    struct Added {
        uint32_t handle;
        std::string text;
    };
    std::vector<Added> added;
    auto add = [&](const std::string& text) {
        // The length includes the terminator, so stored entries can be read back as C strings.
        const uint32_t handle = KEChunkListAdd(list, text.c_str(), int32_t(text.size() + 1));
        added.push_back({handle, text});
        return handle;
    };
    EXPECT_EQ(0x10000u, add("first"));  // slot 1, offset 0
    EXPECT_EQ(0x10008u, add("second"));  // aligned to 8
    EXPECT_EQ(0x10010u, add(std::string(20, 'x')));  // 15 + 21 + 8 fits in 64
    // 37 + 30 + 8 exceeds 64: the size doubles and a new chunk starts.
    EXPECT_EQ(0x20000u, add(std::string(29, 'y')));
    EXPECT_EQ(128, list->chunkSize);
    EXPECT_EQ(128, ChunkAt(list, 2)->capacity);
    // An entry larger than the chunk size still goes in, the chunk growing.
    const uint32_t big = add(std::string(300, 'z'));
    EXPECT_EQ(3u, big >> 16);
    // The chunk size doubles once per new chunk, from 128 to 256, even though this entry needs 301
    // bytes.
    EXPECT_EQ(256, list->chunkSize);
    for (const Added& a : added) EXPECT_EQ(a.text, static_cast<const char*>(KEChunkListGet(list, a.handle)));

    // Handles naming no chunk, or past a chunk's end.
    EXPECT_EQ(nullptr, KEChunkListGet(list, 0x00000000u));
    // Slots 0 to 3 exist at this point, so slot 4 is the first one missing.
    EXPECT_EQ(nullptr, KEChunkListGet(list, 0x00040000u));
    EXPECT_EQ(nullptr, KEChunkListGet(list, 0x1ffffu));
    EXPECT_EQ(nullptr, KEChunkListGet(nullptr, 0x10000u));

    KEChunkListTrim(list);
    EXPECT_EQ(ChunkAt(list, 1)->count, ChunkAt(list, 1)->capacity);
    // Trimming may move a chunk's storage, so addresses are fetched again through the handles.
    for (const Added& a : added) EXPECT_EQ(a.text, static_cast<const char*>(KEChunkListGet(list, a.handle)));
    KEChunkListClear(list);
    // Clearing empties the chunks but keeps their slots, and old handles then point past the end
    // of the data.
    EXPECT_EQ(4, list->slots->count);
    EXPECT_EQ(0, ChunkAt(list, 1)->count);
    EXPECT_EQ(nullptr, KEChunkListGet(list, added[1].handle));
    KEChunkListDestroy(list);
    KEChunkListDestroy(nullptr);
}

TEST_F(SmallArrayTest, ChunkSizesDoubleUpToTheLimit) {
    KEChunkList* list = KEChunkListNew(0x6000);
    const std::vector<char> filler(0x6000, 'f');
    KEChunkListAdd(list, filler.data(), 0x5000);
    struct Step {
        int32_t chunkSize;
        uint16_t slots;
    };
    // Each entry of 0x6000 bytes: a new chunk whenever the last one would
    // overflow its size, which doubles, is cut to 0xffff, then stays.
    const Step steps[] = {{0xc000, 3}, {0xffff, 4}, {0xffff, 4}, {0xffff, 5}};
    for (const Step& step : steps) {
        const uint32_t handle = KEChunkListAdd(list, filler.data(), 0x6000);
        EXPECT_EQ(step.chunkSize, list->chunkSize);
        EXPECT_EQ(step.slots, list->slots->count);
        EXPECT_EQ(step.slots - 1u, handle >> 16);
        EXPECT_EQ('f', static_cast<const char*>(KEChunkListGet(list, handle))[0x5fff]);
    }
    EXPECT_EQ(0xffff, ChunkAt(list, 3)->capacity);
    KEChunkListDestroy(list);
}

TEST_F(SmallArrayTest, ChunkListWithGrowingChunks) {
    KEChunkList* list = KEChunkListNew(-5);  // counts as 0
    EXPECT_EQ(0, list->chunkSize);
    EXPECT_EQ(32, ChunkAt(list, 1)->capacity);
    std::vector<std::pair<uint32_t, uint32_t>> handles;  // handle, fill byte
    std::vector<unsigned char> entry(1000);
    for (uint32_t i = 0; i < 200; ++i) {
        memset(entry.data(), int(i), entry.size());
        handles.emplace_back(KEChunkListAdd(list, entry.data(), int32_t(entry.size())), i & 0xff);
    }
    // Chunks grow by 4096 bytes up to 61472 bytes; then a new chunk starts.
    EXPECT_EQ(5, list->slots->count);
    EXPECT_EQ(61472, ChunkAt(list, 1)->capacity);
    for (const auto& [handle, fill] : handles) {
        const auto* bytes = static_cast<const unsigned char*>(KEChunkListGet(list, handle));
        ASSERT_NE(nullptr, bytes);
        EXPECT_EQ(fill, bytes[0]);
        EXPECT_EQ(fill, bytes[999]);
        EXPECT_EQ(0u, (handle & 0xffff) % 8);
    }
    // An entry no chunk can hold is refused.
    std::vector<char> huge(70000);
    EXPECT_NE(0, KECatchRaise([&] { KEChunkListAdd(list, huge.data(), int32_t(huge.size())); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEChunkListAdd(list, nullptr, -1); }));
    KEChunkListDestroy(list);
}
