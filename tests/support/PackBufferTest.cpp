/*
 * Runs one set of checks on both kinds of pack buffer, the KEDynArray one and the KESmallArray
 * one. Two thin wrappers give the kinds the same method names, and function templates take a
 * wrapper type, so a check is written once and instantiated twice. Appends return the offset where
 * the payload landed, and later expectations build on the offsets before them, so the order of
 * calls inside a check matters. Growth limits differ between the kinds and are tested separately
 * at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/KEExceptions.h"
#include "support/KEPackBuffer.h"
#include "tests/LibraryFixture.h"

using PackBufferTest = LibraryTest;

namespace {

// The two buffer kinds behind one face, so that every case runs on both.
struct DynBuffer {
    // Owned by the wrapper and destroyed with it. A wrapper must not be copied, because both
    // copies would destroy the same array.
    KEDynArray* b = KEPackBufferNew();
    ~DynBuffer() { KEDynArrayDestroy(b); }
    uint32_t Count() const { return b->count; }
    const unsigned char* Data() const { return static_cast<const unsigned char*>(b->data); }
    uint32_t Counted(const void* p, int32_t n) { return KEPackBufferAppendCounted(b, p, n); }
    uint32_t Aligned(const void* p, int32_t n) { return KEPackBufferAppendAligned(b, p, n); }
    uint32_t Bytes(const void* p, int32_t n) { return KEPackBufferAppendBytes(b, p, n); }
    uint32_t A2(const void* p) { return KEPackBufferAppend2(b, p); }
    uint32_t A4(const void* p) { return KEPackBufferAppend4(b, p); }
    uint32_t A8(const void* p) { return KEPackBufferAppend8(b, p); }
    uint32_t A2a(const void* p) { return KEPackBufferAppend2Aligned(b, p); }
    uint32_t A4a(const void* p) { return KEPackBufferAppend4Aligned(b, p); }
    uint32_t A8a(const void* p) { return KEPackBufferAppend8Aligned(b, p); }
    // Takes the offset that Counted returned, which is that of the bytes and not of the length in
    // front of them. The result is the new count.
    uint32_t Drop(uint32_t offset) { return KEPackBufferDropCounted(b, offset); }
};

struct SmallBuffer {
    KESmallArray* b = KESmallPackBufferNew();
    ~SmallBuffer() { KESmallArrayDestroy(b); }
    uint32_t Count() const { return b->count; }
    const unsigned char* Data() const { return static_cast<const unsigned char*>(b->data); }
    uint32_t Counted(const void* p, int32_t n) { return KESmallPackBufferAppendCounted(b, p, n); }
    uint32_t Aligned(const void* p, int32_t n) { return KESmallPackBufferAppendAligned(b, p, n); }
    uint32_t Bytes(const void* p, int32_t n) { return KESmallPackBufferAppendBytes(b, p, n); }
    uint32_t A2(const void* p) { return KESmallPackBufferAppend2(b, p); }
    uint32_t A4(const void* p) { return KESmallPackBufferAppend4(b, p); }
    uint32_t A8(const void* p) { return KESmallPackBufferAppend8(b, p); }
    uint32_t A2a(const void* p) { return KESmallPackBufferAppend2Aligned(b, p); }
    uint32_t A4a(const void* p) { return KESmallPackBufferAppend4Aligned(b, p); }
    uint32_t A8a(const void* p) { return KESmallPackBufferAppend8Aligned(b, p); }
    uint32_t Drop(uint32_t offset) { return KESmallPackBufferDropCounted(b, offset); }
};

// Each expected number is the offset of the bytes just appended, so a wrong size or padding in one
// step shifts all the steps after it.
template <class B>
void CheckLayout() {
    B buffer;
    // The sequence below writes 59 bytes, so the buffer has to grow on the way and keep what it
    // already holds.
    EXPECT_EQ(32u, buffer.b->capacity);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0u, buffer.Bytes("abc", 3));
    EXPECT_EQ(3u, buffer.A2(eight));
    // The count is 5 here (3 bytes and a 2-byte value), so 3 bytes of padding come first.
    EXPECT_EQ(8u, buffer.A4a(eight));  // padded to 8
    EXPECT_EQ(12u, buffer.A4(eight));
    EXPECT_EQ(16u, buffer.A8(eight));
    EXPECT_EQ(24u, buffer.Bytes(nullptr, 1));  // space only
    // The reserved byte left the count at 25, and even a 2-byte value is aligned to 8, hence 32.
    EXPECT_EQ(32u, buffer.A2a(eight));
    EXPECT_EQ(40u, buffer.A8a(eight));
    EXPECT_EQ(50u, buffer.Counted("hello", 5));  // i16 at 48, bytes at 50
    // 50 + 5 bytes + 1 closing zero, which the stored length of 5 does not include.
    EXPECT_EQ(56u, buffer.Count());
    EXPECT_EQ(56u, buffer.Aligned(nullptr, 3));  // already aligned: no padding
    EXPECT_EQ(59u, buffer.Count());
    const std::vector<unsigned char> want = {
        'a', 'b', 'c', 1, 2, 0, 0, 0,  // bytes, a 2-byte value, padding
        1, 2, 3, 4, 1, 2, 3, 4,        // aligned and plain 4-byte values
        1, 2, 3, 4, 5, 6, 7, 8,        // 8-byte value
        0, 0, 0, 0, 0, 0, 0, 0,        // reserved byte, padding
        1, 2, 0, 0, 0, 0, 0, 0,        // aligned 2-byte value
        1, 2, 3, 4, 5, 6, 7, 8,        // aligned 8-byte value
        5, 0, 'h', 'e', 'l', 'l', 'o', 0,  // counted blob
        0, 0, 0,                       // zeroed aligned space
    };
    // Comparing the whole content also proves that padding and reserved space are zeroed, which
    // the offsets alone cannot show.
    EXPECT_EQ(want, std::vector<unsigned char>(buffer.Data(), buffer.Data() + buffer.Count()));
}

template <class B>
void CheckCountedBlobs() {
    B buffer;
    buffer.Bytes("x", 1);
    const uint32_t first = buffer.Counted("first blob", 10);
    // The count of 1 is padded to 8, the length takes 8 and 9, and the bytes start at 10. With the
    // closing zero the blob ends at 21.
    EXPECT_EQ(10u, first);
    const uint32_t negative = buffer.Counted("ignored", -4);  // stored with length 0
    // Padding from 21 to 24 plus the 2-byte length gives 26. No bytes follow, only the closing
    // zero, so the count becomes 27.
    EXPECT_EQ(26u, negative);
    EXPECT_EQ(27u, buffer.Count());
    EXPECT_EQ(0, buffer.Data()[24]);
    EXPECT_EQ(0, buffer.Data()[25]);
    const uint32_t zeros = buffer.Counted(nullptr, 4);
    EXPECT_EQ(34u, zeros);
    // A null source gives zeroed bytes: the 4 asked for and the closing zero.
    EXPECT_EQ(std::string(5, '\0'), std::string(reinterpret_cast<const char*>(buffer.Data()) + 34, 5));

    // Only the last blob can be dropped; the padding before it stays.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { buffer.Drop(first); }));
    // Offset 1 leaves no room for a 2-byte length in front of it, and 500 lies past the end.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { buffer.Drop(1); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { buffer.Drop(500); }));
    // The length at 32 goes along with the bytes at 34, but the padding from 27 to 32 is kept, so
    // the count does not return to 27.
    EXPECT_EQ(32u, buffer.Drop(zeros));
    EXPECT_EQ(32u, buffer.Count());
    // 0x8000 is one more than a signed 16-bit length can hold. The count checked below shows that
    // a refused append leaves nothing behind.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { buffer.Counted("x", 0x8000); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { buffer.Aligned("x", -1); }));
    EXPECT_EQ(32u, buffer.Count());
}

template <class B>
void CheckSelfAppend() {
    // Appending bytes of the buffer itself while it grows.
    B buffer;
    const std::string text(30, 'q');
    buffer.Bytes(text.data(), 30);
    // The source is the buffer's own storage. 30 is padded to 32 and 30 more bytes end at 62, past
    // the first capacity of 32, so the storage must grow during the copy.
    const uint32_t at = buffer.Aligned(buffer.Data(), 30);
    EXPECT_EQ(32u, at);
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(buffer.Data()) + at, 30));
    // Fill up to a few bytes short of the capacity, so that the blob grows it.
    buffer.Bytes(nullptr, int32_t(buffer.b->capacity - buffer.Count() - 4));
    const uint32_t capacity = buffer.b->capacity;
    // The blob needs at least 33 bytes (length, text and closing zero) where 4 are left. The
    // source pointer is computed before the call, so the append must still find the bytes if
    // growing moves them.
    const uint32_t blob = buffer.Counted(buffer.Data() + at, 30);
    EXPECT_LT(capacity, uint32_t(buffer.b->capacity));
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(buffer.Data()) + blob, 30));
}

}  // namespace

TEST_F(PackBufferTest, LayoutOfEveryAppend) {
    CheckLayout<DynBuffer>();
    CheckLayout<SmallBuffer>();
}

TEST_F(PackBufferTest, CountedBlobsAndDropping) {
    CheckCountedBlobs<DynBuffer>();
    CheckCountedBlobs<SmallBuffer>();
}

TEST_F(PackBufferTest, AppendingFromTheBufferItself) {
    CheckSelfAppend<DynBuffer>();
    CheckSelfAppend<SmallBuffer>();
}

TEST_F(PackBufferTest, GrowthBySteps) {
    DynBuffer big;
    const std::vector<char> data(10000, 'd');
    EXPECT_EQ(0u, big.Aligned(data.data(), 10000));
    // Two steps would give 8224, too little for 10000 bytes; three give 12320.
    EXPECT_EQ(32u + 3 * 4096, big.b->capacity);  // whole steps of 4096
    EXPECT_EQ(10000u, big.Aligned(data.data(), 10000));

    // The small form stops within 0xffff bytes.
    SmallBuffer small;
    uint32_t written = 0;
    const KEErrorCode code = KECatchRaise([&] {
        // Only the raise ends this loop. It leaves before the assignment, so written keeps the end
        // of the last append that succeeded.
        for (;;) written = small.Aligned(data.data(), 10000) + 10000;
    });
    EXPECT_EQ(KE_ERR_ARRAY_OVERFLOW, code);
    // Six appends fit. 10000 is a multiple of 8, so no padding is added, and a seventh would reach
    // 70000, above 65535.
    EXPECT_EQ(60000u, written);
    EXPECT_EQ(60000u, small.Count());
}
