/*
 * Hands out equal-sized elements from a preallocated area first, then from blocks allocated one at
 * a time. Each block begins with a link to the block made before it, and a freed element holds the
 * free-list link in its own first bytes. One process-wide lock guards taking, freeing and
 * destroying for all pools. A pool may also sit in its creating thread's list, which destruction
 * must leave first. Memory not handed out is kept poisoned for the address sanitizer, so the code
 * unpoisons a link before touching it.
 */
#include "support/KEBlockPool.h"

#include <cstring>

#include "support/KEAsan.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEReentrantLock.h"
#include "support/KEThreadContext.h"

namespace {

constexpr int32_t kDefaultPayload = 2168;
constexpr int32_t kLinkBytes = 8;

KEStaticLock g_poolLock;

int32_t CeilDiv(int64_t a, int64_t b) { return int32_t((a + b - 1) / b); }

void LinkIntoThread(KEBlockPool* pool) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) return;
    pool->prev = nullptr;
    pool->next = globals->runtime.poolList;
    if (pool->next) pool->next->prev = pool;
    globals->runtime.poolList = pool;
    pool->linked = 1;
}

// Does nothing for a shared pool or one already forgotten by KEBlockPoolListReset. A pool without
// a predecessor should be the list head, but the head is changed only if the calling thread's list
// really starts with it.
void UnlinkFromThread(KEBlockPool* pool) {
    if (!pool->linked) return;
    if (pool->prev) {
        pool->prev->next = pool->next;
    } else if (KEThreadGlobals* globals = KEThreadGetGlobals(); globals && globals->runtime.poolList == pool) {
        globals->runtime.poolList = pool->next;
    }
    if (pool->next) pool->next->prev = pool->prev;
    pool->next = pool->prev = nullptr;
    pool->linked = 0;
}

KEBlockPool* MakePool(int32_t elemSize, int32_t elemsPerBlock, int32_t maxElems, int32_t preallocElems,
                      int32_t expectedElems) {
    if (elemsPerBlock < -1 || maxElems < -1 || preallocElems < 0 || expectedElems < 0 || elemSize < 0)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Rounds up to a multiple of 8, so 20 becomes 24. The minimum of 8 leaves room for the
    // free-list link.
    int32_t size = (elemSize + 7) & ~7;
    if (size < 8) size = 8;
    if (elemsPerBlock == 0 || elemsPerBlock == -1) {
        // With 24-byte elements this gives 90 per block: 2160 bytes of payload, 2168 with the
        // link. An element larger than the default payload gets a block to itself.
        elemsPerBlock = kDefaultPayload / size;
        if (elemsPerBlock < 1) elemsPerBlock = 1;
    }
    // Multiplies in 64 bits, so the sizes are checked before they are stored in 32-bit fields.
    if (int64_t(size) * elemsPerBlock + kLinkBytes > 0x7fffffff ||
        int64_t(size) * preallocElems + kLinkBytes > 0x7fffffff)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    auto* pool = static_cast<KEBlockPool*>(KEMemCalloc(1, sizeof(KEBlockPool)));
    if (!pool) KERaiseFatal(KE_ERR_BLOCK_POOL_EXHAUSTED);
    pool->elemSize = size;
    pool->elemsPerBlock = elemsPerBlock;
    pool->blockPayload = size * elemsPerBlock;
    pool->blockBytes = pool->blockPayload + kLinkBytes;
    // The limit is kept in whole blocks, so it can exceed maxElems: 200 elements with 10
    // preallocated and 90 per block give 3 blocks, 280 elements in all. When the preallocated
    // elements already cover maxElems, no block may be added.
    pool->maxBlocks = (maxElems == 0 || maxElems == -1)
                          ? kKEBlockPoolUnlimited
                          : (maxElems > preallocElems ? CeilDiv(maxElems - preallocElems, elemsPerBlock) : 0);
    pool->reserveBlocks = expectedElems > preallocElems ? CeilDiv(expectedElems - preallocElems, elemsPerBlock) : 0;
    pool->preallocCount = preallocElems;
    if (preallocElems > 0) {
        pool->preallocArea = KEMemAlloc(size_t(size) * preallocElems + kLinkBytes);
        if (!pool->preallocArea) {
            KEMemFree(pool);
            KERaiseFatal(KE_ERR_BLOCK_POOL_EXHAUSTED);
        }
        // Skips the link bytes, giving the area the same layout as a block. It is not in the block
        // list, so KEBlockPoolDestroy frees it separately.
        pool->current = static_cast<char*>(pool->preallocArea) + kLinkBytes;
        pool->currentEnd = pool->current + size_t(size) * preallocElems;
        KEAsanPoison(pool->current, size_t(size) * preallocElems);
    }
    return pool;
}

// Tries the free list, then the unused rest of the current area, then a new block. The caller must
// hold g_poolLock. Returns null at the block limit or when memory runs out, leaving the pool
// unchanged.
void* TakeElement(KEBlockPool* pool) {
    if (pool->freeList) {
        void* element = pool->freeList;
        KEAsanUnpoison(element, kLinkBytes);
        pool->freeList = *static_cast<void**>(element);
        KEAsanUnpoison(element, size_t(pool->elemSize));
        return element;
    }
    if (pool->current && pool->current < pool->currentEnd) {
        void* element = pool->current;
        pool->current += pool->elemSize;
        KEAsanUnpoison(element, size_t(pool->elemSize));
        return element;
    }
    if (pool->blockCount >= pool->maxBlocks) return nullptr;
    auto* block = static_cast<char*>(KEMemAlloc(size_t(pool->blockBytes)));
    if (!block) return nullptr;
    ++pool->blockCount;
    *reinterpret_cast<void**>(block) = pool->blocks;
    pool->blocks = block;
    // New blocks go in at the front of the list, so the first one ever made stays its tail.
    if (!pool->lastBlock) pool->lastBlock = block;
    // The first element goes straight to the caller; only the rest of the block is poisoned and
    // left for later calls.
    char* element = block + kLinkBytes;
    pool->current = element + pool->elemSize;
    pool->currentEnd = element + pool->blockPayload;
    KEAsanPoison(pool->current, size_t(pool->currentEnd - pool->current));
    return element;
}

}  // namespace

KEBlockPool* KEBlockPoolNew(int32_t elemSize, int32_t elemsPerBlock, int32_t maxElems, int32_t preallocElems,
                            int32_t expectedElems) {
    KEBlockPool* pool = MakePool(elemSize, elemsPerBlock, maxElems, preallocElems, expectedElems);
    LinkIntoThread(pool);
    return pool;
}

// The pool stays unlinked, so KEBlockPoolDestroy leaves the thread lists alone.
KEBlockPool* KEBlockPoolNewShared(int32_t elemSize, int32_t elemsPerBlock, int32_t maxElems, int32_t preallocElems,
                                  int32_t expectedElems) {
    return MakePool(elemSize, elemsPerBlock, maxElems, preallocElems, expectedElems);
}

void* KEBlockPoolTryAlloc(KEBlockPool* pool) {
    KELockHolder hold(g_poolLock);
    return TakeElement(pool);
}

// The raise comes after KEBlockPoolTryAlloc has returned and released the lock.
void* KEBlockPoolAlloc(KEBlockPool* pool) {
    void* element = KEBlockPoolTryAlloc(pool);
    if (!element) KERaiseFatal(KE_ERR_BLOCK_POOL_EXHAUSTED);
    return element;
}

// The element must come from this pool and be in use. It goes to the head of the free list, so the
// element freed last is handed out first.
void KEBlockPoolFree(KEBlockPool* pool, void* element) noexcept {
    if (!pool || !element) return;
    KELockHolder hold(g_poolLock);
    KEAsanPoison(element, size_t(pool->elemSize));
    KEAsanUnpoison(element, kLinkBytes);
    *static_cast<void**>(element) = pool->freeList;
    KEAsanPoison(element, kLinkBytes);
    pool->freeList = element;
}

// Frees whole blocks, so elements need not be returned first, and pointers to them are dead
// afterwards.
void KEBlockPoolDestroy(KEBlockPool* pool) noexcept {
    if (!pool) return;
    KELockHolder hold(g_poolLock);
    UnlinkFromThread(pool);
    for (char* block = static_cast<char*>(pool->blocks); block;) {
        KEAsanUnpoison(block, size_t(pool->blockBytes));
        // Read the link before the block that holds it is freed.
        char* next = *reinterpret_cast<char**>(block);
        KEMemFree(block);
        block = next;
    }
    if (pool->preallocArea) {
        KEAsanUnpoison(pool->preallocArea, size_t(pool->elemSize) * pool->preallocCount + kLinkBytes);
        KEMemFree(pool->preallocArea);
    }
    KEMemFree(pool);
}

void KEBlockPoolGetInfo(const KEBlockPool* pool, KEBlockPoolInfo* info) noexcept {
    info->elemsPerBlock = pool->elemsPerBlock;
    // Counts elements in use as well as free ones: 2 blocks of 90 with 10 preallocated give 190.
    info->capacity = pool->blockCount * pool->elemsPerBlock + pool->preallocCount;
    info->blockBytes = pool->blockBytes;
    info->maxBlocks = pool->maxBlocks;
    info->reserveBlocks = pool->reserveBlocks;
}

void KEBlockPoolListReset() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) return;
    KELockHolder hold(g_poolLock);
    for (KEBlockPool* pool = globals->runtime.poolList; pool;) {
        KEBlockPool* next = pool->next;
        pool->next = pool->prev = nullptr;
        // Clearing the flag makes a later KEBlockPoolDestroy skip the list this pool no longer
        // belongs to.
        pool->linked = 0;
        pool = next;
    }
    globals->runtime.poolList = nullptr;
}
