// The stripe driver's geometry: stripe rectangles and the width of the
// column strips, which must not depend on the machine's lane count.
#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::JpegBuilder;
using jpegtest::ScriptedSource;
using VXJPEG::Impl::JPEGDecoder;
using VXJPEG::Impl::JPEGStreamReaderCache;

class JPEGStripeDecode : public CodecTest {};

// A header with the given frame marker, size and sampling bytes; every
// component in one scan.
Bytes Header(uint8_t sof, uint16_t width, uint16_t height, std::vector<uint8_t> sampling) {
    std::vector<uint8_t> ids;
    for (size_t i = 0; i < sampling.size(); ++i) ids.push_back(uint8_t(i + 1));
    JpegBuilder b;
    b.Soi().Dqt(0).Sof(sof, width, height, sampling).Dht(0x00).Dht(0x10);
    // A progressive scan may cover several components only if it carries DC coefficients alone, so
    // its spectral selection is 0 to 0.
    if (sof == 0xC2)
        b.Sos(ids, 0, 0, 0);
    else
        b.Sos(ids);
    return b.out;
}

// Owns the decoder handle and the source it reads from. The destructor body runs before the
// members are destroyed, so the source outlives the handle. Use it as a local and do not copy it,
// since each copy would destroy the same handle.
struct Decoder {
    ScriptedSource source;
    VXJPEGDecoder* handle = nullptr;
    JPEGDecoder<JPEGStreamReaderCache>* object = nullptr;

    explicit Decoder(const Bytes& data) : source{data} {
        EXPECT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
        JPEGHeaderInfo header{};
        EXPECT_EQ(0, VXJPEGDecoderReadHeader(handle, nullptr, &header, nullptr, nullptr));
        // The cast yields null if the handle's object is not a decoder over the caching reader, so
        // tests assert object before using it.
        object = dynamic_cast<JPEGDecoder<JPEGStreamReaderCache>*>(VXJPEGDecoderObject(handle));
    }
    ~Decoder() { VXJPEGDecoderDestroy(handle); }
};

// The expected width is an eighth of the image width, rounded up and capped. Grey 1000 gives 125,
// then 128 in whole MCUs of 8; 4:2:0 at 2000 gives 250, then 384 as the next multiple of 192; grey
// 20000 gives 2500, capped to 1536.
TEST_F(JPEGStripeDecode, StripWidthDependsOnTheImageOnly) {
    struct Case {
        const char* what;
        uint16_t width;
        std::vector<uint8_t> sampling;
        uint32_t expected;
    } const cases[] = {
        // An eighth of the width, in whole MCUs.
        {"grey 1000", 1000, {0x11}, 128},
        {"grey 9", 9, {0x11}, 8},
        {"4:4:4 3000", 3000, {0x11, 0x11, 0x11}, 376},
        {"4:2:2 1000", 1000, {0x21, 0x11, 0x11}, 192},
        // Mixed sampling rounds to 192 pixels.
        {"4:2:0 1000", 1000, {0x22, 0x11, 0x11}, 192},
        {"4:2:0 2000", 2000, {0x22, 0x11, 0x11}, 384},
        {"4:1:1 1001", 1001, {0x41, 0x11, 0x11}, 192},
        // At most 1536 pixels.
        {"grey 20000", 20000, {0x11}, 1536},
        {"4:2:0 60000", 60000, {0x22, 0x11, 0x11}, 1536},
    };
    for (uint32_t workers : {0u, 1u, 3u, 7u}) {
        // Set before each decoder is made, so an influence of the worker count at creation, header
        // reading or the query itself would show.
        jpegtest::Workers() = workers;
        for (const Case& c : cases) {
            Decoder d(Header(0xC0, c.width, 16, c.sampling));
            ASSERT_NE(nullptr, d.object) << c.what;
            const uint32_t m = d.object->StripWidth();
            EXPECT_EQ(c.expected, m) << c.what << " with " << workers << " workers";
            // A strip must hold whole MCUs. 192 is a multiple of 8, 16 and 32, so it suits each
            // sampling in the table.
            EXPECT_EQ(0u, m % (8u * d.object->MaxH())) << c.what;
        }
    }
}

// For sequential images a stripe is one MCU row, cut at the image's bottom: with vertical sampling
// 2 it is 16 rows, but an image of height 5 gives 5. The advance equals the rows in each of these
// cases.
TEST_F(JPEGStripeDecode, StripeGeometryOfTheFirstStripe) {
    struct Case {
        const char* what;
        uint8_t sof;
        uint16_t width, height;
        std::vector<uint8_t> sampling;
        uint16_t rows;
        uint32_t advance;
    } const cases[] = {
        {"one MCU row of 16", 0xC0, 100, 20, {0x22, 0x11, 0x11}, 16, 16},
        {"one MCU row of 8", 0xC0, 100, 20, {0x11}, 8, 8},
        {"shorter than an MCU row", 0xC1, 33, 5, {0x12, 0x11, 0x11}, 5, 5},
        // A progressive image is one stripe.
        {"progressive", 0xC2, 100, 20, {0x22, 0x11, 0x11}, 20, 20},
    };
    for (const Case& c : cases) {
        Decoder d(Header(c.sof, c.width, c.height, c.sampling));
        ASSERT_NE(nullptr, d.object) << c.what;
        uint32_t advance = 0;
        const JPEGStripeGeometry g = d.object->ComputeStripeGeometry(&advance);
        EXPECT_EQ(0, JPEGGeometryFirstRow(g)) << c.what;
        EXPECT_EQ(0, JPEGGeometryXOffset(g)) << c.what;
        EXPECT_EQ(c.rows, JPEGGeometryRows(g)) << c.what;
        EXPECT_EQ(c.width, JPEGGeometryWidth(g)) << c.what;
        EXPECT_EQ(c.advance, advance) << c.what;
        // The decoder's answer to a caller is the same rectangle.
        JPEGStripeGeometry reported = 0;
        // Computing the geometry must not move the decoder on, so the public query made afterwards
        // still reports the first stripe.
        EXPECT_EQ(0, VXJPEGDecoderGetStripeInfo(d.handle, &reported));
        EXPECT_EQ(g, reported) << c.what;
    }
}

}  // namespace
