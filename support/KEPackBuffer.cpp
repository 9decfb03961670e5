/*
 * Appends raw values and length-prefixed blobs to growable byte arrays and can take the last blob
 * off again. The logic is written once as templates over two thin adapters, DynBytes and
 * SmallBytes, which differ in the width of the count and in the size limit; the public functions
 * only pick an adapter and an offset. An append computes its offset and end, lets Prepare grow and
 * pad the storage, copies the bytes and sets the new count last. A raise while growing therefore
 * comes before the count is changed.
 */
#include "support/KEPackBuffer.h"

#include <cstring>

#include "support/KEExceptions.h"

namespace {

constexpr int32_t kInitialBytes = 32;
constexpr int32_t kGrowBytes = 4096;
constexpr int32_t kMaxCounted = 0x7fff;

// The two array kinds seen as byte buffers.
struct DynBytes {
    KEDynArray* array;
    uint64_t Count() const { return array->count; }
    char* Data() const { return static_cast<char*>(array->data); }
    void Reserve(uint64_t count) const {
        // Checked in 64 bits before SetCount narrows the value to the array's 32-bit count.
        if (count > UINT32_MAX) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
        KEDynArrayReserve(array, count);
    }
    void SetCount(uint64_t count) const { array->count = uint32_t(count); }
};

struct SmallBytes {
    KESmallArray* array;
    uint64_t Count() const { return array->count; }
    char* Data() const { return static_cast<char*>(array->data); }
    void Reserve(uint64_t count) const {
        // The count is 16 bits wide here, so the limit is far lower. Exactly 0x10000 bytes raises
        // the out-of-memory code, other sizes above the limit the overflow code.
        if (count > kKESmallArrayMaxBytes) KERaiseFatal(count == 0x10000 ? KE_ERR_NO_MEMORY : KE_ERR_ARRAY_OVERFLOW);
        KESmallArrayReserve(array, count);
    }
    void SetCount(uint64_t count) const { array->count = uint16_t(count); }
};

// Rounds up to a multiple of 8: 13 becomes 20 and is masked to 16, while 16 becomes 23 and stays
// 16.
uint64_t Align8(uint64_t offset) { return (offset + 7) & ~uint64_t(7); }

// Makes room up to `end` and zero-pads from the current end to `offset`;
// returns `bytes`, found again in the grown storage when it points into the
// buffer itself.
template <class B>
const void* Prepare(B buffer, uint64_t offset, uint64_t end, const void* bytes) {
    // Must run before Reserve, which may move the storage and leave `bytes` pointing at the old
    // block. The distance from the old base is kept and applied to the new one. Only the used
    // part, below the current count, is taken as the buffer's own.
    const uint64_t start = buffer.Count();
    const auto from = reinterpret_cast<uintptr_t>(bytes);
    const auto base = reinterpret_cast<uintptr_t>(buffer.Data());
    const bool inside = bytes && from >= base && from - base < start;
    buffer.Reserve(end);
    char* data = buffer.Data();
    // With 13 bytes used and offset 16, this clears bytes 13 to 15. Callers pass an offset no
    // smaller than the count.
    memset(data + start, 0, size_t(offset - start));
    return inside ? data + (from - base) : bytes;
}

// Writes `n` bytes (zeros for null) at `offset`.
template <class B>
uint32_t Put(B buffer, uint64_t offset, const void* bytes, uint64_t n) {
    const uint64_t end = offset + n;
    bytes = Prepare(buffer, offset, end, bytes);
    char* data = buffer.Data();
    if (bytes) {
        // The source may lie in this same buffer and run into the destination, which memcpy does
        // not allow.
        memmove(data + offset, bytes, size_t(n));
    } else {
        memset(data + offset, 0, size_t(n));
    }
    buffer.SetCount(end);
    return uint32_t(offset);
}

// Rejects a negative length before it turns into a huge unsigned one. AppendCounted does not use
// this, as it takes negative lengths as 0.
uint64_t Length(int32_t n) {
    if (n < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return uint64_t(n);
}

// With 13 bytes used and n = 5, the length goes to 16, the bytes to 18 to 22 and the closing 0 to
// 23, and the count becomes 24. The result is 18, the offset of the bytes and not of the length,
// which is what DropCounted expects.
template <class B>
uint32_t AppendCounted(B buffer, const void* bytes, int32_t n) {
    // The length is stored as a signed 16-bit value, so a larger one could not be read back.
    if (n > kMaxCounted) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const int16_t length = int16_t(n < 0 ? 0 : n);
    const uint64_t at = Align8(buffer.Count());
    const uint64_t text = at + sizeof(length);
    const uint64_t end = text + uint64_t(length) + 1;
    bytes = Prepare(buffer, at, end, bytes);
    char* data = buffer.Data();
    memcpy(data + at, &length, sizeof(length));
    if (bytes) {
        memmove(data + text, bytes, size_t(length));
    } else {
        memset(data + text, 0, size_t(length));
    }
    data[text + uint64_t(length)] = 0;
    buffer.SetCount(end);
    return uint32_t(text);
}

// Undoes AppendCounted except for its padding. For the blob at 18 with length 5, 18 + 5 + 1
// matches the count of 24, and taking off 5 + 3 bytes (two of length, one closing 0) leaves 16,
// not the 13 from before the append.
template <class B>
uint32_t DropCounted(B buffer, uint32_t offset) {
    const uint64_t count = buffer.Count();
    // At least 2, so that the length in front of the offset lies inside the buffer.
    if (offset < sizeof(int16_t) || offset > count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    int16_t length;
    memcpy(&length, buffer.Data() + offset - sizeof(length), sizeof(length));
    // The stored length must lead exactly to the end of the buffer, which turns down an offset
    // whose blob has something after it.
    if (length < 0 || uint64_t(offset) + uint64_t(length) + 1 != count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    buffer.SetCount(count - (uint64_t(length) + 3));
    return uint32_t(buffer.Count());
}

}  // namespace

KEDynArray* KEPackBufferNew() { return KEDynArrayNewEx(1, 0, kInitialBytes, kGrowBytes); }

uint32_t KEPackBufferAppendCounted(KEDynArray* buffer, const void* bytes, int32_t n) {
    return AppendCounted(DynBytes{buffer}, bytes, n);
}
// Only the start is aligned; the count ends right after the bytes, and any padding is left to the
// next aligned append.
uint32_t KEPackBufferAppendAligned(KEDynArray* buffer, const void* bytes, int32_t n) {
    const DynBytes b{buffer};
    return Put(b, Align8(b.Count()), bytes, Length(n));
}
uint32_t KEPackBufferAppendBytes(KEDynArray* buffer, const void* bytes, int32_t n) {
    const DynBytes b{buffer};
    return Put(b, b.Count(), bytes, Length(n));
}
// The fixed-size forms copy the value as it lies in memory, with no change of byte order.
uint32_t KEPackBufferAppend2(KEDynArray* buffer, const void* bytes) {
    return KEPackBufferAppendBytes(buffer, bytes, 2);
}
uint32_t KEPackBufferAppend4(KEDynArray* buffer, const void* bytes) {
    return KEPackBufferAppendBytes(buffer, bytes, 4);
}
uint32_t KEPackBufferAppend8(KEDynArray* buffer, const void* bytes) {
    return KEPackBufferAppendBytes(buffer, bytes, 8);
}
// Aligned means to 8 even for a 2-byte value: with 10 bytes used it goes to 16 and the count
// becomes 18.
uint32_t KEPackBufferAppend2Aligned(KEDynArray* buffer, const void* bytes) {
    return KEPackBufferAppendAligned(buffer, bytes, 2);
}
uint32_t KEPackBufferAppend4Aligned(KEDynArray* buffer, const void* bytes) {
    return KEPackBufferAppendAligned(buffer, bytes, 4);
}
uint32_t KEPackBufferAppend8Aligned(KEDynArray* buffer, const void* bytes) {
    return KEPackBufferAppendAligned(buffer, bytes, 8);
}
uint32_t KEPackBufferDropCounted(KEDynArray* buffer, uint32_t offset) { return DropCounted(DynBytes{buffer}, offset); }

KESmallArray* KESmallPackBufferNew() { return KESmallArrayNewEx(1, 0, kInitialBytes, kGrowBytes); }

uint32_t KESmallPackBufferAppendCounted(KESmallArray* buffer, const void* bytes, int32_t n) {
    return AppendCounted(SmallBytes{buffer}, bytes, n);
}
uint32_t KESmallPackBufferAppendAligned(KESmallArray* buffer, const void* bytes, int32_t n) {
    const SmallBytes b{buffer};
    return Put(b, Align8(b.Count()), bytes, Length(n));
}
uint32_t KESmallPackBufferAppendBytes(KESmallArray* buffer, const void* bytes, int32_t n) {
    const SmallBytes b{buffer};
    return Put(b, b.Count(), bytes, Length(n));
}
uint32_t KESmallPackBufferAppend2(KESmallArray* buffer, const void* bytes) {
    return KESmallPackBufferAppendBytes(buffer, bytes, 2);
}
uint32_t KESmallPackBufferAppend4(KESmallArray* buffer, const void* bytes) {
    return KESmallPackBufferAppendBytes(buffer, bytes, 4);
}
uint32_t KESmallPackBufferAppend8(KESmallArray* buffer, const void* bytes) {
    return KESmallPackBufferAppendBytes(buffer, bytes, 8);
}
uint32_t KESmallPackBufferAppend2Aligned(KESmallArray* buffer, const void* bytes) {
    return KESmallPackBufferAppendAligned(buffer, bytes, 2);
}
uint32_t KESmallPackBufferAppend4Aligned(KESmallArray* buffer, const void* bytes) {
    return KESmallPackBufferAppendAligned(buffer, bytes, 4);
}
uint32_t KESmallPackBufferAppend8Aligned(KESmallArray* buffer, const void* bytes) {
    return KESmallPackBufferAppendAligned(buffer, bytes, 8);
}
// The new count returned is also the offset where the next append without alignment would start.
uint32_t KESmallPackBufferDropCounted(KESmallArray* buffer, uint32_t offset) {
    return DropCounted(SmallBytes{buffer}, offset);
}
