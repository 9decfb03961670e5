// Saturated colours through the DCTDecode filter, against libjpeg's decode
// without interpolated chroma: a fixed 4:2:0 image whose APP14 segment once
// made the filter interpolate its chroma (thin saturated lines came out
// muted, a pure yellow line nearly grey), and the same picture coded by
// libjpeg in every sampling, as CMYK and YCCK, at odd sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/LibraryFixture.h"
#include "tests/jpeg/DCTReferenceSupport.h"

namespace {

using dcttest::Bytes;

// saturated-420-app14.jpg: dcttest::SaturatedPicture (64 x 48) coded by
// `cjpeg -quality 90 -sample 2x2 -optimize`, with an APP14 colour-transform
// segment (version 100, flags 0, transform 1) put after SOI.
// This file's folder: the compiler names it relative to the folder it ran
// in, which is the test program's.
std::filesystem::path SourceFolder() {
    std::filesystem::path file = __FILE__;
    if (file.is_relative()) file = std::filesystem::read_symlink("/proc/self/exe").parent_path() / file;
    return file.parent_path();
}

Bytes Fixture() {
    const auto path = SourceFolder() / "fixtures" / "saturated-420-app14.jpg";
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same JPEG with the flags0 word of its APP14 segment (bytes 13 and
// 14: SOI, the segment's marker and length, "Adobe", the version) replaced.
Bytes WithFlags(Bytes jpeg, uint16_t flags0) {
    jpeg[13] = uint8_t(flags0 >> 8);
    jpeg[14] = uint8_t(flags0);
    return jpeg;
}

class DCTDecodeColour : public LibraryTest {};

TEST_F(DCTDecodeColour, SaturatedFixtureDecodesAsLibjpeg) {
    const Bytes fixture = Fixture();
    ASSERT_GT(fixture.size(), 18u);
    ASSERT_EQ(0, std::memcmp(&fixture[6], "Adobe", 5));
    dcttest::Reference expected;
    ASSERT_TRUE(dcttest::LibjpegDecode(fixture, -1, &expected));
    ASSERT_EQ(64, expected.width);
    ASSERT_EQ(48, expected.height);
    // The APP14 flags that once chose linear (0) or slope-limited (0x8000)
    // chroma interpolation, and one that did not (0x2000).
    for (uint16_t flags0 : {0x0000, 0x8000, 0x2000}) {
        const Bytes jpeg = WithFlags(fixture, flags0);
        for (int16_t stitch : {0, 3})
            for (int32_t unbuffered : {0, 1}) {
                SCOPED_TRACE("flags0 " + std::to_string(flags0) + ", StitchMode " + std::to_string(stitch) +
                             ", reader " + std::to_string(unbuffered));
                KEDCTDecodeParams params = dcttest::LibraryParams();
                params.StitchMode = stitch;
                Bytes got;
                ASSERT_TRUE(dcttest::ReadThroughFilter(jpeg, params, unbuffered, &got));
                EXPECT_TRUE(dcttest::AgreesWithLibjpeg(expected, got));
                // A pixel of the two-pixel yellow line at (0, 24) to (1, 47)
                // keeps its colour beside the white.
                ASSERT_EQ(got.size(), size_t(64) * 48 * 3);
                const uint8_t* yellow = &got[(size_t(24) * 64 + 1) * 3];
                EXPECT_GE(yellow[0], 247);
                EXPECT_GE(yellow[1], 247);
                EXPECT_LE(yellow[2], 16);
            }
    }
}

// The picture in 4:2:0, 4:2:2, 4:4:0, 4:1:1, 4:4:4 and with 4 x 2 luma
// blocks per chroma block, as grey, YCbCr (with and without an APP14
// segment of flags 0), CMYK and YCCK, sequential and progressive, at sizes
// that end inside a block, inside an MCU, and wide enough for several
// lanes.
TEST_F(DCTDecodeColour, SamplingsAndSizesDecodeAsLibjpeg) {
    struct Case {
        const char* what;
        dcttest::Coding coding;
    };
    auto coding = [](J_COLOR_SPACE stored, std::initializer_list<int> h, std::initializer_list<int> v,
                     bool progressive = false) {
        dcttest::Coding c;
        c.stored = stored;
        std::copy(h.begin(), h.end(), c.h);
        std::copy(v.begin(), v.end(), c.v);
        c.progressive = progressive;
        return c;
    };
    const Case cases[] = {
        {"4:2:0", coding(JCS_YCbCr, {2, 1, 1}, {2, 1, 1})},
        {"4:2:2", coding(JCS_YCbCr, {2, 1, 1}, {1, 1, 1})},
        {"4:4:0", coding(JCS_YCbCr, {1, 1, 1}, {2, 1, 1})},
        {"4:1:1", coding(JCS_YCbCr, {4, 1, 1}, {1, 1, 1})},
        {"4:4:4", coding(JCS_YCbCr, {1, 1, 1}, {1, 1, 1})},
        {"luma 4 x 2", coding(JCS_YCbCr, {4, 1, 1}, {2, 1, 1})},
        {"4:2:0 progressive", coding(JCS_YCbCr, {2, 1, 1}, {2, 1, 1}, true)},
        {"4:2:2 progressive", coding(JCS_YCbCr, {2, 1, 1}, {1, 1, 1}, true)},
        {"grey", coding(JCS_GRAYSCALE, {1}, {1})},
        {"YCCK 2x2 1x1 1x1 2x2", coding(JCS_YCCK, {2, 1, 1, 2}, {2, 1, 1, 2})},
        {"YCCK 4:4:4 progressive", coding(JCS_YCCK, {1, 1, 1, 1}, {1, 1, 1, 1}, true)},
        {"CMYK", coding(JCS_CMYK, {1, 1, 1, 1}, {1, 1, 1, 1})},
        {"CMYK 2x1 1x1 1x1 2x1", coding(JCS_CMYK, {2, 1, 1, 2}, {1, 1, 1, 1})},
    };
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {7, 5}, {33, 17}, {97, 61}, {250, 21}};
    for (const Case& c : cases)
        for (const auto& size : sizes) {
            const Bytes coded = dcttest::LibjpegEncode(size.width, size.height, c.coding);
            ASSERT_FALSE(coded.empty()) << c.what;
            // YCbCr also with an APP14 segment of flags 0, as libjpeg
            // writes one for CMYK and YCCK.
            const bool ycc = c.coding.stored == JCS_YCbCr;
            for (bool app14 : {false, true}) {
                if (app14 && !ycc) continue;
                const Bytes jpeg = app14 ? dcttest::WithApp14(coded, 0, 1) : coded;
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size.width) + " x " +
                             std::to_string(size.height) + (app14 ? ", APP14" : ""));
                dcttest::Reference expected;
                ASSERT_TRUE(dcttest::LibjpegDecode(jpeg, -1, &expected));
                for (int32_t unbuffered : {0, 1}) {
                    Bytes got;
                    ASSERT_TRUE(dcttest::ReadThroughFilter(jpeg, dcttest::LibraryParams(), unbuffered, &got))
                        << "reader " << unbuffered;
                    EXPECT_TRUE(dcttest::AgreesWithLibjpeg(expected, got)) << "reader " << unbuffered;
                }
            }
        }
}

}  // namespace
