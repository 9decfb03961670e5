// Stripes on several lanes, as a client drives the decoder: stripe by stripe
// (the lanes working on between calls) and with stripe callbacks. Every
// lane count must give the same bytes and the same answers, also when the
// data is damaged, a callback fails or throws, or the decoder is destroyed
// with the lanes at work.
#include <cstdlib>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;

class JPEGStripeRing : public CodecTest {
protected:
    static Bytes Corpus(const char* name) { return jpegtest::CorpusJpeg(name); }
};

// What a client saw: the answer of each call and the bytes written.
struct Outcome {
    std::vector<int64_t> answers;
    Bytes pixels;
    bool operator==(const Outcome& o) const { return answers == o.answers && pixels == o.pixels; }
};

struct Decoder {
    VXJPEGDecoder* handle = nullptr;
    uint32_t width = 0, height = 0, channels = 0;

    Decoder(const Bytes& data, uint8_t lenient) {
        EXPECT_EQ(0, VXJPEGDecoderCreateFromMemory(data.data(), uint32_t(data.size()), 257, lenient, nullptr, &handle));
        JPEGHeaderInfo header{};
        EXPECT_EQ(0, VXJPEGDecoderReadHeader(handle, nullptr, &header, nullptr, nullptr));
        EXPECT_EQ(0, VXJPEGDecoderSetOutputColorSpace(handle, 7));  // the components as stored
        width = header.width;
        height = header.height;
        channels = header.components;
    }
    ~Decoder() { VXJPEGDecoderDestroy(handle); }

    // Rows from firstRow in the image buffer; interleaved either in order
    // (one copy per row) or with the planes reversed (one byte at a time).
    JPEGStripeDestination Rows(Bytes& image, uint32_t firstRow, bool reversed) const {
        JPEGStripeDestination d{};
        uint8_t* base = image.data() + uint64_t(firstRow) * width * channels;
        for (uint32_t k = 0; k < channels; ++k) d.planes[k] = base + (reversed ? channels - 1 - k : k);
        d.pixelStep = channels;
        d.rowStride = width * channels;
        d.planeCount = uint8_t(channels);
        return d;
    }

    // Stripe by stripe to the end; after a failed stripe the client asks
    // again a few times (the decoder goes on from where the data stands).
    Outcome Pull(bool reversed, uint32_t stopAfter = UINT32_MAX) {
        Outcome out;
        out.pixels.assign(size_t(width) * height * channels, 0x5A);
        uint32_t failures = 0;
        for (uint32_t call = 0; call < stopAfter && failures < 3; ++call) {
            uint8_t more = 0;
            if (VXJPEGDecoderMoreLines(handle, &more) != 0 || !more) break;
            JPEGStripeGeometry g = 0;
            EXPECT_EQ(0, VXJPEGDecoderGetStripeInfo(handle, &g));
            const int64_t answer = VXJPEGDecoderDecodeStripe(handle, Rows(out.pixels, JPEGGeometryFirstRow(g), reversed));
            out.answers.push_back(answer);
            if (answer != 0) ++failures;
        }
        return out;
    }
};

void UseLanes(uint32_t lanes) { jpegtest::Workers() = lanes - 1; }

// A copy with bytes of the entropy data changed at a fraction of the file.
Bytes Damaged(const Bytes& data, double at, bool truncate) {
    Bytes out = data;
    const size_t where = size_t(double(out.size()) * at);
    if (truncate) {
        out.resize(where);
    } else {
        for (size_t i = where; i < where + 24 && i + 2 < out.size(); ++i) out[i] = uint8_t(out[i] * 37 + 11);
    }
    return out;
}

const char* const kImages[] = {"cjpeg/photo-baseline-q75-420.jpg", "cjpeg/photo-baseline-q95-444.jpg",
                               "cjpeg/photo-grayscale.jpg", "cjpeg/photo-restart-5mcu.jpg"};

TEST_F(JPEGStripeRing, PulledStripesAreTheSameOnEveryLaneCount) {
    struct Variant {
        const char* what;
        double at;
        bool truncate;
    } const variants[] = {
        {"whole", 1.0, false},     {"damaged early", 0.2, false}, {"damaged late", 0.85, false},
        {"truncated", 0.6, true},
    };
    for (const char* name : kImages) {
        const Bytes data = Corpus(name);
        if (data.empty()) GTEST_SKIP() << "no corpus";
        for (const Variant& v : variants) {
            const Bytes input = v.at < 1.0 ? Damaged(data, v.at, v.truncate) : data;
            // Strict and lenient decoding, the planes in order or reversed.
            for (uint8_t lenient : {0, 1}) {
                const bool reversed = lenient != 0;
                Outcome first;
                for (uint32_t lanes : {1u, 2u, 4u, 8u}) {
                    UseLanes(lanes);
                    Decoder d(input, lenient);
                    const Outcome got = d.Pull(reversed);
                    if (lanes == 1) {
                        first = got;
                        if (v.at == 1.0) EXPECT_EQ(std::vector<int64_t>(got.answers.size(), 0), got.answers);
                    } else {
                        EXPECT_TRUE(got == first) << name << ", " << v.what << ", lenient " << int(lenient) << ", "
                                                  << lanes << " lanes";
                    }
                }
            }
        }
    }
}

TEST_F(JPEGStripeRing, DestroyedWhileLanesAreAtWork) {
    const Bytes data = Corpus("cjpeg/photo-baseline-q75-420.jpg");
    if (data.empty()) GTEST_SKIP() << "no corpus";
    UseLanes(1);
    Outcome whole;
    {
        Decoder d(data, 0);
        whole = d.Pull(false);
    }
    // The client stops after a few stripes: the lanes may still be busy
    // with stripes decoded ahead when the decoder goes (the fixture checks
    // that every codec block came back).
    for (uint32_t lanes : {2u, 8u})
        for (uint32_t stripes : {1u, 2u, 5u}) {
            UseLanes(lanes);
            Decoder d(data, 0);
            const Outcome got = d.Pull(false, stripes);
            const size_t bytes = size_t(stripes) * 16 * d.width * d.channels;
            ASSERT_LE(bytes, got.pixels.size());
            EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.begin() + long(bytes), whole.pixels.begin()))
                << lanes << " lanes, " << stripes << " stripes";
        }
}

// Stripe callbacks that fail or throw at a given stripe.
struct Callbacks {
    Bytes* image = nullptr;
    const Decoder* decoder = nullptr;
    uint32_t stripe = 0;
    uint32_t failAt = UINT32_MAX;
    bool throwInPrepare = false;

    static bool Prepare(void* user, JPEGStripeGeometry g, JPEGStripeDestination* out) {
        auto* c = static_cast<Callbacks*>(user);
        if (c->throwInPrepare && c->stripe == c->failAt) throw std::runtime_error("client fault");
        *out = c->decoder->Rows(*c->image, JPEGGeometryFirstRow(g), false);
        return true;
    }
    static bool Done(void* user, JPEGStripeGeometry, JPEGStripeDestination) {
        auto* c = static_cast<Callbacks*>(user);
        return !(!c->throwInPrepare && c->stripe++ == c->failAt);
    }
};

TEST_F(JPEGStripeRing, FailingOrThrowingCallbacksStopTheLanes) {
    const Bytes data = Corpus("cjpeg/photo-baseline-q75-420.jpg");
    if (data.empty()) GTEST_SKIP() << "no corpus";
    for (bool throwing : {false, true})
        for (uint32_t failAt : {0u, 3u, 9u}) {
            Outcome first;
            for (uint32_t lanes : {1u, 2u, 4u, 8u}) {
                UseLanes(lanes);
                Decoder d(data, 0);
                Outcome got;
                got.pixels.assign(size_t(d.width) * d.height * d.channels, 0x5A);
                Callbacks c{&got.pixels, &d, 0, failAt, throwing};
                if (throwing) c.stripe = failAt;  // the first prepare throws
                got.answers.push_back(VXJPEGDecoderDecodeWithCallbacks(
                    d.handle, 7, {&c, nullptr, Callbacks::Prepare, Callbacks::Done, nullptr}));
                EXPECT_NE(0, got.answers.back()) << "throwing " << throwing << ", at " << failAt;
                if (lanes == 1)
                    first = got;
                else
                    EXPECT_TRUE(got == first) << "throwing " << throwing << ", at " << failAt << ", " << lanes
                                              << " lanes";
            }
        }
}

}  // namespace
