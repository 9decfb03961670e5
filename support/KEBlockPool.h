// Fixed-size element pools: elements are carved from blocks and recycled
// through a free list; memory goes back only when the pool is destroyed.
#pragma once

#include <cstdint>

struct KEBlockPool {
    KEBlockPool* next;
    KEBlockPool* prev;
    int32_t elemSize;
    int32_t blockBytes;
    int32_t elemsPerBlock;
    int32_t blockCount;
    int32_t maxBlocks;
    int32_t reserveBlocks;
    void* blocks;
    void* lastBlock;
    int32_t preallocCount;
    void* preallocArea;
    void* freeList;
    char* current;
    char* currentEnd;
    int32_t blockPayload;
    // Set while the pool is linked into a thread's pool list.
    uint8_t linked;
};

struct KEBlockPoolInfo {
    int32_t elemsPerBlock;
    int32_t capacity;
    int32_t blockBytes;
    int32_t maxBlocks;
    int32_t reserveBlocks;
};

constexpr int32_t kKEBlockPoolUnlimited = 0x7fffffff;

// elemsPerBlock 0 or -1: 2168 / elemSize; maxElems 0 or -1: unlimited.
// The pool is linked into the calling thread's pool list.
KEBlockPool* KEBlockPoolNew(int32_t elemSize, int32_t elemsPerBlock, int32_t maxElems, int32_t preallocElems,
                            int32_t expectedElems);
// The same for a pool that belongs to a process-wide structure: it is in no
// thread's pool list, so any thread may destroy it.
KEBlockPool* KEBlockPoolNewShared(int32_t elemSize, int32_t elemsPerBlock, int32_t maxElems, int32_t preallocElems,
                                  int32_t expectedElems);
void* KEBlockPoolAlloc(KEBlockPool* pool);
void* KEBlockPoolTryAlloc(KEBlockPool* pool);
void KEBlockPoolFree(KEBlockPool* pool, void* element) noexcept;
void KEBlockPoolDestroy(KEBlockPool* pool) noexcept;
void KEBlockPoolGetInfo(const KEBlockPool* pool, KEBlockPoolInfo* info) noexcept;
// Forgets the calling thread's pool list (the pools themselves stay valid).
void KEBlockPoolListReset() noexcept;
