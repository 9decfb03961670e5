// Work buffers kept with a stocked pool between decoders: later decoders of
// other sizes, after faults or early ends, give the same bytes as decoders
// with fresh buffers; kept blocks stay out of the cap until taken, a cap
// that forbids taking them gives out-of-memory, and the codec's end frees
// them.
#include <vector>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGKeptBuffers.h"
#include "jpeg/include/JPEGThreadPool.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"

namespace {

using enctest::Bytes;

void StockFactory(VXJPEGWorkOps* out, void*, void* argument) {
    VXJPEGCreateStockedThreadPoolWithCount(out, argument, 3);
}

void Start(VXJPEGWorkOpsFactory factory) {
    VXJPEGTerm();
    VXJPEGInit(nullptr, factory, {&jpegtest::Alloc(), jpegtest::TestAllocProc, jpegtest::TestFreeProc});
}

class JPEGKeptBuffers : public jpegtest::CodecTest {
protected:
    void TearDown() override {
        VXJPEGSetMemoryLimit(uint64_t(2) << 30);
        VXJPEGTerm();
        CodecTest::TearDown();
    }
};

struct Image {
    int width, height;
    Bytes jpeg;
};

Bytes Encode(int width, int height, uint32_t seed, int quality) {
    const Bytes pixels = enctest::Photo(width, height, 3, seed);
    enctest::Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    VXJPEGEncoderParams params{};
    params.level = uint8_t(quality);
    params.tableKind = 3;
    EXPECT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), params));
    Bytes source = pixels;
    EXPECT_EQ(0, VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(uint16_t(width), uint16_t(height), 3),
                                          kJPEGColorRGB, enctest::Interleaved(source, width, 3)));
    VXJPEGEncoderDestroy(encoder);
    return capture.bytes;
}

// The answers of each stripe call and the pixels, pulled stripe by stripe
// (stopping after stopAfter calls), or the answer of a whole-image decode.
struct Result {
    std::vector<int64_t> answers;
    Bytes pixels;
    bool operator==(const Result& o) const { return answers == o.answers && pixels == o.pixels; }
};

Result Decode(const Image& image, bool stripes, uint32_t stopAfter = UINT32_MAX) {
    Result r;
    r.pixels.assign(size_t(image.width) * image.height * 3, 0x33);
    VXJPEGDecoder* d = nullptr;
    const int64_t created =
        VXJPEGDecoderCreateFromMemory(image.jpeg.data(), uint32_t(image.jpeg.size()), 257, 0, nullptr, &d);
    r.answers.push_back(created);
    if (created != 0) return r;
    JPEGHeaderInfo header{};
    r.answers.push_back(VXJPEGDecoderReadHeader(d, nullptr, &header, nullptr, nullptr));
    if (!stripes) {
        r.answers.push_back(VXJPEGDecoderDecodeImage(d, 1, enctest::Interleaved(r.pixels, image.width, 3)));
    } else {
        for (uint32_t call = 0; call < stopAfter; ++call) {
            uint8_t more = 0;
            if (VXJPEGDecoderMoreLines(d, &more) != 0 || !more) break;
            JPEGStripeGeometry g = 0;
            EXPECT_EQ(0, VXJPEGDecoderGetStripeInfo(d, &g));
            Bytes& p = r.pixels;
            JPEGStripeDestination dest = enctest::Interleaved(p, image.width, 3);
            for (int k = 0; k < 3; ++k) dest.planes[k] += size_t(JPEGGeometryFirstRow(g)) * image.width * 3;
            const int64_t answer = VXJPEGDecoderDecodeStripe(d, dest);
            r.answers.push_back(answer);
            if (answer != 0) break;
        }
    }
    VXJPEGDecoderDestroy(d);
    return r;
}

Bytes Truncated(const Bytes& jpeg, double at) { return Bytes(jpeg.begin(), jpeg.begin() + long(double(jpeg.size()) * at)); }

TEST_F(JPEGKeptBuffers, LaterDecodersOfOtherSizesGiveTheBytesOfFreshBuffers) {
    const std::vector<Image> images = {
        {640, 96, Encode(640, 96, 1, 8)},
        {1000, 200, Encode(1000, 200, 2, 10)},
        {320, 48, Encode(320, 48, 3, 4)},
    };
    // Fresh buffers for every decoder: a pool that is not stocked.
    jpegtest::Workers() = 3;
    Start(jpegtest::LaneFactory);
    std::vector<Result> wholeRef, stripeRef;
    for (const Image& image : images) {
        wholeRef.push_back(Decode(image, false));
        stripeRef.push_back(Decode(image, true));
        ASSERT_EQ(0, wholeRef.back().answers.back());
        EXPECT_EQ(wholeRef.back().pixels, stripeRef.back().pixels);
    }
    const Image damaged{640, 96, Truncated(images[0].jpeg, 0.5)};
    const Result damagedRef = Decode(damaged, true);
    Start(StockFactory);
    // Each step runs after decoders that left their buffers in the pool:
    // larger, smaller, faulty, or ended before the image's end.
    struct Step {
        const char* what;
        size_t image;  // SIZE_MAX: the damaged copy of image 0
        bool stripes;
        uint32_t stopAfter;
    } const steps[] = {
        {"first", 0, true, UINT32_MAX},      {"same again", 0, true, UINT32_MAX},
        {"larger", 1, true, UINT32_MAX},     {"smaller after larger", 2, true, UINT32_MAX},
        {"whole image", 1, false, UINT32_MAX}, {"faulty", SIZE_MAX, true, UINT32_MAX},
        {"after a fault", 0, true, UINT32_MAX}, {"ended early", 1, true, 3},
        {"after an early end", 1, true, UINT32_MAX}, {"whole after stripes", 0, false, UINT32_MAX},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.image == SIZE_MAX) {
            EXPECT_EQ(damagedRef, Decode(damaged, true));
            continue;
        }
        const Result got = Decode(images[s.image], s.stripes, s.stopAfter);
        if (s.stopAfter != UINT32_MAX) continue;
        EXPECT_EQ(s.stripes ? stripeRef[s.image] : wholeRef[s.image], got);
    }
    // The same image again takes its buffers from the pool.
    const int64_t before = jpegtest::Alloc().kindCalls[1].load();
    Decode(images[0], true);
    const int64_t again = jpegtest::Alloc().kindCalls[1].load() - before;
    Start(jpegtest::LaneFactory);
    const int64_t freshBefore = jpegtest::Alloc().kindCalls[1].load();
    Decode(images[0], true);
    EXPECT_LT(again, jpegtest::Alloc().kindCalls[1].load() - freshBefore);
}

TEST_F(JPEGKeptBuffers, KeptBlocksStayOutOfTheCapUntilTakenAndGoWithTheCodec) {
    const Image image{640, 96, Encode(640, 96, 4, 8)};
    Start(StockFactory);
    const int64_t live = jpegtest::Alloc().live.load();
    const uint64_t inUse = VXJPEG::Impl::BytesInUse();
    const Result first = Decode(image, true);
    ASSERT_EQ(0, first.answers.back());
    EXPECT_EQ(inUse, VXJPEG::Impl::BytesInUse()) << "kept blocks are not counted in use";
    EXPECT_GT(jpegtest::Alloc().live.load(), live) << "the pool holds blocks";
    // Caps too low for the kept blocks: out-of-memory, never a crash, and
    // the pool keeps working once the cap allows it again.
    bool outOfMemory = false;
    for (uint64_t room : {uint64_t(16) << 10, uint64_t(96) << 10, uint64_t(256) << 10, uint64_t(512) << 10}) {
        SCOPED_TRACE(room);
        VXJPEGSetMemoryLimit(VXJPEG::Impl::BytesInUse() + room);
        const Result got = Decode(image, true);
        if (got.answers.back() == kVXJPEGErrNoMemory) {
            outOfMemory = true;
        } else {
            EXPECT_EQ(first, got);
        }
        VXJPEGSetMemoryLimit(uint64_t(2) << 30);
        EXPECT_EQ(inUse, VXJPEG::Impl::BytesInUse());
        EXPECT_EQ(first, Decode(image, true));
    }
    EXPECT_TRUE(outOfMemory);
    // Each allocation in turn fails, among them those made beside kept
    // blocks taken for a larger image: out-of-memory until none fails.
    const Image larger{1200, 160, Encode(1200, 160, 5, 8)};
    int failures = 0;
    for (int64_t k = 1; k < 400; ++k) {
        jpegtest::Alloc().failAt = jpegtest::Alloc().calls.load() + k;
        const Result got = Decode(larger, true);
        jpegtest::Alloc().failAt = 0;
        if (got.answers.back() == 0 && got.answers.size() > 2) break;
        EXPECT_EQ(kVXJPEGErrNoMemory, got.answers.back()) << k;
        ++failures;
        EXPECT_EQ(inUse, VXJPEG::Impl::BytesInUse()) << k;
    }
    EXPECT_GT(failures, 2);
    EXPECT_EQ(first, Decode(image, true));
    // The codec's end frees what the stocked pool kept.
    VXJPEGTerm();
    EXPECT_EQ(live, jpegtest::Alloc().live.load());
    Start(StockFactory);
}

// The set itself: best fit within the waste bound, the clear mark, and
// eviction of the oldest at the bound.
TEST_F(JPEGKeptBuffers, SetTakesTheBestFitAndEvictsTheOldest) {
    using VXJPEG::Impl::Allocate;
    using VXJPEG::Impl::kAllocBuffer;
    const int64_t live = jpegtest::Alloc().live.load();
    const uint64_t inUse = VXJPEG::Impl::BytesInUse();
    {
        VXJPEG::Impl::JPEGKeptBuffers kept;
        void* small = Allocate(100000, kAllocBuffer);
        void* large = Allocate(400000, kAllocBuffer);
        kept.Keep(small, true);
        kept.Keep(large, false);
        EXPECT_EQ(inUse, VXJPEG::Impl::BytesInUse());
        EXPECT_EQ(2u, kept.Count());
        struct Case {
            uint64_t want;
            void* expected;
            bool clear;
        } const cases[] = {
            {1000000, nullptr, false},  // none large enough
            {1000, nullptr, false},     // far smaller than any
            {90000, small, true},
            {300000, large, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.want);
            bool clear = !c.clear;
            void* got = kept.Take(c.want, &clear);
            EXPECT_EQ(c.expected, got);
            if (!got) continue;
            EXPECT_EQ(c.clear, clear);
            EXPECT_GE(VXJPEG::Impl::BytesInUse(), inUse + c.want);
            kept.Keep(got, c.clear);
        }
        // More blocks than the set holds: the oldest go.
        for (uint32_t i = 0; i < VXJPEG::Impl::JPEGKeptBuffers::kCapacity; ++i)
            kept.Keep(Allocate(1000 + i, kAllocBuffer), false);
        EXPECT_EQ(VXJPEG::Impl::JPEGKeptBuffers::kCapacity, kept.Count());
        bool clear = false;
        EXPECT_EQ(nullptr, kept.Take(90000, &clear)) << "the first blocks were evicted";
        // A block beyond the bound is released at once.
        kept.Keep(Allocate(size_t(VXJPEG::Impl::JPEGKeptBuffers::kMaxBytes) + 1, kAllocBuffer), false);
        EXPECT_EQ(VXJPEG::Impl::JPEGKeptBuffers::kCapacity, kept.Count());
        EXPECT_EQ(inUse, VXJPEG::Impl::BytesInUse());
    }
    EXPECT_EQ(live, jpegtest::Alloc().live.load());
    EXPECT_EQ(inUse, VXJPEG::Impl::BytesInUse());
}

}  // namespace
