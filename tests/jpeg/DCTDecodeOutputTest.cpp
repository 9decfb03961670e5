// Whole JPEG images through the DCTDecode filter: samples against libjpeg's
// decoder (chroma by replication on both sides), the same bytes whatever the
// number of lanes, and damaged files that end in an error.
#include <csetjmp>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "filters/KEDCT.h"
#include "files/KEIOStm.h"
#include "jpeg/VXJPEGLayer.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/LibraryFixture.h"
#include "tests/jpeg/JPEGRotateTestSupport.h"
#include "tests/jpeg/JPEGScanTestSupport.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;

// Root of the test images, from the environment. An unset variable and an empty one both give an
// empty string, which the corpus tests take as their cue to skip.
std::string Corpus() {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    return corpus ? corpus : "";
}

using rotatetest::ReadAll;

// Samples are interleaved by pixel with no row padding, so the buffer holds width * height *
// components bytes and compares index by index with the filter's output.
struct Reference {
    int width = 0, height = 0, components = 0;
    Bytes samples;
};

// mgr has to stay the first member: libjpeg hands back a pointer to it, and OnError casts that
// pointer to the whole struct to reach jump.
struct JumpError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default one ends the process. Jumping back
// into Decode turns a fatal error into a false result instead.
void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<JumpError*>(info->err)->jump, 1); }

// libjpeg's samples of an image: RGB for colour, grey, or the four
// channels (YCCK converted to CMYK); chroma replicated, not interpolated.
bool Decode(const Bytes& data, Reference* out) {
    jpeg_decompress_struct info;
    JumpError error;
    // The error manager goes in before jpeg_create_decompress, which can itself report an error
    // through it.
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = OnError;
    // setjmp gives 0 on the first pass and 1 when OnError jumps back. By then out may already hold
    // the dimensions and some rows, so it means nothing after a false result.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header sets the output defaults and jpeg_start_decompress fixes them, so overrides
    // belong between the two. YCCK needs none, since libjpeg gives CMYK for it by default.
    if (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) info.out_color_space = JCS_RGB;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    out->width = int(info.output_width);
    out->height = int(info.output_height);
    out->components = info.output_components;
    // The cast comes first so that the whole product is computed as size_t. A 97x61 RGB image
    // takes 97 * 61 * 3 = 17751 bytes.
    out->samples.assign(size_t(out->width) * out->height * out->components, 0);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the
        // next row: at width 97 with 3 components, row 2 starts at byte 582.
        JSAMPROW row = out->samples.data() + size_t(info.output_scanline) * out->width * out->components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The filter's samples, read to the end; false when the read failed.
bool ReadThroughFilter(const Bytes& data, int16_t stitchMode, Bytes* out, int32_t unbuffered = 0) {
    KEStm source = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
    KEDCTDecodeParams params{};
    // With options 1 the filter closes its source along with itself, so the source is closed here
    // only when no filter was made.
    params.options = 1;
    params.ColorTransform = 1;
    params.StitchMode = stitchMode;
    KEStm filter = KEFilterOpenDCTDecode(source, &params, nullptr, unbuffered);
    if (!filter) {
        KEStmClose(source);
        return false;
    }
    out->clear();
    uint8_t chunk[5000];
    for (;;) {
        const int32_t n = KEStmRead(chunk, 1, sizeof chunk, filter);
        out->insert(out->end(), chunk, chunk + n);
        // A short read means the end of the samples or an error. 17751 bytes arrive as three
        // chunks of 5000 and one of 2751; a total that is a multiple of 5000 takes one more read,
        // which gives 0.
        if (n < int32_t(sizeof chunk)) break;
    }
    // The flag is read before the close, because the filter cannot be looked at afterwards. A
    // failed read still leaves in out the samples that came before the failure.
    const bool failed = (filter->flags & KE_STM_FLAG_ERROR) != 0;
    KEStmClose(filter);
    return !failed;
}

// Largest difference in one channel of interleaved samples: channel 1 of 3 visits indexes 1, 4, 7
// and so on. It stops at the shorter buffer without reporting the mismatch, so callers compare the
// sizes first.
int MaxDiff(const Bytes& a, const Bytes& b, int channel, int channels) {
    int worst = 0;
    for (size_t i = size_t(channel); i < a.size() && i < b.size(); i += size_t(channels))
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Peak signal-to-noise ratio of one channel in decibels, 10 * log10(255^2 / mean squared error). A
// channel off by 1 throughout scores about 48.1; a score of 40 corresponds to a mean squared error
// of about 6.5.
double Psnr(const Bytes& a, const Bytes& b, int channel, int channels) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = size_t(channel); i < a.size() && i < b.size(); i += size_t(channels)) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++count;
    }
    // Nothing compared scores 0, which fails the thresholds used here. Identical channels score
    // 99, which passes them and avoids dividing by zero.
    if (count == 0) return 0;
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

// The codec on a pool of a chosen size, inside the started library.
class DCTDecodeOutput : public LibraryTest {
protected:
    // The base class starts the library first; the codec is then restarted with one lane, which
    // holds unless a test calls Lanes itself.
    void SetUp() override {
        LibraryTest::SetUp();
        Lanes(1);
    }
    // Undone in reverse order: the test's codec is ended and the layer initialised again while the
    // library is still up, and the library goes last.
    void TearDown() override {
        VXJPEGTerm();
        VXJPEGLayerInit();
        LibraryTest::TearDown();
    }
    // Restarts the codec with the counting test allocator. The tests call it only between reads,
    // when no filter is open.
    static void Lanes(uint32_t lanes) {
        VXJPEGTerm();
        // One less than the lane count, so 1 lane gives 0 and 4 give 3. The count is unsigned, so
        // lanes must be at least 1 or the subtraction wraps.
        jpegtest::Workers() = lanes - 1;
        VXJPEGInit(nullptr, jpegtest::LaneFactory, {&jpegtest::Alloc(), jpegtest::TestAllocProc, jpegtest::TestFreeProc});
    }
};

// Paths below img/jpeg in the corpus. An image belongs here only if libjpeg decodes it without a
// fatal error and the filter gives the same number of bytes for it.
const char* const kImages[] = {
    "cjpeg/gray-baseline.jpg",          "cjpeg/gray-progressive.jpg",       "cjpeg/odd-97x61-411-restart.jpg",
    "cjpeg/odd-97x61-420.jpg",          "cjpeg/odd-97x61-progressive.jpg",  "cjpeg/one-pixel.jpg",
    "cjpeg/tiny-8x8.jpg",               "cjpeg/photo-baseline-q75-420.jpg", "cjpeg/photo-baseline-q85-411.jpg",
    "cjpeg/photo-baseline-q85-422.jpg", "cjpeg/photo-baseline-q85-440.jpg", "cjpeg/photo-baseline-q95-444.jpg",
    "cjpeg/photo-baseline-optimized.jpg", "cjpeg/photo-restart-1row.jpg",  "cjpeg/photo-restart-5mcu.jpg",
    "cjpeg/photo-progressive-420.jpg",  "cjpeg/photo-progressive-444.jpg",  "cjpeg/photo-progressive-custom-scans.jpg",
    "cjpeg/photo-restart-progressive.jpg", "cjpeg/photo-rgb-no-ycc.jpg",  "cjpeg/photo-grayscale.jpg",
    "cmyk/photo-ycck-ghostscript-dctencode.jpg",
};

// A failed ASSERT returns from this helper only, so the calling loop still goes on to the
// remaining images.
void ExpectReferenceSamples(const char* name) {
    const Bytes data = ReadAll(Corpus() + "/img/jpeg/" + name);
    ASSERT_FALSE(data.empty()) << name;
    Reference expected;
    ASSERT_TRUE(Decode(data, &expected)) << name;
    for (int32_t unbuffered : {0, 1}) {
        Bytes got;
        ASSERT_TRUE(ReadThroughFilter(data, 3, &got, unbuffered)) << name;
        ASSERT_EQ(expected.samples.size(), got.size()) << name;
        // Channels are scored one by one, so that an error confined to one of them is not averaged
        // away by the others.
        for (int c = 0; c < expected.components; ++c)
            EXPECT_GE(Psnr(expected.samples, got, c, expected.components), 40.0)
                << name << " channel " << c << " unbuffered " << unbuffered << " max difference "
                << MaxDiff(expected.samples, got, c, expected.components);
    }
}

TEST_F(DCTDecodeOutput, SamplesMatchTheReferenceDecoder) {
    if (Corpus().empty()) GTEST_SKIP() << "no corpus";
    for (const char* name : kImages) ExpectReferenceSamples(name);
}

// These YCCK images (K and luma 2x2, chroma 1x1) carry an APP14 segment
// whose flags (0) once made the filter interpolate their chroma linearly,
// whatever the caller asked: strongly coloured edges came out up to 126
// levels from libjpeg's decode. The chroma is now repeated as asked, by
// default too, and every sample is within rounding of libjpeg's.
TEST_F(DCTDecodeOutput, SubsampledYcckImagesKeepTheChromaUpsamplingAsked) {
    if (Corpus().empty()) GTEST_SKIP() << "no corpus";
    for (const char* name : {"cmyk/photo-cmyk-imagemagick.jpg", "cmyk/photo-cmyk-progressive-imagemagick.jpg"}) {
        const Bytes data = ReadAll(Corpus() + "/img/jpeg/" + name);
        ASSERT_FALSE(data.empty()) << name;
        Reference expected;
        ASSERT_TRUE(Decode(data, &expected)) << name;
        ASSERT_EQ(4, expected.components) << name;
        // 3 asks for repeated chroma and 0 leaves the choice to the default; both have to give the
        // same result here.
        for (int16_t stitch : {int16_t(3), int16_t(0)}) {
            Bytes got;
            ASSERT_TRUE(ReadThroughFilter(data, stitch, &got)) << name;
            ASSERT_EQ(expected.samples.size(), got.size()) << name;
            for (int c = 0; c < 4; ++c) {
                EXPECT_GE(Psnr(expected.samples, got, c, 4), 45.0) << name << " stitch " << stitch << " channel " << c;
                // The ratio alone could hide a few bad edges: one sample off by 126 among 100000
                // still scores about 56 dB. The limit on the largest difference catches it.
                EXPECT_LE(MaxDiff(expected.samples, got, c, 4), 8) << name << " stitch " << stitch << " channel " << c;
            }
        }
    }
}

TEST_F(DCTDecodeOutput, SeparateComponentScansDecodeWhole) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg is not installed";
    // Sequential frames whose components arrive one scan each, and a
    // progressive script with single-coefficient bands.
    struct Case {
        const char* what;
        // A cjpeg scan script: component indexes, then the first and last coefficient, then the
        // high and low bit positions of successive approximation. "0 63 0 0" codes whole blocks in
        // one scan, while "1 1 0 0" sends a single coefficient.
        const char* script;
        const char* options;
    } const cases[] = {
        {"4:2:0 one scan per component", "0: 0 63 0 0;\n1: 0 63 0 0;\n2: 0 63 0 0;\n", "-sample 2x2"},
        {"4:4:4 luma then chroma", "0: 0 63 0 0;\n1 2: 0 63 0 0;\n", "-sample 1x1"},
        {"4:2:2 with restarts", "2: 0 63 0 0;\n0: 0 63 0 0;\n1: 0 63 0 0;\n", "-sample 2x1 -restart 1"},
        {"progressive bands", "0 1 2: 0 0 0 1;\n0: 1 1 0 0;\n0: 2 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n0 1 2: 0 0 1 0;\n",
         "-sample 2x2"},
    };
    for (const Case& c : cases) {
        // Neither side is a multiple of 8 or 16 (243 = 15 * 16 + 3, 61 = 3 * 16 + 13), so partly
        // filled blocks at the right and bottom edges are decoded too.
        const Bytes data = scantest::MakeScriptedJpeg(243, 61, false, c.options, c.script);
        ASSERT_FALSE(data.empty()) << c.what;
        Reference expected;
        ASSERT_TRUE(Decode(data, &expected)) << c.what;
        Bytes first;
        // One lane has to come first: its output becomes the bytes that the four-lane run must
        // repeat exactly.
        for (uint32_t lanes : {1u, 4u}) {
            Lanes(lanes);
            Bytes got;
            ASSERT_TRUE(ReadThroughFilter(data, 3, &got)) << c.what;
            ASSERT_EQ(expected.samples.size(), got.size()) << c.what;
            for (int k = 0; k < 3; ++k) EXPECT_GE(Psnr(expected.samples, got, k, 3), 40.0) << c.what << " channel " << k;
            if (lanes == 1)
                first = got;
            else
                EXPECT_TRUE(got == first) << c.what;
        }
    }
}

// jpegtran's lossless transcodings of an image keep its coefficients, so
// every one must decode to the original's bytes with repeated chroma. With
// interpolated chroma only the sequential ones must: the strip upsampler
// gives a strip's end samples no outer neighbour, and progressive images are
// output in strips cut differently from the stripes of a sequential one.
TEST_F(DCTDecodeOutput, TranscodingsDecodeToTheSameBytes) {
    if (!jpegtest::HaveCjpeg() || !rotatetest::HaveJpegtran()) GTEST_SKIP() << "cjpeg or jpegtran is not installed";
    // A writable array, because mkdtemp replaces the X characters in place with the name it picks.
    char dir[] = "/tmp/sorvik-transcode-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string script = std::string(dir) + "/scans.txt";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs("0 1 2: 0 0 0 1;\n0: 1 9 0 0;\n0: 10 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n0 1 2: 0 0 1 0;\n", f);
        std::fclose(f);
    }
    const std::string scans = "-scans " + script;
    const std::string transcodings[] = {"-progressive", "-optimize", "-restart 1", "-restart 1B -optimize",
                                        "-progressive -restart 2", scans};
    for (const char* sampling : {"-sample 2x2", "-sample 1x1", "-sample 2x1"}) {
        const Bytes original = jpegtest::MakeJpeg(97, 61, false, std::string("-quality 80 ") + sampling);
        ASSERT_FALSE(original.empty()) << sampling;
        for (int16_t stitch : {int16_t(3), int16_t(1)}) {
            Bytes expected;
            ASSERT_TRUE(ReadThroughFilter(original, stitch, &expected)) << sampling;
            for (const std::string& options : transcodings) {
                // The scan script makes a progressive file as well, but its option text does not
                // contain "-progressive", so it is recognised by comparing the whole string.
                const bool progressive = options.find("-progressive") != std::string::npos || options == scans;
                if (stitch != 3 && progressive) continue;
                const Bytes transcoded = rotatetest::Jpegtran(original, options);
                ASSERT_FALSE(transcoded.empty()) << options;
                // Were jpegtran to hand the file back unchanged, the comparison of decoded bytes
                // below would pass without testing anything.
                ASSERT_NE(original, transcoded) << options;
                Bytes got;
                ASSERT_TRUE(ReadThroughFilter(transcoded, stitch, &got)) << options;
                EXPECT_TRUE(got == expected) << sampling << ", " << options << ", stitch " << stitch;
            }
        }
    }
    // The script goes first, since rmdir removes only an empty directory.
    std::remove(script.c_str());
    rmdir(dir);
}

TEST_F(DCTDecodeOutput, SameBytesOnEveryLaneCount) {
    if (Corpus().empty()) GTEST_SKIP() << "no corpus";
    const char* const names[] = {"cjpeg/photo-baseline-q75-420.jpg", "cjpeg/photo-baseline-q85-422.jpg",
                                 "cjpeg/photo-progressive-420.jpg", "cjpeg/odd-97x61-411-restart.jpg"};
    for (const char* name : names) {
        const Bytes data = ReadAll(Corpus() + "/img/jpeg/" + name);
        ASSERT_FALSE(data.empty()) << name;
        for (int16_t stitch : {1, 2, 3}) {
            Bytes first;
            // Exact equality is asked for, not closeness, so work split among lanes must not
            // change even the rounding of a sample. The one-lane run comes first and supplies the
            // bytes to compare with.
            for (uint32_t lanes : {1u, 2u, 4u, 8u}) {
                Lanes(lanes);
                Bytes got;
                ASSERT_TRUE(ReadThroughFilter(data, stitch, &got)) << name;
                if (lanes == 1)
                    first = got;
                else
                    EXPECT_TRUE(got == first) << name << " stitch " << stitch << " on " << lanes << " lanes";
            }
        }
    }
}

TEST_F(DCTDecodeOutput, DamagedFilesEndInAnError) {
    if (Corpus().empty()) GTEST_SKIP() << "no corpus";
    const char* const names[] = {"damaged/baseline-truncated-half.jpg", "damaged/progressive-truncated-half.jpg",
                                 "damaged/baseline-entropy-corrupt.jpg"};
    for (const char* name : names) {
        const Bytes data = ReadAll(Corpus() + "/img/jpeg/" + name);
        ASSERT_FALSE(data.empty()) << name;
        for (int32_t unbuffered : {0, 1}) {
            Bytes got;
            // Either outcome counts as the expected failure: no filter at all, or a filter that
            // ends with its error flag set. How many samples came out before that is not checked.
            EXPECT_FALSE(ReadThroughFilter(data, 3, &got, unbuffered)) << name << " unbuffered " << unbuffered;
        }
    }
}

TEST_F(DCTDecodeOutput, EveryCodecAllocationFailureEndsCleanly) {
    if (Corpus().empty()) GTEST_SKIP() << "no corpus";
    for (const char* name : {"cjpeg/odd-97x61-420.jpg", "cjpeg/odd-97x61-progressive.jpg"}) {
        const Bytes data = ReadAll(Corpus() + "/img/jpeg/" + name);
        ASSERT_FALSE(data.empty()) << name;
        Lanes(2);
        Bytes whole;
        // Read once with no failure armed, to have the samples that a surviving read must
        // reproduce.
        ASSERT_TRUE(ReadThroughFilter(data, 3, &whole)) << name;
        // Each codec allocation in turn fails: the read either completes
        // with the same samples or fails, and nothing is left behind.
        for (int64_t failAt = 1;; ++failAt) {
            // Counted afresh each round, before the failure is armed, so the check after the read
            // covers only what this round left allocated.
            const int64_t live = jpegtest::Alloc().live.load();
            jpegtest::Alloc().calls = 0;
            jpegtest::Alloc().failAt = failAt;
            Bytes got;
            const bool read = ReadThroughFilter(data, 3, &got);
            const int64_t calls = jpegtest::Alloc().calls.load();
            // Setting 0 disarms the failure, after the call count has been saved, so later codec
            // allocations go through.
            jpegtest::Alloc().failAt = 0;
            EXPECT_EQ(live, jpegtest::Alloc().live.load()) << name << " failing allocation " << failAt;
            if (read) EXPECT_TRUE(got == whole) << name << " failing allocation " << failAt;
            // If a clean read makes 50 allocations, rounds 1 to 50 each hit their failure and
            // round 51 counts only 50 calls, which ends the loop.
            if (calls < failAt) break;  // every allocation succeeded
        }
    }
}

TEST_F(DCTDecodeOutput, ImagesAboveTheMemoryCapFailTheirRead) {
    if (Corpus().empty()) GTEST_SKIP() << "no corpus";
    for (const char* name : {"cjpeg/large-1181x1772-q80.jpg", "cjpeg/large-1181x1772-progressive.jpg"}) {
        const Bytes data = ReadAll(Corpus() + "/img/jpeg/" + name);
        ASSERT_FALSE(data.empty()) << name;
        // Room for the decoder and its strip buffers, not for whole-image
        // stores or a whole-image stripe.
        const uint64_t before = VXJPEGSetMemoryLimit(uint64_t(1) << 20);
        Bytes got;
        const bool read = ReadThroughFilter(data, 3, &got);
        // Restored before anything is checked, so the cap never reaches the next image or another
        // test.
        VXJPEGSetMemoryLimit(before);
        // The file name decides what is expected. A progressive image spreads each block over
        // several scans, so its coefficients must be held for the whole image, which the cap
        // forbids. A sequential one can go out strip by strip, although its 1181 * 1772 * 3 =
        // 6278196 bytes are about six times the cap.
        const bool progressive = std::strstr(name, "progressive") != nullptr;
        if (progressive)
            EXPECT_FALSE(read) << name;
        else
            EXPECT_TRUE(read && got.size() == size_t(1181) * 1772 * 3) << name;
    }
}

}  // namespace
