// The MCU-run decoder (bit state held over many blocks) against decoding
// block by block with the one-block fast and plain decoders, chosen per
// block as the MCU decoder did: the same coefficients, block results, bits
// held, bytes taken, pending marker, bits past the end and error, on whole,
// cut, marker-damaged and bit-flipped files, through whole and 7-byte reads.
#include <algorithm>
#include <array>
#include <random>

#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using scantest::Buffered;
using scantest::Opened;
using scantest::Reader;
using VXJPEG::Impl::JPEGCoefficientStoreLayout;
using VXJPEG::Impl::JPEGInt16;

class JPEGBaselineRun : public CodecTest {};

struct Outcome {
    std::vector<std::vector<JPEGInt16>> stores;
    std::vector<std::vector<int32_t>> extents;
    std::vector<int> rowResults;
    // State after each row: bits, count, marker, bits past the end, error,
    // bytes buffered.
    std::vector<std::array<int64_t, 6>> states;
};

std::array<int64_t, 6> StateOf(Buffered& d) {
    return {int64_t(d.BitBuffer()), d.BitCount(), d.PendingMarker(), d.BitsPastEnd(), d.GetError(),
            d.Reader().Available()};
}

// rows: the run decoder through DecodeMCURow; otherwise block by block.
Outcome Decode(const Bytes& file, Reader r, uint8_t lenient, bool rows) {
    Outcome out;
    Opened opened(file, r, lenient);
    if (opened.header != 0) return out;
    auto& d = *static_cast<Buffered*>(VXJPEGDecoderObject(opened.handle));
    const JPEGCoefficientStoreLayout L = d.StoreLayout();
    const int components = d.NumComponents();
    out.stores.resize(size_t(components));
    out.extents.resize(size_t(components));
    for (int c = 0; c < components; ++c) {
        out.stores[size_t(c)].assign(L.Blocks(c) * 64 + 64, 0);
        out.extents[size_t(c)].assign(L.Blocks(c) + 1, -7);
    }
    d.BeginScanDecoding(uint64_t(L.mcuColumns) * L.mcuRows);
    const int64_t perRow = int64_t(L.mcuColumns);
    bool stopped = false;
    for (uint32_t row = 0; row < L.mcuRows && !stopped; ++row) {
        JPEGInt16* at[4] = {};
        int32_t* extents[4] = {};
        for (int c = 0; c < components; ++c) {
            const int64_t blocksPerRow = perRow * L.h[c] * L.v[c];
            at[c] = out.stores[size_t(c)].data() + row * blocksPerRow * 64;
            extents[c] = out.extents[size_t(c)].data() + row * blocksPerRow;
        }
        int result = 1;
        if (rows) {
            result = d.DecodeMCURow(at, extents, int32_t(perRow), true);
        } else if (d.BitCount() < d.BitsPastEnd()) {
            result = 0;
        } else {
            // As the MCU decoder chose before runs: fast while no marker is
            // pending and a block's worth of bytes is buffered.
            for (int64_t m = 0; m < perRow && result; ++m) {
                for (int k = 0; k < d.Scan().count && result; ++k) {
                    const auto& sc = d.Scan().comps[k];
                    const int c = sc.frameIndex & 3;
                    const int64_t hv = int64_t(sc.h) * sc.v;
                    for (int64_t b = 0; b < hv; ++b) {
                        JPEGInt16* block = at[c] + (m * hv + b) * 64;
                        const bool fast = d.PendingMarker() == 0xFF && d.Reader().Ensure(1024);
                        const int got = fast ? d.BuildOne8x8BlockFast(block, k) : d.BuildOne8x8Block(block, k);
                        if (got < 0 || got > 64) {
                            result = 0;
                            break;
                        }
                        extents[c][m * hv + b] = got;
                    }
                }
                if (d.GetError() != 0) result = 0;
            }
        }
        out.rowResults.push_back(result);
        out.states.push_back(StateOf(d));
        if (!result) stopped = true;
    }
    return out;
}

void ExpectSame(const Bytes& file, const std::string& what) {
    for (Reader r : {Reader::kBuffered, Reader::kChunked})
        for (uint8_t lenient : {uint8_t(0), uint8_t(1)}) {
            const std::string how = what + ", " + scantest::ReaderName(r) + (lenient ? ", lenient" : "");
            const Outcome blocks = Decode(file, r, lenient, false);
            const Outcome runs = Decode(file, r, lenient, true);
            ASSERT_EQ(blocks.rowResults, runs.rowResults) << how;
            ASSERT_EQ(blocks.states.size(), runs.states.size()) << how;
            for (size_t row = 0; row < blocks.states.size(); ++row)
                ASSERT_EQ(blocks.states[row], runs.states[row]) << how << ", row " << row;
            ASSERT_EQ(blocks.stores.size(), runs.stores.size()) << how;
            for (size_t c = 0; c < blocks.stores.size(); ++c) {
                EXPECT_TRUE(blocks.stores[c] == runs.stores[c]) << how << ", component " << c;
                // A failed block leaves its extent unset in both.
                EXPECT_TRUE(blocks.extents[c] == runs.extents[c]) << how << ", extents of component " << c;
            }
        }
}

TEST_F(JPEGBaselineRun, RunsMatchBlockByBlockOnWholeCutAndDamagedFiles) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    struct Case {
        const char* name;
        int width, height;
        bool grey;
        const char* options;
    } const cases[] = {
        // Quality 100 codes many 0xFF bytes: stuffing falls at every place
        // of the 8-byte refill window and of the buffer's edge.
        {"4:2:0, quality 100", 301, 45, false, "-quality 100 -sample 2x2"},
        {"4:4:4", 157, 33, false, "-quality 92 -sample 1x1"},
        {"grey, optimised", 333, 24, true, "-quality 97 -optimize"},
    };
    for (const Case& fc : cases) {
        const Bytes jpeg = jpegtest::MakeJpeg(fc.width, fc.height, fc.grey, fc.options);
        ASSERT_FALSE(jpeg.empty()) << fc.name;
        const std::vector<scantest::ScanPlace> scans = scantest::FindScans(jpeg);
        ASSERT_EQ(1u, scans.size()) << fc.name;
        const size_t begin = scans[0].dataBegin, end = scans[0].dataEnd;
        ASSERT_LT(begin + 64, end) << fc.name;
        ExpectSame(jpeg, fc.name);

        std::mt19937 random(11);
        const size_t length = end - begin;
        // Cut inside the data: the source ends mid-row, with fewer bytes
        // than a block's worth left for the last rows.
        for (size_t cut : {size_t(1), size_t(7), length / 3, length - 1030, length - 700, length - 9, length - 1}) {
            if (cut >= length) continue;
            const Bytes file(jpeg.begin(), jpeg.begin() + long(begin + cut));
            ExpectSame(file, std::string(fc.name) + ", cut after " + std::to_string(cut));
        }
        // A marker inside the data (a restart marker out of place, another
        // segment's marker), and flipped bits.
        for (int round = 0; round < 6; ++round) {
            const size_t at = begin + random() % length;
            Bytes file(jpeg);
            // Not between the 0xFF of a pair and its second byte.
            if (file[at - 1] == 0xFF) continue;
            const uint8_t marker = round % 2 ? 0xC4 : uint8_t(0xD0 + round);
            file.insert(file.begin() + long(at), {0xFF, marker});
            ExpectSame(file, std::string(fc.name) + ", marker at " + std::to_string(at - begin));
        }
        for (int round = 0; round < 6; ++round) {
            Bytes file(jpeg);
            for (int flip = 0; flip < 3; ++flip) file[begin + random() % length] ^= uint8_t(1u << (random() % 8));
            ExpectSame(file, std::string(fc.name) + ", flipped bits, round " + std::to_string(round));
        }
    }
}

}  // namespace
