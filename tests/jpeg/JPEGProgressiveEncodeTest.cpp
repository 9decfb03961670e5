// Progressive encoding: the scan plans, the statistics that must mirror
// the coders symbol for symbol, the DC refinement's padding, the bounded
// correction-bit store, and whole files checked by libjpeg: every plan must
// decode without a warning and hold exactly the coefficients of the
// sequential file made with the same tables.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGThreadPool.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"
#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using enctest::Bytes;
using enctest::Capture;
using VXJPEG::Impl::JPEGEncoder;
using VXJPEG::Impl::JPEGHuffmanTable;
using VXJPEG::Impl::JPEGInt16;

class JPEGProgressiveEncodeTest : public jpegtest::CodecTest {
protected:
    // An encoder for a progressive frame of count components; the image
    // geometry is left to the test.
    JPEGEncoder* Make(Capture* capture, uint8_t count, int32_t mode = 3) {
        VXJPEGEncoderParams params{};
        params.level = 8;
        params.mode = mode;
        params.tableKind = 2;
        auto* e = new JPEGEncoder(capture->Writer(), params, kVXJPEGInlineWorkOps);
        e->fComponentCount = count;
        for (uint8_t c = 0; c < count; ++c) e->fSampling[c] = {1, 1, 0};
        return e;
    }
};

uint32_t Slot(const JPEGEncoder& e, const JPEGHuffmanTable* t) { return uint32_t(t - e.fACTables); }

TEST_F(JPEGProgressiveEncodeTest, PlansGiveTheirBandsTablesAndDepths) {
    struct Case {
        int32_t kind;
        uint8_t components;
        uint8_t depth, dcAl;
        std::vector<int> starts;      // band starts, then 64
        std::vector<uint32_t> luma;   // band slots of components 0 and 3
        std::vector<uint32_t> chroma; // band slots of components 1 and 2
        std::vector<int> acInUse;     // AC slots 0..3
        std::vector<int> dcInUse;     // DC slots 0..1
    };
    const Case cases[] = {
        {0, 3, 0, 0, {1, 6, 64}, {0, 1}, {2, 3}, {1, 1, 1, 1}, {1, 1}},
        {0, 1, 0, 0, {1, 6, 64}, {0, 1}, {2, 3}, {1, 1, 0, 0}, {1, 0}},
        {1, 1, 0, 0, {1, 3, 6, 15, 64}, {0, 0, 1, 1}, {2, 2, 3, 3}, {1, 1, 0, 0}, {1, 0}},
        {1, 4, 0, 0, {1, 3, 6, 15, 64}, {0, 0, 1, 1}, {2, 2, 3, 3}, {1, 1, 1, 1}, {1, 1}},
        {2, 3, 1, 0, {1, 6, 64}, {0, 1}, {3, 3}, {1, 1, 1, 1}, {1, 1}},
        {2, 1, 1, 0, {1, 6, 64}, {0, 1}, {3, 3}, {1, 1, 1, 0}, {1, 0}},
        {3, 1, 2, 1, {1, 6, 64}, {0, 1}, {3, 3}, {1, 1, 1, 0}, {1, 0}},
        {9, 3, 0, 0, {1, 6, 64}, {0, 1}, {2, 3}, {1, 1, 1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        const std::string what = "kind " + std::to_string(c.kind) + ", " + std::to_string(c.components) + " components";
        Capture capture;
        JPEGEncoder* e = Make(&capture, c.components);
        e->SetUpScanPlan(c.kind);
        EXPECT_EQ(c.depth, e->fSADepth) << what;
        EXPECT_EQ(c.dcAl, e->fDCPointTransform) << what;
        for (int s = 0; s < 4; ++s) EXPECT_EQ(c.acInUse[size_t(s)], e->fACTables[s].fInUse) << what << " AC " << s;
        for (int s = 0; s < 2; ++s) EXPECT_EQ(c.dcInUse[size_t(s)], e->fDCTables[s].fInUse) << what << " DC " << s;
        for (uint32_t comp = 0; comp < c.components; ++comp) {
            const JPEGEncoder::ScanPlan& plan = e->fPlans[comp];
            const bool luma = comp == 0 || comp == 3;
            EXPECT_EQ(luma ? 0 : 1, plan.fDCSlot) << what;
            EXPECT_EQ(&e->fDCTables[plan.fDCSlot], plan.fDCTable) << what;
            ASSERT_EQ(c.starts.size() - 1, plan.fBandCount) << what;
            for (size_t b = 0; b < c.starts.size(); ++b) EXPECT_EQ(c.starts[b], plan.fBandStart[b]) << what;
            for (size_t b = 0; b + 1 < c.starts.size(); ++b)
                EXPECT_EQ((luma ? c.luma : c.chroma)[b], Slot(*e, plan.fBandTable[b])) << what << " band " << b;
            for (uint32_t p = 0; p < c.depth; ++p) EXPECT_EQ(2u, Slot(*e, plan.fRefineTable[p])) << what;
        }
        delete e;
    }
}

// A block in zig-zag order from {position, value} pairs.
std::vector<JPEGInt16> Block(std::initializer_list<std::pair<int, int>> values) {
    std::vector<JPEGInt16> block(64, 0);
    for (auto [k, v] : values) block[size_t(k)] = JPEGInt16(v);
    return block;
}

TEST_F(JPEGProgressiveEncodeTest, StatisticsCountEOBRunsBeforeTheNextCoefficientAndPackTheBlock) {
    Capture capture;
    JPEGEncoder* e = Make(&capture, 1);
    e->SetUpScanPlan(0);
    JPEGHuffmanTable& low = e->fACTables[0];
    JPEGHuffmanTable& high = e->fACTables[1];

    // An empty block: both bands end in EOB; each band is one zero run.
    std::vector<JPEGInt16> empty = Block({{0, 9}});
    e->GatherACStatistics(empty.data(), 0);
    EXPECT_EQ(5, empty[1]);
    EXPECT_EQ(58, empty[6]);
    EXPECT_EQ(5, empty[63]) << "end position 63 - run";
    EXPECT_EQ(9, empty[0]) << "the DC value stays";
    EXPECT_EQ(1, e->fPlans[0].fBandEOBRun[0]);
    EXPECT_EQ(1, e->fPlans[0].fBandEOBRun[1]);

    // Three more empty blocks make the runs 4 (class 2).
    for (int i = 0; i < 3; ++i) {
        std::vector<JPEGInt16> b = Block({});
        e->GatherACStatistics(b.data(), 0);
    }
    const uint32_t lowBefore[3] = {low.fFreq[0x20], low.fFreq[0x22], high.fFreq[0xF0]};
    std::vector<JPEGInt16> block = Block({{3, -2}, {40, 5}});
    e->GatherACStatistics(block.data(), 0);
    EXPECT_EQ(lowBefore[0] + 1, low.fFreq[0x20]) << "the run of 4 blocks counted first";
    EXPECT_EQ(lowBefore[1] + 1, low.fFreq[0x22]) << "run 2, size 2";
    EXPECT_EQ(1u, high.fFreq[0x20]);
    EXPECT_EQ(lowBefore[2] + 2, high.fFreq[0xF0]) << "34 zeros: two ZRL";
    EXPECT_EQ(1u, high.fFreq[0x23]) << "run 2 after the ZRLs, size 3";
    EXPECT_EQ(2, block[1]);
    EXPECT_EQ(JPEGInt16(0x2FFD), block[3]) << "size 2, -2 - 1 in 12 bits";
    EXPECT_EQ(2, block[4]);
    EXPECT_EQ(34, block[6]);
    EXPECT_EQ(JPEGInt16(0x3005), block[40]);
    EXPECT_EQ(23, block[41]);
    EXPECT_EQ(40, block[63]);
    EXPECT_EQ(1, e->fPlans[0].fBandEOBRun[0]);
    EXPECT_EQ(1, e->fPlans[0].fBandEOBRun[1]);
    delete e;
}

TEST_F(JPEGProgressiveEncodeTest, TheLongestEOBRunIsCountedAndStartsOver) {
    Capture capture;
    JPEGEncoder* e = Make(&capture, 1);
    for (int32_t kind : {0, 3}) {
        e->SetUpScanPlan(kind);
        for (auto& t : e->fACTables) t.fFreq[0xE0] = 0;
        std::vector<JPEGInt16> b(64);
        for (int i = 0; i < 32767; ++i) {
            std::fill(b.begin(), b.end(), 0);
            if (kind == 0)
                e->GatherACStatistics(b.data(), 0);
            else
                e->GatherACStatisticsSA(b.data(), 0);
        }
        EXPECT_EQ(1u, e->fACTables[0].fFreq[0xE0]) << kind;
        EXPECT_EQ(1u, e->fACTables[1].fFreq[0xE0]) << kind;
        EXPECT_EQ(kind == 3 ? 2u : 0u, e->fACTables[2].fFreq[0xE0]) << "one per refinement pass";
        EXPECT_EQ(0, e->fPlans[0].fBandEOBRun[1]);
        std::fill(b.begin(), b.end(), 0);
        if (kind == 0)
            e->GatherACStatistics(b.data(), 0);
        else
            e->GatherACStatisticsSA(b.data(), 0);
        EXPECT_EQ(1, e->fPlans[0].fBandEOBRun[1]);
        if (kind == 3) {
            EXPECT_EQ(1, e->fPlans[0].fRefineEOBRun[1]);
        }
    }
    delete e;
}

TEST_F(JPEGProgressiveEncodeTest, DepthTwoCountsEachCoefficientInThePassWhereItBecomesNonZero) {
    Capture capture;
    JPEGEncoder* e = Make(&capture, 1, 7);
    e->SetUpScanPlan(3);
    JPEGHuffmanTable& low = e->fACTables[0];
    JPEGHuffmanTable& high = e->fACTables[1];
    JPEGHuffmanTable& refine = e->fACTables[2];
    // Size 1 at 2, size 3 at 10, size 2 at 63.
    std::vector<JPEGInt16> block = Block({{2, 1}, {10, -5}, {63, 2}});
    e->GatherACStatisticsSA(block.data(), 0);
    // Size 1 is new in pass 0 after one zero, and zero for pass 1 and the first scans.
    EXPECT_EQ(1u, refine.fFreq[0x11]);
    // Band 1..5 is all zero at depth 2: an EOB.
    EXPECT_EQ(1, e->fPlans[0].fBandEOBRun[0]);
    uint32_t lowCount = 0;
    for (int s = 0; s < 256; ++s) lowCount += low.fFreq[s];
    EXPECT_EQ(0u, lowCount) << "nothing coded in the first band";
    // Size 3 sent with size 1 in the first scan, after 4 zeros (6..9).
    EXPECT_EQ(1u, high.fFreq[0x41]);
    // Size 2 at 63 is new in pass 1 after 61 zero-history positions
    // (1, 3..9, 11..62, and 2 which is still zero there): 3 ZRL, run 13.
    EXPECT_EQ(3u, refine.fFreq[0xF0]);
    EXPECT_EQ(1u, refine.fFreq[0xD1]);
    // The band 6..63 ends in a coefficient still zero at depth 2: an EOB.
    EXPECT_EQ(1, e->fPlans[0].fBandEOBRun[1]);
    // Pass 0 ends with an EOB (63 only adds a correction bit there), pass 1
    // does not (63 becomes non-zero there).
    EXPECT_EQ(1, e->fPlans[0].fRefineEOBRun[0]);
    EXPECT_EQ(0, e->fPlans[0].fRefineEOBRun[1]);
    EXPECT_EQ(1, block[1]);
    EXPECT_EQ(JPEGInt16(0x1001), block[2]);
    EXPECT_EQ(3, block[3]);
    EXPECT_EQ(4, block[6]);
    EXPECT_EQ(JPEGInt16(0x3FFA), block[10]);
    EXPECT_EQ(52, block[11]);
    EXPECT_EQ(JPEGInt16(0x2002), block[63]);
    delete e;
}

TEST_F(JPEGProgressiveEncodeTest, TheDCRefinementPadsPendingBitsWithZerosBeforeItsHeader) {
    struct Case {
        uint32_t bits, count;
        Bytes before;  // bytes before the SOS marker
    };
    const Case cases[] = {
        {0xA0000000u, 3, {0xA0}},
        {0xFFE00000u, 11, {0xFF, 0x00, 0xE0}},
        {0xFFFF0000u, 16, {0xFF, 0x00, 0xFF, 0x00}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        Capture capture;
        JPEGEncoder* e = Make(&capture, 1, 7);
        e->fWidth = 16;
        e->fHeight = 8;
        e->fHmax = e->fVmax = 1;
        e->fMCUsPerRow = 2;
        e->fMCURows = 1;
        e->fComponentStride[0] = 16;
        e->fComponentHeight[0] = 8;
        alignas(64) JPEGInt16 blocks[128] = {};
        blocks[0] = 5;    // bit 0 set
        blocks[64] = -4;  // bit 0 clear
        e->fBuffers[1][0] = blocks;
        e->SetUpScanPlan(3);
        e->fBitBuffer = c.bits;
        e->fBitCount = c.count;
        e->fAh = 1;
        e->fAl = 0;
        e->WriteDCScan();
        e->FlushBits();
        e->fStream->Flush();
        const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10};
        Bytes expected = c.before;
        expected.insert(expected.end(), sos.begin(), sos.end());
        expected.push_back(0x80);  // bits 1, 0 padded with zeros
        EXPECT_EQ(expected, capture.bytes) << c.count << " pending bits";
        e->fBuffers[1][0] = nullptr;
        delete e;
    }
}

// Sets up one refinement scan of one component over the first AC table.
void RefineScan(JPEGEncoder* e) {
    e->fACTables[0].LoadSpec(VXJPEG::Impl::kJPEGPretrainedAC[0]);
    e->fScanCount = 1;
    e->fScan[0] = {0, 0, 0, 0, nullptr, &e->fACTables[0]};
    e->fSs = 1;
    e->fSe = 63;
    e->fAh = 1;
    e->fAl = 0;
    e->fEOBRun = 0;
}

TEST_F(JPEGProgressiveEncodeTest, CorrectionBitsOfAnEOBRunGrowTheStoreWithinItsBounds) {
    Capture capture;
    JPEGEncoder* e = Make(&capture, 1, 5);
    RefineScan(e);
    e->fCorrectionBits.Resize(8, false);
    e->fCorrectionBits.Reset();
    // Every block: ten coefficients already non-zero (size 3), nothing new,
    // so each adds ten correction bits to the EOB run.
    std::vector<JPEGInt16> block(64, 0);
    for (int k = 1; k <= 10; ++k) block[size_t(k)] = JPEGInt16(0x3000 | (k % 2 ? 5 : 6));
    block[11] = 53;  // zeros 11..63
    block[63] = 10;  // end position
    for (int i = 0; i < 200; ++i) e->EncodeACRefineBlock(block.data());
    EXPECT_EQ(200, e->fEOBRun);
    ASSERT_EQ(2000, e->fCorrectionBits.Count());
    EXPECT_GE(e->fCorrectionBits.Capacity(), 2000u);
    for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(i % 10 % 2 == 0, e->fCorrectionBits.Test(i)) << i;
    e->fCorrectionBits.SetCount(2000);

    // When the store cannot grow, the failure leaves the coder (the front
    // end answers -103) and no bit lands outside the store.
    const uint32_t capacity = e->fCorrectionBits.Capacity();
    jpegtest::Alloc().failAt = jpegtest::Alloc().calls + 1;
    EXPECT_THROW(
        for (uint32_t i = 0; i <= capacity / 10; ++i) e->EncodeACRefineBlock(block.data()), std::bad_alloc);
    jpegtest::Alloc().failAt = 0;
    EXPECT_EQ(capacity, e->fCorrectionBits.Capacity());
    EXPECT_EQ(int32_t(capacity), e->fCorrectionBits.Count());
    delete e;
}

// ---- Whole files through the front end, read back by libjpeg.

struct Picture {
    const char* name;
    int width, height;
    int32_t colorType;
    int channels;
    int32_t level;  // preset: 0..6 subsample components 0 and 3, 7..12 do not
    J_COLOR_SPACE space;
    Bytes pixels;
};

Bytes EncodeFile(Picture& p, int32_t mode, int32_t tableKind, int64_t* result) {
    Capture capture;
    VXJPEGEncoderParams params{};
    params.level = p.level;
    params.mode = mode;
    params.tableKind = tableKind;
    VXJPEGEncoder* encoder = nullptr;
    *result = VXJPEGEncoderCreate(&encoder, capture.Writer(), params);
    if (*result != 0) return {};
    *result = VXJPEGEncoderEncodeImage(encoder,
                                       JPEGMakeDimensions(uint16_t(p.width), uint16_t(p.height), uint8_t(p.channels)),
                                       p.colorType, enctest::Interleaved(p.pixels, p.width, p.channels));
    VXJPEGEncoderDestroy(encoder);
    return capture.bytes;
}

// SOF and SOS markers of a file, in order.
std::vector<uint8_t> FrameAndScans(const Bytes& jpeg, std::vector<std::vector<uint8_t>>* headers) {
    bool ok = false;
    std::vector<uint8_t> markers;
    for (const enctest::Segment& s : enctest::WalkMarkers(jpeg, &ok)) {
        if (s.marker == 0xDA) {
            markers.push_back(s.marker);
            headers->emplace_back(jpeg.begin() + long(s.payload), jpeg.begin() + long(s.payload + s.length));
        }
        if (s.marker >= 0xC0 && s.marker <= 0xC2) markers.push_back(s.marker);
    }
    EXPECT_TRUE(ok) << "the marker walk reaches EOI at the end";
    return markers;
}

// Every progressive plan of a picture against its sequential file.
void ExpectPlansMatchSequential(Picture& p) {
    int64_t result = 0;
    const Bytes sequential = EncodeFile(p, 2, 2, &result);
    ASSERT_EQ(0, result) << p.name;
    const scantest::Reference reference = scantest::ReadReference(sequential);
    ASSERT_TRUE(reference.ok) << p.name;
    // The scan script of each plan: lines of {Ss, Se, Ah << 4 | Al}; a DC
    // line (Ss 0) is one interleaved scan, an AC line one scan per component.
    struct Line {
        int ss, se, ahal;
    };
    struct Plan {
        int32_t mode;
        std::vector<Line> lines;
    };
    const Plan plans[] = {
        {3, {{0, 0, 0x00}, {1, 5, 0x00}, {6, 63, 0x00}}},
        {4, {{0, 0, 0x00}, {1, 5, 0x00}, {6, 63, 0x00}}},
        {5, {{0, 0, 0x00}, {1, 5, 0x01}, {6, 63, 0x01}, {1, 63, 0x10}}},
        {6, {{0, 0, 0x00}, {1, 2, 0x00}, {3, 5, 0x00}, {6, 14, 0x00}, {15, 63, 0x00}}},
        {7, {{0, 0, 0x01}, {1, 5, 0x02}, {6, 63, 0x02}, {1, 63, 0x21}, {0, 0, 0x10}, {1, 63, 0x10}}},
    };
    for (const Plan& plan : plans) {
        const std::string what = std::string(p.name) + ", mode " + std::to_string(plan.mode);
        const Bytes progressive = EncodeFile(p, plan.mode, 2, &result);
        ASSERT_EQ(0, result) << what;
        const enctest::LibImage decoded = enctest::LibDecode(progressive, p.space);
        ASSERT_TRUE(decoded.ok) << what;
        EXPECT_EQ(0, decoded.warnings) << what;
        EXPECT_TRUE(decoded.progressive) << what;
        EXPECT_EQ(p.width, decoded.width) << what;
        const scantest::Reference got = scantest::ReadReference(progressive);
        ASSERT_TRUE(got.ok) << what;
        ASSERT_EQ(reference.components, got.components) << what;
        for (int c = 0; c < got.components; ++c) {
            EXPECT_EQ(reference.columns[size_t(c)], got.columns[size_t(c)]) << what;
            EXPECT_EQ(reference.rows[size_t(c)], got.rows[size_t(c)]) << what;
            EXPECT_TRUE(reference.blocks[size_t(c)] == got.blocks[size_t(c)]) << what << ": coefficients of component " << c;
        }
        // Written scans as {Ns, first component, Ss, Se, Ah << 4 | Al}.
        std::vector<std::vector<uint8_t>> headers;
        const std::vector<uint8_t> markers = FrameAndScans(progressive, &headers);
        std::vector<std::vector<int>> expected, written;
        for (const Line& line : plan.lines) {
            if (line.ss == 0)
                expected.push_back({p.channels, 0, 0, 0, line.ahal});
            else
                for (int c = 0; c < p.channels; ++c) expected.push_back({1, c, line.ss, line.se, line.ahal});
        }
        for (const auto& h : headers) {
            const size_t ns = h[0];
            written.push_back({h[0], h[1], h[1 + 2 * ns], h[2 + 2 * ns], h[3 + 2 * ns]});
        }
        ASSERT_FALSE(markers.empty()) << what;
        EXPECT_EQ(0xC2, markers[0]) << what;
        EXPECT_EQ(expected, written) << what;
    }
}

Picture MakePicture(const char* name, int width, int height, int32_t colorType, int channels, int32_t level,
                    J_COLOR_SPACE space) {
    Picture p{name, width, height, colorType, channels, level, space, enctest::Photo(width, height, channels, 7)};
    return p;
}

TEST_F(JPEGProgressiveEncodeTest, EveryPlanHoldsTheSequentialCoefficients) {
    Picture pictures[] = {
        MakePicture("grey 61 x 47", 61, 47, kJPEGColorGrey, 1, 5, JCS_GRAYSCALE),
        MakePicture("grey 64 x 64, finest tables", 64, 64, kJPEGColorGrey, 1, 12, JCS_GRAYSCALE),
        MakePicture("RGB 4:2:0, 77 x 53", 77, 53, kJPEGColorRGB, 3, 4, JCS_RGB),
        MakePicture("RGB 4:4:4, 40 x 33", 40, 33, kJPEGColorRGB, 3, 10, JCS_RGB),
        MakePicture("CMYK, 2x2 on 0 and 3, 45 x 30", 45, 30, kJPEGColorCMYK, 4, 3, JCS_CMYK),
        MakePicture("CMYK 1x1, 24 x 17", 24, 17, kJPEGColorCMYK, 4, 9, JCS_CMYK),
    };
    for (Picture& p : pictures) ExpectPlansMatchSequential(p);
}

TEST_F(JPEGProgressiveEncodeTest, EOBRunsLongerThanTheLongestSymbolAreSplit) {
    // 256 x 130 = 33280 blocks. A flat picture has no AC coefficient at all;
    // the same 8 x 8 texture in every block makes strong coefficients that
    // the refinement scans only correct, so their EOB runs carry correction
    // bits for more blocks than one run can announce.
    Picture flat{"flat grey 2048 x 1040", 2048, 1040, kJPEGColorGrey, 1, 8, JCS_GRAYSCALE, {}};
    flat.pixels.assign(size_t(flat.width) * flat.height, 200);
    Picture texture{"textured grey 2048 x 1040", 2048, 1040, kJPEGColorGrey, 1, 8, JCS_GRAYSCALE, {}};
    texture.pixels.resize(size_t(texture.width) * texture.height);
    for (int y = 0; y < texture.height; ++y)
        for (int x = 0; x < texture.width; ++x)
            texture.pixels[size_t(y) * texture.width + x] = uint8_t(128 + ((x & 7) < 4 ? 60 : -60) + (y & 7) * 5);
    ExpectPlansMatchSequential(flat);
    ExpectPlansMatchSequential(texture);
}

}  // namespace
