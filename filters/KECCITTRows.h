// Rows as the fax coders see them: a list of changing positions. Entry i is
// the pixel where the colour changes for the (i + 1)th time, starting from
// white: even entries start black runs, odd entries start white runs. The
// positions rise strictly and lie below Columns; three sentinels equal to
// Columns follow the last entry, so that searches need no bounds checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/KECCITT.h"

// Entries a change list needs for a row of the given width.
inline constexpr int64_t KECCITTChangeCapacity(int32_t columns) noexcept { return int64_t(columns) + 10; }
inline constexpr int32_t kKECCITTSentinels = 3;

// Appends a change at position, which is not below the last one. A change
// at the last position cancels it (a run of length 0), which keeps the
// list strictly rising and no longer than Columns.
inline void KECCITTAddChange(int32_t* changes, int32_t& count, int32_t position) noexcept {
    if (count > 0 && changes[count - 1] == position)
        --count;
    else
        changes[count++] = position;
}

inline void KECCITTCloseChanges(int32_t* changes, int32_t count, int32_t columns) noexcept {
    for (int32_t i = 0; i < kKECCITTSentinels; ++i) changes[count + i] = columns;
}

// Whether the parameters describe rows the coders can handle: Columns 1 to
// kKECCITTMaxColumns, Rows 0 to kKECCITTMaxRows.
bool KECCITTParamsUsable(const KECCITTParams& params) noexcept;

// Packs a row: bytesPerRow bytes, most significant bit first, black as 1
// bits when blackIs1 is set and as 0 bits otherwise; the bits after
// Columns in the last byte are 0.
void KECCITTRenderRow(const int32_t* changes, int32_t count, int32_t columns, bool blackIs1, uint8_t* out);

// The change list of a packed row in the same layout (the bits after
// Columns are ignored). Returns the number of changes (sentinels not
// counted but written).
int32_t KECCITTRowChanges(const uint8_t* row, int32_t columns, bool blackIs1, int32_t* changes);
