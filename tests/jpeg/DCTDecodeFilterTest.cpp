// The DCTDecode filter: what its opener reports and chooses for an image,
// the APPn segments it keeps, and clean failures on bad data.
#include <cstring>
#include <string>
#include <vector>

#include "cos/CosHandle.h"
#include "filters/CosFilterAdaptors.h"
#include "filters/KEDCT.h"
#include "filters/KEFilterFactories.h"
#include "files/KEIOStm.h"
#include "jpeg/KEDCTDecodeFilter.h"
#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/VXJPEG.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::JpegBuilder;
using VXJPEG::Impl::JPEGDecoder;
using VXJPEG::Impl::JPEGStreamReader;
using VXJPEG::Impl::JPEGStreamReaderCache;

// Each test here needs cjpeg, even the quality table test, which codes no image, because the check
// sits in the shared SetUp. The base SetUp runs first so that the library is up before the skip is
// decided; a skip raised in SetUp keeps the test body from running.
class DCTDecodeFilter : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg is not installed";
    }
};

// A filter over a memory copy of data; the memory stream is closed with
// the filter.
struct Opened {
    KEStm filter = nullptr;
    KEDCTDecodeInfo info{};

    // Params decide who closes the source. With params, options is set to 1 in the caller's own
    // record and a filter that opened keeps the source; without params, or when the open failed,
    // the source is closed right here. The tests that pass null params therefore look only at info
    // or at whether a filter came back, and read no samples. An Opened must not be copied, since
    // both copies would close the same filter.
    Opened(const Bytes& data, KEDCTDecodeParams* params, bool withInfo, int32_t unbuffered = 0) {
        KEStm source = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
        if (params) params->options = 1;
        filter = KEFilterOpenDCTDecode(source, params, withInfo ? &info : nullptr, unbuffered);
        if (!filter || !params) KEStmClose(source);
    }
    ~Opened() {
        if (filter) KEStmClose(filter);
        // The kept segments belong to this holder, not to the filter, so they are freed here one
        // by one. The next pointer is taken before its node is freed.
        for (KEDCTMarkerSegment* s = info.Segments; s;) {
            KEDCTMarkerSegment* next = s->next;
            KEMemFree(s);
            s = next;
        }
    }
    // The decoder object behind the filter (always the buffered one here).
    JPEGDecoder<JPEGStreamReaderCache>* Decoder() const {
        // The cast gives null when the filter was opened with the byte-at-a-time reader. The
        // callers use the result unchecked, so they must open with unbuffered 0.
        return dynamic_cast<JPEGDecoder<JPEGStreamReaderCache>*>(VXJPEGDecoderObject(KEDCTDecodeFilterDecoder(filter)));
    }
};

KEDCTDecodeParams Params(uint16_t transform, int16_t stitch = 0, KEDCTMarkerProc proc = nullptr) {
    // Value-initialised, so each field not set below is zero; Opened fills in options later.
    KEDCTDecodeParams p{};
    p.ColorTransform = transform;
    p.StitchMode = stitch;
    p.markerProc = proc;
    return p;
}

// Inserts segments right after SOI.
Bytes WithSegments(const Bytes& jpeg, const Bytes& segments) {
    // The image needs at least the two SOI bytes. With empty segments the result equals the input,
    // which the table rows without an APP14 rely on.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segments.begin(), segments.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An APP14 segment of the colour-transform convention with its flags0 word.
Bytes App14(uint16_t flags0, uint8_t transform) {
    // The payload is 12 bytes, with flags0 at offsets 7 and 8, high byte first, and the transform
    // last. App14(0x2400, 1) thus stores 0x24, 0x00 for the flags and ends in 1.
    Bytes p{0x41, 0x64, 0x6F, 0x62, 0x65, 0, 100, uint8_t(flags0 >> 8), uint8_t(flags0), 0, 0, transform};
    return JpegBuilder{}.Segment(0xEE, p).out;
}

TEST_F(DCTDecodeFilter, InfoDescribesCjpegImages) {
    struct Case {
        const char* options;
        // Picks the source picture, apart from the options: a grey source and a colour one coded
        // with -grayscale must both report one component.
        bool grey;
        uint8_t components, transform, process;
        float qfactor;
    } const cases[] = {
        // Quality 75: last luminance value 50 -> 0.65.
        {"-quality 75", false, 3, 1, 0, 0.65f},
        // Quality 50: values above 63, first value 16 -> 1.0.
        {"-quality 50 -grayscale", false, 1, 0, 0, 1.0f},
        {"-quality 50", true, 1, 0, 0, 1.0f},
        // Quality 30: first value 27 -> 2.4; progressive frame.
        {"-quality 30 -progressive", false, 3, 1, 2, 2.4f},
        // Quality 95: last value 10 -> 10 / 103.
        {"-quality 95 -sample 1x1", false, 3, 1, 0, 10.0f / 103.0f},
        // RGB data announced by APP14 with transform 0 stays as stored.
        {"-rgb", false, 3, 0, 0, 0.65f},
    };
    for (const Case& c : cases) {
        const Bytes jpeg = jpegtest::MakeJpeg(37, 21, c.grey, c.options);
        ASSERT_FALSE(jpeg.empty()) << c.options;
        // No params are given, so the values checked below come from the headers alone, with no
        // request from the caller.
        Opened opened(jpeg, nullptr, true);
        ASSERT_NE(nullptr, opened.filter) << c.options;
        EXPECT_EQ(37, opened.info.Width) << c.options;
        EXPECT_EQ(21, opened.info.Height) << c.options;
        EXPECT_EQ(c.components, opened.info.Components) << c.options;
        EXPECT_EQ(c.transform, opened.info.Transform) << c.options;
        EXPECT_EQ(c.process, opened.info.Process) << c.options;
        EXPECT_FLOAT_EQ(c.qfactor, opened.info.QFactor) << c.options;
        // The images do carry APPn segments, but without params there is no marker procedure to
        // accept them, so the list stays empty even though an info record was passed.
        EXPECT_EQ(nullptr, opened.info.Segments) << c.options;
    }
}

TEST_F(DCTDecodeFilter, QualityEstimateFollowsTheTable) {
    struct Case {
        // The first and the last value of the luminance quantisation table. Up to a last value of
        // 63 the rows vary only q63; above it the estimate follows q0, so (12, 70) and (24, 70)
        // expect 0.75 and 2.0 for the same last value.
        uint16_t q0, q63;
        float expected;
    } const cases[] = {
        {5, 1, 0.0f},      {5, 3, 0.025f},   {5, 8, 0.075f},  {5, 12, 0.15f},  {5, 20, 0.25f},
        {5, 31, 0.4f},     {5, 39, 0.5f},    {5, 50, 0.65f},  {5, 59, 0.76f},  {5, 7, 7.0f / 103.0f},
        {5, 13, 17.0f / 103.0f}, {5, 63, 84.0f / 103.0f}, {16, 64, 1.0f}, {18, 99, 1.3f}, {20, 200, 1.5f},
        {27, 164, 2.4f},   {32, 255, 3.0f},  {12, 70, 0.75f}, {24, 70, 2.0f},  {255, 255, 30.875f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, KEDCTEstimateQFactor(c.q0, c.q63)) << c.q0 << " " << c.q63;
}

TEST_F(DCTDecodeFilter, TransformChoosesTheOutputSpace) {
    const Bytes colour = jpegtest::MakeJpeg(20, 20, false, "");
    const Bytes grey = jpegtest::MakeJpeg(20, 20, true, "");
    const Bytes rgb = jpegtest::MakeJpeg(20, 20, false, "-rgb");
    ASSERT_FALSE(colour.empty() || grey.empty() || rgb.empty());
    struct Case {
        const char* what;
        // A reference, not a copy, so the images above must outlive the table.
        const Bytes& jpeg;
        uint16_t transform;
        bool opens;
        // Among the rows that open, space 7 goes with a reported transform of 0 and space 1 with a
        // reported 1. The zeros in the rows that do not open are fillers and are not compared.
        uint32_t space;
        uint8_t reported;
    } const cases[] = {
        {"colour, none", colour, 0, true, 7, 0},
        {"colour, YCbCr", colour, 1, true, 1, 1},
        {"colour, automatic", colour, 0x3FFF, true, 1, 1},
        {"colour, YCCK", colour, 2, false, 0, 0},
        {"colour, unknown value", colour, 5, false, 0, 0},
        {"grey, YCbCr", grey, 1, true, 7, 0},
        {"grey, automatic", grey, 0x3FFF, true, 7, 0},
        {"grey, YCCK", grey, 2, false, 0, 0},
        // The image's own APP14 transform 0 wins over the request.
        {"APP14 transform 0, YCbCr asked", rgb, 1, true, 7, 0},
        {"APP14 transform 0, automatic", rgb, 0x3FFF, true, 7, 0},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because Opened writes into the record it is given.
        KEDCTDecodeParams params = Params(c.transform);
        Opened opened(c.jpeg, &params, true);
        ASSERT_EQ(c.opens, opened.filter != nullptr) << c.what;
        // A refused image has no decoder to ask, so the loop must move on before the filter is
        // used.
        if (!c.opens) continue;
        EXPECT_EQ(c.space, opened.Decoder()->ColorSpace()) << c.what;
        EXPECT_EQ(c.reported, opened.info.Transform) << c.what;
    }
}

// The APP14 segment's transform byte replaces the caller's request; its
// flags, which tell how the encoder reduced the chroma, leave the chroma
// upsampling the caller asked for (repetition by default, as libjpeg's
// plain decode does), so that subsampled images carrying the segment do not
// come out with interpolated, muted colours.
TEST_F(DCTDecodeFilter, App14SegmentOverridesTransformButNotChromaUpsampling) {
    const Bytes colour = jpegtest::MakeJpeg(20, 20, false, "-sample 2x2");  // first component H = 2
    const Bytes wide = jpegtest::MakeJpeg(20, 20, false, "-sample 1x1");    // first component H = 1
    ASSERT_FALSE(colour.empty() || wide.empty());
    struct Case {
        const char* what;
        const Bytes& jpeg;
        Bytes segments;
        // Modes 1 and 2 expect a stitch of 212 and 211, other non-negative ones 0. A negative mode
        // also looks at the first component's H: -1 gives 212 on H 2 but 0 on H 1.
        int16_t stitchMode;
        bool opens;
        uint32_t stitch;
        uint32_t space;
    } const cases[] = {
        {"mode 0 repeats", colour, {}, 0, true, 0, 1},
        {"mode 1", colour, {}, 1, true, 212, 1},
        {"mode 2", colour, {}, 2, true, 211, 1},
        {"mode 3", colour, {}, 3, true, 0, 1},
        {"mode 7 acts as 0", colour, {}, 7, true, 0, 1},
        {"mode -3 on H 2", colour, {}, -3, true, 0, 1},
        {"mode -2 on H 2", colour, {}, -2, true, 211, 1},
        {"mode -1 on H 2", colour, {}, -1, true, 212, 1},
        {"mode -1 on H 1 repeats", wide, {}, -1, true, 0, 1},
        // flags0 bits 13 and 15 choose nothing.
        {"bit 15 set, mode 3", colour, App14(0x8400, 1), 3, true, 0, 1},
        {"bit 15 clear, mode 3", colour, App14(0x0400, 1), 3, true, 0, 1},
        {"flags 0, mode 0", colour, App14(0x0000, 1), 0, true, 0, 1},
        {"bit 15 set, mode 2", colour, App14(0x8400, 1), 2, true, 211, 1},
        {"bit 15 clear, mode 1", colour, App14(0x0400, 1), 1, true, 212, 1},
        {"bit 13 set, mode 1", colour, App14(0x2400, 1), 1, true, 212, 1},
        {"negative mode on H 2", colour, App14(0x8400, 1), -3, true, 0, 1},
        // flags0 bit 10 clear: the transform byte replaces the request.
        {"transform byte 0", colour, App14(0x2000, 0), 3, true, 0, 7},
        {"transform byte 2 on three components", colour, App14(0x2000, 2), 3, false, 0, 0},
        {"transform byte 9", colour, App14(0x2000, 9), 3, false, 0, 0},
        {"bit 10 set keeps the request", colour, App14(0x2400, 0), 3, true, 0, 1},
    };
    for (const Case& c : cases) {
        // The request is transform 1 in every case, so a space of 7 can come only from the APP14
        // byte. For flags 0x2000 bit 10 (0x0400) is clear and byte 0 wins, giving 7; for 0x2400
        // the bit is set and the request stands, giving 1.
        KEDCTDecodeParams params = Params(1, c.stitchMode);
        // Opened without an info record, so the APP14 segment has to take effect even when no
        // segments are being collected.
        Opened opened(WithSegments(c.jpeg, c.segments), &params, false);
        ASSERT_EQ(c.opens, opened.filter != nullptr) << c.what;
        if (!c.opens) continue;
        EXPECT_EQ(c.stitch, opened.Decoder()->StitchMode()) << c.what;
        EXPECT_EQ(c.space, opened.Decoder()->ColorSpace()) << c.what;
    }
}

// The marker procedure is a plain function pointer and can capture nothing, so its calls are
// logged in this one static list. It outlives each filter, so a test must clear it before
// counting.
std::vector<std::string>& Asked() {
    static std::vector<std::string> asked;
    return asked;
}

int KeepAll(const uint8_t* payload, uint8_t marker, uint16_t length) {
    // The string is built with an explicit length because payloads hold zero bytes, at which a C
    // string would stop. The marker is written in decimal: 0xE1 starts an entry with "225:".
    Asked().push_back(std::to_string(marker) + ":" + std::string(reinterpret_cast<const char*>(payload), length));
    return 1;
}

// The comparison turns into 1 or 0, and a result of 0 drops the segment.
int KeepApp2(const uint8_t*, uint8_t marker, uint16_t) { return marker == 0xE2; }

TEST_F(DCTDecodeFilter, KeptSegmentsAreTheFileBytesInOrder) {
    const Bytes jpeg = jpegtest::MakeJpeg(16, 16, false, "");
    ASSERT_FALSE(jpeg.empty());
    const Bytes app1 = JpegBuilder{}.Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3}).out;
    // An empty payload, the smallest segment the list has to carry.
    const Bytes app2 = JpegBuilder{}.Segment(0xE2, {}).out;
    // Seven payload bytes end before the flags and the transform, so this APP14 must be kept like
    // any other segment rather than be taken as a colour transform.
    const Bytes shortApp14 = JpegBuilder{}.Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100}).out;
    // With 300 payload bytes the segment length is 302, or 0x012E, so both length bytes matter.
    const Bytes app15 = JpegBuilder{}.Segment(0xEF, Bytes(300, 0xAB)).out;
    const Bytes data = WithSegments(jpeg, [&] {
        Bytes s = app1;
        s.insert(s.end(), app2.begin(), app2.end());
        s.insert(s.end(), shortApp14.begin(), shortApp14.end());
        const Bytes longApp14 = App14(0x2400, 1);
        s.insert(s.end(), longApp14.begin(), longApp14.end());
        s.insert(s.end(), app15.begin(), app15.end());
        return s;
    }());

    // Every segment but the long APP14 comes back, with cjpeg's own APP0
    // first in the file after the inserted ones.
    Asked().clear();
    KEDCTDecodeParams params = Params(1, 1, KeepAll);
    {
        Opened opened(data, &params, true);
        ASSERT_NE(nullptr, opened.filter);
        std::vector<Bytes> kept;
        // The nodes are copied out while the holder is alive, since its destructor frees them.
        // Whole segments are compared, marker and length included, so the order and each byte must
        // match the file.
        for (KEDCTMarkerSegment* s = opened.info.Segments; s; s = s->next) {
            const uint8_t* bytes = KEDCTMarkerSegmentBytes(s);
            kept.emplace_back(bytes, bytes + s->size);
        }
        // The length in bytes 4 and 5 counts itself but not the marker, hence 2 for SOI, 2 for the
        // marker and then the length. A length of 16 gives bytes 2 to 19.
        const Bytes app0(jpeg.begin() + 2, jpeg.begin() + 2 + 2 + ((jpeg[4] << 8) | jpeg[5]));
        // Makes sure that the segment cut out above really is APP0, as the expected list assumes.
        ASSERT_EQ(0xE0, app0[1]);
        const std::vector<Bytes> expected{app1, app2, shortApp14, app15, app0};
        EXPECT_EQ(expected, kept);
        // The data holds six APPn segments but only five questions are expected: the long APP14 is
        // not even offered to the procedure.
        EXPECT_EQ(5u, Asked().size());
    }
    // A choosing procedure keeps only what it accepts.
    params = Params(1, 1, KeepApp2);
    {
        Opened opened(data, &params, true);
        ASSERT_NE(nullptr, opened.filter);
        ASSERT_NE(nullptr, opened.info.Segments);
        // The size covers the whole segment, so the empty APP2 is not reported as 0.
        EXPECT_EQ(app2.size(), opened.info.Segments->size);
        EXPECT_EQ(nullptr, opened.info.Segments->next);
    }
    // Without an info record nothing is kept and nobody is asked.
    Asked().clear();
    params = Params(1, 1, KeepAll);
    {
        Opened opened(data, &params, false);
        ASSERT_NE(nullptr, opened.filter);
    }
    EXPECT_TRUE(Asked().empty());
}

TEST_F(DCTDecodeFilter, DamagedHeadersOpenNothing) {
    const Bytes jpeg = jpegtest::MakeJpeg(40, 24, false, "-restart 1");
    ASSERT_FALSE(jpeg.empty());
    size_t sos = 0;
    // Finds the start of the scan header, which depends on the tables cjpeg wrote, so that the
    // cuts can fall exactly before it and inside it.
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_GT(sos, 0u);
    std::vector<std::pair<std::string, Bytes>> cases;
    // Each cut keeps the bytes before it: 1 leaves half of SOI, 2 only SOI, and sos + 3 the SOS
    // marker with the first of its two length bytes.
    for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(30), size_t(100), sos, sos + 3})
        cases.emplace_back("cut at " + std::to_string(cut), Bytes(jpeg.begin(), jpeg.begin() + long(cut)));
    cases.emplace_back("not JPEG", Bytes(200, 0x41));
    cases.emplace_back("arithmetic coding", jpegtest::MakeJpeg(16, 16, false, "-arithmetic"));
    Bytes badLength = jpeg;
    // Bytes 4 and 5 are the length of the segment that follows SOI directly, high byte first.
    badLength[4] = 0;
    badLength[5] = 1;  // APP0 length below its own two bytes
    cases.emplace_back("segment length 1", badLength);
    for (const auto& [what, data] : cases) {
        // Both readers have their own way of fetching bytes, so each must turn down the same
        // damage.
        for (int32_t unbuffered : {0, 1}) {
            Opened opened(data, nullptr, true, unbuffered);
            EXPECT_EQ(nullptr, opened.filter) << what << " unbuffered " << unbuffered;
        }
    }
}

TEST_F(DCTDecodeFilter, ReadersAndFailuresEndCleanly) {
    const Bytes jpeg = jpegtest::MakeJpeg(64, 40, false, "");
    ASSERT_FALSE(jpeg.empty());
    // 0x10000 has its low 16 bits clear, so it must choose the same buffered reader as 0.
    for (int32_t unbuffered : {0, 1, 0x10000}) {
        // Params are needed here although the transform is plain: with them the source stays open
        // for the reads below.
        KEDCTDecodeParams params = Params(1);
        Opened opened(jpeg, &params, false, unbuffered);
        ASSERT_NE(nullptr, opened.filter);
        VXJPEG::Impl::JPEGDecoderBase* object = VXJPEGDecoderObject(KEDCTDecodeFilterDecoder(opened.filter));
        // Only the low 16 bits choose the byte-at-a-time reader.
        EXPECT_EQ((unbuffered & 0xFFFF) != 0, dynamic_cast<JPEGDecoder<JPEGStreamReader>*>(object) != nullptr);
        // Whatever a read gives, it ends: all samples, or -1 with the
        // error flag set.
        std::vector<uint8_t> out(64 * 40 * 3 + 100);
        // Asks for 7780 bytes where the image has 7680, so one call both fetches the samples and
        // runs into the end.
        const int32_t got = KEStmRead(out.data(), 1, int32_t(out.size()), opened.filter);
        if (got != 64 * 40 * 3) {
            EXPECT_NE(0, opened.filter->flags & KE_STM_FLAG_ERROR);
            EXPECT_EQ(-1, KEStmGetc(opened.filter));
        }
        // Holds after a full read as well as after a failed one: nothing follows the last sample.
        EXPECT_EQ(-1, KEStmGetc(opened.filter));
    }
    // A filter that was never read closes cleanly.
    Opened unread(jpeg, nullptr, true);
    EXPECT_NE(nullptr, unread.filter);
}

TEST_F(DCTDecodeFilter, CosAdaptorPicksTheReaderByLengthHint) {
    const Bytes jpeg = jpegtest::MakeJpeg(30, 10, false, "");
    ASSERT_FALSE(jpeg.empty());
    // A hint of 0 must lead to the byte-at-a-time reader, a known length to the buffered one.
    for (uint32_t hint : {0u, uint32_t(jpeg.size())}) {
        KEStm source = KEStmNewMemoryReader(jpeg.data(), int32_t(jpeg.size()));
        KEStm filter = nullptr;
        // The adaptor is called inside a catch so that a raised error shows up as a failed check
        // on the code.
        EXPECT_EQ(0, KECatchRaise([&] { filter = CosOpenDCTDecodeFilter(nullptr, source, 1, CosNullObj(), hint); }));
        ASSERT_NE(nullptr, filter);
        VXJPEG::Impl::JPEGDecoderBase* object = VXJPEGDecoderObject(KEDCTDecodeFilterDecoder(filter));
        EXPECT_EQ(hint == 0, dynamic_cast<JPEGDecoder<JPEGStreamReader>*>(object) != nullptr);
        // No ColorTransform entry: automatic, so a colour image is RGB.
        auto* decoder = dynamic_cast<JPEGDecoder<JPEGStreamReaderCache>*>(object);
        // The cast above succeeds only for the buffered reader, so the colour space is checked in
        // the second round alone.
        if (decoder) EXPECT_EQ(VXJPEG::Impl::kSpaceRGB, decoder->ColorSpace());
        KEStmClose(filter);
    }
}

TEST_F(DCTDecodeFilter, StreamObjectFactoryDecodesAndReleasesItsSource) {
    const Bytes jpeg = jpegtest::MakeJpeg(30, 10, false, "");
    ASSERT_FALSE(jpeg.empty());
    KEIOStmPtr memory;
    KEIOStmNewMemoryReader(memory, jpeg.data(), int32_t(jpeg.size()), nullptr, nullptr);
    KEIOStmPtr decoder;
    // No parameters: three components come out as RGB.
    KEIOStmNewDCTDecode(decoder, memory, nullptr);
    std::vector<uint8_t> out(30 * 10 * 3 + 10);
    // The buffer has 10 bytes more than the 900 samples, so the count shows that decoding stops at
    // the image's end.
    decoder->Read(out.data(), int32_t(out.size()));
    EXPECT_EQ(30 * 10 * 3, decoder->GetLastCount());
    // The decoder has to go before the checks below: only then can the count of 1 mean that the
    // test's own pointer is the last reference to the source.
    decoder.Reset();
    EXPECT_EQ(1, memory->refCount);
    EXPECT_EQ(0, memory->handlesOut);

    // Data that is not JPEG gives a dead stream and hands the source back.
    const Bytes junk(100, 0x42);
    KEIOStmPtr bad;
    KEIOStmNewMemoryReader(bad, junk.data(), int32_t(junk.size()), nullptr, nullptr);
    KEIOStmNewDCTDecode(decoder, bad, nullptr);
    uint8_t byte = 0;
    // Set before the read, so that the failure is then seen as a count of 0.
    decoder->exceptionMask = 0;
    decoder->Read(&byte, 1);
    EXPECT_EQ(0, decoder->GetLastCount());
    // The decoder is still alive at this point, so the source's handle must have come back without
    // waiting for its release.
    EXPECT_EQ(0, bad->handlesOut);
}

}  // namespace
