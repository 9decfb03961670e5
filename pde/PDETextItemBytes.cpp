// The bytes of a text run: replacing, writing at a character, removing.
// A refused buffer raises before anything changes.
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDETextItem.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

// The pointer, length and capacity change together in this file: capacity is at least the length,
// and both are 0 when the pointer is null. Null data empties the run even when len is positive.
void _t_PDETextItem::SetText(const uint8_t* data, int32_t len) {
    if (len < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!data || len == 0) {
        KEMemFree(bytes);
        bytes = nullptr;
        length = capacity = 0;
    } else if (capacity < len) {
        // Allocated before the old buffer is freed, so a raise keeps the old bytes.
        uint8_t* grown = static_cast<uint8_t*>(KEMemAllocOrRaise(static_cast<size_t>(len)));
        std::memcpy(grown, data, static_cast<size_t>(len));
        KEMemFree(bytes);
        bytes = grown;
        length = capacity = len;
    } else {
        // The source may be a part of this run's own buffer.
        if (data != bytes) std::memmove(bytes, data, static_cast<size_t>(len));
        length = len;
    }
    Changed(true);
}

void _t_PDETextItem::WriteText(int32_t index, const uint8_t* data, int32_t len) {
    if (index < 0 || index > length || len < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Summed in 64 bits so that a large index and length cannot wrap.
    const int64_t end = static_cast<int64_t>(index) + len;
    if (end > INT32_MAX) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (end > length) {
        uint8_t* grown = static_cast<uint8_t*>(KEMemAllocOrRaise(static_cast<size_t>(end)));
        // Only the bytes before index are kept, because the new ones reach past the old end:
        // length 5, index 3 and 4 new bytes give 3 old, 4 new, 7 in all.
        if (index) std::memcpy(grown, bytes, static_cast<size_t>(index));
        if (data)
            std::memcpy(grown + index, data, static_cast<size_t>(len));
        else
            std::memset(grown + index, 0, static_cast<size_t>(len));
        // Freed only after the copy, so data may point into the old buffer.
        KEMemFree(bytes);
        bytes = grown;
        length = capacity = static_cast<int32_t>(end);
    } else if (len) {
        if (data)
            std::memmove(bytes + index, data, static_cast<size_t>(len));
        else
            std::memset(bytes + index, 0, static_cast<size_t>(len));
    }
    Changed(true);
}

void _t_PDETextItem::RemoveText(int32_t index, int32_t count) {
    const int32_t chars = CharCount();
    // Compared as chars - index, since index + count could overflow.
    if (index < 0 || count < 0 || index > chars || count > chars - index) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (count == 0) return;
    if (count == chars) {
        SetText(nullptr, 0);
        return;
    }
    // Closes the gap: with length 6, index 1 and count 2, three bytes move from 3 to 1. The ranges
    // may overlap, hence memmove. The capacity stays.
    std::memmove(bytes + index, bytes + index + count, static_cast<size_t>(length - index - count));
    length -= count;
    Changed(true);
}
