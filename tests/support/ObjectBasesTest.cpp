/*
 * Checks the object base classes, smart pointers, list, hash procedures and containers for who
 * frees what and when. Several pointee types count their destructor runs in g_destroyed; a test
 * sets it to 0, lets pointers go and compares the count, so a double or missing delete shows as a
 * wrong number. Where an allocation must fail, the raise is caught and its code compared. The last
 * test runs without the fixture because it starts the library itself, with client memory
 * procedures that can be told to refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "include/VornInit.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "support/KECountedPointer.h"
#include "support/KEDList.h"
#include "support/KEExceptions.h"
#include "support/KEHashTable.h"
#include "support/KEHashU32.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "support/KERefCounted.h"
#include "support/KESmartPointer.h"
#include "tests/LibraryFixture.h"

using ObjectBasesTest = LibraryTest;

namespace {

// Atomic because destructors run on several threads in the smart pointer thread test.
std::atomic<int> g_destroyed{0};

struct Tracked : KEAlloc {
    explicit Tracked(int v = 0) : value(v) {}
    ~Tracked() override { ++g_destroyed; }
    int value;
};

struct TrackedW : tams::ke::KEWAlloc {
    ~TrackedW() override { ++g_destroyed; }
};

// At 2^31 bytes more than the allocator grants, so new raises and no Huge is ever built.
struct Huge : KEAlloc {
    char bytes[size_t(1) << 31];
};

struct Counted : RefCountedObj {
    ~Counted() override { ++g_destroyed; }
};

struct Derived : Counted {};

struct Shared : RCObject {
    ~Shared() override { ++g_destroyed; }
};

// Raises after its memory has been obtained, so the new expression has to give that memory back.
struct Throws : KEAlloc {
    Throws() { KERaiseFatal(KE_ERR_BAD_PARAMETER); }
};

}  // namespace

TEST_F(ObjectBasesTest, ObjectsComeZeroFilledFromTheLibraryAllocator) {
    // The block the class allocation gets is the one just released (last
    // freed, first reused), dirtied beforehand: it must come back zeroed.
    void* dirty = KEMemAlloc(sizeof(Tracked));
    memset(dirty, 0xAB, sizeof(Tracked));
    KEMemFree(dirty);
    // Calls the class operator directly, so the bytes are seen before a constructor writes to
    // them.
    void* block = Tracked::operator new(sizeof(Tracked));
    // Getting the same block back proves that the zeros were written on this request and do not
    // come from an untouched page.
    EXPECT_EQ(dirty, block);
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < sizeof(Tracked); ++i) ASSERT_EQ(0, bytes[i]) << i;
    Tracked::operator delete(block);

    g_destroyed = 0;
    KEAlloc* object = new Tracked(7);
    delete object;  // through the base: the derived destructor runs
    tams::ke::KEWAlloc* other = new TrackedW;
    delete other;
    Tracked* several = new Tracked[3];
    delete[] several;
    // One Tracked, one TrackedW and the three array elements.
    EXPECT_EQ(5, g_destroyed);
}

TEST_F(ObjectBasesTest, FailedObjectAllocationsRaiseAndLeakNothing) {
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([] { delete new Huge; }));
    // A constructor that raises gives its memory back (LeakSanitizer checks).
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { delete new Throws; }));
}

TEST_F(ObjectBasesTest, SmartPointerDeletesOnceWithTheLastCopy) {
    g_destroyed = 0;
    {
        SmartPointer<Tracked> empty;
        SmartPointer<Tracked> alsoEmpty(nullptr);
        EXPECT_FALSE(empty);
        EXPECT_TRUE(empty == alsoEmpty);
    }
    EXPECT_EQ(0, g_destroyed);
    {
        // Held through unique_ptr so the copies can be destroyed in a chosen order, the first-made
        // one first.
        auto first = std::make_unique<SmartPointer<Tracked>>(new Tracked(3));
        auto second = std::make_unique<SmartPointer<Tracked>>(*first);
        SmartPointer<Tracked> third;
        third = *second;
        third = third;  // self-assignment keeps the share
        EXPECT_EQ(3, third->value);
        first.reset();
        second.reset();
        EXPECT_EQ(0, g_destroyed);
        // A move hands over the share and leaves the source empty; only when moved goes, at the
        // end of the block, is the object deleted.
        SmartPointer<Tracked> moved(std::move(third));
        EXPECT_TRUE(third.IsEmpty());
        EXPECT_EQ(0, g_destroyed);
    }
    EXPECT_EQ(1, g_destroyed);

    // Reassigning the last copy deletes the old pointee.
    g_destroyed = 0;
    SmartPointer<Tracked> p(new Tracked(1));
    p = SmartPointer<Tracked>(new Tracked(2));
    EXPECT_EQ(1, g_destroyed);
    EXPECT_EQ(2, p->value);
    p.Reset();
    EXPECT_EQ(2, g_destroyed);

    // Pointers made a KEAlloc or KEWAlloc object themselves.
    g_destroyed = 0;
    // Deleting through the base must run the smart pointer's own destructor, which in turn deletes
    // the pointee, once for each of the two pointers.
    KEAlloc* held = new SmartPointer<Tracked>(new Tracked);
    delete held;
    tams::ke::KEWAlloc* heldW = new tams::ke::SmartPointer<TrackedW>(new TrackedW);
    delete heldW;
    EXPECT_EQ(2, g_destroyed);
}

namespace {
// A deleter that does nothing: the pointees are locals, and a and b each own the same one without
// knowing of the other, so a real delete would run twice on a stack object.
struct KeepAlive {
    void operator()(Tracked*) const {}
};
}  // namespace

TEST_F(ObjectBasesTest, SeparatelyMadeSmartPointersCompareByPointee) {
    Tracked object(1);
    Tracked another(2);
    tams::ke::SmartPointer<Tracked, KeepAlive> a(&object);
    tams::ke::SmartPointer<Tracked, KeepAlive> b(&object);
    tams::ke::SmartPointer<Tracked, KeepAlive> c(&another);
    // a and b were made separately but hold the same address, and the address decides.
    EXPECT_TRUE(a.Equal(b));
    EXPECT_FALSE(a.NotEqual(b));
    EXPECT_TRUE(a != c);
    EXPECT_FALSE(a == c);
}

TEST_F(ObjectBasesTest, SmartPointerCopiesDestroyedOnManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        g_destroyed = 0;
        std::vector<SmartPointer<Tracked>> copies;
        {
            // origin ends with this block, so after it only the vector's copies hold the object.
            SmartPointer<Tracked> origin(new Tracked(round));
            for (int i = 0; i < kThreads; ++i) copies.push_back(origin);
        }
        // Releases the threads together, so that their copying and dropping can overlap.
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Each thread takes only its own slot and leaves it empty, so the vector keeps no
                // share and the last thread to finish deletes the object.
                SmartPointer<Tracked> mine = std::move(copies[i]);
                start.arrive_and_wait();
                // Each thread makes and drops extra copies before its own goes.
                for (int k = 0; k < 20; ++k) {
                    SmartPointer<Tracked> extra(mine);
                    ASSERT_EQ(round, extra->value);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(1, g_destroyed) << "round " << round;
    }
}

TEST_F(ObjectBasesTest, CountedPointerCountsInsideThePointee) {
    g_destroyed = 0;
    {
        // A new object starts at count 0 and the pointer adds the first reference.
        CountedPointer<Counted> single(new Counted);
        EXPECT_EQ(1, single->refCount);
    }
    EXPECT_EQ(1, g_destroyed);  // count 1: deleted with the pointer

    g_destroyed = 0;
    auto* object = new Counted;
    object->AddRef();  // a reference of its own, as a handed-out handle holds
    {
        CountedPointer<Counted> a(object);
        CountedPointer<Counted> b(a);
        CountedPointer<Counted> c;
        c = b;
        // The object's own reference and one each for a, b and c.
        EXPECT_EQ(4, object->refCount);
        EXPECT_TRUE(a == c);
        CountedPointer<Counted> moved(std::move(c));
        EXPECT_FALSE(c);
        EXPECT_EQ(4, object->refCount);
    }
    EXPECT_EQ(0, g_destroyed);
    EXPECT_EQ(1, object->refCount);
    object->Release();
    EXPECT_EQ(1, g_destroyed);

    g_destroyed = 0;
    {
        // The temporary for Derived has gone by the next line, so just base's reference is left.
        CountedPointer<Counted> base = CountedPointer<Derived>(new Derived);
        EXPECT_EQ(1, base->refCount);
        CountedPointer<Counted> empty;
        EXPECT_TRUE(empty != base);
    }
    EXPECT_EQ(1, g_destroyed);
}

TEST_F(ObjectBasesTest, RCObjectRetainsAndReleases) {
    g_destroyed = 0;
    auto* shared = new Shared;
    EXPECT_TRUE(shared->IsShareable());
    EXPECT_FALSE(shared->IsShared());
    // A new RCObject holds no reference: two retains need two releases, and the second deletes it.
    shared->Retain();
    shared->Retain();
    EXPECT_TRUE(shared->IsShared());
    // Marking leaves the count alone, and the object still dies at its last release.
    shared->MarkUnshareable();
    EXPECT_FALSE(shared->IsShareable());
    shared->Release();
    EXPECT_EQ(0, g_destroyed);
    shared->Release();
    EXPECT_EQ(1, g_destroyed);
}

namespace {

// node must stay the first member, as the callbacks cast a KEDList pointer straight to Item.
struct Item {
    KEDList node;
    int value;
};

// Taken from the library allocator because KEDListDestroy frees the nodes still linked.
Item* NewItem(int value) {
    auto* item = static_cast<Item*>(KEMemAllocOrRaise(sizeof(Item)));
    item->value = value;
    return item;
}

// A nonzero result keeps the walk going, zero ends it.
uint16_t Collect(KEDList* node, void* clientData) {
    static_cast<std::vector<int>*>(clientData)->push_back(reinterpret_cast<Item*>(node)->value);
    return 1;
}

// Removes and frees odd items; stops after seeing 6.
uint16_t RemoveOdd(KEDList* node, void* clientData) {
    auto* item = reinterpret_cast<Item*>(node);
    // Copied out first, since the item may be freed before value is used again below.
    const int value = item->value;
    static_cast<std::vector<int>*>(clientData)->push_back(value);
    if (value % 2) {
        KEDListRemove(node);
        KEMemFree(item);
    }
    return value == 6 ? 0 : 1;
}

std::vector<int> Values(KEDList* head) {
    std::vector<int> values;
    KEDListEnum(head, Collect, &values);
    return values;
}

}  // namespace

TEST_F(ObjectBasesTest, DListOrderRemovalAndWalk) {
    auto* head = static_cast<KEDList*>(KEMemAllocOrRaise(sizeof(KEDList)));
    KEDListInit(head);
    int calls = 0;
    // The callback counts its calls; an empty list makes none.
    KEDListEnum(
        head, [](KEDList*, void* data) -> uint16_t { return uint16_t(++*static_cast<int*>(data)); }, &calls);
    EXPECT_EQ(0, calls);
    EXPECT_EQ(nullptr, KEDListGetNext(head, nullptr));
    KEDListEnum(nullptr, Collect, nullptr);

    // Inserting after the head puts the node first.
    KEDList* tail = head;
    for (int v = 1; v <= 8; ++v) {
        Item* item = NewItem(v);
        // The call returns the node that now follows the new one; at the end of this circular list
        // that is the head.
        EXPECT_EQ(head, KEDListInsertAfter(tail, &item->node));
        tail = &item->node;
    }
    Item* zero = NewItem(0);
    KEDList* oldFirst = head->next;
    EXPECT_EQ(oldFirst, KEDListInsertAfter(head, &zero->node));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}), Values(head));

    std::vector<int> seen;
    // The walk allows the current node to be removed and freed. 7 is odd but stays, because the
    // callback stops at 6.
    KEDListEnum(head, RemoveOdd, &seen);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6}), seen);
    EXPECT_EQ((std::vector<int>{0, 2, 4, 6, 7, 8}), Values(head));

    // Walking with GetNext, and removal reporting the neighbours.
    std::vector<int> walked;
    for (KEDList* n = KEDListGetNext(head, nullptr); n; n = KEDListGetNext(head, n))
        walked.push_back(reinterpret_cast<Item*>(n)->value);
    EXPECT_EQ(Values(head), walked);
    KEDList* two = head->next->next;
    // Returns both neighbours, items 0 and 4, and clears the removed node's links; freeing it is
    // left to the caller.
    const KEDListLinks links = KEDListRemove(two);
    EXPECT_EQ(head->next, links.prev);
    EXPECT_EQ(4, reinterpret_cast<Item*>(links.next)->value);
    EXPECT_EQ(nullptr, two->prev);
    EXPECT_EQ(nullptr, two->next);
    KEMemFree(two);
    EXPECT_EQ((std::vector<int>{0, 4, 6, 7, 8}), Values(head));

    KEDListDestroy(head);  // frees the remaining nodes and the head
    KEDListDestroy(nullptr);
}

TEST_F(ObjectBasesTest, U32KeyProcsServeAHashTable) {
    const uint32_t key = 70000;
    // 70000 mod 53 is 40, as 53 x 1320 is 69960.
    EXPECT_EQ(40, KEHashU32Key(&key, 4, 53));
    const int32_t a = 5, b = 5, c = -5;
    EXPECT_EQ(1, KEEqualU32Key(&a, &b, 4));
    EXPECT_EQ(0, KEEqualU32Key(&a, &c, 4));

    KEHashTable* table = KEHashTableNew(53, 4, 4, KEHashU32Key, KEEqualU32Key);
    // 72 keys for 53 hash values, so some must share one and lookups have to tell them apart by
    // the equality procedure.
    for (uint32_t k = 0; k < 500; k += 7) {
        const uint32_t value = k * 3;
        KEHashTableAdd(table, &k, &value);
    }
    for (uint32_t k = 0; k < 500; ++k) {
        auto* value = static_cast<uint32_t*>(KEHashTableLookup(table, &k));
        if (k % 7) {
            EXPECT_EQ(nullptr, value) << k;
        } else {
            ASSERT_NE(nullptr, value) << k;
            EXPECT_EQ(k * 3, *value);
        }
    }
    KEHashTableDestroy(table);
}

TEST_F(ObjectBasesTest, ContainersWorkOnTheLibraryAllocator) {
    KE_vector<int> numbers{3, 1, 2};
    numbers.push_back(4);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), std::vector<int>(numbers.begin(), numbers.end()));

    KE_map<int, KE_basic_string<>> names;
    names[2] = "two";
    names[1] = KE_basic_string<>("one");
    EXPECT_EQ("one", names.begin()->second);

    KE_multimap<int, int> multi;
    multi.emplace(1, 1);
    multi.emplace(1, 2);
    EXPECT_EQ(2u, multi.count(1));

    KE_set<int> set{5, 5, 6};
    EXPECT_EQ(2u, set.size());

    KE_list<KE_basic_string<>> strings;
    strings.push_back("a fairly long string that does not fit the small buffer");
    strings.push_back("");
    EXPECT_EQ(2u, strings.size());

    KE_deque<int> deque;
    for (int i = 0; i < 2000; ++i) deque.push_front(i);
    EXPECT_EQ(1999, deque.front());

    KE_stack<int> stack;
    stack.push(1);
    stack.push(2);
    EXPECT_EQ(2, stack.top());

    KE_basic_string<> text("abc");
    text += KE_basic_string<>("def");
    KE_basic_string<> joined = text + "ghi";  // a standard string converts back
    EXPECT_EQ("abcdefghi", joined);
    EXPECT_EQ(0, KE_basic_string<>("x").compare("x"));

    // Containers made with new and deleted through their KEAlloc base.
    KEAlloc* list = new KE_list<KE_basic_string<>>(strings);
    KEAlloc* vector = new KE_vector<KE_basic_string<>>(3, KE_basic_string<>(100, 'z'));
    // Deleting through KEAlloc must still run the container's destructor, or the strings' own
    // memory would leak.
    delete list;
    delete vector;
}

TEST_F(ObjectBasesTest, ContainerRequestsBeyondTheAllocatorRaiseOutOfMemory) {
    KE_vector<int> numbers{1, 2, 3};
    // 2^30 ints exceed what the allocator hands out in one block.
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([&] { numbers.reserve(size_t(1) << 30); }));
    EXPECT_EQ(3u, numbers.size());
    // Element counts beyond 32 bits are refused rather than narrowed.
    KEAllocator<char> allocator;
    // Cut to 32 bits the count would be 1, and a far too small block would be handed out.
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([&] { (void)allocator.allocate((size_t(1) << 32) + 1); }));
}

namespace {

// Client memory procedures that can be told to refuse every request.
std::atomic<bool> g_refuse{false};
std::atomic<int> g_requests{0};
void* RefusingMalloc(void*, size_t size) {
    ++g_requests;
    return g_refuse ? nullptr : malloc(size);
}
void* RefusingRealloc(void*, void* block, size_t size) {
    ++g_requests;
    return g_refuse ? nullptr : realloc(block, size);
}
void PlainFree(void*, void* block) { free(block); }

}  // namespace

TEST(ObjectBasesAllocator, FailingClientAllocatorRaisesThroughContainers) {
    // The library must not be running yet, so that the VornInit below is the call that starts it,
    // with these procedures.
    ASSERT_TRUE(VornInitCountIsZero());
    KEMemProcs procs{RefusingMalloc, RefusingRealloc, PlainFree, nullptr, nullptr};
    VornInitData data{};
    data.memProcs = &procs;
    ASSERT_EQ(0, VornInit(&data));
    {
        // In a block of their own, so the containers give their memory back before VornTerm.
        KE_vector<double> values(10, 1.5);
        KE_map<int, int> map{{1, 1}};
        KE_basic_string<> text(300, 'x');

        g_refuse = true;
        // Filling the containers above may have made requests too, so the count starts again here.
        g_requests = 0;
        // Empty strings own no memory: making, copying and destroying them
        // asks the allocator for nothing.
        {
            KE_basic_string<> empty;
            KE_basic_string<> copy(empty);
            KE_basic_string<> assigned;
            assigned = copy;
            EXPECT_TRUE(assigned.empty());
        }
        EXPECT_EQ(0, g_requests);
        // Large requests reach the client procedures and fail.
        EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([&] { values.resize(4096); }));
        EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([&] { text.append(5000, 'y'); }));
        EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([&] { delete new Huge; }));
        EXPECT_GT(g_requests, 0);
        g_refuse = false;

        // The containers are intact after the failures.
        EXPECT_EQ(10u, values.size());
        EXPECT_EQ(1.5, values[9]);
        EXPECT_EQ(300u, text.size());
        EXPECT_EQ(1, map.at(1));
        // The same resize that failed above goes through once requests are granted again.
        values.resize(4096);
        EXPECT_EQ(4096u, values.size());
    }
    VornTerm();
}
