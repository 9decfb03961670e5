// The DCTEncode filter: every parameter combination it accepts codes JPEG
// data libjpeg reads without a warning and close to the samples; band
// coding gives the same coefficients as whole-image coding; segments,
// refusals, short and long input, and failing destinations.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filters/KEDCT.h"
#include "filters/KEFilterFactories.h"
#include "files/KEIOStm.h"
#include "jpeg/KEDCTEncodeFilter.h"
#include "jpeg/include/JPEGAllocator.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/jpeg/DCTEncodeTestSupport.h"
#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using dcttest::Bytes;
using dcttest::Coded;
using dcttest::Encode;
using dcttest::LibRead;
using dcttest::MakeSamples;
using dcttest::Params;

class DCTEncodeFilter : public LibraryTest {};

// The APP14 transform libjpeg should see and the colour space it should
// store, for the parameters (the filter's segment, or the encoder's own
// when none is asked for).
int ExpectedTransform(const KEDCTEncodeParams& p) {
    if (p.ColorTransform == 0) return 0;
    if (p.Colors == 4) return 2;
    if (p.Colors == 3) return p.ColorTransform == 1 ? 1 : -1;
    return 0;
}

bool SameCoefficients(const scantest::Reference& a, const scantest::Reference& b) {
    return a.ok && b.ok && a.components == b.components && a.h == b.h && a.v == b.v && a.blocks == b.blocks;
}

// Whether the codec in this build codes progressive frames.
bool ProgressiveCodes() {
    KEDCTEncodeParams p = Params(16, 16, 1);
    p.Mode = 2;
    const Coded coded = Encode(p, MakeSamples(16, 16, 1), false);
    return coded.opened && coded.closeRaised == 0 && LibRead(coded.jpeg).ok;
}

TEST_F(DCTEncodeFilter, EveryAcceptedCombinationDecodesCleanly) {
    const bool progressive = ProgressiveCodes();
    if (!progressive) std::printf("progressive coding is not in this build: Mode 2 rows skipped\n");
    int checked = 0;
    for (uint8_t colors = 1; colors <= 4; ++colors) {
        // Wide enough that a band of 8 rows fills the 8192-byte window.
        const uint16_t width = uint16_t(8192 / 8 / colors + 13);
        const uint16_t height = 37;
        const Bytes samples = MakeSamples(width, height, colors);
        for (uint8_t transform = 0; transform <= (colors == 4 ? 2 : 1); ++transform)
            for (int sampled = 0; sampled <= 1; ++sampled)
                for (uint8_t mode = 0; mode <= (progressive ? 2 : 1); ++mode)
                    for (uint16_t app14 = 0; app14 <= 1; ++app14) {
                        KEDCTEncodeParams p = Params(width, height, colors);
                        p.ColorTransform = transform;
                        p.Mode = mode;
                        p.WriteAPP14 = app14;
                        if (sampled) p.HSamples[0] = p.VSamples[0] = p.HSamples[3] = p.VSamples[3] = 2;
                        SCOPED_TRACE(testing::Message() << "colours " << int(colors) << " transform " << int(transform)
                                                        << (sampled ? " 2x2" : " 1x1") << " mode " << int(mode)
                                                        << " APP14 " << app14);
                        const Coded whole = Encode(p, samples, false, colors + mode);
                        const Coded bands = Encode(p, samples, true, colors + mode + 7);
                        ASSERT_TRUE(whole.opened);
                        ASSERT_TRUE(bands.opened);
                        EXPECT_FALSE(whole.banded);
                        EXPECT_TRUE(bands.banded);
                        for (const Coded* c : {&whole, &bands}) {
                            EXPECT_EQ(0, c->writeRaised);
                            EXPECT_EQ(0, c->closeRaised);
                            EXPECT_EQ(0, c->closeResult);
                            const dcttest::Read r = LibRead(c->jpeg);
                            ASSERT_TRUE(r.ok);
                            EXPECT_EQ(0, r.warnings);
                            EXPECT_EQ(width, r.width);
                            EXPECT_EQ(height, r.height);
                            ASSERT_EQ(colors, r.components);
                            EXPECT_TRUE(r.sawApp14);
                            EXPECT_EQ(ExpectedTransform(p), r.app14Transform);
                            EXPECT_EQ(mode == 2, r.progressive);
                            const double psnr = dcttest::PSNR(samples, r.pixels);
                            EXPECT_GT(psnr, sampled && colors > 1 ? 30.0 : 33.0);
                        }
                        // Bands differ from the whole image only in their
                        // Huffman tables.
                        EXPECT_TRUE(SameCoefficients(scantest::ReadReference(whole.jpeg),
                                                     scantest::ReadReference(bands.jpeg)));
                        ++checked;
                    }
    }
    EXPECT_EQ(progressive ? 108 : 72, checked);
}

// Every progressive plan codes a file libjpeg reads progressively without a
// warning, holding the same coefficients as the baseline file of the same
// parameters (the tables do not depend on the mode).
TEST_F(DCTEncodeFilter, ProgressivePlansHoldTheBaselineCoefficients) {
    if (!ProgressiveCodes()) GTEST_SKIP() << "progressive coding is not in this build";
    for (uint8_t colors : {uint8_t(1), uint8_t(3)}) {
        const uint16_t width = 83, height = 45;
        const Bytes samples = MakeSamples(width, height, colors);
        KEDCTEncodeParams p = Params(width, height, colors);
        p.HSamples[0] = p.VSamples[0] = 2;
        const Coded baseline = Encode(p, samples, false);
        const scantest::Reference reference = scantest::ReadReference(baseline.jpeg);
        ASSERT_TRUE(reference.ok);
        for (uint16_t kind = 0; kind <= 4; ++kind) {
            SCOPED_TRACE(testing::Message() << "colours " << int(colors) << " plan " << kind);
            p.Mode = 2;
            p.ProgressiveKind = kind;
            const Coded coded = Encode(p, samples, false);
            ASSERT_TRUE(coded.opened);
            EXPECT_EQ(0, coded.closeRaised);
            const dcttest::Read r = LibRead(coded.jpeg);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(0, r.warnings);
            EXPECT_TRUE(r.progressive);
            EXPECT_TRUE(SameCoefficients(reference, scantest::ReadReference(coded.jpeg)));
        }
    }
}

TEST_F(DCTEncodeFilter, SegmentsFollowTheParameters) {
    struct Case {
        const char* what;
        uint8_t colors, transform, mode;
        uint16_t writeJFIF, units, x, y;
        bool jfif;
        int unitsSeen, xSeen, ySeen;
    };
    const Case cases[] = {
        {"grey, mode 0", 1, 1, 0, 1, 1, 300, 200, true, 1, 300, 200},
        {"zero density", 1, 1, 0, 1, 2, 0, 72, true, 0, 100, 100},
        {"RGB transformed", 3, 1, 0, 1, 0, 20, 30, true, 0, 20, 30},
        {"RGB untransformed", 3, 0, 0, 1, 0, 20, 30, false, -1, -1, -1},
        {"units above 2", 1, 1, 0, 1, 3, 20, 30, false, -1, -1, -1},
        {"not asked", 1, 1, 0, 0, 0, 20, 30, false, -1, -1, -1},
        {"mode 1", 1, 1, 1, 1, 0, 20, 30, false, -1, -1, -1},
        {"four colours", 4, 1, 0, 1, 0, 20, 30, false, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KEDCTEncodeParams p = Params(40, 24, c.colors);
        p.ColorTransform = c.transform;
        p.Mode = c.mode;
        p.WriteJFIF = c.writeJFIF;
        p.DensityUnits = c.units;
        p.XDensity = c.x;
        p.YDensity = c.y;
        const Coded coded = Encode(p, MakeSamples(40, 24, c.colors), false);
        ASSERT_TRUE(coded.opened);
        const dcttest::Read r = LibRead(coded.jpeg);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(0, r.warnings);
        EXPECT_EQ(c.jfif, r.sawJFIF);
        EXPECT_EQ(c.unitsSeen, r.densityUnit);
        EXPECT_EQ(c.xSeen, r.xDensity);
        EXPECT_EQ(c.ySeen, r.yDensity);
        if (c.jfif) {
            // SOI, then APP0 "JFIF" with version 1.2, then the APP14 segment.
            ASSERT_GT(coded.jpeg.size(), 40u);
            EXPECT_EQ(0xE0, coded.jpeg[3]);
            EXPECT_EQ(0, std::memcmp(coded.jpeg.data() + 6, "JFIF\0\1\2", 7));
            EXPECT_EQ(0xEE, coded.jpeg[21]);
        }
    }
    // One colour with transform 1 writes transform byte 0; four colours 2.
    for (uint8_t colors : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4)}) {
        KEDCTEncodeParams p = Params(16, 16, colors);
        const Coded coded = Encode(p, MakeSamples(16, 16, colors), false);
        const dcttest::Read r = LibRead(coded.jpeg);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(colors == 4 ? 2 : colors == 3 ? 1 : 0, r.app14Transform) << int(colors);
        EXPECT_EQ(colors == 4 ? JCS_YCCK : colors == 3 ? JCS_YCbCr : colors == 1 ? JCS_GRAYSCALE : JCS_UNKNOWN,
                  r.stored);
    }
}

TEST_F(DCTEncodeFilter, UnusableParametersGiveNoFilter) {
    struct Case {
        const char* what;
        void (*edit)(KEDCTEncodeParams&);
    };
    const Case cases[] = {
        {"negative QFactor", [](KEDCTEncodeParams& p) { p.QFactor = -0.1f; }},
        {"no colours", [](KEDCTEncodeParams& p) { p.Colors = 0; }},
        {"five colours", [](KEDCTEncodeParams& p) { p.Colors = 5; }},
        {"no rows", [](KEDCTEncodeParams& p) { p.Rows = 0; }},
        {"no columns", [](KEDCTEncodeParams& p) { p.Columns = 0; }},
        {"mode 3", [](KEDCTEncodeParams& p) { p.Mode = 3; }},
        {"transform 2 on three colours", [](KEDCTEncodeParams& p) { p.ColorTransform = 2; }},
        {"transform 3", [](KEDCTEncodeParams& p) { p.ColorTransform = 3; }},
        {"sampling factor 0", [](KEDCTEncodeParams& p) { p.HSamples[1] = 0; }},
        {"sampling factor 5", [](KEDCTEncodeParams& p) { p.VSamples[0] = 5; }},
        {"4:2:2", [](KEDCTEncodeParams& p) { p.HSamples[0] = 2; }},
        {"chroma above luma", [](KEDCTEncodeParams& p) { p.HSamples[1] = p.VSamples[1] = 2; }},
        {"factor 3", [](KEDCTEncodeParams& p) { p.HSamples[0] = p.VSamples[0] = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KEDCTEncodeParams p = Params(64, 16, 3);
        c.edit(p);
        filtertest::Sink sink;
        EXPECT_EQ(nullptr, KEFilterOpenDCTEncode(sink.stm(), &p));
        EXPECT_EQ(0u, VXJPEG::Impl::BytesInUse());
    }
    // Alike factors above 1 code as all 1; a fourth factor beyond the
    // colours is not looked at.
    KEDCTEncodeParams alike = Params(64, 16, 3);
    for (int i = 0; i < 3; ++i) alike.HSamples[i] = alike.VSamples[i] = 2;
    alike.HSamples[3] = 0;
    const Coded coded = Encode(alike, MakeSamples(64, 16, 3), false);
    ASSERT_TRUE(coded.opened);
    const scantest::Reference ref = scantest::ReadReference(coded.jpeg);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), ref.h);
    // A band narrower than the window cannot be used when the whole image
    // cannot be had.
    filtertest::Sink sink;
    dcttest::ForceBands force(true);
    KEDCTEncodeParams narrow = Params(64, 16, 3);
    EXPECT_EQ(nullptr, KEFilterOpenDCTEncode(sink.stm(), &narrow));
    EXPECT_EQ(nullptr, KEFilterOpenDCTEncode(nullptr, &narrow));
}

// Everything written up to the image size is coded; a byte more is
// refused, whether it comes alone or in a bulk write, and the window never
// takes it.
TEST_F(DCTEncodeFilter, BytesBeyondTheImageAreRefused) {
    for (bool bands : {false, true}) {
        for (bool bulk : {false, true}) {
            SCOPED_TRACE(testing::Message() << (bands ? "bands" : "whole") << (bulk ? " bulk" : " putc"));
            const uint16_t width = 1024, height = 16;  // 16384 bytes: two windows, two bands
            const Bytes samples = MakeSamples(width, height, 1);
            KEDCTEncodeParams p = Params(width, height, 1);
            dcttest::ForceBands force(bands);
            filtertest::Sink sink;
            KEStm filter = KEFilterOpenDCTEncode(sink.stm(), &p);
            ASSERT_NE(nullptr, filter);
            ASSERT_EQ(int32_t(samples.size()), KEStmWrite(samples.data(), 1, int32_t(samples.size()), filter));
            const uint8_t extra[100] = {};
            if (bulk) {
                EXPECT_EQ(0, KEStmWrite(extra, 1, 100, filter));
            } else {
                for (int i = 0; i < 5; ++i) EXPECT_EQ(-1, KEStmPutc(7, filter));
            }
            EXPECT_EQ(0, KEStmClose(filter));
            const dcttest::Read r = LibRead(sink.Finish());
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(0, r.warnings);
            EXPECT_GT(dcttest::PSNR(samples, r.pixels), 33.0);
            EXPECT_EQ(0u, VXJPEG::Impl::BytesInUse());
        }
    }
}

// Rows never written code as zero samples, in both modes: the stream is a
// whole image, the same as one whose missing rows were written as zeros.
TEST_F(DCTEncodeFilter, MissingRowsCodeAsZeros) {
    const uint16_t width = 1100, height = 29;
    const Bytes samples = MakeSamples(width, height, 1);
    for (bool bands : {false, true}) {
        for (size_t written : {size_t(0), size_t(5000), size_t(8192), size_t(width) * 8, size_t(width) * 20 + 3}) {
            SCOPED_TRACE(testing::Message() << (bands ? "bands " : "whole ") << written);
            Bytes part(samples.begin(), samples.begin() + ptrdiff_t(written));
            Bytes padded = part;
            padded.resize(samples.size(), 0);
            KEDCTEncodeParams p = Params(width, height, 1);
            const Coded shortCoded = Encode(p, part, bands);
            const Coded fullCoded = Encode(p, padded, bands);
            ASSERT_TRUE(shortCoded.opened);
            EXPECT_EQ(0, shortCoded.closeRaised);
            EXPECT_EQ(0, shortCoded.closeResult);
            EXPECT_EQ(fullCoded.jpeg, shortCoded.jpeg);
            const dcttest::Read r = LibRead(shortCoded.jpeg);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(0, r.warnings);
            EXPECT_EQ(height, r.height);
        }
    }
}

// A destination that stops taking bytes fails the coding: the filter
// releases the codec and its buffer, then raises 1 (at close, or in band
// mode at the write that completes a band).
TEST_F(DCTEncodeFilter, FailingDestinationRaisesAfterCleanUp) {
    for (bool bands : {false, true}) {
        SCOPED_TRACE(bands ? "bands" : "whole");
        const uint16_t width = 1024, height = 64;
        const Bytes samples = MakeSamples(width, height, 3);
        KEDCTEncodeParams p = Params(width, height, 3);
        dcttest::ForceBands force(bands);
        filtertest::Sink sink(512, 512, 1, 700);
        KEStm filter = KEFilterOpenDCTEncode(sink.stm(), &p);
        ASSERT_NE(nullptr, filter);
        KEErrorCode writeRaised = 0;
        int32_t written = 0;
        writeRaised =
            KECatchRaise([&] { written = KEStmWrite(samples.data(), 1, int32_t(samples.size()), filter); });
        if (writeRaised) {
            EXPECT_TRUE(bands);
            EXPECT_EQ(1, writeRaised);
            // The failed filter takes nothing more and closes with -1.
            EXPECT_EQ(0, KEStmWrite(samples.data(), 1, 10000, filter));
            int32_t result = 0;
            EXPECT_EQ(0, KECatchRaise([&] { result = KEStmClose(filter); }));
            EXPECT_EQ(-1, result);
        } else {
            EXPECT_EQ(int32_t(samples.size()), written);
            EXPECT_EQ(1, KECatchRaise([&] { KEStmClose(filter); }));
        }
        EXPECT_EQ(0u, VXJPEG::Impl::BytesInUse());
    }
}

// The coded image reads back through the DCTDecode filter.
TEST_F(DCTEncodeFilter, RoundTripThroughDCTDecode) {
    struct Case {
        uint8_t colors, transform;
        bool sampled, bands;
    };
    const Case cases[] = {
        {1, 1, false, false}, {3, 1, false, true}, {3, 1, true, false},
        {4, 1, true, true},   {4, 0, false, false}, {2, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.colors) << " transform " << int(c.transform)
                                        << (c.sampled ? " 2x2" : "") << (c.bands ? " bands" : ""));
        const uint16_t width = 2100 / c.colors, height = 21;
        const Bytes samples = MakeSamples(width, height, c.colors);
        KEDCTEncodeParams p = Params(width, height, c.colors);
        p.ColorTransform = c.transform;
        if (c.sampled) p.HSamples[0] = p.VSamples[0] = p.HSamples[3] = p.VSamples[3] = 2;
        const Coded coded = Encode(p, samples, c.bands);
        ASSERT_TRUE(coded.opened);
        ASSERT_EQ(c.bands, coded.banded);
        KEStm source = KEStmNewMemoryReader(coded.jpeg.data(), int32_t(coded.jpeg.size()));
        KEDCTDecodeParams dp{};
        dp.options = 1;
        dp.ColorTransform = 0x3FFF;
        KEStm decoder = KEFilterOpenDCTDecode(source, &dp, nullptr, 0);
        ASSERT_NE(nullptr, decoder);
        const filtertest::Decoded decoded = filtertest::ReadAll(decoder, filtertest::ReadMode::kBulk);
        KEStmClose(decoder);
        EXPECT_FALSE(decoded.failed());
        ASSERT_EQ(samples.size(), decoded.bytes.size());
        const double psnr = dcttest::PSNR(samples, decoded.bytes);
        EXPECT_GT(psnr, c.sampled ? 29.0 : 33.0);
        // libjpeg agrees with the library's own decoder up to rounding.
        const dcttest::Read r = LibRead(coded.jpeg);
        ASSERT_TRUE(r.ok);
        EXPECT_GT(dcttest::PSNR(r.pixels, decoded.bytes), c.sampled ? 34.0 : 40.0);
    }
}

// A total that is a whole number of windows ends the last band exactly at
// a window; the close still codes it and releases everything.
TEST_F(DCTEncodeFilter, BandsEndingOnAWindowAreReleased) {
    const uint16_t width = 1024, height = 24;  // three windows, three bands
    const Bytes samples = MakeSamples(width, height, 1);
    KEDCTEncodeParams p = Params(width, height, 1);
    for (int32_t piece : {8192, 1, 4096}) {
        const Coded coded = Encode(p, samples, true, 3, piece);
        ASSERT_TRUE(coded.banded);
        EXPECT_EQ(0, coded.closeResult);
        const dcttest::Read r = LibRead(coded.jpeg);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(0, r.warnings);
        EXPECT_EQ(0u, VXJPEG::Impl::BytesInUse());
    }
}

}  // namespace

namespace {

// An image of more than 4 GiB of samples is counted in 64 bits: it is not
// mistaken for a small one, and bands are used. A destination that takes
// nothing ends the coding early.
TEST_F(DCTEncodeFilter, SizesBeyondThirtyTwoBitsUseBands) {
    KEDCTEncodeParams p = Params(65535, 16385, 4);  // 4295163900 bytes
    filtertest::Sink sink(512, 512, 1, 0);
    KEStm filter = KEFilterOpenDCTEncode(sink.stm(), &p);
    ASSERT_NE(nullptr, filter);
    EXPECT_TRUE(KEDCTEncodeFilterIsBanded(filter));
    const Bytes row = MakeSamples(65535, 1, 4);
    KEErrorCode raised = 0;
    int32_t written = 0;
    raised = KECatchRaise([&] {
        for (int i = 0; i < 8; ++i) written += KEStmWrite(row.data(), 1, int32_t(row.size()), filter);
    });
    int32_t result = 0;
    const KEErrorCode closeRaised = KECatchRaise([&] { result = KEStmClose(filter); });
    EXPECT_EQ(1, raised ? raised : closeRaised);
    EXPECT_EQ(0u, VXJPEG::Impl::BytesInUse());
}

}  // namespace
