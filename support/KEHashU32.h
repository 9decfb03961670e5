// Hash and equality procedures for hash tables keyed by 32-bit numbers.
#pragma once

#include <cstdint>

// *key modulo bucketCount (0 for a table without buckets).
uint16_t KEHashU32Key(const void* key, uint16_t keySize, uint16_t bucketCount) noexcept;
// 1 when the two 32-bit keys are equal, else 0.
int16_t KEEqualU32Key(const void* a, const void* b, uint16_t keySize) noexcept;
