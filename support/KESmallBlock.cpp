#include "support/KESmallBlock.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "support/KEAsan.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"

namespace {

constexpr int32_t kClassCount = 16;
constexpr int32_t kSlotsPerPage = 128;
constexpr size_t kMaxSmall = 128;
constexpr size_t kMaxLarge = 0xFFFFFFC0u;
constexpr int32_t kKindPage = 1;
constexpr int32_t kKindLarge = 2;

struct Page;

struct ClassRecord {
    void* owner;
    Page* available;  // pages with free elements, the one last given to first
    size_t elemSize;
    int32_t index;
    // Pages on the available list with no element out. A few are kept
    // rather than freed, so that a workload that frees and allocates in
    // waves (a cache spilling and reloading) does not take and give back
    // pages of the system allocator all the time.
    int32_t emptyPages = 0;
};

// Bytes of empty pages a class keeps before it frees them.
constexpr size_t kKeptEmptyBytes = 256 * 1024;

// Both headers start alike so that a block's kind can be read through the
// pointer stored just before it. Only inUse, the free list and the links
// change after a page is made, and only under the lock. A page is on its
// class's list of available pages exactly while it has free elements.
struct Page {
    ClassRecord* sizeClass;
    uint64_t inUse;  // blocks handed out, those held in thread caches included
    int32_t kind;
    int32_t classIndex;
    Page* newer;     // links of the list of available pages
    Page* older;
    void* freeHead;  // free elements, linked through their first word
};
static_assert(sizeof(Page) == 48);

struct LargeHeader {
    void* owner;
    uint64_t count;
    int32_t kind;
    LargeHeader* newer;
    LargeHeader* older;
    size_t dataSize;
    void* self;
};
static_assert(sizeof(LargeHeader) == 56);
static_assert(offsetof(Page, kind) == offsetof(LargeHeader, kind));

// Free blocks a thread keeps for itself, per size class, so that most
// requests and frees take no lock. A cache is filled from the shared free
// lists and emptied back into them in batches under the lock; its blocks
// count as in use on their pages. Caches are registered so that the last
// shut-down can take back what threads still hold; a thread gives its own
// back when it exits.
constexpr int32_t kCacheBatch = 64;
constexpr int32_t kCacheLimit = 256;
constexpr uint64_t kCacheGone = ~uint64_t(0);

struct ThreadCache {
    struct Bin {
        void* head;  // free blocks linked through their first word
        int32_t count;
    };
    Bin bins[kClassCount];
    // The allocator generation the bins belong to; 0 while unregistered,
    // kCacheGone once the thread's cache has been destroyed at its exit.
    uint64_t generation;
    ThreadCache* next;  // registry links, under g_lock
    ThreadCache* prev;
    ~ThreadCache();
};

struct State {
    void* (*lowerMalloc)(size_t) = nullptr;
    void (*lowerFree)(void*) = nullptr;
    char* owner = nullptr;  // set while the allocator is set up
    ClassRecord* classes[kClassCount] = {};
    int32_t pageCount = 0;
};

State g_state;
// Guards the shared free lists, the pages and the cache registry. Never
// taken twice by one thread.
std::mutex g_lock;
// Odd while the allocator is set up; bumped under g_lock at set-up and at
// tear-down. A cache of another generation holds nothing and must be
// registered before use.
std::atomic<uint64_t> g_generation{0};
ThreadCache* g_caches = nullptr;

// Large blocks are listed so that the last shut-down can free those still
// out. The list is split by the header's address over shards with locks of
// their own, so that threads seldom meet on it.
constexpr size_t kLargeShards = 32;
struct alignas(64) LargeShard {
    std::mutex lock;
    LargeHeader* head = nullptr;
};
LargeShard g_large[kLargeShards];

LargeShard& ShardOf(const LargeHeader* header) {
    const auto address = uint64_t(reinterpret_cast<uintptr_t>(header));
    return g_large[((address >> 4) * 0x9E3779B97F4A7C15ull) >> 59];
}
static_assert(kLargeShards == 32, "the shift above picks one of 32 shards");

thread_local ThreadCache t_cache;

// Size-class table for lengths 0..128.
struct ClassTable {
    uint8_t entries[kMaxSmall + 1];
    constexpr ClassTable() : entries() {
        for (size_t length = 0; length <= kMaxSmall; ++length) {
            if (length <= 8)
                entries[length] = 0;
            else if (length <= 16)
                entries[length] = 1;
            else
                entries[length] = uint8_t((length + 7) / 8 - 1);
        }
    }
};
constexpr ClassTable kClassTable;

size_t SlotStride(size_t elemSize) { return elemSize + sizeof(void*); }

size_t PageBytes(size_t elemSize) { return kSlotsPerPage * SlotStride(elemSize) + sizeof(Page); }

// A page's element size, from its class index (max(16, 8 (i + 1))).
size_t ElemSizeOf(const Page* page) { return page->classIndex < 1 ? 16 : size_t(8) * size_t(page->classIndex + 1); }

char* SlotElement(Page* page, int32_t index) {
    return reinterpret_cast<char*>(page + 1) + size_t(index) * SlotStride(ElemSizeOf(page)) + sizeof(void*);
}

// The header pointer just before a block. Page slots keep it poisoned.
void* HeaderOf(const void* block) {
    void* const* slot = reinterpret_cast<void* const*>(block) - 1;
    KEAsanUnpoison(slot, sizeof(void*));
    return *slot;
}

void RepoisonHeader(const void* block) { KEAsanPoison(reinterpret_cast<void* const*>(block) - 1, sizeof(void*)); }

// The link word of a free block in a bin; the block stays poisoned.
void* NextOf(void* element) {
    KEAsanUnpoison(element, sizeof(void*));
    void* next = *static_cast<void**>(element);
    KEAsanPoison(element, sizeof(void*));
    return next;
}

void SetNext(void* element, void* next) {
    KEAsanUnpoison(element, sizeof(void*));
    *static_cast<void**>(element) = next;
    KEAsanPoison(element, sizeof(void*));
}

void PoisonElement(void* element, size_t elemSize) { KEAsanPoison(element, elemSize); }

void UnlinkAvailable(ClassRecord* cls, Page* page) {
    if (page->newer)
        page->newer->older = page->older;
    else
        cls->available = page->older;
    if (page->older) page->older->newer = page->newer;
    page->newer = page->older = nullptr;
}

void LinkAvailable(ClassRecord* cls, Page* page) {
    page->newer = nullptr;
    page->older = cls->available;
    if (cls->available) cls->available->newer = page;
    cls->available = page;
}

Page* NewPage(ClassRecord* cls) {
    const size_t bytes = PageBytes(cls->elemSize);
    auto* page = static_cast<Page*>(g_state.lowerMalloc(bytes));
    if (!page) return nullptr;
    page->sizeClass = cls;
    page->inUse = 0;
    page->kind = kKindPage;
    page->classIndex = cls->index;
    page->freeHead = nullptr;
    // Pushed in address order: the highest element goes out first.
    for (int32_t i = 0; i < kSlotsPerPage; ++i) {
        char* element = SlotElement(page, i);
        reinterpret_cast<void**>(element)[-1] = page;
        KEAsanPoison(element - sizeof(void*), sizeof(void*));
        PoisonElement(element, cls->elemSize);
        SetNext(element, page->freeHead);
        page->freeHead = element;
    }
    LinkAvailable(cls, page);
    ++cls->emptyPages;
    ++g_state.pageCount;
    return page;
}

// Frees a page none of whose elements is out; it is on the available list.
void ReleasePage(Page* page) {
    UnlinkAvailable(page->sizeClass, page);
    const size_t bytes = PageBytes(ElemSizeOf(page));
    KEAsanUnpoison(page, bytes);
    --g_state.pageCount;
    g_state.lowerFree(page);
}

// Takes a free element of cls from the shared lists; g_lock held.
void* SharedTake(ClassRecord* cls) {
    Page* page = cls->available;
    if (!page && !(page = NewPage(cls))) return nullptr;
    void* element = page->freeHead;
    page->freeHead = NextOf(element);
    if (page->inUse++ == 0) --cls->emptyPages;
    if (!page->freeHead) UnlinkAvailable(cls, page);
    return element;
}

// Frees the empty pages cls keeps; g_lock held.
void ReleaseEmptyPages(ClassRecord* cls) {
    Page* page = cls->available;
    while (page && cls->emptyPages > 0) {
        Page* older = page->older;
        if (page->inUse == 0) {
            --cls->emptyPages;
            ReleasePage(page);
        }
        page = older;
    }
}

// Gives an element of a page back to the shared lists; g_lock held. Its
// page moves to the head of the available list, so that the element given
// back last is the next one taken.
void SharedGive(void* element) {
    auto* page = static_cast<Page*>(HeaderOf(element));
    RepoisonHeader(element);
    ClassRecord* cls = page->sizeClass;
    PoisonElement(element, ElemSizeOf(page));
    SetNext(element, page->freeHead);
    const bool wasAvailable = page->freeHead != nullptr;
    page->freeHead = element;
    if (--page->inUse == 0) {
        if (size_t(cls->emptyPages + 1) * PageBytes(cls->elemSize) > kKeptEmptyBytes) return ReleasePage(page);
        ++cls->emptyPages;
    }
    if (wasAvailable) {
        if (cls->available == page) return;
        UnlinkAvailable(cls, page);
    }
    LinkAvailable(cls, page);
}

// The newest block of a bin, which must not be empty.
void* BinPop(ThreadCache::Bin& bin) {
    void* element = bin.head;
    bin.head = NextOf(element);
    --bin.count;
    return element;
}

void BinPush(ThreadCache::Bin& bin, void* element, size_t elemSize) {
    PoisonElement(element, elemSize);
    SetNext(element, bin.head);
    bin.head = element;
    ++bin.count;
}

// Gives back the oldest blocks of a bin until keep remain; g_lock held.
// The newest stay, so that the last freed block is reused first.
void BinDrain(ThreadCache::Bin& bin, int32_t keep) {
    if (bin.count <= keep) return;
    void* last = nullptr;
    void* element = bin.head;
    for (int32_t i = 0; i < keep; ++i) last = element, element = NextOf(element);
    if (last)
        SetNext(last, nullptr);
    else
        bin.head = nullptr;
    while (element) {
        void* next = NextOf(element);
        SharedGive(element);
        element = next;
    }
    bin.count = keep;
}

// Empties every bin of a cache and takes it off the registry; g_lock held.
void CacheRetire(ThreadCache& cache) {
    if (cache.generation == 0 || cache.generation == kCacheGone) return;
    for (ThreadCache::Bin& bin : cache.bins) BinDrain(bin, 0);
    if (cache.prev)
        cache.prev->next = cache.next;
    else
        g_caches = cache.next;
    if (cache.next) cache.next->prev = cache.prev;
    cache.next = cache.prev = nullptr;
    cache.generation = 0;
}

ThreadCache::~ThreadCache() {
    std::lock_guard<std::mutex> hold(g_lock);
    CacheRetire(*this);
    // Blocks freed later on this thread, by destructors that run after this
    // one, go straight to the shared lists.
    generation = kCacheGone;
}

// The calling thread's cache, registered with the allocator as it is now;
// null while the allocator is not set up and once the thread's cache is
// gone. g_lock held.
ThreadCache* CacheRegistered() {
    if (!g_state.owner) return nullptr;
    ThreadCache& cache = t_cache;
    if (cache.generation == kCacheGone) return nullptr;
    const uint64_t generation = g_generation.load(std::memory_order_relaxed);
    if (cache.generation == generation) return &cache;
    // Stale: the tear-down already emptied it.
    for (ThreadCache::Bin& bin : cache.bins) bin = {nullptr, 0};
    cache.generation = generation;
    cache.prev = nullptr;
    cache.next = g_caches;
    if (g_caches) g_caches->prev = &cache;
    g_caches = &cache;
    return &cache;
}

// A request the calling thread's cache cannot serve: refills the bin.
void* SmallMallocSlow(int32_t sizeClass, size_t length) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_state.owner) return nullptr;
    ClassRecord* cls = g_state.classes[sizeClass];
    ThreadCache* cache = CacheRegistered();
    if (!cache) {
        void* element = SharedTake(cls);
        if (element) KEAsanUnpoison(element, length);
        return element;
    }
    ThreadCache::Bin& bin = cache->bins[sizeClass];
    while (bin.count < kCacheBatch) {
        void* element = SharedTake(cls);
        if (!element) break;
        BinPush(bin, element, cls->elemSize);
    }
    if (!bin.head) return nullptr;
    void* element = BinPop(bin);
    KEAsanUnpoison(element, length);
    return element;
}

void* SmallMalloc(size_t length) {
    if (!g_state.owner) return nullptr;
    if (length <= kMaxSmall) {
        const int32_t sizeClass = kClassTable.entries[length];
        ThreadCache& cache = t_cache;
        if (cache.generation == g_generation.load(std::memory_order_acquire) && cache.bins[sizeClass].head) {
            void* element = BinPop(cache.bins[sizeClass]);
            KEAsanUnpoison(element, length);
            return element;
        }
        return SmallMallocSlow(sizeClass, length);
    }
    if (length > kMaxLarge) return nullptr;
    const size_t dataSize = (length + 7) & ~size_t(7);
    auto* header = static_cast<LargeHeader*>(g_state.lowerMalloc(dataSize + sizeof(LargeHeader)));
    if (!header) return nullptr;
    header->owner = g_state.owner;
    header->count = 0;
    header->kind = kKindLarge;
    header->dataSize = dataSize;
    header->self = header;
    header->newer = nullptr;
    LargeShard& shard = ShardOf(header);
    std::lock_guard<std::mutex> hold(shard.lock);
    header->older = shard.head;
    if (shard.head) shard.head->newer = header;
    shard.head = header;
    return header + 1;
}

void UnlinkLarge(LargeHeader* header) {
    LargeShard& shard = ShardOf(header);
    std::lock_guard<std::mutex> hold(shard.lock);
    if (header->newer)
        header->newer->older = header->older;
    else
        shard.head = header->older;
    if (header->older) header->older->newer = header->newer;
}

// A free the calling thread's cache cannot take: makes room in the bin.
void SmallFreeSlow(void* block, int32_t sizeClass, size_t elemSize) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_state.owner) return;
    ThreadCache* cache = CacheRegistered();
    if (!cache) return SharedGive(block);
    ThreadCache::Bin& bin = cache->bins[sizeClass];
    BinDrain(bin, kCacheLimit / 2);
    BinPush(bin, block, elemSize);
}

void SmallFree(void* block) {
    if (!block || !g_state.owner) return;
    void* header = HeaderOf(block);
    if (static_cast<Page*>(header)->kind == kKindPage) {
        RepoisonHeader(block);
        const auto* page = static_cast<const Page*>(header);
        const int32_t sizeClass = page->classIndex;
        ThreadCache& cache = t_cache;
        if (cache.generation == g_generation.load(std::memory_order_acquire) &&
            cache.bins[sizeClass].count < kCacheLimit) {
            BinPush(cache.bins[sizeClass], block, ElemSizeOf(page));
            return;
        }
        SmallFreeSlow(block, sizeClass, ElemSizeOf(page));
        return;
    }
    auto* large = static_cast<LargeHeader*>(header);
    UnlinkLarge(large);
    g_state.lowerFree(large);
}

void* SmallCalloc(uint32_t count, size_t size) {
    size_t bytes = 0;
    if (!KECallocProductFits(count, size, &bytes)) return nullptr;
    if (bytes == 0) bytes = 1;
    void* block = SmallMalloc(bytes);
    if (block) memset(block, 0, bytes);
    return block;
}

// Bytes a block can hold, read from its header (fixed once the block is
// made, so no lock is needed).
size_t UsableSize(const void* block) {
    void* header = HeaderOf(block);
    const int32_t kind = static_cast<Page*>(header)->kind;
    if (kind == kKindPage) {
        RepoisonHeader(block);
        return ElemSizeOf(static_cast<Page*>(header));
    }
    if (kind == kKindLarge) return static_cast<LargeHeader*>(header)->dataSize;
    return 0;
}

void* SmallRealloc(void* block, size_t length) {
    if (length == 0) {
        SmallFree(block);
        return nullptr;
    }
    void* fresh = SmallMalloc(length);
    if (!fresh) return nullptr;
    if (!block) return fresh;
    const size_t oldSize = UsableSize(block);
    if (oldSize == 0) {
        SmallFree(fresh);
        KERaiseFatal(KE_ERR_GENERAL);
    }
    KEAsanUnpoison(block, oldSize);
    memcpy(fresh, block, length < oldSize ? length : oldSize);
    SmallFree(block);
    return fresh;
}

size_t SmallAvailable() { return kKEMemAvailable; }

void SmallInit(KEAllocatorNode* node, const KEAllocatorProcs*, KEAllocatorNode*) {
    if (!VornInitCountIsZero() || !node->next || g_state.owner) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_state.owner = new char(1);
    g_state.lowerMalloc = node->next->procs.malloc;
    g_state.lowerFree = node->next->procs.free;
    g_state.pageCount = 0;
    for (int32_t i = 0; i < kClassCount; ++i)
        g_state.classes[i] = new ClassRecord{g_state.owner, nullptr, KESmallBlockElementSize(i), i};
    g_generation.fetch_add(1, std::memory_order_release);
}

void SmallTerm() {
    if (!g_state.owner || !VornInitCountIsZero()) return;
    std::lock_guard<std::mutex> hold(g_lock);
    // Blocks that threads still keep go back first, so that their pages can go.
    while (g_caches) CacheRetire(*g_caches);
    g_generation.fetch_add(1, std::memory_order_release);
    for (auto*& cls : g_state.classes) {
        ReleaseEmptyPages(cls);
        delete cls;
        cls = nullptr;
    }
    for (LargeShard& shard : g_large) {
        std::lock_guard<std::mutex> holdShard(shard.lock);
        while (LargeHeader* header = shard.head) {
            shard.head = header->older;
            g_state.lowerFree(header);
        }
    }
    delete g_state.owner;
    g_state.owner = nullptr;
}

}  // namespace

const KEAllocatorProcs kKESmallBlockProcs = {SmallInit,  SmallTerm, SmallMalloc,   SmallCalloc,
                                             SmallRealloc, SmallFree, SmallAvailable};

int32_t KESmallBlockClassOf(size_t length) noexcept {
    return length <= kMaxSmall ? kClassTable.entries[length] : -1;
}

size_t KESmallBlockElementSize(int32_t sizeClass) noexcept {
    const size_t size = size_t(8) * size_t(sizeClass + 1);
    return size < 16 ? 16 : size;
}

void KESmallBlockTrimThreadCache() noexcept {
    std::lock_guard<std::mutex> hold(g_lock);
    ThreadCache& cache = t_cache;
    if (!g_state.owner) return;
    if (cache.generation == g_generation.load(std::memory_order_relaxed))
        for (ThreadCache::Bin& bin : cache.bins) BinDrain(bin, 0);
    for (ClassRecord* cls : g_state.classes) ReleaseEmptyPages(cls);
}

int32_t KESmallBlockPageCount() noexcept {
    // The caller's cached blocks go back first, so that a page whose blocks
    // this thread has all freed is not counted.
    KESmallBlockTrimThreadCache();
    std::lock_guard<std::mutex> hold(g_lock);
    return g_state.pageCount;
}

size_t KESmallBlockUsableSize(const void* block) noexcept {
    if (!block || !g_state.owner) return 0;
    return UsableSize(block);
}
