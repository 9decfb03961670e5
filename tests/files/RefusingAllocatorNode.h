// An allocator node for refused-allocation unit tests, pushed on top of the
// library's chain after VornInit. Every request of the library passes
// through it, before the small-block allocator can serve it from a page it
// already holds, so request number N is refused whatever the pools hold;
// and it keeps the blocks it handed out until they come back, so that a
// test can see what a refused run lost. VornTerm's reset of the chain drops
// the node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "support/KEMem.h"

namespace refusing {

struct Counts {
    long requests = 0;  // requests seen since the push
    long refuseAt = 0;  // the request refused (0: none)
    // Blocks handed out through the node and not yet freed (a set: blocks
    // made before the push come back through the node too).
    std::unordered_set<void*> live;
};

inline Counts g_counts;
inline KEAllocatorNode g_node;

inline bool RefuseNow() { return ++g_counts.requests == g_counts.refuseAt; }
inline void* Kept(void* block) {
    if (block) g_counts.live.insert(block);
    return block;
}
inline void* Malloc(size_t size) { return RefuseNow() ? nullptr : Kept(g_node.next->procs.malloc(size)); }
inline void* Calloc(uint32_t count, size_t size) {
    return RefuseNow() ? nullptr : Kept(g_node.next->procs.calloc(count, size));
}
inline void* Realloc(void* block, size_t size) {
    if (RefuseNow()) return nullptr;
    void* moved = g_node.next->procs.realloc(block, size);
    if (moved && g_counts.live.erase(block)) g_counts.live.insert(moved);
    return block ? moved : Kept(moved);
}
inline void Free(void* block) {
    g_counts.live.erase(block);
    g_node.next->procs.free(block);
}
inline size_t Available() { return g_node.next->procs.memAvailable(); }

inline const KEAllocatorProcs kProcs = {nullptr, nullptr, Malloc, Calloc, Realloc, Free, Available};

// Pushes the node with fresh counts; request `refuseAt` is refused.
inline void Push(long refuseAt) {
    g_counts.requests = 0;
    g_counts.refuseAt = refuseAt;
    g_counts.live.clear();
    KEAllocatorChainPush(&g_node, &kProcs);
}

}  // namespace refusing
