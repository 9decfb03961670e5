// The encoder's buffered row input: pushes of any size in, MCU rows out,
// copying only the rows of an MCU row that straddles two pushes.
#include <gtest/gtest.h>

#include <vector>

#include "jpeg/include/JPEGBufferedContentReader.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using namespace VXJPEG::Impl;
using jpegtest::Bytes;

class JPEGBufferedContentReaderTest : public jpegtest::CodecTest {};

uint8_t Sample(uint32_t row, uint32_t column, uint32_t component) {
    return uint8_t(row * 31 + column * 7 + component * 101 + 3);
}

// An interleaved image of components samples per pixel.
Bytes MakeImage(uint16_t width, uint16_t height, uint8_t components) {
    Bytes image(size_t(width) * height * components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                image[(size_t(y) * width + x) * components + c] = Sample(y, x, c);
    return image;
}

// The record of rows [first, ...) of an image: interleaved (pixel step =
// components) or, with planar set, in separate planes.
JPEGStripeDestination RecordAt(const Bytes& image, const std::vector<Bytes>& planes, bool planar, uint16_t width,
                               uint8_t components, uint32_t first) {
    JPEGStripeDestination record{};
    record.planeCount = components;
    if (planar) {
        record.pixelStep = 1;
        record.rowStride = width;
        for (uint32_t c = 0; c < components; ++c)
            record.planes[c] = const_cast<uint8_t*>(planes[c].data()) + size_t(first) * width;
    } else {
        record.pixelStep = components;
        record.rowStride = uint32_t(width) * components;
        for (uint32_t c = 0; c < components; ++c)
            record.planes[c] = const_cast<uint8_t*>(image.data()) + size_t(first) * width * components + c;
    }
    return record;
}

struct DriveResult {
    uint32_t rowsOut = 0;         // rows handed to the "encoder"
    uint32_t fromCaller = 0;      // MCU rows served from the caller's memory
    uint32_t fromInternal = 0;    // MCU rows served from the internal planes
    bool samplesMatch = true;
};

bool Inside(const uint8_t* p, const Bytes& block) { return p >= block.data() && p < block.data() + block.size(); }

// Pushes the image in pieces of push rows and pulls MCU rows of mcu rows
// the way the encode drivers do (the last one shorter), checking every
// sample served.
DriveResult Drive(uint16_t width, uint16_t height, uint8_t components, uint16_t push, uint16_t mcu, bool planar) {
    const Bytes image = MakeImage(width, height, components);
    std::vector<Bytes> planes(components, Bytes(size_t(width) * height));
    for (uint32_t i = 0; i < uint32_t(width) * height; ++i)
        for (uint32_t c = 0; c < components; ++c) planes[c][i] = image[size_t(i) * components + c];

    JPEGBufferedContentReader reader(width, mcu, components);
    JPEGRowSource source = reader.MakeRowSource();
    EXPECT_TRUE(source.start(source.context, mcu, width));
    DriveResult result;
    uint32_t next = 0;
    for (uint32_t first = 0; first < height; first += push) {
        const uint16_t rows = uint16_t(first + push > height ? height - first : push);
        const JPEGPushRows info = JPEGMakePushRows(uint16_t(first), 1, rows, width);
        EXPECT_EQ(0, reader.AddRows(info, RecordAt(image, planes, planar, width, components, first)));
        while (next < height) {
            const uint16_t want = uint16_t(next + mcu > height ? height - next : mcu);
            JPEGStripeDestination out{};
            if (!source.fetch(source.context, JPEGMakeRowRequest(uint16_t(next), want, width), &out)) break;
            const bool caller = planar ? Inside(out.planes[0], planes[0]) : Inside(out.planes[0], image);
            ++(caller ? result.fromCaller : result.fromInternal);
            for (uint32_t r = 0; r < want; ++r)
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t c = 0; c < components; ++c) {
                        const uint8_t got = out.planes[c][size_t(r) * out.rowStride + size_t(x) * out.pixelStep];
                        if (got != Sample(next + r, x, c)) result.samplesMatch = false;
                    }
            next += want;
            result.rowsOut = next;
        }
    }
    source.end(source.context);
    return result;
}

TEST_F(JPEGBufferedContentReaderTest, EveryGroupingServesEverySampleInOrder) {
    struct Case {
        uint16_t width, height;
        uint8_t components;
        uint16_t push, mcu;
        bool planar;
    };
    const Case cases[] = {
        {13, 64, 1, 16, 16, true},  {13, 64, 1, 10, 16, true}, {13, 61, 3, 10, 16, false},
        {9, 40, 3, 1, 8, false},    {9, 40, 4, 7, 8, false},   {9, 40, 4, 33, 8, true},
        {21, 37, 2, 37, 16, false}, {21, 37, 3, 5, 16, true},  {1, 3, 1, 1, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " colours " << int(c.components) << " push "
                                        << c.push << " mcu " << c.mcu << (c.planar ? " planar" : " interleaved"));
        const DriveResult r = Drive(c.width, c.height, c.components, c.push, c.mcu, c.planar);
        EXPECT_EQ(c.height, r.rowsOut);
        EXPECT_TRUE(r.samplesMatch);
    }
}

TEST_F(JPEGBufferedContentReaderTest, AlignedPushesAreNeverCopied) {
    // Pushes of whole MCU rows: every MCU row comes from the caller.
    const DriveResult aligned = Drive(11, 64, 1, 16, 16, true);
    EXPECT_EQ(4u, aligned.fromCaller);
    EXPECT_EQ(0u, aligned.fromInternal);
    const DriveResult doubled = Drive(11, 64, 3, 32, 16, false);
    EXPECT_EQ(4u, doubled.fromCaller);
    EXPECT_EQ(0u, doubled.fromInternal);
    // Pushes of 10 rows: every MCU row straddles two pushes.
    const DriveResult straddling = Drive(11, 64, 1, 10, 16, true);
    EXPECT_EQ(0u, straddling.fromCaller);
    EXPECT_EQ(4u, straddling.fromInternal);
}

TEST_F(JPEGBufferedContentReaderTest, TenRowPushesCopyJustEnough) {
    const uint16_t width = 6;
    const Bytes image = MakeImage(width, 40, 1);
    const std::vector<Bytes> none;
    JPEGBufferedContentReader reader(width, 16, 1);
    JPEGStripeDestination out{};

    // First push: its 10 rows are copied and nothing is coded.
    ASSERT_EQ(0, reader.AddRows(JPEGMakePushRows(0, 1, 10, width), RecordAt(image, none, false, width, 1, 0)));
    EXPECT_FALSE(reader.FetchRows(JPEGMakeRowRequest(0, 16, width), &out));
    EXPECT_EQ(0, reader.BaseRow());
    EXPECT_EQ(10, reader.BufferedRows());
    EXPECT_EQ(0, reader.ServedRows());

    // Second push: 6 more rows complete the MCU row, served from the planes;
    // its last 4 rows are kept for the next MCU row.
    ASSERT_EQ(0, reader.AddRows(JPEGMakePushRows(10, 1, 10, width), RecordAt(image, none, false, width, 1, 10)));
    ASSERT_TRUE(reader.FetchRows(JPEGMakeRowRequest(0, 16, width), &out));
    EXPECT_EQ(1u, out.pixelStep);
    EXPECT_EQ(width, out.rowStride);
    EXPECT_FALSE(Inside(out.planes[0], image));
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(Sample(r, x, 0), out.planes[0][r * width + x]);
    EXPECT_EQ(16, reader.BaseRow());
    EXPECT_EQ(0, reader.BufferedRows());
    EXPECT_FALSE(reader.FetchRows(JPEGMakeRowRequest(16, 16, width), &out));
    EXPECT_EQ(16, reader.BaseRow());
    EXPECT_EQ(4, reader.BufferedRows());
    EXPECT_EQ(0, reader.ServedRows());
}

TEST_F(JPEGBufferedContentReaderTest, InterleavedRowsAreServedInPlaceOrDeinterleaved) {
    const uint16_t width = 5;
    const Bytes image = MakeImage(width, 16, 3);
    const std::vector<Bytes> none;
    JPEGBufferedContentReader reader(width, 16, 3);
    JPEGStripeDestination out{};

    // A whole MCU row in one push: the planes point at each component's byte
    // of the first pixel, pixel step 3.
    ASSERT_EQ(0, reader.AddRows(JPEGMakePushRows(0, 1, 16, width), RecordAt(image, none, false, width, 3, 0)));
    ASSERT_TRUE(reader.FetchRows(JPEGMakeRowRequest(0, 16, width), &out));
    EXPECT_EQ(3u, out.pixelStep);
    EXPECT_EQ(15u, out.rowStride);
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(image.data() + c, out.planes[c]);

    // Split in two pushes: each component's samples are taken every third
    // byte into a plane of its own.
    JPEGBufferedContentReader split(width, 16, 3);
    ASSERT_EQ(0, split.AddRows(JPEGMakePushRows(0, 1, 3, width), RecordAt(image, none, false, width, 3, 0)));
    EXPECT_FALSE(split.FetchRows(JPEGMakeRowRequest(0, 16, width), &out));
    ASSERT_EQ(0, split.AddRows(JPEGMakePushRows(3, 1, 13, width), RecordAt(image, none, false, width, 3, 3)));
    ASSERT_TRUE(split.FetchRows(JPEGMakeRowRequest(0, 16, width), &out));
    EXPECT_EQ(1u, out.pixelStep);
    EXPECT_EQ(uint32_t(width), out.rowStride);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(Sample(r, x, c), out.planes[c][r * width + x]);
}

TEST_F(JPEGBufferedContentReaderTest, UnusablePushesAreRefusedAndNothingIsKept) {
    const uint16_t width = 8;
    const Bytes image = MakeImage(width, 32, 1);
    const std::vector<Bytes> none;
    struct Case {
        const char* name;
        JPEGPushRows info;
        uint8_t planes;
        int64_t expected;
    };
    const Case cases[] = {
        {"repeats rows, continuity set", JPEGMakePushRows(0, 1, 8, width), 1, -102},
        {"skips rows, continuity set", JPEGMakePushRows(12, 1, 8, width), 1, -102},
        {"repeats rows, continuity clear", JPEGMakePushRows(0, 0, 8, width), 1, 0},
        {"follows, continuity set", JPEGMakePushRows(10, 1, 8, width), 1, 0},
        {"row longer than the width", JPEGMakePushRows(10, 1, 8, width + 1), 1, -102},
        {"more planes than components", JPEGMakePushRows(10, 1, 8, width), 2, -102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JPEGBufferedContentReader reader(width, 16, 1);
        JPEGStripeDestination out{};
        ASSERT_EQ(0, reader.AddRows(JPEGMakePushRows(0, 1, 10, width), RecordAt(image, none, false, width, 1, 0)));
        EXPECT_FALSE(reader.FetchRows(JPEGMakeRowRequest(0, 16, width), &out));
        JPEGStripeDestination record = RecordAt(image, none, false, width, 1, 10);
        record.planeCount = c.planes;
        record.planes[1] = record.planes[0];
        EXPECT_EQ(c.expected, reader.AddRows(c.info, record));
        EXPECT_EQ(10, reader.BufferedRows());
        if (c.expected != 0) {
            // The refused push left the earlier one in place: its rows were
            // all taken, so nothing more can be served.
            EXPECT_FALSE(reader.FetchRows(JPEGMakeRowRequest(0, 16, width), &out));
            EXPECT_EQ(10, reader.BufferedRows());
        }
    }
}

TEST_F(JPEGBufferedContentReaderTest, ShortLastMCURowIsServed) {
    // 20 rows with an MCU height of 16: the last MCU row has 4 rows, whether
    // they come from the caller or from the planes.
    for (uint16_t push : {uint16_t(20), uint16_t(10), uint16_t(3)}) {
        SCOPED_TRACE(push);
        const DriveResult r = Drive(7, 20, 1, push, 16, true);
        EXPECT_EQ(20u, r.rowsOut);
        EXPECT_TRUE(r.samplesMatch);
        EXPECT_EQ(2u, r.fromCaller + r.fromInternal);
    }
}

TEST_F(JPEGBufferedContentReaderTest, ShapesBeyondThePlanesAreRefused) {
    EXPECT_THROW(JPEGBufferedContentReader(8, 16, 0), Exception);
    EXPECT_THROW(JPEGBufferedContentReader(8, 16, 5), Exception);
    EXPECT_THROW(JPEGBufferedContentReader(0, 16, 1), Exception);
    jpegtest::Alloc().failAt = jpegtest::Alloc().calls + 2;  // the second plane fails
    EXPECT_THROW(JPEGBufferedContentReader(8, 16, 3), std::bad_alloc);
    jpegtest::Alloc().failAt = 0;
}

}  // namespace
