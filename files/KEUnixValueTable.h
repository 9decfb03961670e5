// The platform data table: constant data blocks of the Linux platform layer,
// looked up by a small key (0 to 59).
#pragma once

#include <cstdint>

struct KEUnixValueRow {
    int32_t key;
    const void* data;
    int32_t size;
};

// Key of the host encoding's case ranges: rows of four bytes {upper first,
// upper last, lower first, lower last} and a terminating zero.
constexpr int32_t kKEUnixValueCaseRanges = 30;

// The data of key and its size (0 and null for an empty key). Keys outside
// 0 to 59 raise KE_ERR_BAD_PARAMETER.
const void* KEUnixValueTableLookup(int32_t key, int32_t* size);
// Releases data the lookup gave (the table's data is constant: nothing to
// do).
void KEUnixValueTableRelease(const void* data) noexcept;
