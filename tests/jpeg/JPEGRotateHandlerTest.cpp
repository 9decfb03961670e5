// The rotating content handler: where turned blocks land, how blocks and
// tables are turned, and which sources it refuses. The decoder hands a
// cjpeg-made image to the handler; jpegtran's -perfect turn of the same
// image, read back by libjpeg, is the reference for every block.
#include <algorithm>
#include <memory>
#include <numeric>
#include <set>
#include <string>

#include "jpeg/include/JPEGRotater.h"
#include "tests/jpeg/JPEGRotateTestSupport.h"
#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::ScriptedSource;
namespace impl = VXJPEG::Impl;

class JPEGRotateHandler : public CodecTest {};
class JPEGRotateHelper : public CodecTest {};

const char* const kTurnOptions[4] = {"-copy none", "-copy none -perfect -rotate 90", "-copy none -perfect -rotate 180",
                                     "-copy none -perfect -rotate 270"};

// Decodes data into a handler for the rotation code.
struct Turned {
    std::unique_ptr<impl::RotateContentHandler> handler;
    int64_t code = 0;
    JPEGHeaderInfo header{};
};

Turned Turn(const Bytes& data, int32_t rotation) {
    Turned turned;
    turned.handler.reset(impl::MakeRotateContentHandler(rotation));
    ScriptedSource source{data};
    turned.code = impl::JPEGRotater::DecodeInto(source.Reader(), turned.handler.get(), &turned.header);
    return turned;
}

// Compares every block holding image samples, every table and the
// geometry with the reference; the number of differing blocks.
int64_t Compare(const impl::RotateContentHandler& handler, const rotatetest::Image& want, const std::string& what) {
    const impl::JPEGFrameParams& params = handler.FrameParams();
    EXPECT_EQ(want.width, handler.OutputWidth()) << what;
    EXPECT_EQ(want.height, handler.OutputHeight()) << what;
    if (int(params.fComponentCount) != int(want.components.size())) {
        ADD_FAILURE() << what << ": component counts differ";
        return -1;
    }
    int hmax = 1, vmax = 1;
    for (int c = 0; c < params.fComponentCount; ++c) {
        hmax = std::max<int>(hmax, params.fComponents[c].h);
        vmax = std::max<int>(vmax, params.fComponents[c].v);
    }
    const int mcusPerRow = (handler.OutputWidth() + 8 * hmax - 1) / (8 * hmax);
    int64_t differing = 0;
    for (int c = 0; c < params.fComponentCount; ++c) {
        const rotatetest::Component& ref = want.components[size_t(c)];
        const int h = params.fComponents[c].h, v = params.fComponents[c].v;
        EXPECT_EQ(ref.h, h) << what << ": component " << c;
        EXPECT_EQ(ref.v, v) << what << ": component " << c;
        const uint16_t* table = params.fTables[params.fComponents[c].tq];
        EXPECT_EQ(ref.quant, std::vector<uint16_t>(table, table + 64)) << what << ": table of component " << c;
        for (int row = 0; row < ref.rows; ++row)
            for (int col = 0; col < ref.columns; ++col) {
                const uint64_t index =
                    (((uint64_t(mcusPerRow) * (row / v) + col / h) * v + row % v) * h + col % h) * 64;
                if (index + 64 > handler.BufferValues(c)) {
                    ADD_FAILURE() << what << ": block " << row << "," << col << " outside the buffer";
                    return -1;
                }
                const impl::JPEGInt16* zigzag = handler.Buffer(c) + index;
                bool same = true;
                for (int i = 0; i < 64; ++i) same &= zigzag[i] == ref.At(row, col)[impl::kJPEGZigzag[i]];
                if (!same) {
                    if (differing < 3) ADD_FAILURE() << what << ": component " << c << " block " << row << "," << col;
                    ++differing;
                }
            }
    }
    return differing;
}

// Every source kind, every turn: the handler's buffers hold exactly the
// blocks of jpegtran's turn, tables and sampling factors turned with them.
TEST_F(JPEGRotateHandler, BlocksLandWhereALosslessTurnPutsThem) {
    if (!jpegtest::HaveCjpeg() || !rotatetest::HaveJpegtran()) GTEST_SKIP() << "cjpeg or jpegtran missing";
    struct Source {
        std::string name;
        Bytes data;
    };
    std::vector<Source> sources;
    for (const rotatetest::SourceKind& kind : rotatetest::SourceKinds())
        sources.push_back({kind.name, jpegtest::MakeJpeg(48, 32, kind.grey, kind.options)});
    // Sequential images in several scans: one per component, and an
    // interleaved pair followed by the third component.
    sources.push_back({"one scan per component",
                       scantest::MakeScriptedJpeg(48, 32, false, "-sample 2x2", "0: 0 63 0 0;\n2: 0 63 0 0;\n1: 0 63 0 0;\n")});
    sources.push_back(
        {"pair, then one", scantest::MakeScriptedJpeg(64, 32, false, "-sample 2x1", "0 2: 0 63 0 0;\n1: 0 63 0 0;\n")});
    // Wider than a column strip of the decoder, with restarts.
    sources.push_back({"wide 4:2:0", jpegtest::MakeJpeg(416, 48, false, "-restart 3b")});
    for (const Source& source : sources) {
        ASSERT_FALSE(source.data.empty()) << source.name;
        for (int32_t rotation = 0; rotation < 4; ++rotation) {
            const std::string what = source.name + ", turn " + std::to_string(rotation);
            const rotatetest::Image want = rotatetest::Read(rotatetest::Jpegtran(source.data, kTurnOptions[rotation]));
            ASSERT_TRUE(want.ok) << what;
            const Turned turned = Turn(source.data, rotation);
            ASSERT_EQ(0, turned.code) << what;
            EXPECT_EQ(0, Compare(*turned.handler, want, what));
        }
    }
}

// A turn that keeps the source's ragged edge at the output's right or
// bottom side places every block holding samples (the partial MCUs at that
// edge come out as partial MCUs of the output).
TEST_F(JPEGRotateHandler, RaggedEdgesThatStayRightOrBottomAreKept) {
    if (!jpegtest::HaveCjpeg() || !rotatetest::HaveJpegtran()) GTEST_SKIP() << "cjpeg or jpegtran missing";
    struct Case {
        int width, height;
        int32_t rotation;
        const char* options;
    } cases[] = {
        {45, 32, 1, "-sample 2x2"},  // width ragged, height whole MCUs
        {48, 37, 3, "-sample 2x2"},  // height ragged, width whole MCUs
        {50, 21, 0, "-sample 2x1"},
        {29, 16, 1, "-grayscale"},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " turn " +
                                 std::to_string(c.rotation) + " " + c.options;
        const Bytes data = jpegtest::MakeJpeg(c.width, c.height, std::string(c.options) == "-grayscale", c.options);
        ASSERT_FALSE(data.empty()) << what;
        const rotatetest::Image want = rotatetest::Read(rotatetest::Jpegtran(data, kTurnOptions[c.rotation]));
        ASSERT_TRUE(want.ok) << what;
        const Turned turned = Turn(data, c.rotation);
        ASSERT_EQ(0, turned.code) << what;
        EXPECT_EQ(0, Compare(*turned.handler, want, what));
    }
}

// Geometries whose partial MCUs would move to the output's left or top
// side are refused before any block is stored, as are unknown codes.
TEST_F(JPEGRotateHandler, RefusesWhatTheTurnCannotPlace) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg is not installed";
    struct Case {
        int width, height;
        bool grey;
        const char* options;
        int64_t codes[4];  // by rotation code
    } cases[] = {
        {48, 37, false, "-sample 2x2", {0, -101, -101, 0}},
        {45, 32, false, "-sample 2x2", {0, 0, -101, -101}},
        {40, 40, false, "-sample 2x2", {0, -101, -101, -101}},  // 8-row but not 16-row multiples
        {40, 40, false, "-sample 1x1", {0, 0, 0, 0}},
        {20, 20, true, "-grayscale", {0, -101, -101, -101}},
        {32, 20, false, "-sample 2x1", {0, -101, -101, 0}},
        // Tables with steps above 255, which an 8-bit DQT cannot carry.
        {48, 32, false, "-sample 1x1 -quality 1", {-101, -101, -101, -101}},
    };
    for (const Case& c : cases) {
        const Bytes data = jpegtest::MakeJpeg(c.width, c.height, c.grey, c.options);
        ASSERT_FALSE(data.empty());
        for (int32_t rotation = 0; rotation < 4; ++rotation) {
            const Turned turned = Turn(data, rotation);
            EXPECT_EQ(c.codes[rotation], turned.code)
                << c.width << "x" << c.height << " " << c.options << " turn " << rotation;
            if (turned.code != 0) {
                EXPECT_EQ(0u, turned.handler->BufferValues(0));
            }
        }
    }
    for (int32_t rotation : {-1, 4, 90, 0x7fffffff}) EXPECT_EQ(nullptr, impl::MakeRotateContentHandler(rotation));
}

// Buffers are sized in 64 bits under the codec's cap: a frame too large
// for it is a memory shortage, with nothing allocated and nothing kept.
TEST_F(JPEGRotateHandler, FramesBeyondTheMemoryCapAllocateNothing) {
    const impl::JPEGFrameComponent components[3] = {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    for (int32_t rotation = 0; rotation < 4; ++rotation) {
        const int64_t live = jpegtest::Alloc().live.load();
        std::unique_ptr<impl::RotateContentHandler> handler(impl::MakeRotateContentHandler(rotation));
        EXPECT_THROW(handler->Frame(65528, 65528, components, 3), std::bad_alloc) << "turn " << rotation;
        // The handler and at most its first component's helper.
        EXPECT_LE(jpegtest::Alloc().live.load(), live + 2) << "turn " << rotation;
        handler.reset();
        EXPECT_EQ(live, jpegtest::Alloc().live.load()) << "turn " << rotation;
    }
}

// A damaged scan whose lost MCUs the decoder skips over must not come out
// as a turned image with blocks in the wrong places.
TEST_F(JPEGRotateHandler, MissingBlocksAreAnErrorNotAShiftedImage) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg is not installed";
    const Bytes data = jpegtest::MakeJpeg(64, 64, false, "-sample 1x1 -restart 1b");
    ASSERT_FALSE(data.empty());
    // Drop the second restart interval's data and its marker: the decoder
    // meets RST1 where RST0 was due and skips an MCU.
    const std::vector<scantest::ScanPlace> scans = scantest::FindScans(data);
    ASSERT_EQ(1u, scans.size());
    std::vector<size_t> markers;
    for (size_t i = scans[0].dataBegin; i + 1 < scans[0].dataEnd; ++i)
        if (data[i] == 0xFF && (data[i + 1] & 0xF8) == 0xD0) markers.push_back(i);
    ASSERT_GT(markers.size(), 3u);
    Bytes damaged(data.begin(), data.begin() + long(markers[0]));
    damaged.insert(damaged.end(), data.begin() + long(markers[1]), data.end());
    for (int32_t rotation = 0; rotation < 4; ++rotation) {
        const Turned turned = Turn(damaged, rotation);
        EXPECT_NE(0, turned.code) << "turn " << rotation;
    }
}

// Within one component, the stepping helpers visit the same places as the
// coordinate mapping when blocks come in interleaved-scan order, and every
// place once.
TEST_F(JPEGRotateHelper, SteppingAgreesWithTheMapping) {
    struct Geometry {
        int h, v, columns, rows;  // source sampling and MCU grid
    } geometries[] = {{1, 1, 1, 1}, {1, 1, 5, 3}, {2, 2, 3, 4}, {2, 1, 4, 2}, {1, 2, 2, 5}, {4, 1, 2, 3}, {3, 2, 2, 2}};
    for (int rotation = 0; rotation < 4; ++rotation)
        for (const Geometry& g : geometries) {
            std::unique_ptr<impl::RotateHelper> stepping, mapping;
            switch (rotation) {
                case 0:
                    stepping.reset(new impl::DefaultRotateHelper);
                    mapping.reset(new impl::DefaultRotateHelper);
                    break;
                case 1:
                    stepping.reset(new impl::ClockwiseRotateHelper);
                    mapping.reset(new impl::ClockwiseRotateHelper);
                    break;
                case 2:
                    stepping.reset(new impl::FlipRotateHelper);
                    mapping.reset(new impl::FlipRotateHelper);
                    break;
                default:
                    stepping.reset(new impl::AntiClockwiseRotateHelper);
                    mapping.reset(new impl::AntiClockwiseRotateHelper);
            }
            const bool quarter = rotation == 1 || rotation == 3;
            for (impl::RotateHelper* helper : {stepping.get(), mapping.get()})
                helper->Init(quarter ? g.v : g.h, quarter ? g.h : g.v, quarter ? g.rows : g.columns,
                             quarter ? g.columns : g.rows);
            const std::string what = "turn " + std::to_string(rotation) + " h" + std::to_string(g.h) + " v" +
                                     std::to_string(g.v) + " " + std::to_string(g.columns) + "x" + std::to_string(g.rows);
            std::set<int64_t> seen;
            for (int my = 0; my < g.rows; ++my)
                for (int mx = 0; mx < g.columns; ++mx)
                    for (int y = 0; y < g.v; ++y)
                        for (int x = 0; x < g.h; ++x) {
                            const int64_t next = stepping->NextBlockIndex();
                            ASSERT_EQ(mapping->BlockIndex(uint32_t(my * g.v + y), uint32_t(mx * g.h + x)), next) << what;
                            seen.insert(next);
                        }
            const int64_t blocks = int64_t(g.h) * g.v * g.columns * g.rows;
            ASSERT_EQ(size_t(blocks), seen.size()) << what;
            EXPECT_EQ(0, *seen.begin()) << what;
            EXPECT_EQ(blocks - 1, *seen.rbegin()) << what;
            // Outside the source grid there is no place.
            EXPECT_EQ(-1, mapping->BlockIndex(uint32_t(g.rows * g.v), 0)) << what;
            EXPECT_EQ(-1, mapping->BlockIndex(0, uint32_t(g.columns * g.h))) << what;
        }
}

}  // namespace
