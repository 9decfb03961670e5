// Memory: the allocator chain and the allocation procedures every part of the
// library uses. The chain is installed by the process's first VornInit from
// the client's memory procedures or the system allocator, with the
// small-block allocator on top, and reset by the last VornTerm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "include/KEMemProcs.h"

struct KEAllocatorNode;

struct KEAllocatorProcs {
    void (*init)(KEAllocatorNode* node, const KEAllocatorProcs* procs, KEAllocatorNode* head);
    void (*term)();
    void* (*malloc)(size_t size);
    void* (*calloc)(uint32_t count, size_t size);
    void* (*realloc)(void* block, size_t size);
    void (*free)(void* block);
    size_t (*memAvailable)();
};

struct KEAllocatorNode {
    KEAllocatorNode* next;
    KEAllocatorProcs procs;
};

// The constant the memory query reports (64 MiB).
constexpr size_t kKEMemAvailable = 0x4000000;

// Chain management.
void KEMemProcsInstall(void* (*mallocProc)(void*, size_t), void* (*reallocProc)(void*, void*, size_t),
                       void (*freeProc)(void*, void*), size_t (*memAvailableProc)(void*), void* clientData,
                       int32_t* result) noexcept;
void KEAllocatorChainInstall(void* (*mallocProc)(void*, size_t), void* (*reallocProc)(void*, void*, size_t),
                             void (*freeProc)(void*, void*), size_t (*memAvailableProc)(void*), void* clientData,
                             int32_t flags, int32_t reserved) noexcept;
void KEAllocatorChainPush(KEAllocatorNode* node, const KEAllocatorProcs* procs) noexcept;
void KEMemProcsUninstall(int32_t* result) noexcept;
int32_t KEAllocatorChainReset() noexcept;
bool KEMemProcsInstalled() noexcept;

// Allocation through the head of the chain. The plain forms return null on
// failure; the OrRaise forms raise KE_ERR_NO_MEMORY.
void* KEMemAlloc(size_t size);
void* KEMemCalloc(uint32_t count, size_t size);
void* KEMemRealloc(void* block, size_t size);
void KEMemFree(void* block) noexcept;
void* KEMemAllocOrRaise(size_t size);
void* KEMemCallocOrRaise(uint32_t count, size_t size);
void* KEMemReallocOrRaise(void* block, size_t size);
size_t KEMemGetAvailable() noexcept;

// Low-memory purge procedures of the calling thread.
using KEMemPurgeProc = uint16_t (*)(size_t bytesNeeded, void* clientData);
void KEMemPurgeProcAdd(KEMemPurgeProc proc, void* clientData, uint32_t priority);
void KEMemPurgeProcRemove(KEMemPurgeProc proc, void* clientData) noexcept;
uint16_t KEMemPurge(size_t bytesNeeded);
size_t KEMemReclaim(size_t bytesNeeded);

// Owning pointer for blocks from KEMemAlloc.
struct KEMemDeleter {
    void operator()(void* block) const noexcept { KEMemFree(block); }
};
template <class T>
using KEMemPtr = std::unique_ptr<T, KEMemDeleter>;

// Shared with the small-block allocator.
inline bool KECallocProductFits(uint32_t count, size_t size, size_t* product) noexcept {
    // The byte count must fit a signed 32-bit integer.
    if (count > 0x7FFFFFFFu || size > 0x7FFFFFFFu) return false;
    const uint64_t bytes = uint64_t(count) * uint64_t(size);
    if (bytes > 0x7FFFFFFFu) return false;
    *product = size_t(bytes);
    return true;
}
