// Bit reader and writer in both bit orders, and handing whole bytes back.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "files/KEBitStream.h"
#include "files/KEStm.h"
#include "tests/LibraryFixture.h"

namespace {

class BitStream : public LibraryTest {};

// The braces zero every other field, so the bit stream starts with no bits held over. It only
// borrows stm; each test closes the stream itself.
KEBitStream Over(KEStm stm, bool lsbFirst) {
    KEBitStream bs{};
    bs.stm = stm;
    bs.lsbFirst = lsbFirst ? 1 : 0;
    return bs;
}

TEST_F(BitStream, ReadsInBothOrders) {
    uint8_t data[] = {0xAB, 0xCD};
    KEStm stm = KEStmNewCharVec(data, 2, true);
    KEBitStream msb = Over(stm, false);
    // Twelve bits need both bytes. With the high bits first they are AB and then the upper half of
    // CD; the lower half, D, stays behind as the 4 bits counted next.
    EXPECT_EQ(0xABC, KEBitReaderGetBits(12, &msb));
    EXPECT_EQ(4, msb.count);
    EXPECT_EQ(0xD, KEBitReaderGetBits(4, &msb));
    // All 16 bits are used up, and the end of the data shows as -1.
    EXPECT_EQ(-1, KEBitReaderGetBits(1, &msb));
    KEStmClose(stm);

    stm = KEStmNewCharVec(data, 2, true);
    KEBitStream lsb = Over(stm, true);
    // With the low bits first, AB fills bits 0..7 and the low half of CD lands above it in bits
    // 8..11, giving 0xDAB; C remains.
    EXPECT_EQ(0xDAB, KEBitReaderGetBits(12, &lsb));
    EXPECT_EQ(0xC, KEBitReaderGetBits(4, &lsb));
    KEStmClose(stm);
}

TEST_F(BitStream, WritesInBothOrders) {
    uint8_t out[2] = {};
    KEStm stm = KEStmNewCharVec(out, 2, false);
    KEBitStream lsb = Over(stm, true);
    KEBitWriterPutBits(0x5, 3, &lsb);
    KEBitWriterPutBits(0x1F, 5, &lsb);
    KEBitWriterFlushBytes(&lsb);
    // The first field takes the low end: 101 in bits 0..2 and 11111 in bits 3..7 make 11111101.
    EXPECT_EQ(0xFD, out[0]);
    // A second bit stream over the same stm carries on at its position, hence out[1]. Here the
    // first field takes the high end, 101 then 11111, or 10111111, and the byte arrives without a
    // flush call.
    KEBitStream msb = Over(stm, false);
    KEBitStreamPutBits(0x5, 3, &msb);
    KEBitStreamPutBits(0x1F, 5, &msb);
    EXPECT_EQ(0xBF, out[1]);
    KEStmClose(stm);
}

TEST_F(BitStream, RandomFieldsRoundTrip) {
    std::mt19937 random(1234);
    for (int order = 0; order < 2; ++order) {
        // Form 0 writes with KEBitWriterPutBits and form 1 with KEBitStreamPutBits; both must
        // produce what the one reader understands.
        for (int form = 0; form < 2; ++form) {
            std::vector<std::pair<uint32_t, int32_t>> fields;
            for (int i = 0; i < 3000; ++i) {
                const int32_t n = 1 + int32_t(random() % 24);
                // Values stay below 2^24, so none can be mistaken for the reader's -1.
                fields.emplace_back(uint32_t(random()) & ((1u << n) - 1), n);
            }
            // A field has at most 24 bits, so 3 bytes for each is the upper bound.
            std::vector<uint8_t> buffer(3000 * 3 + 8);
            KEStm writer = KEStmNewCharVec(buffer.data(), int32_t(buffer.size()), false);
            KEBitStream out = Over(writer, order == 1);
            int64_t bits = 0;
            for (const auto& [value, n] : fields) {
                if (form == 0)
                    KEBitWriterPutBits(value, n, &out);
                else
                    KEBitStreamPutBits(value, n, &out);
                bits += n;
            }
            // Fills the last byte with zeros so that the flush leaves nothing over: 13 bits get 3
            // more and make 2 bytes.
            if (bits % 8) KEBitWriterPutBits(0, int32_t(8 - bits % 8), &out);
            KEBitWriterFlushBytes(&out);
            EXPECT_EQ(0, out.count);
            EXPECT_EQ((bits + 7) / 8, writer->procs->tell(writer));
            KEStmClose(writer);

            // The reader sees just the bytes written, not the spare end of the buffer, so the
            // check after the loop meets a real end of data.
            KEStm reader = KEStmNewCharVec(buffer.data(), int32_t((bits + 7) / 8), true);
            KEBitStream in = Over(reader, order == 1);
            for (size_t i = 0; i < fields.size(); ++i) {
                ASSERT_EQ(int32_t(fields[i].first), KEBitReaderGetBits(fields[i].second, &in))
                    << "order " << order << " form " << form << " field " << i;
            }
            EXPECT_EQ(1, KEBitReaderEnsureBits(&in, 9)) << "only the padding is left";
            KEStmClose(reader);
        }
    }
}

TEST_F(BitStream, WideValuesAreSplit) {
    for (int order = 0; order < 2; ++order) {
        uint8_t out[8] = {};
        KEStm stm = KEStmNewCharVec(out, 8, false);
        KEBitStream bs = Over(stm, order == 1);
        KEBitWriterPutBits(0xDEADBEEF, 32, &bs);
        KEBitWriterPutBits(0x12345678, 32, &bs);
        KEBitWriterFlushBytes(&bs);
        KEStmClose(stm);
        stm = KEStmNewCharVec(out, 8, true);
        KEBitStream in = Over(stm, order == 1);
        // Read back in 16-bit halves, since the reader returns a signed 32-bit value. Most
        // significant first yields DEAD then BEEF, the other order BEEF then DEAD. Each read has
        // its own statement because C++ does not fix the order of two calls joined by |.
        uint32_t first, second;
        if (order == 0) {
            first = uint32_t(KEBitReaderGetBits(16, &in)) << 16;
            first |= uint32_t(KEBitReaderGetBits(16, &in));
            second = uint32_t(KEBitReaderGetBits(16, &in)) << 16;
            second |= uint32_t(KEBitReaderGetBits(16, &in));
        } else {
            first = uint32_t(KEBitReaderGetBits(16, &in));
            first |= uint32_t(KEBitReaderGetBits(16, &in)) << 16;
            second = uint32_t(KEBitReaderGetBits(16, &in));
            second |= uint32_t(KEBitReaderGetBits(16, &in)) << 16;
        }
        EXPECT_EQ(0xDEADBEEFu, first) << order;
        EXPECT_EQ(0x12345678u, second) << order;
        KEStmClose(stm);
    }
}

TEST_F(BitStream, WholeUnreadBytesGoBack) {
    uint8_t data[] = {0x11, 0x22, 0x33, 0x44};
    for (int order = 0; order < 2; ++order) {
        KEStm stm = KEStmNewCharVec(data, 4, true);
        KEBitStream bs = Over(stm, order == 1);
        EXPECT_EQ(0, KEBitReaderEnsureBits(&bs, 24));
        // 0x11 has equal halves, so the result is 1 in either bit order.
        EXPECT_EQ(order == 0 ? 0x1 : 0x1, KEBitReaderGetBits(4, &bs));
        // Three bytes were fetched and 4 bits used, leaving 20: two whole bytes go back to the
        // stream and 4 bits of 0x11 remain. The plain byte reads below then start at 0x22.
        EXPECT_EQ(0, KEBitStreamUngetBytes(&bs));
        EXPECT_EQ(4, bs.count) << "the partly used byte stays";
        EXPECT_EQ(0x22, KEStmGetc(stm));
        EXPECT_EQ(0x33, KEStmGetc(stm));
        KEStmClose(stm);
    }
}

TEST_F(BitStream, EnsureStopsWhenNothingIsAvailable) {
    uint8_t data[] = {0xFF};
    KEStm stm = KEStmNewCharVec(data, 1, true);
    KEBitStream bs = Over(stm, false);
    // Asking for 12 bits when 8 exist fails, but the byte already fetched is kept and can still be
    // read.
    EXPECT_EQ(1, KEBitReaderEnsureBits(&bs, 12));
    EXPECT_EQ(8, bs.count);
    EXPECT_EQ(0xFF, KEBitReaderGetBits(8, &bs));
    KEStmClose(stm);
}

}  // namespace
