// A hashed pool of zero-terminated strings addressed by index. Strings are
// packed into large text chunks and never removed: a string keeps its index
// and its address for the pool's life. The pool extends a KEDynArray whose
// elements are the hash chains' link records.
#pragma once

#include <cstdint>

#include "support/KEDynArray.h"

struct KEStrLink {
    int32_t stringIndex;  // -1: none
    int32_t nextLink;     // -1: end of the chain
};

struct KEStrChunk {
    int32_t used;
    int32_t size;
    char* text;
};

// The first bucketCount link records are the bucket heads; later ones
// continue the chains, each chain in the order its strings were added.
struct KEStrPool : KEDynArray {
    uint16_t bucketCount;
    uint16_t chunkCapacity;  // chunk records allocated
    int32_t chunkSize;       // size of a new text chunk
    KEDynArray* strings;     // string addresses; a string's index is its position
    KEStrChunk* chunks;
    KEStrChunk* currentChunk;
};

// Values of 0 or less select 64 initial strings and chunks of 2176 bytes; a
// bucket count outside 1 to 0xffff raises KE_ERR_BAD_PARAMETER.
KEStrPool* KEStrPoolNew(int32_t bucketCount, int32_t initialStrings, int32_t firstChunkSize, int32_t chunkSize);
void KEStrPoolDestroy(KEStrPool* pool) noexcept;
// The index of the string, or -1; stores the string's bucket in *bucket (a
// null string gives -1 and leaves *bucket alone).
int32_t KEStrPoolFind(const KEStrPool* pool, const char* string, int32_t* bucket);
// Adds a copy of the string to the bucket found by a preceding find (null:
// the string's own bucket) without looking for an equal string; returns the
// new index. A bucket outside the pool raises KE_ERR_BAD_PARAMETER.
int32_t KEStrPoolAdd(KEStrPool* pool, const char* string, const int32_t* bucket);
// The stored string; null when index is not below the string count.
const char* KEStrPoolGetString(const KEStrPool* pool, int32_t index) noexcept;
int32_t KEStrPoolGetCount(const KEStrPool* pool) noexcept;
int32_t KEStrPoolHash(const KEStrPool* pool, const char* string) noexcept;
