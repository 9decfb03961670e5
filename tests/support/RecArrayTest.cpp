/*
 * Drives the record array through creation, appending, lookup and removal. An append copies the
 * caller's record into storage of the rounded record size and returns its index, and KERecArrayGet
 * turns that index back into the record's address. Small records live in a block pool that the
 * first append creates, while larger ones are allocated one at a time, so the tests look at both
 * the array's fields and its pool pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KERecArray.h"
#include "tests/LibraryFixture.h"

using RecArrayTest = LibraryTest;

TEST_F(RecArrayTest, RecordSizesAndPoolBlocks) {
    struct Case {
        int32_t recordSize, bytesPerBlock;
        int32_t wantSize, wantPerBlock;
        bool pooled;
    };
    // Record sizes round up to a multiple of 8, and a block size of zero or less counts as 1024
    // bytes. So 12 becomes 16 and 1024 / 16 gives 64 records per block; 24 with -5 gives 1024 / 24
    // = 42.
    const Case cases[] = {
        {12, 0, 16, 64, true},  {1, 0, 8, 128, true},   {96, 0, 96, 10, true},  {40, 400, 40, 10, true},
        {24, -5, 24, 42, true}, {8, 4, 8, 0, true},     {100, 0, 104, 9, false},  // 104 bytes: no pool
    };
    for (const Case& c : cases) {
        KERecArray* array = KERecArrayNew(c.recordSize, c.bytesPerBlock);
        EXPECT_EQ(c.wantSize, array->recordSize) << c.recordSize;
        EXPECT_EQ(c.wantPerBlock, array->recordsPerBlock) << c.recordSize;
        EXPECT_EQ(8u, array->elemSize);
        EXPECT_EQ(nullptr, array->pool);  // made by the first append
        // A null record is accepted and still makes the pool, so the pool checks below need this
        // append first.
        KERecArrayAppend(array, nullptr);
        if (!c.pooled) {
            EXPECT_EQ(nullptr, array->pool);
            KERecArrayDestroy(array);
            continue;
        }
        // The lines below read through the pool pointer, so a null one has to end the test here.
        ASSERT_NE(nullptr, array->pool) << c.recordSize;
        KEBlockPoolInfo info{};
        KEBlockPoolGetInfo(array->pool, &info);
        EXPECT_EQ(c.wantSize, array->pool->elemSize);
        // A 4-byte block holds no 8-byte record, which leaves recordsPerBlock at 0. The pool then
        // has a count of its own, which is not compared.
        if (c.wantPerBlock > 0) EXPECT_EQ(c.wantPerBlock, info.elemsPerBlock) << c.recordSize;
        KERecArrayDestroy(array);
    }
    // Rounding 0x7fffffff up to a multiple of 8 would not fit in an int32_t, so it is refused like
    // zero and negative sizes.
    for (int32_t size : {0, -8, 0x7fffffff})
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KERecArrayNew(size, 0); })) << size;
}

TEST_F(RecArrayTest, AppendCopiesTheCallersRecordOnly) {
    KERecArray* array = KERecArrayNew(12, 0);
    // The caller's record is exactly 12 bytes: nothing past it may be read.
    auto record = std::make_unique<unsigned char[]>(12);
    for (int i = 0; i < 12; ++i) record[i] = uint8_t(i + 1);
    EXPECT_EQ(0, KERecArrayAppend(array, record.get()));
    EXPECT_EQ(1, KERecArrayAppend(array, nullptr));
    const auto* copy = static_cast<const unsigned char*>(KERecArrayGet(array, 0));
    const auto* zeros = static_cast<const unsigned char*>(KERecArrayGet(array, 1));
    // The 12-byte record occupies 16 bytes. Bytes 12 to 15 must read as zero, as must the whole
    // record appended from null.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i < 12 ? i + 1 : 0, copy[i]) << i;
        EXPECT_EQ(0, zeros[i]) << i;
    }
    EXPECT_EQ(nullptr, KERecArrayGet(array, 2));
    KERecArrayDestroy(array);
    KERecArrayDestroy(nullptr);
}

TEST_F(RecArrayTest, ManyRecordsAcrossPoolBlocksAndGrowth) {
    struct Record {
        int32_t value;
        char text[16];
    };
    // A Record is 20 bytes, rounded to 24, so 42 fit in a block and 1500 records need 36 blocks.
    KERecArray* array = KERecArrayNew(sizeof(Record), 0);
    std::set<void*> distinct;
    for (int32_t i = 0; i < 1500; ++i) {
        const Record record{i, "record"};
        EXPECT_EQ(i, KERecArrayAppend(array, &record));
        distinct.insert(KERecArrayGet(array, uint32_t(i)));
    }
    EXPECT_EQ(1500u, distinct.size());
    EXPECT_EQ(1500u, array->count);
    // The capacity starts at 32 and grows by 1024: 32, 1056, 2080. The 1500 records need both
    // steps.
    EXPECT_EQ(32u + 2 * 1024, array->capacity);
    for (uint32_t i = 0; i < 1500; ++i) {
        int32_t value;
        memcpy(&value, KERecArrayGet(array, i), sizeof(value));
        ASSERT_EQ(int32_t(i), value);
    }
    KERecArrayDestroy(array);
}

TEST_F(RecArrayTest, RemovalReleasesRecords) {
    // Small records: a removed record goes back to the pool and is reused.
    KERecArray* pooled = KERecArrayNew(sizeof(int32_t), 0);
    for (int32_t i = 0; i < 5; ++i) KERecArrayAppend(pooled, &i);
    void* removed = KERecArrayGet(pooled, 1);
    KERecArrayRemoveAt(pooled, 1);
    KERecArrayRemoveAt(pooled, 99);  // past the end: ignored
    EXPECT_EQ(4u, pooled->count);
    int32_t second;
    memcpy(&second, KERecArrayGet(pooled, 1), sizeof(second));
    EXPECT_EQ(2, second);
    // Four records remain, so the new one gets index 4. Its storage is the address freed above,
    // which shows that removal gave the record back to the pool.
    EXPECT_EQ(4, KERecArrayAppend(pooled, nullptr));
    EXPECT_EQ(removed, KERecArrayGet(pooled, 4));
    KERecArrayDestroy(pooled);

    // Records over 100 bytes come from the allocator and are freed one by
    // one (LeakSanitizer checks that nothing stays behind).
    KERecArray* large = KERecArrayNew(101, 0);
    EXPECT_EQ(104, large->recordSize);
    std::vector<char> record(101, 'r');
    for (int i = 0; i < 10; ++i) KERecArrayAppend(large, record.data());
    EXPECT_EQ(nullptr, large->pool);
    KERecArrayRemoveAt(large, 0);
    // After the first removal nine records remain, so index 8 is the last one. This covers removal
    // at both ends.
    KERecArrayRemoveAt(large, 8);
    EXPECT_EQ(8u, large->count);
    EXPECT_EQ('r', static_cast<const char*>(KERecArrayGet(large, 7))[100]);
    KERecArrayDestroy(large);
}
