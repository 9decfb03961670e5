// Whole pages through JBIG2EncodePage: lossless pages decode to the input
// through our page decoder and through jbig2dec (as a complete file, or as
// embedded segments wrapped by JBIG2MakeFile); the segments are laid out
// and numbered as written; bad sizes and short buffers are refused.
#include <cstring>
#include <string>

#include "jbig2/JBIG2DecodePage.h"
#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/JBIG2SegmentWriter.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestPages.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

// Bitmaps are packed into filter rows, run through the encoder, and the result is decoded again by
// two decoders or compared byte for byte with hand-built segments. ToRows and Params prepare the
// input, Encode takes over the returned block, and OurDecode, OutsideDecode and Wrap carry the
// bytes back to an Image. Our page decoder is fed bare segments, while the outside decoder is fed
// a complete file, so embedded output goes through Wrap first. Later tests go below the page entry
// to the segment header writers, the encoder state that numbers pages and segments, and the row
// and file helpers.
class JBIG2PageEncoder : public LibraryTest {};

// The image as filter rows: 0 for black, or 1 for black when inverted.
Bytes ToRows(const Image& img, bool inverted) {
    // Rows are padded to whole bytes: width 9 gives a stride of 2, and pixel 8 lands in the top
    // bit of the second byte.
    const size_t stride = (size_t(img.w) + 7) / 8;
    Bytes rows(stride * size_t(img.h), inverted ? 0x00 : 0xFF);
    // The buffer starts as all white in the chosen polarity, so one XOR per black pixel is right
    // for both: it clears a bit in 0xFF rows and sets one in 0x00 rows. Spare bits at the row end
    // keep the white value.
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            if (img.Get(x, y)) rows[size_t(y) * stride + size_t(x) / 8] ^= uint8_t(0x80 >> (x % 8));
    return rows;
}

// The defaults describe the common case: quality 10, which is lossless, black as 0, embedded
// output and halftone coding on. The buffer size is passed separately from the image so it need
// not match the rows.
KEJBIG2EncodeFilterState Params(const Image& img, size_t bufferSize, uint8_t quality = 10, uint16_t invert = 0,
                                uint16_t complete = 0, uint16_t halftone = 1) {
    KEJBIG2EncodeFilterState p;
    p.Width = img.w;
    p.Height = img.h;
    p.quality = quality;
    p.InvertImage = invert;
    p.CompleteJB2File = complete;
    p.DoHalftoneCoding = halftone;
    p.pageBufferSize = int32_t(bufferSize);
    return p;
}

// Runs the entry; false when it returned null.
bool Encode(const Bytes& rows, const KEJBIG2EncodeFilterState& params, Bytes* out) {
    // The odd starting value makes a write to the length visible when the call fails. An empty
    // vector is passed as a null pointer.
    uint32_t length = 0xDEADBEEF;
    uint8_t* block = JBIG2EncodePage(rows.empty() ? nullptr : rows.data(), &params, &length);
    if (!block) {
        EXPECT_EQ(0xDEADBEEFu, length) << "the length is set only on success";
        return false;
    }
    EXPECT_GT(length, 0u);
    // The returned block belongs to the caller, so it is copied and then released with KEMemFree.
    // On failure the output vector is left as it was.
    out->assign(block, block + length);
    KEMemFree(block);
    return true;
}

// Decodes with our page decoder; false on any failure.
bool OurDecode(const Bytes& data, Image* page) {
    // Two results have to be zero: code and status are separate, and a zero in one says nothing
    // about the other. The page is assigned on success alone.
    const PageResult r = DecodePage(data);
    if (r.code != 0 || r.status != 0) return false;
    *page = r.image;
    return true;
}

// Turns embedded segments into a complete file with no globals, since the outside decoder is given
// whole files. EXPECT is used because the ASSERT macros return without a value and do not compile
// in a function that returns Bytes.
Bytes Wrap(const Bytes& page) {
    uint32_t length = 0;
    uint8_t* file = JBIG2MakeFile(nullptr, 0, page.data(), uint32_t(page.size()), &length);
    EXPECT_NE(nullptr, file);
    Bytes out(file, file + length);
    KEMemFree(file);
    return out;
}

// Both decoders give back the image, from the embedded form and from the
// complete file, whichever way the rows are polarised.
void CheckLossless(const Image& img, const std::string& name) {
    // The same flag goes to ToRows and to Params, so pixel polarity and InvertImage agree and both
    // rounds must give the same picture. A failed ASSERT leaves this helper but not the calling
    // test, which goes on with its next image; the name tells the failures apart.
    for (uint16_t invert : {0, 1}) {
        const Bytes rows = ToRows(img, invert != 0);
        Bytes embedded, file;
        ASSERT_TRUE(Encode(rows, Params(img, rows.size(), 10, invert, 0), &embedded)) << name;
        ASSERT_TRUE(Encode(rows, Params(img, rows.size(), 10, invert, 1), &file)) << name;
        Image ours, outsideFile, outsideWrapped;
        // The embedded form goes straight to our decoder because it has no file header to skip.
        ASSERT_TRUE(OurDecode(embedded, &ours)) << name;
        EXPECT_TRUE(ours == img) << name << " invert " << invert;
        ASSERT_TRUE(OutsideDecode(file, &outsideFile)) << name;
        EXPECT_TRUE(outsideFile == img) << name << " invert " << invert;
        ASSERT_TRUE(OutsideDecode(Wrap(embedded), &outsideWrapped)) << name;
        EXPECT_TRUE(outsideWrapped == img) << name << " invert " << invert;
    }
}

TEST_F(JBIG2PageEncoder, LosslessPagesOfManyWidthsDecodeExactly) {
    // Widths sit just below, at and just above byte boundaries (7, 8, 9 and 15, 16, 17), along
    // with single columns and single rows, where stride and edge handling differ.
    const struct {
        int32_t w, h;
        double noise;
    } sizes[] = {{1, 1, 0.5}, {1, 50, 0.3}, {7, 7, 0.2}, {8, 20, 0.1}, {9, 9, 0.1}, {15, 4, 0.1},
                 {16, 33, 0.05}, {17, 2, 0.2}, {100, 1, 0.1}, {1000, 60, 0.02}};
    for (const auto& s : sizes) {
        // The seed comes from the size, so each case gets the same noise on each run: 7x7 uses 7 +
        // 49 = 56.
        const Image img = RandomImage(uint32_t(s.w + 7 * s.h), s.w, s.h, s.noise);
        CheckLossless(img, std::to_string(s.w) + "x" + std::to_string(s.h));
    }
    // A solid page has no white pixel at all, and 333 = 41 * 8 + 5 leaves three spare bits in the
    // last byte of each row that must not show up as pixels.
    Image black(333, 40);
    std::fill(black.px.begin(), black.px.end(), 1);
    CheckLossless(black, "all black");
}

// An environment variable can move the corpus root; the fixed path is used when it is unset. An
// unreadable bitmap fails the test rather than skipping it.
std::string CorpusPath(const std::string& relative) {
    const char* root = std::getenv("SORVIK_CORPUS");
    return std::string(root ? root : "/work/shared/corpus") + "/" + relative;
}

TEST_F(JBIG2PageEncoder, CorpusBitmapsDecodeExactly) {
    for (const char* name : {"one-pixel", "all-black-333x40", "odd-1001x77", "dithered-photo", "text-page-200dpi",
                             "fax-width-1728"}) {
        Image img;
        ASSERT_TRUE(ReadPbm(CorpusPath(std::string("img/pbm/") + name + ".pbm"), &img)) << name;
        const Bytes rows = ToRows(img, false);
        Bytes embedded, file;
        ASSERT_TRUE(Encode(rows, Params(img, rows.size()), &embedded)) << name;
        ASSERT_TRUE(Encode(rows, Params(img, rows.size(), 10, 0, 1), &file)) << name;
        Image ours, outside;
        ASSERT_TRUE(OurDecode(embedded, &ours)) << name;
        EXPECT_TRUE(ours == img) << name;
        ASSERT_TRUE(OutsideDecode(file, &outside)) << name;
        EXPECT_TRUE(outside == img) << name;
    }
}

// The bits right of the last pixel of a row carry nothing: set or clear,
// the output is the same.
TEST_F(JBIG2PageEncoder, SpareRowBitsAreIgnored) {
    // None of these widths is a multiple of 8. The mask below needs that: for width 8 it would be
    // 0xFF and wipe eight real pixels.
    for (int32_t w : {1, 9, 13, 1001}) {
        const Image img = RandomImage(uint32_t(w), w, 12, 0.1);
        for (uint16_t invert : {0, 1}) {
            Bytes rows = ToRows(img, invert != 0);
            Bytes clear, set;
            const size_t stride = (size_t(w) + 7) / 8;
            // Covers the bits after the last pixel: width 13 has 5 pixels in its last byte, so the
            // mask is 0xFF >> 5 = 0x07.
            const uint8_t tail = uint8_t(0xFF >> (w % 8));
            for (size_t y = 0; y < size_t(img.h); ++y) rows[y * stride + stride - 1] &= uint8_t(~tail);
            ASSERT_TRUE(Encode(rows, Params(img, rows.size(), 10, invert), &clear));
            for (size_t y = 0; y < size_t(img.h); ++y) rows[y * stride + stride - 1] |= tail;
            ASSERT_TRUE(Encode(rows, Params(img, rows.size(), 10, invert), &set));
            // The encoded bytes are compared, not the decoded pixels, so spare bits may not even
            // change how the page is coded.
            EXPECT_EQ(clear, set) << w << " invert " << invert;
        }
    }
}

// ---- layout ----

struct SegmentInfo {
    // One parsed header: type is the low six bits of the flags byte, length counts the data bytes
    // after the header, and refs holds the numbers of the segments it refers to.
    uint32_t number, type, page, length;
    std::vector<uint32_t> refs;
};

// Walks segment headers (short-form referred-to counts only).
std::vector<SegmentInfo> Segments(const Bytes& data, size_t start) {
    std::vector<SegmentInfo> out;
    size_t i = start;
    // Reads an n-byte big-endian number and moves the position on. The at() call throws on a
    // header cut short instead of reading past the data.
    auto u = [&](size_t n) {
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) v = (v << 8) | data.at(i++);
        return v;
    };
    while (i < data.size()) {
        SegmentInfo s;
        s.number = u(4);
        const uint32_t flags = u(1);
        s.type = flags & 0x3F;
        // The count sits in the top three bits and the bits below are retention flags: 0x23 >> 5 =
        // 1 referred-to segment.
        const uint32_t count = u(1) >> 5;
        // The width of the references follows from this segment's own number, not from the numbers
        // referred to: segment 257 referring to 256 uses two bytes.
        const size_t refSize = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
        for (uint32_t k = 0; k < count; ++k) s.refs.push_back(u(refSize));
        s.page = u(flags & 0x40 ? 4 : 1);
        s.length = u(4);
        i += s.length;
        out.push_back(s);
    }
    // A data length that is too large carries the position past the end and stops the loop, so
    // this check is what catches it.
    EXPECT_EQ(data.size(), i);
    return out;
}

TEST_F(JBIG2PageEncoder, SegmentLayoutOfALosslessPage) {
    Image img(10, 3);
    img.Set(4, 1, 1);
    const Bytes rows = ToRows(img, false);
    Bytes file;
    ASSERT_TRUE(Encode(rows, Params(img, rows.size(), 10, 0, 1), &file));
    // The expected bytes stop just before the region segment's length, which depends on how many
    // coded bytes follow and is added below.
    const Bytes head = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x03,
                        0, 0, 0, 0, 0x30, 0x00, 0x01, 0, 0, 0, 19,
                        0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0,
                        0, 0, 0, 1, 0x26, 0x00, 0x01};
    // Has to be fatal, because std::equal below would otherwise read past the end of a short file.
    ASSERT_GT(file.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
    Bytes generic = {0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00,
                     0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
    // The test library's own generic coder supplies the coded bits, so the encoder has to match it
    // byte for byte after the fixed region fields.
    const Bytes coded = EncodeGeneric(img, Nominal(0));
    generic.insert(generic.end(), coded.begin(), coded.end());
    Bytes expected = head;
    // The length is written high byte first, over the shifts 24, 16, 8 and 0, and counts the
    // region fields as well as the coded bits.
    for (int s = 24; s >= 0; s -= 8) expected.push_back(uint8_t(generic.size() >> s));
    expected.insert(expected.end(), generic.begin(), generic.end());
    const Bytes endOfPage = {0, 0, 0, 2, 0x31, 0x00, 0x01, 0, 0, 0, 0};
    expected.insert(expected.end(), endOfPage.begin(), endOfPage.end());
    EXPECT_EQ(expected, file);

    // Embedded: the same segments without the file header and end of page.
    Bytes embedded;
    ASSERT_TRUE(Encode(rows, Params(img, rows.size()), &embedded));
    // Nine bytes of file header are dropped at the front and the 11 bytes of the end-of-page
    // segment at the back; segment numbers in between do not change.
    EXPECT_EQ(Bytes(expected.begin() + 9, expected.end() - 11), embedded);
}

TEST_F(JBIG2PageEncoder, AllWhitePages) {
    Image white(50, 20);
    const Bytes rows = ToRows(white, false);
    // With the halftone flag on, a blank page gets no region segment and its white comes from the
    // page information alone. With the flag off a region of type 38 is still written. Type 49
    // appears in complete files alone.
    const struct {
        uint16_t complete, halftone;
        std::vector<uint32_t> types;
    } cases[] = {
        {0, 1, {48}}, {1, 1, {48, 49}}, {0, 0, {48, 38}}, {1, 0, {48, 38, 49}},
    };
    for (const auto& c : cases) {
        Bytes out;
        ASSERT_TRUE(Encode(rows, Params(white, rows.size(), 10, 0, c.complete, c.halftone), &out));
        std::vector<uint32_t> types;
        uint32_t expectedNumber = 0;
        // A complete file has its nine header bytes skipped, here and again for our decoder.
        // Segment numbers must run from 0 without gaps whichever segments were left out.
        for (const SegmentInfo& s : Segments(out, c.complete ? 9 : 0)) {
            types.push_back(s.type);
            EXPECT_EQ(expectedNumber++, s.number);
            EXPECT_EQ(1u, s.page);
        }
        EXPECT_EQ(c.types, types) << c.complete << c.halftone;
        Image page;
        ASSERT_TRUE(OurDecode(c.complete ? Bytes(out.begin() + 9, out.end()) : out, &page));
        EXPECT_TRUE(page == white);
        Image outside;
        ASSERT_TRUE(OutsideDecode(c.complete ? out : Wrap(out), &outside));
        EXPECT_TRUE(outside == white);
    }
}

// Segment headers: the referred-to numbers take the width this segment's
// own number needs, and a page above 255 takes the 4-byte association with
// flag bit 6, dictionaries included.
TEST_F(JBIG2PageEncoder, SegmentHeaders) {
    // The rows sit on both sides of each limit: numbers 256 and 257 switch references from one
    // byte to two, 65536 and 65537 from two to four, and pages 255 and 256 switch the page field
    // from one byte to four.
    const struct {
        uint32_t number;
        uint8_t type, countAndRetention;
        std::vector<uint32_t> refs;
        uint32_t page;
        Bytes expected;
    } cases[] = {
        {0, 48, 0x00, {}, 1, {0, 0, 0, 0, 0x30, 0x00, 0x01}},
        {0, 0, 0x01, {}, 0, {0, 0, 0, 0, 0x00, 0x01, 0x00}},
        {5, 0, 0x23, {2}, 255, {0, 0, 0, 5, 0x00, 0x23, 0x02, 0xFF}},
        {5, 0, 0x23, {2}, 256, {0, 0, 0, 5, 0x40, 0x23, 0x02, 0, 0, 1, 0}},
        {9, 6, 0x20, {3}, 300, {0, 0, 0, 9, 0x46, 0x20, 0x03, 0, 0, 1, 0x2C}},
        {256, 22, 0x20, {255}, 1, {0, 0, 1, 0, 0x16, 0x20, 0xFF, 0x01}},
        {257, 22, 0x20, {256}, 1, {0, 0, 1, 1, 0x16, 0x20, 0x01, 0x00, 0x01}},
        {65536, 6, 0x20, {300}, 1, {0, 1, 0, 0, 0x06, 0x20, 0x01, 0x2C, 0x01}},
        {65537, 6, 0x20, {65536}, 1, {0, 1, 0, 1, 0x06, 0x20, 0x00, 0x01, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        JBIG2EncBuffer out;
        ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 8));
        JBIG2EncSegmentHeader h;
        h.number = c.number;
        h.type = c.type;
        h.countAndRetention = c.countAndRetention;
        // The header holds a bare pointer into the case's vector. How many entries are read is
        // told by the top three bits of countAndRetention, so the two must agree.
        h.referred = c.refs.data();
        h.page = c.page;
        uint32_t lengthAt = 0;
        ASSERT_EQ(0, JBIG2WriteSegmentHeader(&out, h, &lengthAt));
        Bytes expected = c.expected;
        // The length is not yet known when the header is written, so four zero bytes hold its
        // place and lengthAt is their offset.
        expected.insert(expected.end(), 4, 0);
        EXPECT_EQ(expected, Bytes(out.bytes, out.bytes + out.length)) << c.number << " page " << c.page;
        EXPECT_EQ(c.expected.size(), lengthAt);
        const uint8_t data[3] = {1, 2, 3};
        ASSERT_EQ(0, JBIG2EncBufferPutBytes(&out, data, 3));
        // Ending the segment fills in the bytes written since the length field. Three data bytes
        // put 3 in its last, lowest byte.
        JBIG2EndSegment(&out, lengthAt);
        EXPECT_EQ(3, out.bytes[lengthAt + 3]);
    }

    // Symbol dictionaries and regions that use a dictionary: a page above
    // 255 keeps its whole number, a dictionary of a complete file is global.
    const struct {
        // In the first two rows the dictionary is the first one, so no reference is written
        // whatever the dictionary field holds. The two rows for page 300 differ in the global flag
        // alone: the global one is tied to page 0 in one byte, the other keeps 300 in four.
        int kind;  // 0 dictionary, else the region type
        uint32_t number, page, dictionary;
        bool first, global;
        Bytes expected;
    } dictionaries[] = {
        {0, 0, 1, 0, true, false, {0, 0, 0, 0, 0x00, 0x01, 0x01}},
        {0, 0, 1, 0, true, true, {0, 0, 0, 0, 0x00, 0x01, 0x00}},
        {0, 4, 2, 0, false, false, {0, 0, 0, 4, 0x00, 0x23, 0x00, 0x02}},
        {0, 4, 300, 1, false, false, {0, 0, 0, 4, 0x40, 0x23, 0x01, 0, 0, 1, 0x2C}},
        {0, 4, 300, 1, false, true, {0, 0, 0, 4, 0x00, 0x23, 0x01, 0x00}},
        {6, 3, 256, 1, false, false, {0, 0, 0, 3, 0x46, 0x20, 0x01, 0, 0, 1, 0}},
        {22, 257, 1, 256, false, false, {0, 0, 1, 1, 0x16, 0x20, 0x01, 0x00, 0x01}},
    };
    for (const auto& c : dictionaries) {
        JBIG2EncBuffer out;
        ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 8));
        uint32_t lengthAt = 0;
        if (c.kind == 0)
            ASSERT_EQ(0, JBIG2WriteSymbolDictionaryHeader(&out, c.number, c.page, c.dictionary, c.first, c.global,
                                                          &lengthAt));
        else
            ASSERT_EQ(0, JBIG2WriteRegionHeader(&out, uint8_t(c.kind), c.number, c.page, c.dictionary, &lengthAt));
        Bytes expected = c.expected;
        expected.insert(expected.end(), 4, 0);
        EXPECT_EQ(expected, Bytes(out.bytes, out.bytes + out.length)) << c.kind << " " << c.number << " " << c.page;
    }

    JBIG2EncBuffer out;
    ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 8));
    JBIG2EncSegmentHeader bad;
    // 0xA0 >> 5 = 5, more than this writer accepts. Five real entries are supplied so that the
    // refusal is due to the count and not to a missing array.
    bad.countAndRetention = 0xA0;  // five referred-to segments
    const uint32_t refs[5] = {};
    bad.referred = refs;
    EXPECT_EQ(kJBIG2BadParams, JBIG2WriteSegmentHeader(&out, bad, nullptr));
}

// One encoder, several pages: page numbers and segment numbers go on, and a
// page above 255 carries its number in four bytes.
TEST_F(JBIG2PageEncoder, PagesOfOneEncoderAreNumberedOn) {
    JBIG2EncState state;
    ASSERT_EQ(0, state.Init());
    ASSERT_EQ(0, state.WriteFileHeader(true, 0));
    const Image a = RandomImage(3, 40, 12, 0.1), b = RandomImage(4, 17, 30, 0.1);
    for (const Image* img : {&a, &b}) {
        // The bitmap is made on the heap and handed to EncodePage; the test neither deletes nor
        // uses it after the call.
        JBIG2EncBitmap* page = new JBIG2EncBitmap;
        ASSERT_EQ(0, JBIG2EncBitmapCreate(page, uint32_t(img->w), uint32_t(img->h)));
        for (int32_t y = 0; y < img->h; ++y)
            for (int32_t x = 0; x < img->w; ++x) page->SetPixel(uint32_t(x), uint32_t(y), img->Get(x, y));
        ASSERT_EQ(0, state.EncodePage(page, 10, 1, 1));
    }
    // The counter holds the number for the next page: it starts at 1 and two pages bring it to 3.
    EXPECT_EQ(3u, state.pageNumber);
    const Bytes out(state.output.bytes, state.output.bytes + state.output.length);
    const std::vector<SegmentInfo> segments = Segments(out, 9);
    ASSERT_EQ(6u, segments.size());
    // Each page takes three segments, so numbers 0 to 2 belong to page 1 and 3 to 5 to page 2.
    // Segment numbers do not restart with a page.
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(i, segments[i].number);
        EXPECT_EQ(i < 3 ? 1u : 2u, segments[i].page);
    }

    JBIG2EncState high;
    ASSERT_EQ(0, high.Init());
    // Setting the counter directly reaches a large page number without coding 299 pages first. No
    // file header is written here, so the segments start at offset 0.
    high.pageNumber = 300;
    JBIG2EncBitmap* page = new JBIG2EncBitmap;
    ASSERT_EQ(0, JBIG2EncBitmapCreate(page, 20, 5));
    page->SetPixel(3, 3, 1);
    ASSERT_EQ(0, high.EncodePage(page, 10, 0, 0));
    const Bytes data(high.output.bytes, high.output.bytes + high.output.length);
    for (const SegmentInfo& s : Segments(data, 0)) EXPECT_EQ(300u, s.page);
    // Byte 4 follows the four-byte segment number and holds the flags: type 0x30 with bit 0x40
    // added gives 0x70.
    EXPECT_EQ(0x70, data[4]);  // page information with the long association
    // Our page decoder reads page 1 only; the outside decoder reads any.
    Image decoded;
    ASSERT_TRUE(OutsideDecode(Wrap(data), &decoded));
    EXPECT_EQ(20, decoded.w);
    EXPECT_EQ(1, decoded.Get(3, 3));
}

// The pattern dictionary segment: its fixed data after a header that
// retains it; a page carrying it is read by the outside decoder.
TEST_F(JBIG2PageEncoder, PatternDictionarySegment) {
    JBIG2EncBuffer out;
    ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 100));
    // With these arguments the file header carries the page count and takes 13 bytes, against 9
    // for the header without it; the offsets below rely on that.
    ASSERT_EQ(0, JBIG2WriteFileHeader(&out, false, 1));
    ASSERT_EQ(0, JBIG2WritePageInformation(&out, 0, 1, 16, 8));
    JBIG2PageCoder coder;
    ASSERT_EQ(0, coder.WritePatternDictionary(&out, 1, 1));
    ASSERT_EQ(0, JBIG2WriteEndOfPage(&out, 2, 1));
    const Bytes file(out.bytes, out.bytes + out.length);
    const std::vector<SegmentInfo> segments = Segments(file, 13);
    ASSERT_EQ(3u, segments.size());
    EXPECT_EQ(16u, segments[1].type);
    EXPECT_EQ(31u, segments[1].length);
    const Bytes expected = {0, 0, 0, 1, 0x10, 0x01, 0x01, 0, 0, 0, 31, 0x00, 0x04, 0x04, 0, 0, 0, 0x10, 0x9E, 0x52};
    // The dictionary starts after the 13-byte file header and the 30 bytes of page information,
    // which are 11 of header and 19 of data. The comparison covers its own 11 header bytes and the
    // first 9 of its 31 data bytes.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 13 + 30));
    Image page;
    ASSERT_TRUE(OutsideDecode(file, &page));
    // A dictionary draws nothing by itself, so the page must come out blank.
    EXPECT_TRUE(page == Image(16, 8));
}

// ---- refusals and failures ----

TEST_F(JBIG2PageEncoder, BadSizesAndShortBuffersAreRefused) {
    const Bytes rows(64, 0xFF);
    // Each row breaks one thing or more. Width 9 needs 2 bytes a row, so 32 rows need 64 and 63 is
    // one short. For 2^20 by 2^20 the rows take 2^37 bytes, which would wrap to 0 in 32 bits and
    // seem to fit the buffer.
    const struct {
        const char* name;
        int32_t w, h, bufferSize;
    } cases[] = {
        {"zero width", 0, 4, 64},       {"zero height", 8, 0, 64},          {"negative width", -8, 4, 64},
        {"negative height", 8, -4, 64}, {"both huge", 1 << 20, 1 << 20, 64}, {"above the pixel cap", 1 << 16, 1 << 13, 64},
        {"short by a byte", 9, 32, 63}, {"negative buffer", 8, 4, -1},
    };
    for (const auto& c : cases) {
        KEJBIG2EncodeFilterState p;
        p.Width = c.w;
        p.Height = c.h;
        p.pageBufferSize = c.bufferSize;
        Bytes out;
        EXPECT_FALSE(Encode(rows, p, &out)) << c.name;
    }
    KEJBIG2EncodeFilterState p;
    p.Width = 8;
    p.Height = 4;
    p.pageBufferSize = 64;
    // The value must survive both calls with a null argument, since this entry sets the length on
    // success alone.
    uint32_t length = 7;
    EXPECT_EQ(nullptr, JBIG2EncodePage(nullptr, &p, &length));
    EXPECT_EQ(nullptr, JBIG2EncodePage(rows.data(), nullptr, &length));
    EXPECT_EQ(7u, length);
    Bytes out;
    // Shows that the refusals above came from the null pointers and not the parameters. The page
    // needs 4 bytes, and a buffer larger than that is accepted.
    EXPECT_TRUE(Encode(rows, p, &out));  // the same page with its rows is fine
}

// Every quality other than 10 codes with symbols, out-of-range ones with
// the loosest matching; the page keeps its size.
TEST_F(JBIG2PageEncoder, SymbolModeQualities) {
    const Image img = RandomImage(9, 64, 64, 0.05);
    const Bytes rows = ToRows(img, false);
    for (uint8_t quality : {0, 4, 9, 11, 255}) {
        Bytes out;
        ASSERT_TRUE(Encode(rows, Params(img, rows.size(), quality, 0, 0, 0), &out)) << int(quality);
        Image page;
        ASSERT_TRUE(OurDecode(out, &page)) << int(quality);
        // Sizes alone are compared, because symbol matching may replace a shape with a similar one
        // and change pixels.
        EXPECT_EQ(img.w, page.w);
        EXPECT_EQ(img.h, page.h);
    }
}

// An output that cannot grow fails the page.
TEST_F(JBIG2PageEncoder, OutputThatCannotGrowFailsThePage) {
    JBIG2EncState state;
    ASSERT_EQ(0, state.Init());
    // Zero growth keeps the output at its first capacity, and a large noisy page, which compresses
    // poorly, is used to overrun it.
    state.output.growth = 0;
    const Image img = RandomImage(12, 500, 300, 0.2);
    JBIG2EncBitmap* page = new JBIG2EncBitmap;
    ASSERT_EQ(0, JBIG2EncBitmapCreate(page, uint32_t(img.w), uint32_t(img.h)));
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x) page->SetPixel(uint32_t(x), uint32_t(y), img.Get(x, y));
    EXPECT_EQ(kJBIG2NoMemory, state.EncodePage(page, 10, 0, 0));
    // The failed page must not have written past the buffer, and the page counter stays at 1, so a
    // failure uses up no page number.
    EXPECT_LE(state.output.length, state.output.capacity);
    EXPECT_EQ(1u, state.pageNumber);
    EXPECT_EQ(10, state.EncodePage(nullptr, 10, 0, 0));  // no page bitmap
}

TEST_F(JBIG2PageEncoder, EncodeRowsAndMakeFile) {
    const Image img = RandomImage(21, 30, 10, 0.1);
    const Bytes rows = ToRows(img, false);
    uint32_t length = 99;
    // Width 30 needs 4 bytes a row, 40 in all, and 39 are offered. Unlike JBIG2EncodePage, this
    // entry sets the length to 0 when it refuses.
    EXPECT_EQ(nullptr, JBIG2EncodeRows(rows.data(), uint32_t(rows.size() - 1), 30, 10, 10, 0, 1, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(nullptr, JBIG2EncodeRows(rows.data(), uint32_t(rows.size()), 0, 10, 10, 0, 1, &length));
    // Qualities outside 4 to 10 code losslessly.
    for (int32_t quality : {10, 3, 11, 300}) {
        length = 0;
        uint8_t* block = JBIG2EncodeRows(rows.data(), uint32_t(rows.size()), 30, 10, quality, 0, 1, &length);
        ASSERT_NE(nullptr, block) << quality;
        const Bytes page(block, block + length);
        KEMemFree(block);
        Image decoded;
        ASSERT_TRUE(OurDecode(page, &decoded));
        EXPECT_TRUE(decoded == img);
        const Bytes file = Wrap(page);
        // Wrapping adds 13 bytes of file header in front and nothing else, neither an end of page
        // nor an end of file.
        ASSERT_EQ(13 + page.size(), file.size());
        EXPECT_EQ(Bytes({0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1}),
                  Bytes(file.begin(), file.begin() + 13));
    }
    // Quality 5 codes with symbols: a page of the same size.
    uint8_t* lossy = JBIG2EncodeRows(rows.data(), uint32_t(rows.size()), 30, 10, 5, 0, 1, &length);
    ASSERT_NE(nullptr, lossy);
    const Bytes lossyPage(lossy, lossy + length);
    KEMemFree(lossy);
    Image lossyDecoded;
    ASSERT_TRUE(OurDecode(lossyPage, &lossyDecoded));
    EXPECT_EQ(img.w, lossyDecoded.w);
    EXPECT_EQ(img.h, lossyDecoded.h);

    // These bytes are not valid segments, which shows that the file is made by joining header,
    // globals and page in that order without parsing them.
    const uint8_t globals[3] = {7, 8, 9}, page[2] = {1, 2};
    length = 5;
    uint8_t* file = JBIG2MakeFile(globals, 3, page, 2, &length);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(Bytes({0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1, 7, 8, 9, 1, 2}),
              Bytes(file, file + length));
    KEMemFree(file);
    // The length starts at a nonzero value so that its reset to 0 on refusal can be seen.
    length = 5;
    EXPECT_EQ(nullptr, JBIG2MakeFile(globals, 3, nullptr, 2, &length));
    EXPECT_EQ(0u, length);

    JBIG2SegmentStreamWriter writer;
    // The writer's counter gives the segment its number and then moves on, so the bytes carry 7
    // and the counter ends at 8. The segment has no data, and its page field is 0 as it belongs to
    // no page.
    writer.nextSegment = 7;
    ASSERT_EQ(0, JBIG2WriteEndOfFile(&writer));
    EXPECT_EQ(8u, writer.nextSegment);
    EXPECT_EQ(Bytes({0, 0, 0, 7, 0x33, 0x01, 0x00, 0, 0, 0, 0}),
              Bytes(writer.buffer.bytes, writer.buffer.bytes + writer.buffer.length));
}

}  // namespace
