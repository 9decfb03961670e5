// Already quantised blocks coded again through the encoder's DCT input: the
// result holds exactly the coefficients it was given, whatever the sampling.
#include <gtest/gtest.h>

#include <vector>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"
#include "tests/jpeg/JPEGPixelTestSupport.h"

namespace {

using enctest::Bytes;
using enctest::Capture;
using jpegpixtest::Coefficients;

class JPEGEncoderDCTInputTest : public jpegtest::CodecTest {};

// Hands each component's blocks over in coding order (H x V blocks per
// MCU), zig-zag order inside each block.
class BlockSource : public VXJPEG::Impl::DCTReader {
public:
    // Copies the coefficients into one flat run per component, so the planes passed in stay
    // untouched for the comparison at the end. With 4:2:0 sampling, luma contributes 2 x 2 blocks
    // to an MCU and each chroma component one.
    explicit BlockSource(const Coefficients& c) {
        int hmax = 1, vmax = 1;
        for (const auto& comp : c.components) hmax = std::max(hmax, comp.h), vmax = std::max(vmax, comp.v);
        // Both counts round up, so a partly covered MCU is still coded in full. For 61 x 45 with
        // factors 2 x 2 this gives 76 / 16 = 4 MCUs across and 60 / 16 = 3 down.
        const int mcusWide = (c.width + 8 * hmax - 1) / (8 * hmax), mcusHigh = (c.height + 8 * vmax - 1) / (8 * vmax);
        for (const auto& comp : c.components) {
            std::vector<int16_t> out;
            for (int r = 0; r < mcusHigh; ++r)
                for (int m = 0; m < mcusWide; ++m)
                    for (int v = 0; v < comp.v; ++v)
                        for (int h = 0; h < comp.h; ++h) {
                            // Coordinates are in the component's own block grid and can run past
                            // the blocks that cover the image: 50 samples at 2x1 need 7 luma block
                            // columns, but 4 MCUs read 8.
                            const int16_t* block = comp.Block(r * comp.v + v, m * comp.h + h);
                            for (int k = 0; k < 64; ++k) out.push_back(block[VXJPEG::Impl::kJPEGZigzag[k]]);
                        }
            blocks.push_back(out);
        }
    }
    // Serves a whole component in one call, with index choosing the component. A count other than
    // the full MCU-padded size is refused before anything is copied. The call is counted ahead of
    // that check, so refused calls show in the total too.
    bool ReadBlocks(VXJPEG::Impl::JPEGInt16* buffer, uint32_t count, int32_t index) override {
        ++calls;
        const auto& b = blocks[size_t(index)];
        if (count != b.size()) return false;
        std::copy(b.begin(), b.end(), buffer);
        return true;
    }
    std::vector<std::vector<int16_t>> blocks;
    int calls = 0;
};

TEST_F(JPEGEncoderDCTInputTest, CoefficientsComeBackUnchanged) {
    struct Case {
        const char* what;
        bool grey;
        const char* options;
        int width, height, tableKind, mode;
    };
    const Case cases[] = {
        {"4:2:0 whole-image tables", false, "-quality 80", 61, 45, 2, 0},
        {"4:2:0 pre-trained tables", false, "-quality 95", 61, 45, 3, 2},
        {"4:2:2", false, "-quality 75 -sample 2x1", 50, 37, 2, 2},
        {"4:4:0", false, "-quality 75 -sample 1x2", 34, 70, 0, 0},
        {"grey", true, "-quality 50", 29, 31, 1, 0},
    };
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg missing";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes source = jpegtest::MakeJpeg(c.width, c.height, c.grey, c.options);
        Coefficients original;
        ASSERT_TRUE(jpegpixtest::ReadCoefficients(source, &original));
        const enctest::LibImage header = enctest::LibDecode(source, c.grey ? JCS_GRAYSCALE : JCS_RGB);
        // The frame takes its tables, sampling factors and table selectors from the source image's
        // own headers. The coefficients are already divided by those tables; others would leave
        // the stored numbers alone but change the decoded picture.
        VXJPEG::Impl::JPEGFrameParams frame{};
        frame.fComponentCount = uint8_t(original.components.size());
        frame.fTableCount = uint8_t(header.tableCount);
        for (int t = 0; t < header.tableCount; ++t)
            for (int k = 0; k < 64; ++k) frame.fTables[t][k] = header.tables[t][k];
        for (size_t i = 0; i < original.components.size(); ++i)
            frame.fComponents[i] = {uint8_t(header.h[i]), uint8_t(header.v[i]), uint8_t(header.tq[i])};
        BlockSource blocks(original);
        Capture capture;
        VXJPEGEncoder* encoder = nullptr;
        VXJPEGEncoderParams params{};
        params.level = 8;
        params.mode = c.mode;
        params.tableKind = c.tableKind;
        ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), params));
        // Dimensions are given in samples. The encoder has to arrive at the same MCU counts as
        // BlockSource did, or ReadBlocks refuses the request and the encode fails.
        EXPECT_EQ(0, VXJPEGEncoderObject(encoder)->EncodeFromDCTReader(
                         JPEGMakeDimensions(uint16_t(c.width), uint16_t(c.height), frame.fComponentCount),
                         c.grey ? kJPEGColorGrey : kJPEGColorRGB, &blocks, frame));
        VXJPEGEncoderDestroy(encoder);
        // One read per component: the encoder asks for all its blocks at once, not MCU by MCU.
        EXPECT_EQ(int(original.components.size()), blocks.calls);
        const enctest::LibImage decoded = enctest::LibDecode(capture.bytes, c.grey ? JCS_GRAYSCALE : JCS_RGB);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(0, decoded.warnings);
        Coefficients again;
        // Coefficients are compared rather than pixels, because two decoded pictures can agree
        // after rounding although a coefficient has changed.
        ASSERT_TRUE(jpegpixtest::ReadCoefficients(capture.bytes, &again));
        ASSERT_EQ(original.components.size(), again.components.size());
        for (size_t i = 0; i < original.components.size(); ++i) {
            EXPECT_EQ(original.components[i].h, again.components[i].h);
            EXPECT_EQ(original.components[i].v, again.components[i].v);
            EXPECT_TRUE(original.components[i].blocks == again.components[i].blocks) << "component " << i;
        }
    }
}

TEST_F(JPEGEncoderDCTInputTest, AReaderThatFailsEndsTheEncode) {
    struct Refusing : VXJPEG::Impl::DCTReader {
        bool ReadBlocks(VXJPEG::Impl::JPEGInt16*, uint32_t, int32_t) override { return false; }
    } refusing;
    VXJPEG::Impl::JPEGFrameParams frame{};
    frame.SetUnityTable();
    frame.fComponentCount = 1;
    frame.fComponents[0] = {1, 1, 0};
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    VXJPEGEncoderParams params{};
    params.level = 8;
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), params));
    // The reader's false comes back as a status code; no exception leaves EncodeFromDCTReader.
    EXPECT_EQ(kVXJPEGErrCallback, VXJPEGEncoderObject(encoder)->EncodeFromDCTReader(JPEGMakeDimensions(16, 16, 1),
                                                                                      kJPEGColorGrey, &refusing, frame));
    // The same encoder is called again after the failed run. A null reader is an argument error,
    // distinct from a reader that was called and refused.
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderObject(encoder)->EncodeFromDCTReader(JPEGMakeDimensions(16, 16, 1),
                                                                                         kJPEGColorGrey, nullptr, frame));
    VXJPEGEncoderDestroy(encoder);
}

}  // namespace
