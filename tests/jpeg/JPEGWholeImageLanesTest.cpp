// Progressive images through the DCTDecode filter on several lanes: the
// lanes clear the whole-image stores and claim MCU rows of the output, and
// the bytes, including the partial rows and the error of a file cut short,
// are the same on every lane count; an allocation failing anywhere on the
// way ends the read cleanly.
#include <string>
#include <vector>

#include "files/KEIOStm.h"
#include "filters/KEDCT.h"
#include "jpeg/VXJPEGLayer.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/LibraryFixture.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;

// What a read through the filter gave: the bytes up to the first short
// read or error, and whether the stream ended in an error.
struct Read {
    Bytes bytes;
    bool failed = false;
    bool operator==(const Read& other) const { return bytes == other.bytes && failed == other.failed; }
};

Read ReadThroughFilter(const Bytes& data, int16_t stitchMode, int32_t unbuffered = 0) {
    Read read;
    KEStm source = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
    KEDCTDecodeParams params{};
    params.options = 1;
    params.ColorTransform = 0x3FFF;
    params.StitchMode = stitchMode;
    KEStm filter = KEFilterOpenDCTDecode(source, &params, nullptr, unbuffered);
    if (!filter) {
        KEStmClose(source);
        read.failed = true;
        return read;
    }
    uint8_t chunk[7000];
    for (;;) {
        const int32_t n = KEStmRead(chunk, 1, sizeof chunk, filter);
        read.bytes.insert(read.bytes.end(), chunk, chunk + (n > 0 ? n : 0));
        if (n < int32_t(sizeof chunk)) break;
    }
    read.failed = (filter->flags & KE_STM_FLAG_ERROR) != 0;
    KEStmClose(filter);
    return read;
}

class JPEGWholeImageLanes : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Lanes(1);
    }
    void TearDown() override {
        jpegtest::Alloc().failAt = 0;
        VXJPEGTerm();
        VXJPEGLayerInit();
        LibraryTest::TearDown();
    }
    static void Lanes(uint32_t lanes) {
        VXJPEGTerm();
        jpegtest::Workers() = lanes - 1;
        VXJPEGInit(nullptr, jpegtest::LaneFactory, {&jpegtest::Alloc(), jpegtest::TestAllocProc, jpegtest::TestFreeProc});
    }
};

struct Image {
    const char* name;
    int width, height;
    bool grey;
    const char* options;
};

// 1200 x 900 4:2:0 holds over 3 MB of stores (cleared on the lanes);
// the others are below it, cut into several strips, or just wider than the
// width that is always output on the caller.
const Image kImages[] = {
    {"4:2:0, stores of 3 MB", 1200, 900, false, "-progressive -sample 2x2"},
    {"4:4:4, wide and short", 1001, 37, false, "-progressive -sample 1x1"},
    {"4:2:2 with restarts", 301, 211, false, "-progressive -sample 2x1 -restart 2"},
    {"grey, just over the inline width", 193, 130, true, "-progressive"},
};

TEST_F(JPEGWholeImageLanes, SameBytesOnEveryLaneCount) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    for (const Image& image : kImages) {
        const Bytes data = jpegtest::MakeJpeg(image.width, image.height, image.grey, image.options);
        ASSERT_FALSE(data.empty()) << image.name;
        for (int16_t stitch : {1, 3}) {
            Read first;
            for (uint32_t lanes : {1u, 2u, 3u, 8u}) {
                Lanes(lanes);
                const Read got = ReadThroughFilter(data, stitch);
                EXPECT_FALSE(got.failed) << image.name << " on " << lanes << " lanes";
                if (lanes == 1) {
                    EXPECT_EQ(size_t(image.width) * image.height * (image.grey ? 1 : 3), got.bytes.size()) << image.name;
                    first = got;
                } else {
                    EXPECT_TRUE(got == first) << image.name << ", stitch " << stitch << ", " << lanes << " lanes";
                }
            }
        }
    }
}

// A file cut inside a scan, or with bytes of a scan changed, gives the same
// rows and the same ending on every lane count, buffered or not.
TEST_F(JPEGWholeImageLanes, DamagedFilesEndAlikeOnEveryLaneCount) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const Bytes whole = jpegtest::MakeJpeg(1200, 900, false, "-progressive -sample 2x2");
    ASSERT_FALSE(whole.empty());
    struct Damage {
        std::string name;
        Bytes data;
        bool cut;
    };
    std::vector<Damage> damages;
    for (int percent : {5, 30, 70, 97}) {
        const size_t size = whole.size() * size_t(percent) / 100;
        damages.push_back({"cut at " + std::to_string(percent) + " %", Bytes(whole.begin(), whole.begin() + long(size)), true});
    }
    Bytes changed = whole;
    for (size_t i = changed.size() / 3; i < changed.size() - 2; i += changed.size() / 7) changed[i] ^= 0x5A;
    damages.push_back({"bytes changed", changed, false});
    for (const Damage& damage : damages) {
        for (int32_t unbuffered : {0, 1}) {
            Read first;
            for (uint32_t lanes : {1u, 2u, 4u}) {
                Lanes(lanes);
                const Read got = ReadThroughFilter(damage.data, 3, unbuffered);
                if (lanes == 1)
                    first = got;
                else
                    EXPECT_TRUE(got == first) << damage.name << ", unbuffered " << unbuffered << ", " << lanes << " lanes";
            }
            // A file cut early cannot read as a whole image.
            if (damage.cut && damage.data.size() < whole.size() / 2) EXPECT_TRUE(first.failed) << damage.name;
        }
    }
}

// Each codec allocation of a read on four lanes fails in turn (the stores
// and their clearing shares, the output's lanes and buffers among them):
// the read fails or gives the whole image, and no codec block is left.
TEST_F(JPEGWholeImageLanes, EveryAllocationFailureOnLanesEndsCleanly) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const Bytes data = jpegtest::MakeJpeg(1200, 900, false, "-progressive -sample 2x2");
    ASSERT_FALSE(data.empty());
    Lanes(4);
    const Read whole = ReadThroughFilter(data, 3);
    ASSERT_FALSE(whole.failed);
    int failures = 0;
    for (int64_t failAt = 1;; ++failAt) {
        const int64_t live = jpegtest::Alloc().live.load();
        jpegtest::Alloc().calls = 0;
        jpegtest::Alloc().failAt = failAt;
        const Read got = ReadThroughFilter(data, 3);
        const int64_t calls = jpegtest::Alloc().calls.load();
        jpegtest::Alloc().failAt = 0;
        EXPECT_EQ(live, jpegtest::Alloc().live.load()) << "failing allocation " << failAt;
        if (!got.failed)
            EXPECT_TRUE(got == whole) << "failing allocation " << failAt;
        else
            ++failures;
        if (calls < failAt) break;  // every allocation succeeded
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
