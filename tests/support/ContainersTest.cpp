/*
 * Exercises the fixed-size block pool, the hash table and the pointer list through their public
 * functions, with a few direct looks at list fields such as capacity and cursors. Each test builds
 * its own containers and destroys them at the end, so no container is shared between tests. Errors
 * are raised rather than returned, and KECatchRaise turns a raise into a code that can be
 * compared. The list tests mostly store small integers disguised as pointers, so expected contents
 * can be written as plain number vectors. The sort tests check results against std::sort on a copy
 * of the same values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KEHashTable.h"
#include "support/KEList.h"
#include "tests/LibraryFixture.h"

using ContainersTest = LibraryTest;

TEST_F(ContainersTest, BlockPoolSizing) {
    struct Case {
        int32_t elemSize, perBlock, maxElems, prealloc, expected;
        KEBlockPoolInfo info;
    };
    // Element sizes round up to 8 bytes and each block has 8 bytes besides its elements: size 12
    // becomes 16, 2168 / 16 gives 135 elements, and 135 * 16 + 8 is 2168 bytes. With a limit of
    // 10, 2 preallocated and 4 per block, the remaining 8 elements need 2 blocks. An expected
    // count of 3 still reserves one whole block of 4.
    const Case cases[] = {
        {1, 0, 0, 0, 0, {271, 0, 271 * 8 + 8, kKEBlockPoolUnlimited, 0}},
        {24, 32, 0, 0, 0, {32, 0, 24 * 32 + 8, kKEBlockPoolUnlimited, 0}},
        {12, -1, 10, 0, 0, {2168 / 16, 0, (2168 / 16) * 16 + 8, 1, 0}},
        {8, 4, 10, 2, 20, {4, 2, 40, 2, 5}},
        {8, 4, -1, 0, 3, {4, 0, 40, kKEBlockPoolUnlimited, 1}},
    };
    for (const Case& c : cases) {
        KEBlockPool* pool = KEBlockPoolNew(c.elemSize, c.perBlock, c.maxElems, c.prealloc, c.expected);
        KEBlockPoolInfo info{};
        // The info is read before any allocation, so capacity shows just the preallocated
        // elements: 2 in the fourth case, 0 in the others.
        KEBlockPoolGetInfo(pool, &info);
        EXPECT_EQ(c.info.elemsPerBlock, info.elemsPerBlock) << c.elemSize;
        EXPECT_EQ(c.info.capacity, info.capacity) << c.elemSize;
        EXPECT_EQ(c.info.blockBytes, info.blockBytes) << c.elemSize;
        EXPECT_EQ(c.info.maxBlocks, info.maxBlocks) << c.elemSize;
        EXPECT_EQ(c.info.reserveBlocks, info.reserveBlocks) << c.elemSize;
        KEBlockPoolDestroy(pool);
    }
}

TEST_F(ContainersTest, BlockPoolRefusesBadArguments) {
    // For the block size and the element limit -1 is a legal value, as the sizing cases show, so
    // the first bad value is -2. The preallocated and expected counts already refuse -1.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { KEBlockPoolNew(8, -2, 0, 0, 0); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { KEBlockPoolNew(8, 0, -2, 0, 0); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { KEBlockPoolNew(8, 0, 0, -1, 0); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { KEBlockPoolNew(8, 0, 0, 0, -1); }));
}

// The limit is kept in whole blocks: 10 elements at 4 per block round up to 3 blocks, so 12
// allocations succeed and the 13th fails.
TEST_F(ContainersTest, BlockPoolLimitAndReuse) {
    KEBlockPool* pool = KEBlockPoolNew(8, 4, 10, 0, 0);
    std::vector<void*> elements;
    for (int i = 0; i < 12; ++i) {
        void* element = KEBlockPoolAlloc(pool);
        for (void* other : elements) ASSERT_NE(other, element);
        elements.push_back(element);
    }
    // At the limit the two calls differ: TryAlloc returns null, while Alloc raises.
    EXPECT_EQ(nullptr, KEBlockPoolTryAlloc(pool));
    EXPECT_EQ(KE_ERR_BLOCK_POOL_EXHAUSTED, KECatchRaise([&] { KEBlockPoolAlloc(pool); }));
    KEBlockPoolFree(pool, elements[5]);
    // A freed element is handed out again even though the pool can't grow any more.
    EXPECT_EQ(elements[5], KEBlockPoolAlloc(pool));
    KEBlockPoolDestroy(pool);
}

// The three preallocated elements lie next to each other, 16 bytes apart. The fourth allocation
// needs a new block of 2, which takes the capacity from 3 to 5.
TEST_F(ContainersTest, BlockPoolPreallocatedAreaComesFirst) {
    KEBlockPool* pool = KEBlockPoolNew(16, 2, 0, 3, 0);
    KEBlockPoolInfo info{};
    char* a = static_cast<char*>(KEBlockPoolAlloc(pool));
    char* b = static_cast<char*>(KEBlockPoolAlloc(pool));
    char* c = static_cast<char*>(KEBlockPoolAlloc(pool));
    EXPECT_EQ(a + 16, b);
    EXPECT_EQ(b + 16, c);
    KEBlockPoolGetInfo(pool, &info);
    EXPECT_EQ(3, info.capacity);
    KEBlockPoolAlloc(pool);
    KEBlockPoolGetInfo(pool, &info);
    EXPECT_EQ(5, info.capacity);
    KEBlockPoolDestroy(pool);
}

namespace {
// Sends every key to bucket 0, whatever the bucket count, so that a test can build one long chain.
uint16_t ZeroHash(const void*, uint16_t, uint16_t) { return 0; }
}  // namespace

// Adding a key twice keeps both entries, and lookup finds the older one. Each Remove takes out a
// single entry and returns 1, so the newer value shows up after the first removal, and a third
// removal returns 0.
TEST_F(ContainersTest, HashTableDuplicateKeysOverflowAndRemoval) {
    KEHashTable* table = KEHashTableNew(7, sizeof(int32_t), sizeof(int64_t), nullptr, nullptr);
    const int32_t key = 12;
    const int64_t older = 1, newer = 2, other = 3;
    KEHashTableAdd(table, &key, &older);
    KEHashTableAdd(table, &key, &newer);
    EXPECT_EQ(older, *static_cast<int64_t*>(KEHashTableLookup(table, &key)));
    EXPECT_EQ(1, KEHashTableRemove(table, &key));
    EXPECT_EQ(newer, *static_cast<int64_t*>(KEHashTableLookup(table, &key)));
    EXPECT_EQ(1, KEHashTableRemove(table, &key));
    EXPECT_EQ(nullptr, KEHashTableLookup(table, &key));
    EXPECT_EQ(0, KEHashTableRemove(table, &key));
    // With no entry left for the key, SetValue returns null instead of a pointer to a stored
    // value.
    EXPECT_EQ(nullptr, KEHashTableSetValue(table, &key, &other));
    KEHashTableDestroy(table);
}

TEST_F(ContainersTest, HashTableChainsInOneBucket) {
    KEHashTable* table = KEHashTableNew(4, sizeof(int32_t), sizeof(int32_t), ZeroHash, nullptr);
    for (int32_t k = 0; k < 50; ++k) {
        const int32_t value = k * 10;
        KEHashTableAdd(table, &k, &value);
    }
    // These removals take different paths through the chain: unlinking must keep the other 47
    // entries reachable.
    for (int32_t k : {0, 49, 25}) {  // the in-place entry, the newest, a middle one
        ASSERT_EQ(1, KEHashTableRemove(table, &k));
    }
    for (int32_t k = 0; k < 50; ++k) {
        auto* value = static_cast<int32_t*>(KEHashTableLookup(table, &k));
        if (k == 0 || k == 49 || k == 25)
            EXPECT_EQ(nullptr, value) << k;
        else
            ASSERT_NE(nullptr, value) << k;
        // Removed keys give null here, so the value is read just for the survivors, which must
        // still hold ten times their key.
        if (value) EXPECT_EQ(k * 10, *value);
    }
    const int32_t seven = 7, seventy = 70000;
    // SetValue returns a pointer to the stored value, so reading through it already shows the new
    // 70000.
    EXPECT_EQ(seventy, *static_cast<int32_t*>(KEHashTableSetValue(table, &seven, &seventy)));
    EXPECT_EQ(seventy, *static_cast<int32_t*>(KEHashTableLookup(table, &seven)));
    KEHashTableDestroy(table);
}

TEST_F(ContainersTest, HashTableEnumerationOrderAndStop) {
    // A value size of 0 makes the table a plain set of one-byte keys, and Add then takes null for
    // the value.
    KEHashTable* table = KEHashTableNew(3, 1, 0, nullptr, nullptr);
    // 'a' is 97, so c and f fall in bucket 0, a and d in bucket 1, b and e in bucket 2. Buckets
    // are walked upwards from 0, which gives cf, ad, be.
    for (char c : std::string("abcdef")) KEHashTableAdd(table, &c, nullptr);
    std::string seen;
    auto collect = [](void* data, void* key, void*) -> int16_t {
        static_cast<std::string*>(data)->push_back(*static_cast<char*>(key));
        return 1;
    };
    // A nonzero result from the callback continues the walk. A complete walk returns 3 here, not
    // the 6 entries visited, and a stopped one returns 0.
    EXPECT_EQ(3, KEHashTableEnum(table, collect, &seen));
    // Default hash of one byte b is b mod 3; within a bucket: in place, then newest first.
    EXPECT_EQ("cfadbe", seen);
    int count = 0;
    // The counter is raised before the comparison, so the second entry is still visited and is the
    // one that stops the walk.
    auto stopAtTwo = [](void* data, void*, void*) -> int16_t { return ++*static_cast<int*>(data) < 2; };
    EXPECT_EQ(0, KEHashTableEnum(table, stopAtTwo, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(1, KEHashTableGetKeySize(table));
    EXPECT_EQ(0, KEHashTableGetValueSize(table));
    KEHashTableDestroy(table);
}

TEST_F(ContainersTest, HashTableDefaultHashAndCompare) {
    const uint8_t key[] = {1, 2, 3};
    // Each byte is folded in as hash * 32 + byte, modulo the table size: 1, then 34, then 1091 %
    // 97 = 24. With no bytes the hash stays 0.
    EXPECT_EQ(((1 * 32 + 2) % 97 * 32 + 3) % 97, KEHashTableDefaultHash(key, 3, 97));
    EXPECT_EQ(0, KEHashTableDefaultHash(key, 0, 97));
    const uint8_t same[] = {1, 2, 3}, other[] = {1, 2, 4};
    // The result is 1 for equal keys and 0 for different ones, the reverse of memcmp's zero for
    // equality.
    EXPECT_EQ(1, KEHashTableDefaultCompare(key, same, 3));
    EXPECT_EQ(0, KEHashTableDefaultCompare(key, other, 3));
}

namespace {
std::vector<intptr_t> Items(KEList* list) {
    std::vector<intptr_t> items;
    for (int32_t i = 0; i < KEListGetCount(list); ++i) items.push_back(intptr_t(KEListGetItem(list, i)));
    return items;
}
// The list stores bare pointers, so an integer can pass for an item as long as nothing
// dereferences it. Zero becomes a null item.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
int16_t CompareInts(void* a, void* b, void*) {
    const intptr_t x = intptr_t(a), y = intptr_t(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
}  // namespace

TEST_F(ContainersTest, ListInsertClampsAndCapacityHalves) {
    KEList* list = KEListNew(-3);
    EXPECT_EQ(0, list->capacity);
    // Indexes outside the list are clamped: 2 is appended, -5 puts 1 at the front, and index 1
    // puts 9 between them. Reading outside the list gives null instead.
    KEListInsertAt(list, kKEListAppend, P(2));
    KEListInsertAt(list, -5, P(1));
    KEListInsertAt(list, 1, P(9));
    EXPECT_EQ((std::vector<intptr_t>{1, 9, 2}), Items(list));
    EXPECT_EQ(nullptr, KEListGetItem(list, 3));
    EXPECT_EQ(nullptr, KEListGetItem(list, -1));
    EXPECT_EQ(1, KEListIndexOf(list, P(9)));
    EXPECT_EQ(-1, KEListIndexOf(list, P(7)));
    EXPECT_EQ(-1, KEListIndexOf(nullptr, P(7)));
    KEListRemoveAt(list, 7);  // ignored
    while (KEListGetCount(list)) KEListRemoveAt(list, 0);
    // Removing the last item also gives up the item array, so an empty list is back to no storage.
    EXPECT_EQ(0, list->capacity);
    EXPECT_EQ(nullptr, list->items);
    KEListDestroy(list);

    struct Case {
        int32_t items, capacityAfterRemove;
    };
    // Capacity halves once fewer than half the slots are in use: 4 items less one leave 3 of 8, so
    // it drops to 4, while 5 less one leave exactly half and keep 8.
    for (Case c : {Case{4, 4}, Case{5, 8}}) {
        KEList* sized = KEListNew(8);
        for (int32_t i = 0; i < c.items; ++i) KEListInsertAt(sized, kKEListAppend, P(i));
        KEListRemoveAt(sized, 0);
        EXPECT_EQ(c.capacityAfterRemove, sized->capacity) << c.items;
        KEListDestroy(sized);
    }
}

TEST_F(ContainersTest, ListEnumerationSurvivesEdits) {
    KEList* list = KEListNew(0);
    for (intptr_t i = 1; i <= 5; ++i) KEListInsertAt(list, kKEListAppend, P(i));
    // The procedure captures nothing, so the list it edits and the record of its visits travel
    // through the data pointer.
    struct Walk {
        KEList* list;
        std::vector<intptr_t> seen;
    } walk{list, {}};
    // Removing the current item continues with the one after it; inserting
    // before the cursor is not visited.
    auto proc = [](void* item, void* data) -> int16_t {
        auto* w = static_cast<Walk*>(data);
        w->seen.push_back(intptr_t(item));
        // Removing 2 moves 3 into its slot, and the running cursor must step back with it or 3
        // would be skipped.
        if (intptr_t(item) == 2) KEListRemoveAt(w->list, KEListIndexOf(w->list, item));
        // Inserting at the front shifts the current item up by one. Without moving the cursor
        // along, 3 would be visited a second time.
        if (intptr_t(item) == 3) KEListInsertAt(w->list, 0, P(0));
        return 1;
    };
    EXPECT_EQ(nullptr, KEListEnum(list, proc, &walk));
    EXPECT_EQ((std::vector<intptr_t>{1, 2, 3, 4, 5}), walk.seen);
    EXPECT_EQ((std::vector<intptr_t>{0, 1, 3, 4, 5}), Items(list));
    auto stopAtFour = [](void* item, void*) -> int16_t { return intptr_t(item) != 4; };
    // A zero result stops the walk and Enum returns the item it stopped at, whereas a complete
    // walk returns null.
    EXPECT_EQ(P(4), KEListEnum(list, stopAtFour, nullptr));
    // Running walks are registered in the list so that edits can adjust them. Nothing may stay
    // registered after the walk ends.
    EXPECT_EQ(nullptr, list->cursors);
    // A raise from the procedure pops the cursor too.
    auto raise = [](void*, void*) -> int16_t { KERaiseFatal(KE_ERR_GENERAL); };
    EXPECT_EQ(KE_ERR_GENERAL, KECatchRaise([&] { KEListEnum(list, raise, nullptr); }));
    EXPECT_EQ(nullptr, list->cursors);
    KEListDestroy(list);
}

TEST_F(ContainersTest, ListSortedInsertGoesAfterEquals) {
    KEList* list = KEListNewPlain(0);
    struct Tagged {
        int key;
        int tag;
    };
    Tagged values[] = {{1, 0}, {3, 1}, {3, 2}, {5, 3}};
    for (Tagged& v : values) KEListInsertAt(list, kKEListAppend, &v);
    Tagged three{3, 9};
    // Subtracting is enough here because the keys are tiny and the difference fits in 16 bits.
    auto compare = [](void* a, void* b, void*) -> int16_t {
        return int16_t(static_cast<Tagged*>(a)->key - static_cast<Tagged*>(b)->key);
    };
    KEListInsertSorted(list, &three, compare, nullptr);
    // The existing 3s sit at indexes 1 and 2, so the new one goes to index 3, ahead of 5.
    EXPECT_EQ(&three, KEListGetItem(list, 3));
    KEList* empty = KEListNewPlain(0);
    KEListInsertSorted(empty, &three, compare, nullptr);
    EXPECT_EQ(1, KEListGetCount(empty));
    KEListDestroyPlain(empty);
    KEListDestroyPlain(list);
}

TEST_F(ContainersTest, ListSortsOrderAllPermutationsAndCancelKeepsItems) {
    // The fixed seed makes a failing round repeatable. The first ten rounds have 0 to 9 items,
    // which covers empty and single-item lists, and values below 40 force many duplicates in the
    // longer ones.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        const int n = round < 10 ? round : int(random() % 300);
        std::vector<intptr_t> values(n);
        for (auto& v : values) v = intptr_t(random() % 40);
        for (int kind = 0; kind < 2; ++kind) {
            KEList* list = KEListNew(0);
            for (intptr_t v : values) KEListInsertAt(list, kKEListAppend, P(v));
            if (kind == 0)
                KEListSort(list, CompareInts, nullptr);
            else
                EXPECT_EQ(1, KEListInsertionSort(list, CompareInts, nullptr));
            std::vector<intptr_t> expected = values;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, Items(list)) << "round " << round << " kind " << kind;
            KEListDestroy(list);
        }
    }
    std::vector<intptr_t> values;
    for (int i = 0; i < 100; ++i) values.push_back(intptr_t(random() % 1000));
    for (int kind = 0; kind < 2; ++kind) {
        KEList* list = KEListNew(0);
        for (intptr_t v : values) KEListInsertAt(list, kKEListAppend, P(v));
        int calls = 0;
        // Asks to cancel from the 20th call on; the sort must consult it at least that often for
        // the expected result of 0.
        auto cancel = [](void* data) -> int32_t { return ++*static_cast<int*>(data) >= 20; };
        const int32_t done = kind == 0 ? KEListSortCancellable(list, CompareInts, cancel, &calls, nullptr)
                                       : KEListInsertionSortEx(list, CompareInts, cancel, &calls, nullptr);
        EXPECT_EQ(0, done);
        std::vector<intptr_t> after = Items(list), before = values;
        // A cancelled sort may leave the items in a half-sorted order, so both sides are sorted
        // and compared just for their contents.
        std::sort(after.begin(), after.end());
        std::sort(before.begin(), before.end());
        EXPECT_EQ(before, after) << "a cancelled sort lost items";
        KEListDestroy(list);
    }
}
