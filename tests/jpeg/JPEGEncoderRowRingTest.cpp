// Whole-image encoding on several lanes, where the lanes transform MCU rows
// ahead of the caller's coding: the bytes are those of one lane and of a
// row source coded strip by strip, whatever the lane count or the way the
// work ops run items; a writer refusing bytes mid-image ends the encode
// with the lanes still busy, and nothing is left behind.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"

namespace {

using enctest::Bytes;
using enctest::Capture;

class JPEGEncoderRowRingTest : public jpegtest::CodecTest {};

VXJPEGEncoderParams Params(int level, int tableKind, bool subsampled = false) {
    VXJPEGEncoderParams p{};
    p.level = level;
    p.mode = 0;
    p.tableKind = tableKind;
    if (level == 101) {
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < 64; ++k) p.tables.quant[t][k] = uint16_t(1 + (k * (t + 2)) % 23 + t * 3);
        for (int i = 0; i < 4; ++i) {
            p.tables.h[i] = p.tables.v[i] = (subsampled && (i == 0 || i == 3)) ? 2 : 1;
            p.tables.tq[i] = uint8_t(i == 0 ? 0 : 1);
        }
    }
    return p;
}

struct Encoded {
    int64_t result = 0;
    Bytes bytes;
    int finished = 0;
};

// The whole image at once, or through a row source (the strip path).
Encoded Encode(const VXJPEGEncoderParams& params, Bytes pixels, int width, int height, int n, int colorType,
               bool rowSource, int refuseAt = 0) {
    struct Rows {
        Bytes* pixels;
        int width, n;
    } rows{&pixels, width, n};
    Encoded out;
    Capture capture;
    capture.refuseAt = refuseAt;
    VXJPEGEncoder* encoder = nullptr;
    out.result = VXJPEGEncoderCreate(&encoder, capture.Writer(), params);
    if (out.result != 0) return out;
    const JPEGImageDimensions dimensions = JPEGMakeDimensions(uint16_t(width), uint16_t(height), uint8_t(n));
    if (rowSource) {
        const JPEGRowSource source{&rows, nullptr,
                                   [](void* context, JPEGRowRequest request, JPEGStripeDestination* to) {
                                       auto* r = static_cast<Rows*>(context);
                                       *to = enctest::Interleaved(*r->pixels, r->width, r->n);
                                       for (int c = 0; c < r->n; ++c)
                                           to->planes[c] += size_t(uint16_t(request)) * r->width * r->n;
                                       return true;
                                   },
                                   nullptr};
        out.result = VXJPEGEncoderEncodeFromProc(encoder, dimensions, colorType, source);
    } else {
        out.result = VXJPEGEncoderEncodeImage(encoder, dimensions, colorType, enctest::Interleaved(pixels, width, n));
    }
    VXJPEGEncoderDestroy(encoder);
    out.bytes = capture.bytes;
    out.finished = capture.finished;
    return out;
}

struct RingCase {
    const char* what;
    int colorType, n, width, height;
    VXJPEGEncoderParams params;
};

const std::vector<RingCase>& Cases() {
    static const std::vector<RingCase> cases = {
        {"grey, sampled tables, many rows", kJPEGColorGrey, 1, 203, 517, Params(8, 0)},
        {"grey, pre-trained tables", kJPEGColorGrey, 1, 64, 200, Params(3, 3)},
        {"grey, one MCU row", kJPEGColorGrey, 1, 97, 5, Params(8, 0)},
        {"rgb 4:2:0, sampled tables", kJPEGColorRGB, 3, 150, 301, Params(101, 0, true)},
        {"rgb 4:2:0, pre-trained tables", kJPEGColorRGB, 3, 121, 130, Params(101, 3, true)},
        {"rgb 4:4:4, two MCU rows", kJPEGColorRGB, 3, 40, 9, Params(101, 0)},
        {"cmyk 2x2 first and last", kJPEGColorCMYK, 4, 66, 150, Params(5, 0)},
        {"native 2", kJPEGColorNative, 2, 50, 170, Params(6, 3)},
    };
    return cases;
}

TEST_F(JPEGEncoderRowRingTest, EveryLaneCountGivesTheBytesOfOneLane) {
    for (const RingCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const Bytes pixels = enctest::Photo(c.width, c.height, c.n, 7);
        jpegtest::Workers() = 0;
        const Encoded one = Encode(c.params, pixels, c.width, c.height, c.n, c.colorType, false);
        ASSERT_EQ(0, one.result);
        ASSERT_FALSE(one.bytes.empty());
        for (uint32_t lanes : {2u, 3u, 4u, 8u}) {
            jpegtest::Workers() = lanes - 1;
            const Encoded whole = Encode(c.params, pixels, c.width, c.height, c.n, c.colorType, false);
            const Encoded strips = Encode(c.params, pixels, c.width, c.height, c.n, c.colorType, true);
            ASSERT_EQ(0, whole.result) << lanes << " lanes";
            ASSERT_EQ(0, strips.result) << lanes << " lanes";
            EXPECT_EQ(1, whole.finished);
            EXPECT_TRUE(one.bytes == whole.bytes) << lanes << " lanes, whole image";
            EXPECT_TRUE(one.bytes == strips.bytes) << lanes << " lanes, row source";
        }
    }
}

// Work ops of several lanes that do not run items at once on other threads:
// at submission on the caller, or only when the caller waits. The caller
// then transforms the rows itself.
struct HeldOps {
    enum Kind { kAtSubmit, kAtWait } kind;
    std::deque<std::pair<void*, VXJPEGWorkFunction>> held;

    static void Make(VXJPEGWorkOps* out, void* user, void*) {
        auto* ops = new HeldOps{*static_cast<Kind*>(user), {}};
        *out = {ops, [](void*) { return int32_t(0); }, [](void* c) { delete static_cast<HeldOps*>(c); },
                [](void* c, void* argument, VXJPEGWorkFunction function) -> int64_t {
                    auto* o = static_cast<HeldOps*>(c);
                    if (o->kind == kAtSubmit) return function(argument, 1);
                    o->held.emplace_back(argument, function);
                    return 1;
                },
                [](void* c) {
                    auto* o = static_cast<HeldOps*>(c);
                    for (; !o->held.empty(); o->held.pop_front()) o->held.front().second(o->held.front().first, 1);
                    return int32_t(1);
                },
                [](void*) { return 4u; }};
    }
};

TEST_F(JPEGEncoderRowRingTest, ItemsRunOnTheCallerGiveTheSameBytes) {
    const RingCase& c = Cases()[3];
    const Bytes pixels = enctest::Photo(c.width, c.height, c.n, 7);
    jpegtest::Workers() = 0;
    const Encoded one = Encode(c.params, pixels, c.width, c.height, c.n, c.colorType, false);
    ASSERT_EQ(0, one.result);
    for (HeldOps::Kind kind : {HeldOps::kAtSubmit, HeldOps::kAtWait}) {
        SCOPED_TRACE(int(kind));
        VXJPEGTerm();
        ASSERT_EQ(0, VXJPEGInit(&kind, HeldOps::Make, {&jpegtest::Alloc(), jpegtest::TestAllocProc,
                                                      jpegtest::TestFreeProc}));
        const Encoded held = Encode(c.params, pixels, c.width, c.height, c.n, c.colorType, false);
        ASSERT_EQ(0, held.result);
        EXPECT_TRUE(one.bytes == held.bytes);
    }
}

TEST_F(JPEGEncoderRowRingTest, RefusedBytesMidImageEndTheEncode) {
    // Over a megabyte of output: the writer refuses while lanes are ahead.
    const int width = 1024, height = 1100;
    const Bytes pixels = enctest::Photo(width, height, 3, 3);
    for (uint32_t lanes : {2u, 8u})
        for (int refuseAt : {1, 3, 9}) {
            SCOPED_TRACE(std::to_string(lanes) + " lanes, refused at write " + std::to_string(refuseAt));
            jpegtest::Workers() = lanes - 1;
            const Encoded e = Encode(Params(12, 0), pixels, width, height, 3, kJPEGColorRGB, false, refuseAt);
            EXPECT_EQ(kVXJPEGErrWrite, e.result);
            EXPECT_EQ(0, e.finished);
        }
}

TEST_F(JPEGEncoderRowRingTest, EveryAllocationFailureEndsCleanly) {
    // Noise at quantiser 1 takes more than a byte a sample, so the lanes'
    // row buffers grow while they code: each allocation, on whichever lane,
    // fails in turn and the answer is -103, or the file of no failure (past
    // the last allocation, or when a lane's thread could not be made).
    const int width = 1024, height = 24;
    Bytes noise(size_t(width) * height);
    uint32_t state = 5;
    for (uint8_t& v : noise) v = uint8_t((state = state * 1103515245u + 12345) >> 24);
    VXJPEGEncoderParams params = Params(101, 3);
    for (auto& table : params.tables.quant)
        for (uint16_t& q : table) q = 1;
    jpegtest::Workers() = 3;
    jpegtest::Alloc().failAt = 0;
    const Encoded whole = Encode(params, noise, width, height, 1, kJPEGColorGrey, false);
    ASSERT_EQ(0, whole.result);
    ASSERT_GT(whole.bytes.size(), size_t(width) * height) << "rows outgrow a byte a sample";
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        jpegtest::Alloc().calls = 0;
        jpegtest::Alloc().failAt = failAt;
        const Encoded e = Encode(params, noise, width, height, 1, kJPEGColorGrey, false);
        const bool reached = jpegtest::Alloc().calls >= failAt;
        jpegtest::Alloc().failAt = 0;
        if (!reached) {
            EXPECT_EQ(0, e.result);
            EXPECT_TRUE(whole.bytes == e.bytes);
            break;
        }
        if (e.result == 0) {
            EXPECT_TRUE(whole.bytes == e.bytes);
            continue;
        }
        EXPECT_EQ(kVXJPEGErrNoMemory, e.result);
        EXPECT_EQ(0, e.finished);
    }
}

}  // namespace
