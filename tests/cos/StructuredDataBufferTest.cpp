#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cos/StructuredDataBuffer.h"
#include "tests/cos/CosTestUtil.h"

using StructuredDataBufferTest = CosTest;

namespace {

// A buffer holding bytes, then room zeros after them: numbers are read
// one way near the end of a buffer and another way with room to spare.
StructuredDataBuffer BufferOf(const std::vector<uint8_t>& bytes, uint32_t room) {
    StructuredDataBuffer buffer(uint32_t(bytes.size()) + room);
    buffer.Write(bytes.data(), uint32_t(bytes.size()));
    buffer.Rewind();
    return buffer;
}

}  // namespace

TEST_F(StructuredDataBufferTest, VarintsReadBackAtAnyDistanceFromTheEnd) {
    const uint64_t values[] = {0, 1, 127, 128, 300, 16383, 16384, 2097151, 2097152, 0xFFFFFFFFu,
                               uint64_t(1) << 35, UINT64_MAX};
    for (const uint32_t room : {0u, 1u, 9u, 16u}) {
        for (const uint64_t value : values) {
            StructuredDataBuffer written(10);
            written.PutVarint(value);
            const std::vector<uint8_t> bytes(written.Data(), written.Data() + written.Cursor());
            StructuredDataBuffer buffer = BufferOf(bytes, room);
            uint64_t read = 0;
            EXPECT_EQ(0, Raised([&] { read = buffer.GetVarint(); })) << value << " room " << room;
            EXPECT_EQ(value, read) << value << " room " << room;
            EXPECT_EQ(bytes.size(), buffer.Cursor()) << value << " room " << room;
        }
    }
}

TEST_F(StructuredDataBufferTest, VarintsWriteTheSameBytesWhateverRoomIsLeft) {
    // Numbers near the end of a buffer take the careful way: the same bytes
    // when they fit, a raise and nothing written when they do not.
    const uint64_t values[] = {0, 127, 128, 16384, 0xFFFFFFFFu, UINT64_MAX};
    for (const uint64_t value : values) {
        const uint32_t size = StructuredDataBuffer::VarintSize(value);
        StructuredDataBuffer roomy(16);
        roomy.PutVarint(value);
        ASSERT_EQ(size, roomy.Cursor());
        for (uint32_t room = 0; room <= 11; ++room) {
            StructuredDataBuffer buffer(room + 3);
            buffer.Seek(3);
            const int32_t code = Raised([&] { buffer.PutVarint(value); });
            if (room < size) {
                EXPECT_NE(0, code) << value << " room " << room;
                EXPECT_EQ(3u, buffer.Cursor()) << value << " room " << room;
                continue;
            }
            EXPECT_EQ(0, code) << value << " room " << room;
            ASSERT_EQ(3 + size, buffer.Cursor()) << value << " room " << room;
            EXPECT_EQ(0, memcmp(roomy.Data(), buffer.Data() + 3, size)) << value << " room " << room;
        }
    }
}

TEST_F(StructuredDataBufferTest, VarintsNotWrittenAsPutVarintWritesThemRaise) {
    const std::vector<uint8_t> cases[] = {
        {0x80, 0x00},                                                        // a needless zero group
        {0xFF, 0x80, 0x00},                                                  // the same, one group later
        {0x80},                                                              // cut short
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},        // past 64 bits
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00},  // more than ten groups
    };
    for (const uint32_t room : {0u, 16u}) {
        for (const auto& bytes : cases) {
            // Zeros after a number cut short would end it: only the case
            // without room reads it cut short.
            if (bytes.size() == 1 && room != 0) continue;
            StructuredDataBuffer buffer = BufferOf(bytes, room);
            EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, Raised([&] { (void)buffer.GetVarint(); }))
                << bytes.size() << " bytes, room " << room;
        }
    }
    // A number past 32 bits where one of 32 is wanted.
    for (const uint32_t room : {0u, 16u}) {
        StructuredDataBuffer buffer = BufferOf({0x80, 0x80, 0x80, 0x80, 0x10}, room);
        EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, Raised([&] { (void)buffer.GetVarint32(); })) << room;
    }
    StructuredDataBuffer fits = BufferOf({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 16);
    uint32_t value = 0;
    EXPECT_EQ(0, Raised([&] { value = fits.GetVarint32(); }));
    EXPECT_EQ(0xFFFFFFFFu, value);
}
