/*
 * Checks the string pool, which gives each added string an index and keeps its text at a fixed
 * address. Finding hashes the string to a bucket and walks that bucket's chain; adding appends to
 * the chain without looking for duplicates, so callers find first and pass the bucket on. The text
 * itself is packed into chunks. The tests compare hashes with a separate implementation and read
 * the chain links and chunk records directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/VornInit.h"
#include "support/KEExceptions.h"
#include "support/KEStrPool.h"
#include "tests/LibraryFixture.h"

using StrPoolTest = LibraryTest;

namespace {

// Independent statement of the pool's hash.
int32_t ReferenceHash(const std::string& s, int32_t buckets) {
    uint32_t h = 0;
    // Bytes are taken as unsigned, so characters above 0x7f add 128 to 255 instead of a negative
    // value. For "ab" this gives 97 * 4 + 98 = 486.
    for (unsigned char c : s) h = (h * 4 + c) % 65536;
    return int32_t(h % uint32_t(buckets));
}

// Indexes along a bucket's chain.
std::vector<int32_t> Chain(const KEStrPool* pool, int32_t bucket) {
    std::vector<int32_t> indexes;
    const auto* links = static_cast<const KEStrLink*>(pool->data);
    // The first bucketCount links are the bucket heads, so a bucket number is also a link index. A
    // string index of -1 marks an empty head, and a next link of -1 ends the chain.
    for (const KEStrLink* link = &links[bucket]; link->stringIndex != -1;) {
        indexes.push_back(link->stringIndex);
        if (link->nextLink == -1) break;
        link = &links[link->nextLink];
    }
    return indexes;
}

int32_t FindOrAdd(KEStrPool* pool, const std::string& s) {
    // Starts at a value that is no bucket, so the check below fails if the find leaves it unset.
    int32_t bucket = -7;
    const int32_t found = KEStrPoolFind(pool, s.c_str(), &bucket);
    EXPECT_EQ(ReferenceHash(s, pool->bucketCount), bucket);
    // The bucket is set even when nothing was found, which lets the add reuse it.
    return found >= 0 ? found : KEStrPoolAdd(pool, s.c_str(), &bucket);
}

}  // namespace

TEST_F(StrPoolTest, CreationDefaultsAndRefusals) {
    // Zero or negative sizes select the defaults.
    KEStrPool* pool = KEStrPoolNew(1201, 0, -1, 0);
    EXPECT_EQ(1201, pool->bucketCount);
    EXPECT_EQ(2176, pool->chunkSize);
    EXPECT_EQ(2176, pool->currentChunk->size);
    EXPECT_EQ(8, pool->chunkCapacity);
    EXPECT_EQ(64u, pool->strings->capacity);
    // This counts links, including the 1201 heads made at creation, and the capacity is twice
    // that. KEStrPoolGetCount counts strings, so it is still 0.
    EXPECT_EQ(1201u, pool->count);  // the bucket heads
    EXPECT_EQ(2402u, pool->capacity);
    EXPECT_EQ(32u, pool->growStep);
    EXPECT_EQ(0, KEStrPoolGetCount(pool));
    KEStrPoolDestroy(pool);

    KEStrPool* sized = KEStrPoolNew(3, 10, 100, 200);
    EXPECT_EQ(10u, sized->strings->capacity);
    // The third argument sizes the first chunk and the fourth the chunks that follow.
    EXPECT_EQ(100, sized->currentChunk->size);
    EXPECT_EQ(200, sized->chunkSize);
    KEStrPoolDestroy(sized);

    // The bucket count must be positive and below 0x10000.
    for (int32_t buckets : {0, -1, 0x10000})
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEStrPoolNew(buckets, 0, 0, 0); })) << buckets;
    KEStrPoolDestroy(nullptr);
    EXPECT_EQ(0, KEStrPoolGetCount(nullptr));
    EXPECT_EQ(nullptr, KEStrPoolGetString(nullptr, 0));
}

TEST_F(StrPoolTest, ManyStringsKeepTheirIndexAndAddress) {
    KEStrPool* pool = KEStrPoolNew(1201, 0, 0, 0);
    // The fixed seed makes each run use the same strings. Lengths run from 0 to 39, so the empty
    // string occurs too.
    std::mt19937 random(12345);
    std::unordered_map<std::string, int32_t> expected;
    std::vector<const char*> addresses;
    for (int i = 0; i < 6000; ++i) {
        std::string s(random() % 40, ' ');
        for (char& c : s) c = char('a' + random() % 4);  // plenty of repeats
        const int32_t index = FindOrAdd(pool, s);
        auto [it, inserted] = expected.emplace(s, index);
        if (inserted) {
            // New strings are numbered consecutively from 0, so the next index equals the number
            // of distinct strings so far.
            EXPECT_EQ(int32_t(addresses.size()), index);
            addresses.push_back(KEStrPoolGetString(pool, index));
        } else {
            EXPECT_EQ(it->second, index) << s;
        }
    }
    EXPECT_EQ(int32_t(expected.size()), KEStrPoolGetCount(pool));
    EXPECT_GT(pool->chunkCapacity, 8);  // the chunk records grew on the way
    for (const auto& [s, index] : expected) {
        EXPECT_EQ(s, KEStrPoolGetString(pool, index));
        // Compares pointers, not text: the address noted when the string was added must still hold
        // after thousands of later additions.
        EXPECT_EQ(addresses[size_t(index)], KEStrPoolGetString(pool, index));
        EXPECT_EQ(index, KEStrPoolFind(pool, s.c_str(), nullptr));
    }
    KEStrPoolDestroy(pool);
}

TEST_F(StrPoolTest, OneBucketChainsInOrderOfAddition) {
    // With one bucket each hash is reduced to 0, so the strings share a single chain and its order
    // can be checked.
    KEStrPool* pool = KEStrPoolNew(1, 0, 0, 0);
    const char* names[] = {"delta", "alpha", "charlie", "bravo"};
    for (const char* name : names) FindOrAdd(pool, name);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), Chain(pool, 0));
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(i, KEStrPoolFind(pool, names[i], nullptr));

    // Adding without a find stores a duplicate; find returns the first.
    const int32_t bucket = 0;
    EXPECT_EQ(4, KEStrPoolAdd(pool, "alpha", &bucket));
    EXPECT_EQ(5, KEStrPoolAdd(pool, "alpha", nullptr));  // null: the string's own bucket
    EXPECT_EQ(1, KEStrPoolFind(pool, "alpha", nullptr));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5}), Chain(pool, 0));
    EXPECT_STREQ("alpha", KEStrPoolGetString(pool, 5));
    // Each duplicate has its own copy of the text, not a shared one.
    EXPECT_NE(KEStrPoolGetString(pool, 1), KEStrPoolGetString(pool, 5));
    KEStrPoolDestroy(pool);
}

TEST_F(StrPoolTest, LookupsAndBoundaries) {
    KEStrPool* pool = KEStrPoolNew(7, 0, 0, 0);
    // The empty string is an ordinary entry and takes index 0, so a result of 0 means found;
    // absence is -1.
    EXPECT_EQ(0, KEStrPoolAdd(pool, "", nullptr));
    EXPECT_EQ(0, KEStrPoolFind(pool, "", nullptr));
    EXPECT_EQ(-1, KEStrPoolFind(pool, "absent", nullptr));

    int32_t bucket = 99;
    EXPECT_EQ(-1, KEStrPoolFind(pool, nullptr, &bucket));
    EXPECT_EQ(99, bucket);  // untouched
    EXPECT_EQ(nullptr, KEStrPoolGetString(pool, -1));
    // One string is stored, so index 1 is the first past the end.
    EXPECT_EQ(nullptr, KEStrPoolGetString(pool, 1));
    EXPECT_STREQ("", KEStrPoolGetString(pool, 0));

    // The long string exercises the 16-bit wrap, and the last one has bytes that would be negative
    // as signed characters.
    for (const std::string s : {"ab", "a much longer string whose hash wraps around sixteen bits", "\xff\xfe"})
        EXPECT_EQ(ReferenceHash(s, 7), KEStrPoolHash(pool, s.c_str())) << s;
    EXPECT_EQ(486 % 7, KEStrPoolHash(pool, "ab"));

    // A bucket outside the pool is refused and changes nothing.
    for (int32_t wrong : {-1, 7}) {
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEStrPoolAdd(pool, "x", &wrong); }));
    }
    EXPECT_EQ(1, KEStrPoolGetCount(pool));
    KEStrPoolDestroy(pool);
}

TEST_F(StrPoolTest, ChunkFilling) {
    KEStrPool* pool = KEStrPoolNew(5, 0, 16, 16);
    const KEStrChunk* first = pool->currentChunk;
    const char* a = KEStrPoolGetString(pool, KEStrPoolAdd(pool, "abcdefg", nullptr));  // 8 of 16 bytes
    EXPECT_EQ(first->text, a);
    const char* b = KEStrPoolGetString(pool, KEStrPoolAdd(pool, "123456", nullptr));  // 15 of 16: fits
    // The second copy starts right after the first one's terminator.
    EXPECT_EQ(a + 8, b);
    EXPECT_EQ(15, pool->currentChunk->used);

    // A copy that would fill the rest exactly starts a new chunk.
    KEStrPool* exact = KEStrPoolNew(5, 0, 16, 16);
    const char* x = KEStrPoolGetString(exact, KEStrPoolAdd(exact, "abcdefg", nullptr));
    const char* y = KEStrPoolGetString(exact, KEStrPoolAdd(exact, "hijklmn", nullptr));  // 8 + 8 = 16
    // A string joins the current chunk when the used bytes plus its own stay below the chunk size.
    // Here 8 + 8 equals 16, so it moves on, whereas 8 + 7 = 15 fitted above.
    EXPECT_NE(x + 8, y);
    EXPECT_EQ(exact->chunks[1].text, y);
    EXPECT_EQ(8, exact->chunks[1].used);
    EXPECT_EQ(16, exact->chunks[1].size);
    KEStrPoolDestroy(exact);

    // A string longer than the chunk size gets a chunk of its own length + 1;
    // the next string then starts yet another chunk.
    const std::string longer(40, 'L');
    const char* l = KEStrPoolGetString(pool, KEStrPoolAdd(pool, longer.c_str(), nullptr));
    EXPECT_EQ(41, pool->currentChunk->size);
    // A string placed in a fresh chunk of its own length may fill it completely; the rule about
    // leaving a byte free applies to sharing a chunk.
    EXPECT_EQ(41, pool->currentChunk->used);
    EXPECT_EQ(longer, l);
    const char* s = KEStrPoolGetString(pool, KEStrPoolAdd(pool, "s", nullptr));
    EXPECT_EQ(16, pool->currentChunk->size);
    EXPECT_EQ(pool->currentChunk->text, s);
    // Chunk 0 holds the two short strings, chunk 1 the long one, and chunk 2 this one.
    EXPECT_EQ(&pool->chunks[2], pool->currentChunk);

    // Many chunks: the chunk records grow by 8 and nothing moves.
    std::vector<std::pair<std::string, const char*>> added;
    for (int i = 0; i < 30; ++i) {
        // Each text is longer than 16 bytes and so needs its own chunk. The lengths differ, which
        // keeps the strings distinct and lets the find below return the same entry.
        const std::string text(20 + i, char('A' + i % 26));
        added.emplace_back(text, KEStrPoolGetString(pool, KEStrPoolAdd(pool, text.c_str(), nullptr)));
    }
    // Three chunks plus thirty make 33, so the records grow in steps of 8 from 8 to 40.
    EXPECT_EQ(40, pool->chunkCapacity);
    for (const auto& [text, address] : added) {
        // This compares the text, while the next check compares addresses to show that the stored
        // copy did not move.
        EXPECT_EQ(text, address);
        EXPECT_EQ(address, KEStrPoolGetString(pool, KEStrPoolFind(pool, text.c_str(), nullptr)));
    }
    KEStrPoolDestroy(pool);
}

// Adding null ends the process, unlike finding null, which returns -1. The pool is created inside
// the statement so that initialisation and failure both happen in the child.
TEST(StrPoolDeathTest, NullStringEndsInTheBoundedStringReport) {
    EXPECT_DEATH(
        {
            VornInit(nullptr);
            KEStrPool* pool = KEStrPoolNew(3, 0, 0, 0);
            KEStrPoolAdd(pool, nullptr, nullptr);
        },
        "Bad parameter");
}
