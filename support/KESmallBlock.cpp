#include "support/KESmallBlock.h"

#include <cstring>
#include <new>

#include "support/KEAsan.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEReentrantLock.h"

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
    void* freeHead;  // newest free element
    Page* pageHead;
    size_t elemSize;
};

// Both headers start alike so that a block's kind can be read through the
// pointer stored just before it.
struct Page {
    ClassRecord* sizeClass;
    uint64_t inUse;
    int32_t kind;
    Page* newer;
    Page* older;
    size_t elemSize;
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

struct State {
    void* (*lowerMalloc)(size_t) = nullptr;
    void (*lowerFree)(void*) = nullptr;
    char* owner = nullptr;  // set while the allocator is set up
    LargeHeader* largeHead = nullptr;
    ClassRecord* classes[kClassCount] = {};
    int32_t pageCount = 0;
};

State g_state;
KEStaticLock g_lock;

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

char* SlotElement(Page* page, int32_t index) {
    return reinterpret_cast<char*>(page + 1) + size_t(index) * SlotStride(page->elemSize) + sizeof(void*);
}

// The header pointer just before a block. Page slots keep it poisoned.
void* HeaderOf(const void* block) {
    void* const* slot = reinterpret_cast<void* const*>(block) - 1;
    KEAsanUnpoison(slot, sizeof(void*));
    return *slot;
}

void RepoisonHeader(const void* block) { KEAsanPoison(reinterpret_cast<void* const*>(block) - 1, sizeof(void*)); }

// Free elements link through their first two words: newer, then older.
void** Links(void* element) {
    KEAsanUnpoison(element, 2 * sizeof(void*));
    return static_cast<void**>(element);
}
void PoisonElement(void* element, size_t elemSize) { KEAsanPoison(element, elemSize); }

void FreeListPush(ClassRecord* cls, void* element) {
    void** links = Links(element);
    links[0] = nullptr;
    links[1] = cls->freeHead;
    if (cls->freeHead) Links(cls->freeHead)[0] = element, PoisonElement(cls->freeHead, cls->elemSize);
    cls->freeHead = element;
    PoisonElement(element, cls->elemSize);
}

void FreeListUnlink(ClassRecord* cls, void* element) {
    void** links = Links(element);
    void* newer = links[0];
    void* older = links[1];
    if (newer)
        Links(newer)[1] = older, PoisonElement(newer, cls->elemSize);
    else
        cls->freeHead = older;
    if (older) Links(older)[0] = newer, PoisonElement(older, cls->elemSize);
}

Page* NewPage(ClassRecord* cls) {
    const size_t bytes = kSlotsPerPage * SlotStride(cls->elemSize) + sizeof(Page);
    auto* page = static_cast<Page*>(g_state.lowerMalloc(bytes));
    if (!page) return nullptr;
    page->sizeClass = cls;
    page->inUse = 0;
    page->kind = kKindPage;
    page->elemSize = cls->elemSize;
    page->older = cls->pageHead;
    page->newer = nullptr;
    if (cls->pageHead) cls->pageHead->newer = page;
    cls->pageHead = page;
    for (int32_t i = 0; i < kSlotsPerPage; ++i) {
        char* element = SlotElement(page, i);
        reinterpret_cast<void**>(element)[-1] = page;
        KEAsanPoison(element - sizeof(void*), sizeof(void*));
        FreeListPush(cls, element);
    }
    ++g_state.pageCount;
    return page;
}

void ReleasePage(Page* page) {
    ClassRecord* cls = page->sizeClass;
    if (page->newer)
        page->newer->older = page->older;
    else
        cls->pageHead = page->older;
    if (page->older) page->older->newer = page->newer;
    for (int32_t i = 0; i < kSlotsPerPage; ++i) FreeListUnlink(cls, SlotElement(page, i));
    const size_t bytes = kSlotsPerPage * SlotStride(cls->elemSize) + sizeof(Page);
    KEAsanUnpoison(page, bytes);
    --g_state.pageCount;
    g_state.lowerFree(page);
}

void* SmallMalloc(size_t length) {
    if (!g_state.owner) return nullptr;
    if (length <= kMaxSmall) {
        KELockHolder hold(g_lock);
        ClassRecord* cls = g_state.classes[kClassTable.entries[length]];
        if (!cls->freeHead && !NewPage(cls)) return nullptr;
        void* element = cls->freeHead;
        FreeListUnlink(cls, element);
        auto* page = static_cast<Page*>(HeaderOf(element));
        RepoisonHeader(element);
        ++page->inUse;
        KEAsanUnpoison(element, length);
        return element;
    }
    if (length > kMaxLarge) return nullptr;
    const size_t dataSize = (length + 7) & ~size_t(7);
    auto* header = static_cast<LargeHeader*>(g_state.lowerMalloc(dataSize + sizeof(LargeHeader)));
    if (!header) return nullptr;
    KELockHolder hold(g_lock);
    header->owner = g_state.owner;
    header->count = 0;
    header->kind = kKindLarge;
    header->dataSize = dataSize;
    header->self = header;
    header->newer = nullptr;
    header->older = g_state.largeHead;
    if (g_state.largeHead) g_state.largeHead->newer = header;
    g_state.largeHead = header;
    return header + 1;
}

void UnlinkLarge(LargeHeader* header) {
    if (header->newer)
        header->newer->older = header->older;
    else
        g_state.largeHead = header->older;
    if (header->older) header->older->newer = header->newer;
}

void SmallFree(void* block) {
    if (!block || !g_state.owner) return;
    KELockHolder hold(g_lock);
    void* header = HeaderOf(block);
    if (static_cast<Page*>(header)->kind == kKindPage) {
        RepoisonHeader(block);
        auto* page = static_cast<Page*>(header);
        FreeListPush(page->sizeClass, block);
        if (--page->inUse == 0) ReleasePage(page);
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

// Bytes a block can hold, read from its header.
size_t UsableSize(const void* block) {
    void* header = HeaderOf(block);
    const int32_t kind = static_cast<Page*>(header)->kind;
    if (kind == kKindPage) {
        RepoisonHeader(block);
        return static_cast<Page*>(header)->elemSize;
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
    size_t oldSize;
    {
        KELockHolder hold(g_lock);
        oldSize = UsableSize(block);
    }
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
    g_state.owner = new char(1);
    g_state.lowerMalloc = node->next->procs.malloc;
    g_state.lowerFree = node->next->procs.free;
    g_state.largeHead = nullptr;
    g_state.pageCount = 0;
    for (int32_t i = 0; i < kClassCount; ++i)
        g_state.classes[i] = new ClassRecord{g_state.owner, nullptr, nullptr, KESmallBlockElementSize(i)};
}

void SmallTerm() {
    if (!g_state.owner || !VornInitCountIsZero()) return;
    KELockHolder hold(g_lock);
    for (auto*& cls : g_state.classes) {
        delete cls;
        cls = nullptr;
    }
    while (LargeHeader* header = g_state.largeHead) {
        g_state.largeHead = header->older;
        g_state.lowerFree(header);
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

int32_t KESmallBlockPageCount() noexcept {
    KELockHolder hold(g_lock);
    return g_state.pageCount;
}

size_t KESmallBlockUsableSize(const void* block) noexcept {
    if (!block || !g_state.owner) return 0;
    KELockHolder hold(g_lock);
    return UsableSize(block);
}
