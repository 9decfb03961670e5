// Fixed-base tables: precomputed multiples of a point that replace the
// doublings of a scalar multiplication by look-ups.
//
// Layout: an optional first byte (1: one table; 2: a second table of
// another point follows), the header byte 2^w (4, 16, 32 or 64), then
// `windows` groups of `perWindow` points and one final point. Group i holds
// s * 2^(w*i) * P for the first perWindow members s of 1, 3, 4, 5, 7, 9, 11,
// 12, 13, 15, 16, ... (the members of 1 .. 2^(w-1) that are not twice an
// earlier member); the final point is 2^(w*windows) * P. Each point is X then
// Y of its affine coordinates in Montgomery form, L bytes each.
#pragma once

#include <cstdint>

#include "crypto/lib/CLECPoint.h"

struct CLECTableGeometryInfo {
    uint32_t w;
    uint32_t perWindow;
    uint32_t windows;
    uint32_t pointBytes;  // 2L
    uint32_t totalSize;   // with the first byte in mode 1
};

constexpr int32_t kCLECTableBase = 1;    // the table of the base point
constexpr int32_t kCLECTableSecond = 2;  // the table of a second point

// Geometry of a table for the parameters' curve. Mode 1 chooses w by the
// length of the prime (6 below 32 bytes, 5 up to 38, else 4); mode 2 uses 2.
int32_t CLECTableGeometry(const CLECParams* params, CLECTableGeometryInfo* out, int32_t mode) noexcept;
// The mode-1 size, plus the mode-2 size when mode is not 1.
int32_t CLECTableSize(const CLECParams* params, uint32_t* size, int32_t mode) noexcept;
// 0, or 1 when the header is null or its byte is not 4, 16, 32 or 64.
int32_t CLECTableParseHeader(const CLECParams* params, CLECTableGeometryInfo* out, const uint8_t* header) noexcept;
// Writes the table of a point: 10 when the capacity is too small, 5 for a
// point of the wrong length or off the curve.
int32_t CLECTableBuild(const CLECParams* params, CLByteString point, int32_t mode, uint8_t* out, uint32_t* outLength,
                       uint32_t capacity) noexcept;
// The base point's table, followed in mode 2 by the table of a second point.
int32_t CLECTableBuildPair(const CLECParams* params, CLByteString second, int32_t mode, uint8_t* out,
                           uint32_t* outLength, uint32_t capacity) noexcept;
// Finds the header of the table for the mode in the given table or in the
// parameters' own; an empty result when none fits.
CLByteString CLECTableLocate(const CLECParams* params, CLByteString table, int32_t mode) noexcept;

// acc = k * P with the table starting at its header. 1 when the table does
// not belong to P or the scalar is longer than the table covers; 10 when the
// table is shorter than its header says.
int32_t CLECTableMultiply(CLECWork* work, CLByteString table) noexcept;
