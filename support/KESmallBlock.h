// The small-block allocator: requests of up to 128 bytes come from pages of
// 128 equal blocks, one size class per page; larger requests pass to the
// next allocator with a header of their own. Each thread keeps a few free
// blocks of every class for itself, so that most requests and frees take no
// lock; any thread may free any block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/KEMem.h"

extern const KEAllocatorProcs kKESmallBlockProcs;

// Size class of a request of 0 to 128 bytes, and the element size of a class.
int32_t KESmallBlockClassOf(size_t length) noexcept;
size_t KESmallBlockElementSize(int32_t sizeClass) noexcept;

// Gives the calling thread's cached free blocks back to the shared pool and
// releases the empty pages (those it empties and those the pool keeps for
// reuse): for a thread that has finished a piece of work and should leave
// no memory behind.
void KESmallBlockTrimThreadCache() noexcept;

// For tests: pages currently held (the calling thread's own free blocks are
// given back first, so that pages it has emptied are not counted), and the
// usable size of a block.
int32_t KESmallBlockPageCount() noexcept;
size_t KESmallBlockUsableSize(const void* block) noexcept;
