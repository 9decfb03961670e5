// Whole-image output in block-delivery mode: a sequential image whose
// components come in separate scans hands every block of its stores to the
// content handler, MCU by MCU, with the coefficients libjpeg reads.
#include <cstdio>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGScanTestSupport.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::ScriptedSource;
using VXJPEG::Impl::JPEGDecoder;
using VXJPEG::Impl::JPEGStreamReaderCache;

// Encodes a small colour image with one scan for each component, parses it in full and block mode,
// and compares what the content handler received with coefficients read by a reference reader. The
// scans come in the order 1, 0, 2, so blocks interleaved by MCU cannot come straight from the file
// order. The collector copies blocks while markers are parsed, and the comparison runs after the
// decoder is gone.
class JPEGWholeImage : public CodecTest {};

struct Collector : VXJPEG::Impl::DefaultDecodeContentHandler {
    std::vector<std::pair<int, std::vector<int16_t>>> blocks;
    void Block(const VXJPEG::Impl::JPEGInt16* block, uint8_t component, int32_t) override {
        blocks.emplace_back(component, std::vector<int16_t>(block, block + 64));
    }
};

// Checks the number of blocks first, then component, order and coefficients of each one.
TEST_F(JPEGWholeImage, BlockDeliveryHandsOverEveryStoredBlock) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg is not installed";
    const Bytes data =
        scantest::MakeScriptedJpeg(75, 35, false, "-sample 2x2", "1: 0 63 0 0;\n0: 0 63 0 0;\n2: 0 63 0 0;\n");
    ASSERT_FALSE(data.empty());
    const scantest::Reference expected = scantest::ReadReference(data);
    ASSERT_TRUE(expected.ok);

    ScriptedSource source{data};
    VXJPEGDecoder* handle = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
    auto* decoder = dynamic_cast<JPEGDecoder<JPEGStreamReaderCache>*>(VXJPEGDecoderObject(handle));
    ASSERT_NE(nullptr, decoder);
    Collector collector;
    decoder->SetContentHandler(&collector);
    EXPECT_EQ(0, decoder->ParseMarkers(VXJPEG::Impl::kModeFull | VXJPEG::Impl::kModeBlocks, 1));
    // The collector is a local of this test, so the decoder is detached from it before being
    // destroyed.
    decoder->SetContentHandler(nullptr);
    VXJPEGDecoderDestroy(handle);

    // 75 x 35 with 2 x 2 luma: 5 x 3 MCUs of 4 + 1 + 1 blocks.
    const int mcuCols = 5, mcuRows = 3;
    // 15 MCUs of 6 blocks give 90. This must hold before the loops, which index the blocks without
    // a bounds check.
    ASSERT_EQ(size_t(mcuCols * mcuRows * 6), collector.blocks.size());
    size_t next = 0, compared = 0;
    for (int my = 0; my < mcuRows; ++my)
        for (int mx = 0; mx < mcuCols; ++mx)
            for (int c = 0; c < 3; ++c) {
                const int h = expected.h[size_t(c)], v = expected.v[size_t(c)];
                for (int r = 0; r < v; ++r)
                    for (int k = 0; k < h; ++k, ++next) {
                        ASSERT_EQ(c, collector.blocks[next].first);
                        const int row = my * v + r, col = mx * h + k;
                        // Padding blocks have no reference. 35 luma rows need 5 block rows, but 3
                        // MCU rows carry 6, so the last is passed over while next still advances.
                        if (row >= expected.rows[size_t(c)] || col >= expected.columns[size_t(c)]) continue;
                        const int16_t* block =
                            expected.blocks[size_t(c)].data() + (size_t(row) * size_t(expected.columns[size_t(c)]) + size_t(col)) * 64;
                        EXPECT_EQ(std::vector<int16_t>(block, block + 64), collector.blocks[next].second)
                            << "component " << c << " block " << row << "," << col;
                        ++compared;
                    }
            }
    // Keeps the test from passing with nearly everything skipped: 50 luma and 15 + 15 chroma
    // blocks make 80.
    EXPECT_GT(compared, size_t(60));
}

}  // namespace
