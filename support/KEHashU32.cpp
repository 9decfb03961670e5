/*
 * Reads the key as a 32-bit number through memcpy, so it need not be aligned, and ignores the
 * given key size.
 */
#include "support/KEHashU32.h"

#include <cstring>

uint16_t KEHashU32Key(const void* key, uint16_t, uint16_t bucketCount) noexcept {
    if (bucketCount == 0) return 0;
    uint32_t value;
    memcpy(&value, key, sizeof(value));
    return uint16_t(value % bucketCount);
}

int16_t KEEqualU32Key(const void* a, const void* b, uint16_t) noexcept {
    int32_t x, y;
    memcpy(&x, a, sizeof(x));
    memcpy(&y, b, sizeof(y));
    return x == y ? 1 : 0;
}
