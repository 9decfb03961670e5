// The JBIG2Decode filter: one decode at the first read, the page rows handed
// out inverted and packed, then end of data; every failure shows as -1 with
// the error flag at the first read. Pages come from the test writer.
#include <gtest/gtest.h>

#include "jbig2/KEJBIG2Filters.h"
#include "tests/LibraryFixture.h"
#include "tests/filters/FilterTestUtil.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using jbig2test::FileWriter;
using jbig2test::Image;
using Bytes = std::vector<uint8_t>;

class JBIG2Filter : public LibraryTest {};

// An embedded page holding one generic region that covers it.
Bytes EmbeddedPage(const Image& img) {
    const jbig2test::GenericParams gp = jbig2test::Nominal(0);
    FileWriter file;
    file.Page(uint32_t(img.w), uint32_t(img.h));
    file.Generic(img, gp, 0, 0, jbig2test::EncodeGeneric(img, gp));
    return file.Embedded();
}

// The rows a reader should get: 0 for black, bits beyond the width cleared.
Bytes ExpectedRows(const Image& img) {
    const size_t stride = (size_t(img.w) + 7) / 8;
    Bytes rows(stride * size_t(img.h), 0);
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            if (!img.Get(x, y)) rows[size_t(y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

// The decoded rows with the meaningless bits beyond the width cleared.
Bytes Masked(Bytes rows, int32_t width) {
    const size_t stride = (size_t(width) + 7) / 8;
    if (width % 8)
        for (size_t i = stride - 1; i < rows.size(); i += stride) rows[i] &= uint8_t(0xFF << (8 - width % 8));
    return rows;
}

// A reader source that fails at its first fill.
int32_t FailingProc(uint8_t**, int32_t, int32_t final, void*) { return final ? 0 : -1; }

// A globals source that records whether it was read and whether it was
// closed before its end.
struct WatchedSource {
    Bytes data;
    bool handedOut = false;
    bool closed = false;
    static int32_t Proc(uint8_t** base, int32_t, int32_t final, void* clientData) {
        auto* self = static_cast<WatchedSource*>(clientData);
        if (final) {
            self->closed = true;
            return 0;
        }
        if (self->handedOut || self->data.empty()) return 0;
        self->handedOut = true;
        *base = self->data.data();
        return int32_t(self->data.size());
    }
};

struct Outcome {
    filtertest::Decoded out;
    int32_t laterRead = 0;
};

Outcome Decode(const Bytes& page, KEJBIG2DecodeParams params, filtertest::ReadMode mode = filtertest::ReadMode::kBulk,
           filtertest::Chunking chunking = filtertest::Whole()) {
    filtertest::ChunkedSource source(page, chunking);
    params.options = 1;
    KEStm filter = KEFilterOpenJBIG2Decode(source.Release(), &params);
    Outcome run;
    EXPECT_TRUE(filter);
    if (!filter) return run;
    run.out = filtertest::ReadAll(filter, mode);
    run.laterRead = KEStmGetc(filter);
    KEStmClose(filter);
    return run;
}

TEST_F(JBIG2Filter, EveryWayOfReadingGivesThePageRowsThenTheEnd) {
    const Image img = jbig2test::RandomImage(7, 93, 41, 0.05);
    const Bytes page = EmbeddedPage(img);
    const Bytes expected = ExpectedRows(img);
    struct Case {
        const char* what;
        filtertest::ReadMode mode;
        filtertest::Chunking chunking;
    };
    const Case cases[] = {
        {"bulk", filtertest::ReadMode::kBulk, filtertest::Whole()},
        {"byte by byte", filtertest::ReadMode::kBytes, filtertest::Whole()},
        {"mixed reads over a source in small chunks", filtertest::ReadMode::kRandom, filtertest::Chunks(1, 40)},
    };
    for (const Case& c : cases) {
        const Outcome run = Decode(page, {}, c.mode, c.chunking);
        EXPECT_EQ(expected, Masked(run.out.bytes, img.w)) << c.what;
        EXPECT_FALSE(run.out.failed()) << c.what;
        EXPECT_TRUE(run.out.flags & KE_STM_FLAG_EOF) << c.what;
        EXPECT_EQ(-1, run.laterRead) << c.what;
    }
}

TEST_F(JBIG2Filter, ASingleBlackPixelIsAZeroBit) {
    Image img(1, 1);
    img.Set(0, 0, 1);
    uint32_t size[4] = {};
    KEJBIG2DecodeParams params;
    params.sizeRecord = size;
    const Outcome run = Decode(EmbeddedPage(img), params);
    ASSERT_EQ(1u, run.out.bytes.size());
    EXPECT_EQ(0, run.out.bytes[0] & 0x80);
    EXPECT_EQ(1u, size[2]);
    EXPECT_EQ(1u, size[3]);
}

TEST_F(JBIG2Filter, GlobalsComeFromAStreamOrFromBytes) {
    const Image img = jbig2test::RandomImage(3, 40, 20, 0.1);
    const Bytes page = EmbeddedPage(img);
    const Bytes expected = ExpectedRows(img);
    // Globals holding a custom table segment (number 1000, no page), which
    // the page may use or not.
    const Bytes table = {0x12, 0, 0, 0, 0, 0, 0, 0, 8, 0x6A, 0xF0};
    Bytes globals;
    FileWriter::U32(globals, 1000);
    globals.insert(globals.end(), {53, 0, 0});
    FileWriter::U32(globals, uint32_t(table.size()));
    globals.insert(globals.end(), table.begin(), table.end());

    WatchedSource empty;
    WatchedSource withTable{globals};
    for (WatchedSource* watched : {&empty, &withTable}) {
        KEJBIG2DecodeParams params;
        params.globals = KEStmNewClientProc(&WatchedSource::Proc, 0, watched);
        const Outcome run = Decode(page, params);
        EXPECT_EQ(expected, Masked(run.out.bytes, img.w));
        EXPECT_FALSE(run.out.failed());
        // (A reader at its end is not told of its close; the leak checker
        // sees a globals stream left open.)
        EXPECT_TRUE(watched->handedOut || watched->data.empty());
    }
    KEJBIG2DecodeParams params;
    params.globalsBytes = globals.data();
    params.globalsBytesLength = int32_t(globals.size());
    EXPECT_EQ(expected, Masked(Decode(page, params).out.bytes, img.w));
}

TEST_F(JBIG2Filter, AFilterClosedUnreadClosesItsGlobals) {
    WatchedSource globals{{1, 2, 3}};
    filtertest::ChunkedSource source(EmbeddedPage(Image(8, 8)), filtertest::Whole());
    KEJBIG2DecodeParams params;
    params.options = 1;
    params.globals = KEStmNewClientProc(&WatchedSource::Proc, 0, &globals);
    KEStm filter = KEFilterOpenJBIG2Decode(source.Release(), &params);
    ASSERT_TRUE(filter);
    KEStmClose(filter);
    EXPECT_TRUE(globals.closed);
    // Without a source nothing opens, and the globals are not left open.
    WatchedSource orphan{{1}};
    params.globals = KEStmNewClientProc(&WatchedSource::Proc, 0, &orphan);
    EXPECT_EQ(nullptr, KEFilterOpenJBIG2Decode(nullptr, &params));
    EXPECT_TRUE(orphan.closed);
}

TEST_F(JBIG2Filter, BadDataFailsAtTheFirstReadAndStaysFailed) {
    const Image img = jbig2test::RandomImage(11, 64, 32, 0.05);
    const Bytes page = EmbeddedPage(img);
    Bytes truncated(page.begin(), page.begin() + 45);  // inside the region
    Bytes badType = page;
    badType[4] = 0x3F;  // the page information's type becomes an unknown one
    Bytes huge = page;
    huge[11] = 0x7F;  // page width above two billion
    Bytes shortData(page.begin(), page.begin() + 9);
    struct Case {
        const char* what;
        Bytes data;
    };
    const Case cases[] = {{"truncated", truncated}, {"unknown segment type", badType}, {"huge page", huge},
                          {"shorter than a segment header", shortData}, {"empty", {}}};
    for (const Case& c : cases) {
        const Outcome run = Decode(c.data, {});
        EXPECT_TRUE(run.out.bytes.empty()) << c.what;
        EXPECT_TRUE(run.out.failed()) << c.what;
        EXPECT_EQ(-1, run.laterRead) << c.what;
    }
    // A failing source, and a failing globals stream.
    KEJBIG2DecodeParams params;
    params.options = 1;
    KEStm filter = KEFilterOpenJBIG2Decode(KEStmNewClientProc(&FailingProc, 0, nullptr), &params);
    ASSERT_TRUE(filter);
    EXPECT_EQ(-1, KEStmGetc(filter));
    EXPECT_TRUE(filter->flags & KE_STM_FLAG_ERROR);
    KEStmClose(filter);
    params.globals = KEStmNewClientProc(&FailingProc, 0, nullptr);
    const Outcome run = Decode(page, params);
    EXPECT_TRUE(run.out.failed());
}

TEST_F(JBIG2Filter, ADeclaredLengthLimitsWhatIsRead) {
    const Image img = jbig2test::RandomImage(5, 30, 30, 0.1);
    Bytes page = EmbeddedPage(img);
    const size_t length = page.size();
    page.insert(page.end(), 100, 0xEE);  // bytes of whatever follows
    KEJBIG2DecodeParams params;
    params.dataLength = int32_t(length);
    EXPECT_EQ(ExpectedRows(img), Masked(Decode(page, params).out.bytes, img.w));
    // A length beyond the data reads what is there.
    params.dataLength = 1 << 30;
    page.resize(length);
    const Outcome run = Decode(page, params);
    EXPECT_EQ(ExpectedRows(img), Masked(run.out.bytes, img.w));
    EXPECT_FALSE(run.out.failed());
}

TEST_F(JBIG2Filter, AssemblingAFileHandsOutHeaderGlobalsAndPage) {
    const Bytes page = {1, 2, 3, 4, 5};
    const Bytes globals = {9, 8, 7};
    KEJBIG2DecodeParams params;
    params.assembleFile = 1;
    params.globalsBytes = globals.data();
    params.globalsBytesLength = int32_t(globals.size());
    const Outcome run = Decode(page, params);
    const Bytes expected = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1, 9, 8, 7, 1, 2, 3, 4, 5};
    EXPECT_EQ(expected, run.out.bytes);
    EXPECT_FALSE(run.out.failed());
}

// Encodes rows through the JBIG2Encode filter; the bytes written to the
// destination and the close's result.
struct Encoded {
    Bytes bytes;
    int32_t closed = 0;
};

Encoded Encode(const Bytes& rows, const KEJBIG2EncodeParams& params) {
    filtertest::Sink sink(1, 300);
    KEJBIG2EncodeParams own = params;
    own.options = 0;
    KEStm filter = KEFilterOpenJBIG2Encode(sink.stm(), &own);
    Encoded out;
    EXPECT_TRUE(filter);
    if (!filter) return out;
    if (!rows.empty()) EXPECT_EQ(int32_t(rows.size()), KEStmWrite(rows.data(), 1, int32_t(rows.size()), filter));
    out.closed = KEStmClose(filter);
    out.bytes = sink.Finish();
    return out;
}

TEST_F(JBIG2Filter, EncodedRowsDecodeToThemselves) {
    const Image img = jbig2test::RandomImage(21, 77, 45, 0.08);
    const Bytes rows = ExpectedRows(img);  // 0 for black, as a PDF image's samples
    KEJBIG2EncodeParams params;
    params.Width = img.w;
    params.Height = img.h;
    const Encoded page = Encode(rows, params);
    EXPECT_EQ(0, page.closed);
    ASSERT_FALSE(page.bytes.empty());
    EXPECT_EQ(rows, Masked(Decode(page.bytes, {}).out.bytes, img.w));

    // Missing rows are zero bytes (black); bytes past the last row are dropped.
    Bytes shortRows(rows.begin(), rows.begin() + 10 * 10);
    Bytes expected = shortRows;
    expected.resize(rows.size(), 0);
    EXPECT_EQ(Masked(expected, img.w), Masked(Decode(Encode(shortRows, params).bytes, {}).out.bytes, img.w));
    Bytes longRows = rows;
    longRows.insert(longRows.end(), 500, 0x00);
    EXPECT_EQ(rows, Masked(Decode(Encode(longRows, params).bytes, {}).out.bytes, img.w));

    // A complete file starts with the JBIG2 file header, and an outside
    // decoder reads it.
    params.CompleteJB2File = 1;
    const Encoded file = Encode(rows, params);
    ASSERT_GT(file.bytes.size(), 13u);
    EXPECT_EQ(0x97, file.bytes[0]);
    Image outside;
    ASSERT_TRUE(jbig2test::OutsideDecode(file.bytes, &outside));
    EXPECT_TRUE(outside == img);
}

TEST_F(JBIG2Filter, AnEncoderWithoutAPageFailsItsClose) {
    struct Case {
        const char* what;
        int32_t width, height;
    };
    const Case cases[] = {{"no width", 0, 10}, {"no height", 10, 0}, {"negative", -8, 10},
                          {"above the largest page", 1 << 20, 1 << 20}};
    for (const Case& c : cases) {
        KEJBIG2EncodeParams params;
        params.Width = c.width;
        params.Height = c.height;
        const Encoded out = Encode(Bytes(16, 0xFF), params);
        EXPECT_EQ(-1, out.closed) << c.what;
        EXPECT_TRUE(out.bytes.empty()) << c.what;
    }
}

}  // namespace
