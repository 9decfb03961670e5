// Memory procedures the crypto library uses instead of the runtime's: every
// allocation, fill, copy and comparison of the library goes through the
// library's installed memory procedures. None of them raises or throws.
#pragma once

#include <cstdint>

// Fills length bytes with the low byte of value; null (and nothing done) for
// a null buffer or a length of 0, else the buffer.
void* CryptoGlueMemSet(void* buffer, int32_t value, uint32_t length) noexcept;
// Copies length bytes; a null source zero-fills. Null (and nothing done) for
// a null destination or a length of 0, else the destination.
void* CryptoGlueMemCopy(void* destination, const void* source, uint32_t length) noexcept;
// As CryptoGlueMemCopy for overlapping areas.
void* CryptoGlueMemMove(void* destination, const void* source, uint32_t length) noexcept;
// 0 when equal; a null first buffer compares equal, a null second one not.
int CryptoGlueMemCompare(const void* a, const void* b, uint32_t length) noexcept;
// Allocation through KEMemAlloc: null when memory is exhausted.
void* CryptoGlueAlloc(uint32_t size) noexcept;
// Frees through KEMemFree; null is ignored.
void CryptoGlueFree(void* block) noexcept;
// A null block is allocated afresh; a size of 0 counts as 1.
void* CryptoGlueRealloc(void* block, uint32_t size) noexcept;

// Overlapping copy of count bytes, also used by the stream and filter code.
void CryptoMemMove(void* destination, const void* source, uint64_t count) noexcept;
