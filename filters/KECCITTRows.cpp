// Packing and unpacking fax rows.
#include "filters/KECCITTRows.h"

#include <bit>
#include <cstring>

namespace {

// Sets the bits of [from, to) in a row of black-as-1 bits.
void SetBits(uint8_t* row, int32_t from, int32_t to) {
    if (from >= to) return;
    const int32_t first = from >> 3;
    const int32_t last = to >> 3;
    const uint8_t head = uint8_t(0xFF >> (from & 7));
    if (first == last) {
        row[first] |= uint8_t(head & ~(0xFF >> (to & 7)));
        return;
    }
    row[first] |= head;
    // Text runs are short: whole bytes are stored eight at a time inline,
    // long runs go to memset.
    uint8_t* p = row + first + 1;
    int32_t n = last - first - 1;
    if (n >= 64) {
        std::memset(p, 0xFF, size_t(n));
    } else {
        const uint64_t ones = ~uint64_t(0);
        for (; n >= 8; n -= 8, p += 8) std::memcpy(p, &ones, 8);
        for (; n > 0; --n) *p++ = 0xFF;
    }
    if (to & 7) row[last] |= uint8_t(~(0xFF >> (to & 7)));
}

// The first position at or after from, below columns, whose pixel differs
// from the colour whose whole-byte form is same; columns when there is
// none.
int32_t NextChange(const uint8_t* bytes, int32_t from, int32_t columns, uint8_t same) {
    int32_t index = from >> 3;
    const int32_t bytesPerRow = (columns + 7) >> 3;
    // The partial first byte: bits before from count as the same colour.
    uint8_t b = uint8_t((bytes[index] ^ same) & (0xFF >> (from & 7)));
    while (b == 0) {
        if (++index >= bytesPerRow) return columns;
        // Whole bytes of the current colour, eight at a time where aligned.
        while (index + 8 <= bytesPerRow) {
            uint64_t word;
            std::memcpy(&word, bytes + index, 8);
            if (word != (same ? ~uint64_t(0) : uint64_t(0))) break;
            index += 8;
        }
        if (index >= bytesPerRow) return columns;
        b = uint8_t(bytes[index] ^ same);
    }
    const int32_t position = (index << 3) + std::countl_zero(b);
    return position < columns ? position : columns;
}

}  // namespace

bool KECCITTParamsUsable(const KECCITTParams& params) noexcept {
    return params.Columns > 0 && params.Columns <= kKECCITTMaxColumns && params.Rows >= 0 &&
           params.Rows <= kKECCITTMaxRows;
}

void KECCITTRenderRow(const int32_t* changes, int32_t count, int32_t columns, bool blackIs1, uint8_t* out) {
    const int32_t bytesPerRow = (columns + 7) >> 3;
    std::memset(out, 0, size_t(bytesPerRow));
    for (int32_t i = 0; i < count; i += 2) {
        const int32_t end = i + 1 < count ? changes[i + 1] : columns;
        SetBits(out, changes[i], end);
    }
    if (!blackIs1)
        for (int32_t i = 0; i < bytesPerRow; ++i) out[i] = uint8_t(~out[i]);
    if (columns & 7) out[bytesPerRow - 1] &= uint8_t(0xFF << (8 - (columns & 7)));
}

int32_t KECCITTRowChanges(const uint8_t* row, int32_t columns, bool blackIs1, int32_t* changes) {
    // Whole bytes of white and of black as stored.
    const uint8_t white = blackIs1 ? 0x00 : 0xFF;
    const uint8_t black = uint8_t(~white);
    int32_t count = 0;
    int32_t position = 0;
    int32_t colour = 0;
    while (true) {
        position = NextChange(row, position, columns, colour ? black : white);
        if (position >= columns) break;
        changes[count++] = position;
        colour ^= 1;
    }
    KECCITTCloseChanges(changes, count, columns);
    return count;
}
