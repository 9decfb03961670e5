/*
 * Memory primitives that give null pointers and zero lengths a defined result before anything
 * reaches the C runtime or the KEMem allocator. The fill, copy and move procedures answer null
 * when they did nothing.
 */
#include "crypto/CryptoGlue.h"

#include <cstring>

#include "support/KEMem.h"
#include "support/KEStringUtils.h"

void* CryptoGlueMemSet(void* buffer, int32_t value, uint32_t length) noexcept {
    if (!buffer || length == 0) return nullptr;
    return memset(buffer, value & 0xFF, length);
}

void* CryptoGlueMemCopy(void* destination, const void* source, uint32_t length) noexcept {
    if (!destination || length == 0) return nullptr;
    // A missing source yields zeros, so the destination never keeps its earlier contents.
    if (!source) return memset(destination, 0, length);
    return memcpy(destination, source, length);
}

void* CryptoGlueMemMove(void* destination, const void* source, uint32_t length) noexcept {
    if (!destination || length == 0) return nullptr;
    if (!source) return memset(destination, 0, length);
    return memmove(destination, source, length);
}

int CryptoGlueMemCompare(const void* a, const void* b, uint32_t length) noexcept { return KEmemcmp(a, b, length); }

void* CryptoGlueAlloc(uint32_t size) noexcept { return KEMemAlloc(size); }

void CryptoGlueFree(void* block) noexcept {
    if (block) KEMemFree(block);
}

void* CryptoGlueRealloc(void* block, uint32_t size) noexcept {
    if (!block) return CryptoGlueAlloc(size);
    // A resize to 0 asks for one byte, so it is not a request for an empty block.
    return KEMemRealloc(block, size == 0 ? 1 : size);
}

// Unlike CryptoGlueMemMove, a null source leaves the destination untouched, and the count is 64
// bits wide.
void CryptoMemMove(void* destination, const void* source, uint64_t count) noexcept {
    if (count == 0 || !destination || !source) return;
    memmove(destination, source, count);
}
