// Turning JPEG images through the codec's front end: the output must hold
// exactly the quantised blocks and tables of jpegtran's lossless turn of the
// same source and decode in libjpeg without a warning; bad arguments,
// refused geometries, failing writers and memory shortages come back as
// codes with nothing left behind.
#include <string>
#include <vector>

#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGRotateTestSupport.h"
#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::ScriptedSource;
namespace impl = VXJPEG::Impl;

class JPEGRotate : public CodecTest {};

const char* const kTurnOptions[4] = {"-copy none", "-copy none -perfect -rotate 90", "-copy none -perfect -rotate 180",
                                     "-copy none -perfect -rotate 270"};

// Collects the output; refuses every write once limit bytes are taken.
struct Sink {
    Bytes bytes;
    size_t limit = SIZE_MAX;
    int finished = 0;
    static bool Write(void* context, const uint8_t* data, uint32_t length, int32_t) {
        auto* s = static_cast<Sink*>(context);
        if (s->bytes.size() + length > s->limit) return false;
        s->bytes.insert(s->bytes.end(), data, data + length);
        return true;
    }
    static void Finish(void* context) { ++static_cast<Sink*>(context)->finished; }
    impl::JPEGWriter Writer() { return {this, Write, Finish}; }
};

impl::JPEGRotateOptions Options(int32_t rotation) {
    impl::JPEGRotateOptions options{};
    EXPECT_EQ(0, VXJPEGRotateDefaultOptions(&options));
    options.rotation = rotation;
    return options;
}

int64_t Rotate(const Bytes& data, Sink* sink, const impl::JPEGRotateOptions& options) {
    ScriptedSource source{data};
    return VXJPEGRotate(source.Reader(), sink->Writer(), options);
}

// Blocks holding image samples that differ between two images of the
// same geometry; -1 when the geometry or the tables differ.
int64_t CompareImages(const rotatetest::Image& got, const rotatetest::Image& want, const std::string& what) {
    if (!got.ok || !want.ok) {
        ADD_FAILURE() << what << ": unreadable";
        return -1;
    }
    EXPECT_EQ(0, got.warnings) << what;
    if (got.width != want.width || got.height != want.height || got.components.size() != want.components.size()) {
        ADD_FAILURE() << what << ": geometry " << got.width << "x" << got.height << " against " << want.width << "x"
                      << want.height;
        return -1;
    }
    int64_t differing = 0;
    for (size_t c = 0; c < want.components.size(); ++c) {
        const rotatetest::Component &g = got.components[c], &w = want.components[c];
        if (g.h != w.h || g.v != w.v || g.quant != w.quant || g.rows != w.rows || g.columns != w.columns) {
            ADD_FAILURE() << what << ": component " << c << " sampling, table or grid";
            return -1;
        }
        for (int row = 0; row < w.rows; ++row)
            for (int col = 0; col < w.columns; ++col)
                if (!std::equal(w.At(row, col), w.At(row, col) + 64, g.At(row, col))) {
                    if (differing < 3) ADD_FAILURE() << what << ": component " << c << " block " << row << "," << col;
                    ++differing;
                }
    }
    return differing;
}

// A source whose components use table slots 0 and 2 only; slot 1 is never
// defined.
Bytes TablesInSlotsZeroAndTwo() {
    char path[] = "/tmp/sorvik-tables-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    if (FILE* f = std::fopen(path, "w")) {
        for (int t = 0; t < 3; ++t)
            for (int k = 0; k < 64; ++k) std::fprintf(f, "%d%c", 6 + 5 * t + k / 8 + k % 8, k % 8 == 7 ? '\n' : ' ');
        std::fclose(f);
    }
    const Bytes jpeg =
        jpegtest::MakeJpeg(32, 32, false, std::string("-sample 1x1 -qslots 0,2,2 -qtables ") + path);
    std::remove(path);
    return jpeg;
}

// Every source kind and turn against jpegtran; the colour space libjpeg
// reads from the output is the source's.
TEST_F(JPEGRotate, MatchesALosslessTurnBlockForBlock) {
    if (!jpegtest::HaveCjpeg() || !rotatetest::HaveJpegtran()) GTEST_SKIP() << "cjpeg or jpegtran missing";
    struct Source {
        std::string name;
        Bytes data;
    };
    std::vector<Source> sources;
    for (const rotatetest::SourceKind& kind : rotatetest::SourceKinds())
        sources.push_back({kind.name, jpegtest::MakeJpeg(48, 32, kind.grey, kind.options)});
    sources.push_back({"one scan per component",
                       scantest::MakeScriptedJpeg(48, 32, false, "-sample 2x2", "0: 0 63 0 0;\n2: 0 63 0 0;\n1: 0 63 0 0;\n")});
    sources.push_back({"CMYK", scantest::MakeLibraryJpeg(32, 48, 4, JCS_CMYK, JCS_CMYK)});
    sources.push_back({"YCCK", scantest::MakeLibraryJpeg(32, 48, 4, JCS_CMYK, JCS_YCCK)});
    sources.push_back({"RGB stored as RGB", scantest::MakeLibraryJpeg(40, 24, 3, JCS_RGB, JCS_RGB)});
    sources.push_back({"wide 4:2:0", jpegtest::MakeJpeg(416, 48, false, "-restart 3b")});
    sources.push_back({"tables in slots 0 and 2", TablesInSlotsZeroAndTwo()});
    for (const Source& source : sources) {
        ASSERT_FALSE(source.data.empty()) << source.name;
        const rotatetest::Image original = rotatetest::Read(source.data);
        ASSERT_TRUE(original.ok) << source.name;
        for (int32_t rotation = 0; rotation < 4; ++rotation) {
            const std::string what = source.name + ", turn " + std::to_string(rotation);
            const rotatetest::Image want = rotatetest::Read(rotatetest::Jpegtran(source.data, kTurnOptions[rotation]));
            ASSERT_TRUE(want.ok) << what;
            Sink sink;
            ASSERT_EQ(0, Rotate(source.data, &sink, Options(rotation))) << what;
            EXPECT_EQ(1, sink.finished) << what;
            const rotatetest::Image got = rotatetest::Read(sink.bytes);
            EXPECT_EQ(0, CompareImages(got, want, what));
            EXPECT_EQ(original.colorSpace, got.colorSpace) << what;
        }
    }
}

// Partial MCUs that stay at the right or bottom edge: every block holding
// samples matches, and the output's size is the turned source size.
TEST_F(JPEGRotate, RaggedRightAndBottomEdgesTurnToo) {
    if (!jpegtest::HaveCjpeg() || !rotatetest::HaveJpegtran()) GTEST_SKIP() << "cjpeg or jpegtran missing";
    struct Case {
        int width, height;
        int32_t rotation;
        const char* options;
    } cases[] = {{45, 32, 1, "-sample 2x2"}, {48, 37, 3, "-sample 2x2"}, {50, 21, 0, "-sample 2x1"}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " turn " +
                                 std::to_string(c.rotation);
        const Bytes data = jpegtest::MakeJpeg(c.width, c.height, false, c.options);
        ASSERT_FALSE(data.empty()) << what;
        const rotatetest::Image want = rotatetest::Read(rotatetest::Jpegtran(data, kTurnOptions[c.rotation]));
        Sink sink;
        ASSERT_EQ(0, Rotate(data, &sink, Options(c.rotation))) << what;
        EXPECT_EQ(0, CompareImages(rotatetest::Read(sink.bytes), want, what));
    }
}

// The output's frame and coding follow the options' parameters; the blocks
// do not change.
TEST_F(JPEGRotate, OutputModesKeepTheBlocks) {
    if (!jpegtest::HaveCjpeg() || !rotatetest::HaveJpegtran()) GTEST_SKIP() << "cjpeg or jpegtran missing";
    const Bytes data = jpegtest::MakeJpeg(64, 48, false, "-quality 85");
    ASSERT_FALSE(data.empty());
    const rotatetest::Image want = rotatetest::Read(rotatetest::Jpegtran(data, kTurnOptions[1]));
    struct Mode {
        int32_t mode, tableKind;
        bool progressive;
    } modes[] = {{0, 0, false}, {1, 3, false}, {2, 2, false}};
    for (const Mode& m : modes) {
        impl::JPEGRotateOptions options = Options(1);
        options.params.mode = m.mode;
        options.params.tableKind = m.tableKind;
        Sink sink;
        ASSERT_EQ(0, Rotate(data, &sink, options)) << "mode " << m.mode;
        const rotatetest::Image got = rotatetest::Read(sink.bytes);
        EXPECT_EQ(m.progressive, got.progressive);
        EXPECT_EQ(0, CompareImages(got, want, "mode " + std::to_string(m.mode)));
    }
}

// Arguments and sources the turn cannot take: a code, no output bytes.
TEST_F(JPEGRotate, RefusalsWriteNothing) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg is not installed";
    const Bytes ragged = jpegtest::MakeJpeg(48, 37, false, "-sample 2x2");
    const Bytes good = jpegtest::MakeJpeg(48, 32, false, "-sample 2x2");
    struct Case {
        const char* what;
        const Bytes* data;
        int32_t rotation;
        int64_t code;
    } cases[] = {
        {"rotation -1", &good, -1, -102},
        {"rotation 4", &good, 4, -102},
        {"ragged bottom turned clockwise", &ragged, 1, -101},
        {"ragged bottom turned half", &ragged, 2, -101},
    };
    for (const Case& c : cases) {
        Sink sink;
        EXPECT_EQ(c.code, Rotate(*c.data, &sink, Options(c.rotation))) << c.what;
        EXPECT_TRUE(sink.bytes.empty()) << c.what;
    }
    // Progressive output would put the quantised blocks through the
    // forward transform again.
    for (int32_t mode : {3, 5, 7}) {
        impl::JPEGRotateOptions options = Options(1);
        options.params.mode = mode;
        Sink sink;
        EXPECT_EQ(-102, Rotate(good, &sink, options)) << "mode " << mode;
        EXPECT_TRUE(sink.bytes.empty()) << "mode " << mode;
    }
    // A source that is no JPEG at all, and one cut inside its scan.
    const Bytes noise(200, 0x5A);
    const Bytes cut(good.begin(), good.begin() + long(good.size() * 2 / 3));
    for (const Bytes* data : {&noise, &cut}) {
        Sink sink;
        EXPECT_NE(0, Rotate(*data, &sink, Options(1)));
        EXPECT_TRUE(sink.bytes.empty());
    }
    EXPECT_EQ(-102, VXJPEGRotateDefaultOptions(nullptr));
    impl::JPEGRotateOptions defaults{};
    defaults.rotation = 77;
    ASSERT_EQ(0, VXJPEGRotateDefaultOptions(&defaults));
    EXPECT_EQ(1, defaults.rotation);
    EXPECT_EQ(8, defaults.params.level);
    EXPECT_EQ(0, defaults.params.mode);
    EXPECT_EQ(0, defaults.params.tableKind);
}

// A writer that refuses bytes at any point, and allocations failing at any
// point of the call: a code comes back and every codec block is returned
// (the fixture counts them).
TEST_F(JPEGRotate, FailuresInsideTheCodecComeBackAsCodes) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg is not installed";
    const Bytes data = jpegtest::MakeJpeg(48, 32, false, "-progressive -sample 2x2");
    ASSERT_FALSE(data.empty());
    Sink full;
    ASSERT_EQ(0, Rotate(data, &full, Options(2)));
    ASSERT_GT(full.bytes.size(), 100u);
    for (size_t limit : {size_t(0), size_t(1), size_t(20), full.bytes.size() / 2, full.bytes.size() - 1}) {
        Sink sink;
        sink.limit = limit;
        EXPECT_EQ(-105, Rotate(data, &sink, Options(2))) << "writer refusing after " << limit << " bytes";
    }
    const int64_t live = jpegtest::Alloc().live.load();
    bool succeeded = false;
    int failures = 0;
    for (int64_t failAt = 1; failAt < 400 && !succeeded; ++failAt) {
        jpegtest::Alloc().calls = 0;
        jpegtest::Alloc().failAt = failAt;
        Sink sink;
        const int64_t code = Rotate(data, &sink, Options(2));
        jpegtest::Alloc().failAt = 0;
        EXPECT_EQ(live, jpegtest::Alloc().live.load()) << "allocation " << failAt << " failing";
        if (code == 0) {
            succeeded = true;
            EXPECT_EQ(full.bytes.size(), sink.bytes.size());
        } else {
            EXPECT_EQ(-103, code) << "allocation " << failAt << " failing";
            ++failures;
        }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 8);
}

}  // namespace
