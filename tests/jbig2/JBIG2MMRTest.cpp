// MMR decoding against two outside coders: libtiff writes the T.6 data of
// random bitmaps (with the extended make-up codes for long runs), jbig2dec
// decodes that data wrapped as an MMR generic region, and our decoder must
// give the original bitmap. Hand-made codes cover EOFB and the malformed
// runs that must stay inside the row.
#include <tiffio.h>

#include <chrono>

#include "jbig2/JBIG2MMRDecoder.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestG4.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

class JBIG2MMR : public LibraryTest {};

struct Result {
    KEErrorCode code = 0;
    JBIG2DecodeStatus status = -1;
    Image image;
    uint32_t position = 0;
};

Result Decode(const Bytes& data, int32_t w, int32_t h, uint16_t requireEOFB = 0) {
    Result r;
    JBIG2Bitmap bitmap;
    JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
    r.code = KECatchRaise([&] {
        ASSERT_EQ(0, JBIG2BitmapCreate(&bitmap, w, h, 0));
        JBIG2MMRDecoder decoder(&reader);
        r.status = decoder.DecodeBitmap(&bitmap, requireEOFB);
    });
    if (bitmap.HasStorage()) {
        r.image = FromBitmap(bitmap);
        // Nothing beyond the width or in the slack, whatever the data.
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = bitmap.Row(y);
            for (uint32_t i = bitmap.byteWidth; i < bitmap.stride; ++i) EXPECT_EQ(0, row[i]);
            if (w & 7) {
                EXPECT_EQ(0, row[bitmap.byteWidth - 1] & (0xFF >> (w & 7)));
            }
        }
    }
    r.position = reader.position;
    return r;
}

Bytes Bits(const std::string& bits) {
    Bytes out;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (i % 8 == 0) out.push_back(0);
        if (bits[i] == '1') out.back() |= uint8_t(0x80 >> (i % 8));
    }
    return out;
}

const std::string kEOFB = "000000000001000000000001";

TEST_F(JBIG2MMR, AgreesWithTwoOutsideCoders) {
    const struct {
        int32_t w, h;
        double noise;
        bool longRuns;
    } cases[] = {{1, 5, 0.3, false},  {7, 9, 0.3, false},   {64, 40, 0.02, false}, {333, 50, 0.05, false},
                 {1800, 6, 0.0, true}, {3000, 8, 0.0, true}, {5200, 4, 0.001, true}, {200, 60, 0.5, false}};
    uint32_t seed = 1;
    for (const auto& c : cases) {
        Image img = RandomImage(seed++, c.w, c.h, c.noise);
        if (c.longRuns)
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x) img.Set(x, y, (y % 3 == 1) || (y % 3 == 2 && x > c.w / 2 + y) ? 1 : 0);
        const Bytes coded = EncodeG4(img);
        ASSERT_FALSE(coded.empty());

        FileWriter file;
        file.Page(uint32_t(c.w), uint32_t(c.h));
        file.Generic(img, Nominal(0), 0, 0, coded, 38, true);
        Image outside;
        ASSERT_TRUE(OutsideDecode(file.Finish(), &outside)) << c.w;
        ASSERT_TRUE(outside == img) << "jbig2dec disagrees at width " << c.w;

        const Result r = Decode(coded, c.w, c.h, 1);
        ASSERT_EQ(0, r.code) << c.w;
        ASSERT_EQ(0, r.status) << c.w;
        EXPECT_TRUE(r.image == img) << "width " << c.w;
        EXPECT_EQ(coded.size(), r.position) << "EOFB ends the data at a byte boundary";
    }
}

TEST_F(JBIG2MMR, HandMadeCodes) {
    const struct {
        const char* name;
        std::string bits;
        int32_t w, h;
        uint16_t requireEOFB;
        KEErrorCode code;
        JBIG2DecodeStatus status;
        std::vector<int32_t> black;  // set pixels as y * w + x
    } cases[] = {
        {"all white, one V0 per row", "111", 20, 3, 0, 0, 0, {}},
        {"EOFB at the start", kEOFB, 20, 3, 1, 0, 0, {}},
        {"plane without its EOFB", "11", 20, 2, 1, 0, 13, {}},
        {"region without EOFB", "11", 20, 2, 0, 0, 0, {}},
        {"halftone plane without EOFB", "11", 20, 2, 2, 0, 0, {}},
        // Horizontal: white make-up 64 + terminating 0, then black 3.
        {"make-up then terminating", "001" "11011" "00110101" "10" "1", 80, 1, 0, 0, 0, {64, 65, 66}},
        // Row 0: white 1, black 2; row 1: VL3 against b1 = 1 puts a1 left of 0.
        {"VL3 left of the row", "001" "000111" "11" "1" "0000010", 20, 2, 0, 0, 15, {1, 2}},
        {"white run past the width", "001" "10011" "11", 5, 1, 0, 0, 15, {}},
        {"make-up runs past the width", std::string("001") + "11011" + "11011" + "11011", 100, 1, 0, 0, 15, {}},
        // VR3 against b1 = width goes past the width.
        {"VR3 past the width", "0000011", 10, 1, 0, 0, 15, {}},
        {"code in no table", "000000000000000", 10, 1, 0, kJBIG2Malformed, -1, {}},
        {"data runs out", "001", 10, 1, 0, kJBIG2OutOfData, -1, {}},
    };
    for (const auto& c : cases) {
        const Result r = Decode(Bits(c.bits), c.w, c.h, c.requireEOFB);
        EXPECT_EQ(c.code, r.code) << c.name;
        EXPECT_EQ(c.status, r.status) << c.name;
        if (c.code == 0 && c.status == 0) {
            Image want(c.w, c.h);
            for (int32_t at : c.black) want.Set(at % c.w, at / c.w, 1);
            EXPECT_TRUE(r.image == want) << c.name;
        } else if (!r.image.px.empty()) {
            for (int32_t at : c.black) EXPECT_EQ(1, r.image.Get(at % c.w, at / c.w)) << c.name;
        }
    }
    // An EOFB that may follow a halftone plane is taken when it is there
    // (the next plane starts after it) and looked for only when it is not.
    for (const uint16_t use : {1, 2}) {
        const Result withEOFB = Decode(Bits("11" + kEOFB + "1"), 20, 2, use);
        EXPECT_EQ(0, withEOFB.status) << use;
        EXPECT_EQ(4u, withEOFB.position) << use;
    }
    const Result without = Decode(Bits("11" + std::string(30, '1')), 20, 2, 2);
    EXPECT_EQ(0, without.code);
    EXPECT_EQ(0, without.status);
    EXPECT_EQ(1u, without.position);
    // Horizontal 0 / 0 codes again and again record changes without moving:
    // the list of changes is bounded.
    std::string zeroRuns;
    for (int i = 0; i < 40; ++i) zeroRuns += "001" "00110101" "0000110111";
    const Result r = Decode(Bits(zeroRuns), 8, 1);
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(15, r.status);
}

// MMR data confined to its byte count: the reader continues right after it,
// whether the data stopped early or padding follows.
TEST_F(JBIG2MMR, ConfinedToItsByteCount) {
    const Image img = RandomImage(3, 40, 10, 0.1);
    Bytes coded = EncodeG4(img);
    const uint32_t size = uint32_t(coded.size()) + 5;
    coded.insert(coded.end(), 5, 0xAB);
    coded.push_back(0x42);
    JBIG2ByteReader reader(coded.data(), uint32_t(coded.size()));
    JBIG2Bitmap bitmap;
    ASSERT_EQ(0, JBIG2BitmapCreate(&bitmap, 40, 10, 0));
    JBIG2DecodeStatus status = -1;
    ASSERT_EQ(0, KECatchRaise([&] { status = JBIG2MMRDecodeConfined(&reader, size, &bitmap, 0); }));
    EXPECT_EQ(0, status);
    EXPECT_TRUE(FromBitmap(bitmap) == img);
    EXPECT_EQ(size, reader.position);
    EXPECT_EQ(0x42, reader.ReadByte());
    // A size beyond the data is refused; data cut inside the size raises.
    JBIG2ByteReader shortReader(coded.data(), 4);
    EXPECT_EQ(0, KECatchRaise([&] { status = JBIG2MMRDecodeConfined(&shortReader, 9, &bitmap, 0); }));
    EXPECT_EQ(15, status);
    JBIG2Bitmap fresh;
    ASSERT_EQ(0, JBIG2BitmapCreate(&fresh, 40, 10, 0));
    JBIG2ByteReader cut(coded.data(), uint32_t(coded.size()));
    EXPECT_EQ(kJBIG2OutOfData, KECatchRaise([&] { JBIG2MMRDecodeConfined(&cut, 3, &fresh, 0); }));
}

TEST_F(JBIG2MMR, DamagedDataStaysInside) {
    const Image img = RandomImage(12, 300, 80, 0.05);
    const Bytes good = EncodeG4(img);
    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        Bytes bad = good;
        if (trial % 3 == 0)
            bad.resize(rng() % bad.size());
        else
            for (int k = 0; k < 1 + trial % 4; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        const auto start = std::chrono::steady_clock::now();
        const Result r = Decode(bad, 300, 80);
        EXPECT_TRUE(r.code == 0 || r.code == kJBIG2OutOfData || r.code == kJBIG2Malformed) << r.code;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

}  // namespace
