// Push mode of the encoder: rows handed over in any grouping give the same
// file as the whole image, coded with the pre-trained tables.
#include <gtest/gtest.h>

#include <vector>

#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"

namespace {

using enctest::Bytes;
using enctest::Capture;

// Encodes one synthetic picture twice, through a single whole-image call and through a series of
// row pushes, and requires the two files to match byte for byte. Push and Whole each create, run
// and destroy their own encoder, writing into a Capture that keeps the bytes and the count of
// finished files. The tests vary row grouping, lane count and table kind around that comparison.
// The last test drives an encoder by hand to pin down which rows it accepts and which it can take
// next.
class JPEGEncoderPushTest : public jpegtest::CodecTest {};

// Value-initialised, so the caller tables stay zero; the tests here pass preset levels from 0 to 9
// rather than the caller-table level 101.
VXJPEGEncoderParams Params(int level, int mode, int tableKind) {
    VXJPEGEncoderParams p{};
    p.level = level;
    p.mode = mode;
    p.tableKind = tableKind;
    return p;
}

// Pushes the image in groups of the given sizes (cycled); every call must
// answer 0. The last call leaves EOI written.
Bytes Push(const VXJPEGEncoderParams& params, Bytes pixels, int width, int height, int n, int colorType,
           std::vector<int> groups, int* finished) {
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    EXPECT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), params));
    EXPECT_EQ(0, VXJPEGEncoderBegin(encoder, JPEGMakeDimensions(uint16_t(width), uint16_t(height), uint8_t(n)),
                                    colorType));
    int row = 0;
    for (size_t g = 0; row < height; ++g) {
        // The sizes repeat and the last one is cut to what is left: {7, 30} on 53 rows pushes 7,
        // 30, 7 and 9, and {1000} pushes all 53 at once.
        const int count = std::min(groups[g % groups.size()], height - row);
        JPEGStripeDestination d = enctest::Interleaved(pixels, width, n);
        // The record describes the rows of this push alone, so each plane pointer moves down by
        // the rows already handed over, at width * n bytes a row.
        for (int c = 0; c < n; ++c) d.planes[c] += size_t(row) * width * n;
        EXPECT_EQ(0, capture.finished) << "EOI before the last rows";
        EXPECT_EQ(0, VXJPEGEncoderWriteRows(encoder, JPEGMakeGeometry(uint16_t(row), 1, uint16_t(count),
                                                                       uint16_t(width)), d))
            << "rows " << row;
        row += count;
    }
    // Here row equals height, so the image is complete and one more row has to be answered with
    // the write error.
    EXPECT_EQ(kVXJPEGErrWrite, VXJPEGEncoderWriteRows(encoder, JPEGMakeGeometry(uint16_t(row), 0, 1, uint16_t(width)),
                                                      enctest::Interleaved(pixels, width, n)));
    VXJPEGEncoderDestroy(encoder);
    *finished = capture.finished;
    return capture.bytes;
}

// EncodeImage takes the dimensions and colour type itself, so unlike Push this needs no Begin call
// first.
Bytes Whole(const VXJPEGEncoderParams& params, Bytes pixels, int width, int height, int n, int colorType) {
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    EXPECT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), params));
    EXPECT_EQ(0, VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(uint16_t(width), uint16_t(height), uint8_t(n)),
                                          colorType, enctest::Interleaved(pixels, width, n)));
    VXJPEGEncoderDestroy(encoder);
    return capture.bytes;
}

TEST_F(JPEGEncoderPushTest, AnyGroupingGivesTheSameFile) {
    struct Case {
        const char* what;
        int level, tableKind, colorType, n, width, height;
    };
    // None of the heights is a multiple of 8, so every case ends in a partial MCU row. Table kinds
    // 0, 1 and 3 are all pushed against a kind 3 reference.
    const Case cases[] = {
        {"rgb 2x2", 4, 0, kJPEGColorRGB, 3, 75, 53},
        {"rgb 4:4:4 pre-trained", 9, 3, kJPEGColorRGB, 3, 40, 41},
        {"grey", 8, 1, kJPEGColorGrey, 1, 33, 30},
        {"cmyk 2x2", 2, 0, kJPEGColorCMYK, 4, 47, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes source = enctest::Photo(c.width, c.height, c.n, 3);
        // Push mode codes with the pre-trained tables whatever was asked.
        const Bytes whole = Whole(Params(c.level, 0, 3), source, c.width, c.height, c.n, c.colorType);
        for (const std::vector<int>& groups : std::vector<std::vector<int>>{{16}, {10}, {1}, {7, 30}, {1000}}) {
            int finished = 0;
            const Bytes pushed = Push(Params(c.level, 0, c.tableKind), source, c.width, c.height, c.n, c.colorType,
                                      groups, &finished);
            EXPECT_EQ(whole, pushed) << "groups of " << groups[0];
            EXPECT_EQ(1, finished);
        }
        // One libjpeg decode per case is enough, since the pushed files were compared with these
        // same bytes.
        const enctest::LibImage decoded = enctest::LibDecode(whole, c.n == 1 ? JCS_GRAYSCALE : (c.n == 3 ? JCS_RGB : JCS_CMYK));
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(0, decoded.warnings);
    }
}

TEST_F(JPEGEncoderPushTest, PushedRowsOnSeveralLanesGiveTheOneLaneFile) {
    // On several lanes the caller codes one MCU row while the lanes prepare
    // the next; pushed rows end a call whenever the next MCU row is not
    // there yet, with the row before it still to be coded.
    const int width = 301, height = 77;
    const Bytes source = enctest::Photo(width, height, 3, 12);
    // The reference is coded with no workers, on the caller's lane alone; below, Workers is lanes
    // - 1 because the caller counts as a lane.
    jpegtest::Workers() = 0;
    const Bytes whole = Whole(Params(6, 0, 3), source, width, height, 3, kJPEGColorRGB);
    for (uint32_t lanes : {2u, 4u, 8u}) {
        jpegtest::Workers() = lanes - 1;
        for (const std::vector<int>& groups : std::vector<std::vector<int>>{{16}, {5, 40}, {1000}}) {
            int finished = 0;
            EXPECT_EQ(whole, Push(Params(6, 0, 1), source, width, height, 3, kJPEGColorRGB, groups, &finished))
                << lanes << " lanes, groups of " << groups[0];
            EXPECT_EQ(1, finished);
        }
        // The whole-image path is held to the one-lane bytes too, so a difference in the pushes
        // can be told from one caused by the lane count.
        EXPECT_EQ(whole, Whole(Params(6, 0, 3), source, width, height, 3, kJPEGColorRGB)) << lanes << " lanes";
    }
    jpegtest::Workers() = 0;
}

// Table kind 2 is kept under push, so the reference uses the same parameters instead of kind 3.
// The 45 rows arrive as 13, 13, 13 and 6, and Push checks before each that the file is not
// finished.
TEST_F(JPEGEncoderPushTest, WholeImageTablesWaitForTheLastRow) {
    const int width = 50, height = 45;
    const Bytes source = enctest::Photo(width, height, 3, 8);
    const Bytes whole = Whole(Params(5, 2, 2), source, width, height, 3, kJPEGColorRGB);
    int finished = 0;
    EXPECT_EQ(whole, Push(Params(5, 2, 2), source, width, height, 3, kJPEGColorRGB, {13}, &finished));
    EXPECT_EQ(1, finished);
}

// Follows a 40-row image through pushes of 10, 20 and 10 rows. After the second, 30 rows are in,
// of which 16 form a whole MCU row and 14 wait for more. Asking for a window takes no rows, and a
// refused push must leave the position alone: the push at row 10 still succeeds after two
// refusals.
TEST_F(JPEGEncoderPushTest, ContinuityAndRowWindow) {
    const int width = 20, height = 40;  // MCU rows of 16 at level 0
    Bytes pixels = enctest::Photo(width, height, 3, 2);
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(0, 0, 0)));
    ASSERT_EQ(0, VXJPEGEncoderBegin(encoder, JPEGMakeDimensions(width, height, 3), kJPEGColorRGB));
    JPEGStripeGeometry window = 0;
    ASSERT_EQ(0, VXJPEGEncoderGetRowWindow(encoder, JPEGMakeGeometry(0, 1, 10, width), &window));
    EXPECT_EQ(JPEGMakeGeometry(0, 0, 0, width), window) << "10 rows make no MCU row";
    const auto image = enctest::Interleaved(pixels, width, 3);
    EXPECT_EQ(0, VXJPEGEncoderWriteRows(encoder, JPEGMakeGeometry(0, 1, 10, width), image));
    ASSERT_EQ(0, VXJPEGEncoderGetRowWindow(encoder, JPEGMakeGeometry(10, 1, 10, width), &window));
    // Rows 0 to 9 are waiting and 10 to 19 would join them, so 16 of the 20 can go, starting from
    // row 0 and not from the request's first row.
    EXPECT_EQ(JPEGMakeGeometry(0, 0, 16, width), window);
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderGetRowWindow(encoder, JPEGMakeGeometry(5, 1, 10, width), &window));
    // Rows that do not follow are refused while continuity is asked for.
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderWriteRows(encoder, JPEGMakeGeometry(5, 1, 10, width), image));
    // A row longer or shorter than the image is refused.
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderWriteRows(encoder, JPEGMakeGeometry(10, 1, 10, width + 1), image));
    JPEGStripeDestination rest = image;
    for (int c = 0; c < 3; ++c) rest.planes[c] += 10 * width * 3;
    EXPECT_EQ(0, VXJPEGEncoderWriteRows(encoder, JPEGMakeGeometry(10, 1, 20, width), rest));
    ASSERT_EQ(0, VXJPEGEncoderGetRowWindow(encoder, JPEGMakeGeometry(30, 1, 10, width), &window));
    // The window covers the MCU row 16 to 31 and the last 8 rows, which no later push could fill
    // up to 16.
    EXPECT_EQ(JPEGMakeGeometry(16, 0, 24, width), window) << "a push that completes the image lets every row go";
    // Adds to the 10 rows already skipped, which leaves the planes at row 30.
    for (int c = 0; c < 3; ++c) rest.planes[c] += 20 * width * 3;
    EXPECT_EQ(0, capture.finished);
    EXPECT_EQ(0, VXJPEGEncoderWriteRows(encoder, JPEGMakeGeometry(30, 1, 10, width), rest));
    EXPECT_EQ(1, capture.finished);
    VXJPEGEncoderDestroy(encoder);
    const enctest::LibImage decoded = enctest::LibDecode(capture.bytes, JCS_RGB);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(0, decoded.warnings);
    // Level 0 is lossy, so the decoded pixels are held to a PSNR floor rather than to equality;
    // rows coded out of place would pull it down.
    EXPECT_GT(enctest::Psnr(pixels, decoded.pixels), 25.0);
}

}  // namespace
