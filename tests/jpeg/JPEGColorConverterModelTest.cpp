// Every conversion path against the per-sample reference model over random
// images: whole-width bands, column strips and sampled MCU columns, with
// interleaved and separate input planes, for widths and heights that do and
// do not fill whole blocks and MCUs.
#include <string>
#include <thread>

#include "tests/jpeg/JPEGColorConverterTestSupport.h"

namespace {

using namespace convtest;

// Adds nothing to CodecTest; it gives the tests below a suite name of their own.
class JPEGColorConverterModel : public jpegtest::CodecTest {};

// One conversion to test. The number of planes is not stored here: ComponentsOf derives it from
// kind and channels wherever a test needs it.
struct Path {
    const char* name;
    Kind kind;
    uint32_t channels;
    Sampling sampling;
};

// Single-channel paths appear only at full sampling, since they have no further component to
// halve.
const Path kPaths[] = {
    {"grey", Kind::kGrey, 1, Full()},
    {"native 1", Kind::kNative, 1, Full()},
    {"native 2", Kind::kNative, 2, Full()},
    {"native 3", Kind::kNative, 3, Full()},
    {"native 4", Kind::kNative, 4, Full()},
    {"native 2 halved", Kind::kNative, 2, Halved()},
    {"native 3 halved", Kind::kNative, 3, Halved()},
    {"native 4 halved", Kind::kNative, 4, Halved()},
    {"rgb", Kind::kRGB, 3, Full()},
    {"rgb halved", Kind::kRGB, 3, Halved()},
    {"cmyk", Kind::kCMYK, 4, Full()},
    {"cmyk halved", Kind::kCMYK, 4, Halved()},
};

// Index of the first sample that differs, or -1.
long FirstDifference(const std::vector<Plane>& a, const std::vector<Plane>& b, size_t* plane) {
    // The sizes of a bound the loops, so b must be at least as large wherever a has samples.
    // Planes left empty in a are skipped without touching b, and plane is set only when a
    // difference is found.
    for (size_t k = 0; k < a.size(); ++k)
        for (size_t i = 0; i < a[k].size(); ++i)
            if (a[k][i] != b[k][i]) {
                *plane = k;
                return long(i);
            }
    return -1;
}

// Converts with the converter and with the model; both start from the same
// sentinel planes and must agree on every sample and on the offset.
void Check(const Path& p, const Geometry& g, ColorConverter& converter, const Image& image, const Call& call,
           bool interleaved, uint32_t pad, const std::string& what) {
    const uint32_t n = ComponentsOf(p.kind, p.channels);
    // The band holds only rows that exist: at height 37, 8 rows from row 32 leave 5. Testing
    // firstRow first keeps the unsigned subtraction from wrapping.
    const uint32_t validRows = call.firstRow < g.height ? std::min(call.rows, g.height - call.firstRow) : 0;
    Band band(image, call.firstRow, validRows, interleaved, pad);
    // Room for one MCU row more than the image has, plus 256 samples, so a write somewhat past the
    // expected end lands in sentinels and shows up as a difference.
    const size_t size = size_t(g.planeWidth[0]) * 8 * g.vMax * (g.mcuRows + 1) + 256;
    // Each side gets its own copy because a conversion may rewrite the offset; the two results are
    // compared at the end.
    Call actualCall = call, expectedCall = call;
    const std::vector<Plane> actual = Run(converter, band.record, actualCall, size, n);
    // Only the first n planes get a size; the others stay empty and drop out of the comparison.
    std::vector<Plane> expected(4);
    for (uint32_t k = 0; k < n; ++k) expected[k].assign(size, kSentinel);
    ASSERT_TRUE(Reference(p.kind, p.channels, g, image, expectedCall, expected)) << what;
    size_t plane = 0;
    const long at = FirstDifference(expected, actual, &plane);
    // The message is evaluated only on failure, so the index -1 of a match is never used. A
    // failure leaves Check alone, and the caller's loops carry on with the next case.
    ASSERT_EQ(-1, at) << what << ": plane " << plane << " sample " << at << " expected " << expected[plane][size_t(at)]
                      << " got " << actual[plane][size_t(at)];
    ASSERT_EQ(expectedCall.offset, actualCall.offset) << what;
}

TEST_F(JPEGColorConverterModel, EveryPathMatchesTheModelOverRandomImages) {
    // None of the widths is a multiple of 8, so the last block of a row always needs repeated
    // columns. Both heights end in an MCU row of 5 valid rows, with MCUs of 8 or 16 rows.
    const uint32_t widths[] = {1, 13, 85, 100, 170};
    const uint32_t heights[] = {5, 37};
    uint32_t seed = 1;
    for (const Path& p : kPaths) {
        for (uint32_t width : widths) {
            for (uint32_t height : heights) {
                const uint32_t n = ComponentsOf(p.kind, p.channels);
                const Geometry g(width, height, n, p.sampling);
                auto converter = MakeConverter(p.kind, p.channels, g);
                const Image image = Image::Random(width, height, n, seed++);
                const uint32_t mcuWidth = 8 * g.hMax, mcuHeight = 8 * g.vMax;
                for (int form = 0; form < 2; ++form) {
                    const bool interleaved = form == 0;
                    const uint32_t pad = interleaved ? 0 : 3;
                    for (uint32_t firstRow = 0; firstRow < height; firstRow += mcuHeight) {
                        const std::string where = std::string(p.name) + " " + std::to_string(width) + "x" +
                                                  std::to_string(height) + " row " + std::to_string(firstRow) +
                                                  (interleaved ? " interleaved" : " planar");
                        Call whole;
                        whole.rows = std::min(mcuHeight, height - firstRow);
                        whole.firstRow = firstRow;
                        // Samples of plane 0 in the MCU rows above: a 13-pixel image has planes 16
                        // wide, so row 8 starts at 128.
                        whole.offset = firstRow * g.planeWidth[0];
                        Check(p, g, *converter, image, whole, interleaved, pad, where + " whole");
                        // Strips of three MCUs, the last one cut at the padded width rather than
                        // the image's. Width 85 at full sampling has 11 MCUs, so the strip from
                        // MCU 9 covers columns 72 to 88.
                        for (uint32_t first = 0; first < g.mcusPerRow; first += 3) {
                            Call strip;
                            strip.rows = mcuHeight;
                            strip.firstRow = firstRow;
                            strip.firstColumn = first * mcuWidth;
                            strip.endColumn = std::min(first + 3, g.mcusPerRow) * mcuWidth;
                            // Blocks are stored one after another, 64 samples per 8 columns, so
                            // column 24 starts at 192. There is no row term: every strip lands in
                            // the first MCU row of fresh planes.
                            strip.offset = strip.firstColumn * 8;
                            strip.edge = width != g.planeWidth[0];  // as the strip callers pass it
                            Check(p, g, *converter, image, strip, interleaved, pad,
                                  where + " strip " + std::to_string(first));
                        }
                        // Eight times the step in MCU columns: every column, every tenth and every
                        // third. Of 11 columns, 80 takes 0 and 10.
                        for (uint32_t step8 : {8u, 80u, 24u}) {
                            Call sampled = whole;
                            sampled.sampled = true;
                            sampled.step8 = step8;
                            // Sampled conversion sets the offset itself, so a converter that left
                            // this value in place would disagree with the model.
                            sampled.offset = 0xDEAD;
                            Check(p, g, *converter, image, sampled, interleaved, pad,
                                  where + " sampled " + std::to_string(step8));
                        }
                    }
                }
            }
        }
    }
}

// Strip callers may pass 8 x Vmax rows for the last MCU row too; nothing
// below the valid rows is read (the band buffers end there).
TEST_F(JPEGColorConverterModel, StripsOfTheLastMCURowReadOnlyValidRows) {
    for (const Path& p : kPaths) {
        const uint32_t n = ComponentsOf(p.kind, p.channels);
        // Row 19 ends the image 3 rows into the last MCU row, which starts at row 16 for both MCU
        // heights.
        const Geometry g(40, 19, n, p.sampling);
        auto converter = MakeConverter(p.kind, p.channels, g);
        const Image image = Image::Random(40, 19, n, 77);
        Call call;
        call.rows = 8 * g.vMax;
        call.firstRow = (g.mcuRows - 1) * 8 * g.vMax;
        call.firstColumn = 8 * g.hMax;
        call.endColumn = g.mcusPerRow * 8 * g.hMax;
        call.offset = call.firstColumn * 8;
        Check(p, g, *converter, image, call, true, 0, p.name);
        // Check works on copies, so the strip's columns and offset are still set here.
        call.sampled = true;
        call.step8 = 8;
        Check(p, g, *converter, image, call, false, 1, std::string(p.name) + " sampled strip");
    }
}

// Whole-width bands of every MCU row assembled into full planes equal the
// same bands converted as strips on several threads at once.
TEST_F(JPEGColorConverterModel, ConcurrentStripsEqualWholeWidthBands) {
    for (const Path& p : kPaths) {
        const uint32_t n = ComponentsOf(p.kind, p.channels);
        const Geometry g(211, 29, n, p.sampling);
        auto converter = MakeConverter(p.kind, p.channels, g);
        const Image image = Image::Random(211, 29, n, 5);
        const size_t size = size_t(g.planeWidth[0]) * 8 * g.vMax * g.mcuRows + 64;
        std::vector<Plane> whole(4), strips(4);
        // Entries past n stay null.
        JPEGInt16* wholePlanes[4] = {};
        JPEGInt16* stripPlanes[4] = {};
        for (uint32_t k = 0; k < n; ++k) {
            whole[k].assign(size, kSentinel);
            strips[k].assign(size, kSentinel);
            wholePlanes[k] = whole[k].data();
            stripPlanes[k] = strips[k].data();
        }
        const uint32_t mcuWidth = 8 * g.hMax, mcuHeight = 8 * g.vMax;
        for (uint32_t firstRow = 0; firstRow < g.height; firstRow += mcuHeight) {
            const uint32_t rows = std::min(mcuHeight, g.height - firstRow);
            Band band(image, firstRow, rows, true);
            // Each band goes to its own MCU row of the planes.
            const size_t rowStart = size_t(firstRow / mcuHeight) * g.planeWidth[0] * mcuHeight;
            uint32_t offset = uint32_t(firstRow * g.planeWidth[0]);
            converter->ConvertStrip(rows, firstRow, 0, 8, wholePlanes, band.record, &offset, 0, 1);
            std::vector<std::thread> lanes;
            for (uint32_t first = 0; first < g.mcusPerRow; first += 4) {
                // first is captured by value because the loop changes it while lanes run. The rest
                // is captured by reference and must outlive the join.
                lanes.emplace_back([&, first] {
                    uint32_t stripOffset = first * mcuWidth * 8;
                    // The row start goes into the pointers, as a halved plane holds a quarter of
                    // the samples per MCU row. With planes 224 wide, row 16 starts at 3584 in
                    // plane 0 and 896 in plane 1.
                    JPEGInt16* rowPlanes[4] = {};
                    for (uint32_t k = 0; k < n; ++k)
                        rowPlanes[k] = stripPlanes[k] + rowStart / ((k == 1 || k == 2) && g.hFactor[k] == 2 ? 4 : 1);
                    converter->ConvertStrip(mcuHeight, firstRow, first * mcuWidth, 8, rowPlanes, band.record,
                                            &stripOffset, std::min(first + 4, g.mcusPerRow) * mcuWidth, 1);
                });
            }
            // Joining here keeps band and rowStart alive until every lane has finished with them.
            for (auto& lane : lanes) lane.join();
        }
        // The strips' last MCU row is written with all its rows; compare the
        // rows the whole-width bands wrote.
        for (uint32_t k = 0; k < n; ++k) {
            for (size_t i = 0; i < size; ++i) {
                if (whole[k][i] == kSentinel) continue;
                // A sample the strips missed still holds the sentinel and fails here.
                ASSERT_EQ(whole[k][i], strips[k][i]) << p.name << " plane " << k << " sample " << i;
            }
        }
    }
}

}  // namespace
