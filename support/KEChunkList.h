// A list of byte chunks addressed by 32-bit handles: the chunk's slot in the
// high 16 bits, the byte offset in the chunk in the low 16 bits. Entries are
// written at 8-byte aligned offsets and stay where they are written.
#pragma once

#include <cstdint>

#include "support/KESmallArray.h"

struct KEChunkList {
    KESmallArray* slots;  // chunk pointers; slot 0 is null, chunks start at 1
    int32_t chunkSize;
};

// chunkSize 0 (or negative): each chunk grows by 4096 bytes up to the small
// array limit; otherwise chunks have a fixed capacity that doubles for each
// new chunk, up to 0xffff.
KEChunkList* KEChunkListNew(int32_t chunkSize);
// Copies `length` bytes (zeros for null) into the list; returns the handle.
uint32_t KEChunkListAdd(KEChunkList* list, const void* bytes, int32_t length);
// Address of an entry; null for a handle that names no chunk or lies past
// its chunk's end.
void* KEChunkListGet(const KEChunkList* list, uint32_t handle) noexcept;
void KEChunkListTrim(KEChunkList* list);
// Empties every chunk; the chunks and their slots stay.
void KEChunkListClear(KEChunkList* list) noexcept;
void KEChunkListDestroy(KEChunkList* list) noexcept;
