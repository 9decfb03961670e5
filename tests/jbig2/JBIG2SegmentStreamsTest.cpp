// Finding the global and page segments of sequential JBIG2 files, and pages
// decoded in one call: the corpus's .jb2 files decode to their references.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "jbig2/JBIG2DecodePage.h"
#include "jbig2/JBIG2SegmentStreams.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

// Builds small sequential files in memory to pin the byte ranges and return codes of the two
// segment searches, then runs the same searches on corpus files. The searches yield an offset and
// a length into the caller's buffer, and these ranges go straight to the one-call page decoder, so
// the file bytes must outlive that call. The returned block is turned into a test image and
// compared with jbig2dec's. A corpus without a manifest skips the last test, including its closing
// check on junk data.
class JBIG2SegmentStreams : public LibraryTest {};

// Appends one segment (one-byte page association, no references).
void AddSegment(Bytes& out, uint32_t number, uint8_t type, uint8_t page, const Bytes& data) {
    const Bytes segment = Seg(number, type, data, page);
    out.insert(out.end(), segment.begin(), segment.end());
}

// Eight identifier bytes, one flag byte and a four-byte big-endian page count make 13 bytes, so
// the first segment starts at offset 13. The count stays 2 even in the files below that hold one
// page or none.
const Bytes kFileHeader = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 2};
// An extension segment that asks for nothing.
const Bytes kExtension = {0x20, 0, 0, 0};

// The block has 1 for white while Image has 1 for black, so each bit is inverted. Rows are padded
// to whole bytes, highest bit leftmost: x = 9 is in byte 1 of its row, shifted down by 6.
Image Decoded(const uint8_t* block, uint32_t w, uint32_t h) {
    Image img{int32_t(w), int32_t(h)};
    const uint32_t stride = (w + 7) / 8;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.Set(int32_t(x), int32_t(y), ((block[y * stride + x / 8] >> (7 - x % 8)) & 1) ? 0 : 1);
    return img;
}

TEST_F(JBIG2SegmentStreams, FindsTheGlobalsAndEachPagesSegments) {
    // Two globals, then segments of pages 1, 2, 1, 2, then end of file.
    Bytes file = kFileHeader;
    AddSegment(file, 0, 62, 0, kExtension);
    AddSegment(file, 1, 62, 0, kExtension);
    const uint32_t page1 = uint32_t(file.size());
    AddSegment(file, 2, 62, 1, kExtension);
    AddSegment(file, 3, 49, 1, {});
    const uint32_t page2 = uint32_t(file.size());
    AddSegment(file, 4, 62, 2, kExtension);
    AddSegment(file, 5, 49, 2, {});
    // This segment of page 1 comes after page 2 has begun. It bounds page 2's range and is left
    // out of page 1's, because a range is one contiguous run.
    const uint32_t stray = uint32_t(file.size());
    AddSegment(file, 6, 62, 1, kExtension);
    AddSegment(file, 7, 51, 0, {});

    // Starting at 99 makes an output the call never wrote fail the checks.
    uint32_t offset = 99, length = 99;
    EXPECT_EQ(0, JBIG2FindGlobalSegments(file.data(), uint32_t(file.size()), &offset, &length));
    EXPECT_EQ(13u, offset);
    EXPECT_EQ(page1 - 13, length);
    EXPECT_EQ(0, JBIG2FindPageSegments(file.data(), uint32_t(file.size()), 1, &offset, &length));
    EXPECT_EQ(page1, offset);
    EXPECT_EQ(page2 - page1, length);
    EXPECT_EQ(0, JBIG2FindPageSegments(file.data(), uint32_t(file.size()), 2, &offset, &length));
    EXPECT_EQ(page2, offset);
    EXPECT_EQ(stray - page2, length);

    // A file whose first segment belongs to page 1 has no globals.
    Bytes noGlobals = kFileHeader;
    AddSegment(noGlobals, 0, 62, 1, kExtension);
    EXPECT_EQ(0, JBIG2FindGlobalSegments(noGlobals.data(), uint32_t(noGlobals.size()), &offset, &length));
    EXPECT_EQ(13u, offset);
    // Having no globals is a success with length 0, not an error; the offset still points at the
    // first segment.
    EXPECT_EQ(0u, length);
}

TEST_F(JBIG2SegmentStreams, RefusesWhatIsNotASequentialFile) {
    Bytes globalsOnly = kFileHeader;
    AddSegment(globalsOnly, 0, 62, 0, kExtension);
    Bytes cut = kFileHeader;
    AddSegment(cut, 0, 62, 0, {0x20, 0, 0, 0, 1, 2, 3});
    // The segment is built with seven data bytes and loses the last three, so its data runs past
    // the end of the buffer.
    cut.resize(cut.size() - 3);
    Bytes notJBIG2 = kFileHeader;
    notJBIG2[1] = 'X';
    struct Case {
        const char* what;
        const uint8_t* data;
        uint32_t length;
        int32_t globals;
    };
    const Case cases[] = {
        {"null", nullptr, 0, -1},
        {"no identifier", notJBIG2.data(), uint32_t(notJBIG2.size()), -2},
        {"short of the identifier", kFileHeader.data(), 5, -2},
        {"only globals", globalsOnly.data(), uint32_t(globalsOnly.size()), -3},
        {"data past the end", cut.data(), uint32_t(cut.size()), -3},
    };
    // Only the length is promised to be 0 after a refusal; the offset is not checked.
    for (const Case& c : cases) {
        uint32_t offset = 7, length = 7;
        EXPECT_EQ(c.globals, JBIG2FindGlobalSegments(c.data, c.length, &offset, &length)) << c.what;
        EXPECT_EQ(0u, length) << c.what;
    }
    uint32_t offset = 0, length = 0;
    EXPECT_EQ(-3, JBIG2FindPageSegments(globalsOnly.data(), uint32_t(globalsOnly.size()), 1, &offset, &length));
    // On the same cut file the globals search returns -3, but the page search raises its error, so
    // the call needs KECatchRaise to turn that into a code.
    EXPECT_EQ(kJBIG2OutOfData,
              KECatchRaise([&] { JBIG2FindPageSegments(cut.data(), uint32_t(cut.size()), 1, &offset, &length); }));
}

// Every .jb2 file of the corpus: its globals and page 1 found and decoded
// in one call give the image jbig2dec makes of the file.
TEST_F(JBIG2SegmentStreams, CorpusFilesDecodeLikeTheOutsideDecoder) {
    const std::string corpus = qpdf_oracle::CorpusDir();
    const auto manifest = qpdf_oracle::CorpusManifest(corpus);
    if (manifest.empty()) GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const std::vector<std::string>& cols : manifest) {
        // The size test comes first because size() - 4 would wrap around on a shorter name.
        if (cols.empty() || cols[0].size() < 4 || cols[0].compare(cols[0].size() - 4, 4, ".jb2") != 0) continue;
        const std::string path = corpus + "/" + cols[0];
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Image outside;
        ASSERT_TRUE(OutsideDecode(file, &outside));
        uint32_t globalsAt = 0, globalsLength = 0, pageAt = 0, pageLength = 0;
        ASSERT_EQ(0, JBIG2FindGlobalSegments(file.data(), uint32_t(file.size()), &globalsAt, &globalsLength));
        ASSERT_EQ(0, JBIG2FindPageSegments(file.data(), uint32_t(file.size()), 1, &pageAt, &pageLength));
        uint32_t w = 0, h = 0, size = 0;
        // A zero length is passed as a null globals pointer, although the search still gave an
        // offset.
        uint8_t* block = JBIG2DecodeToBitmap(globalsLength ? file.data() + globalsAt : nullptr, globalsLength,
                                             file.data() + pageAt, pageLength, &w, &h, &size);
        ASSERT_NE(nullptr, block);
        // Width is rounded up to bytes before multiplying: 70 by 33 pixels takes 9 * 33 = 297
        // bytes.
        EXPECT_EQ((w + 7) / 8 * h, size);
        EXPECT_TRUE(Decoded(block, w, h) == outside);
        JBIG2Free(block);
        ++files;
    }
    // Keeps a manifest that lists few or no .jb2 files from passing without testing anything.
    EXPECT_GE(files, 7);
    // A failure leaves every output 0.
    const Bytes junk(40, 0x5A);
    // Nonzero starting values show that the failing call itself clears the outputs.
    uint32_t w = 1, h = 1, size = 1;
    EXPECT_EQ(nullptr, JBIG2DecodeToBitmap(nullptr, 0, junk.data(), uint32_t(junk.size()), &w, &h, &size));
    EXPECT_EQ(0u, w + h + size);
}

}  // namespace
