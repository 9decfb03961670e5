// Every JBIG2 image of the corpus PDFs, opened through the Cos layer's
// stream opener with its filter chain and JBIG2Globals, gives the rows an
// outside PDF tool decodes from the same stream, and the reference bitmap
// the image was made from where the manifest names one. Skipped without the
// corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/CosScalars.h"
#include "tests/LibraryFixture.h"
#include "tests/cos/CorpusStreams.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

class JBIG2PdfCorpus : public LibraryTest {};

// Rows with the bits beyond the width cleared.
std::string Masked(std::string rows, int32_t width) {
    const size_t stride = (size_t(width) + 7) / 8;
    if (width % 8 && stride)
        for (size_t i = stride - 1; i < rows.size(); i += stride) rows[i] = char(uint8_t(rows[i]) & uint8_t(0xFF << (8 - width % 8)));
    return rows;
}

// The reference image as decoded rows: 0 for black.
std::string RowsOf(const jbig2test::Image& img) {
    const size_t stride = (size_t(img.w) + 7) / 8;
    std::string rows(stride * size_t(img.h), '\0');
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            if (!img.Get(x, y)) rows[size_t(y) * stride + size_t(x / 8)] |= char(0x80 >> (x % 8));
    return rows;
}

TEST_F(JBIG2PdfCorpus, EveryJBIG2ImageDecodesLikeTheOutsideTool) {
    const std::string corpus = qpdf_oracle::CorpusDir();
    const auto manifest = qpdf_oracle::CorpusManifest(corpus);
    if (manifest.empty()) GTEST_SKIP() << "no corpus";
    int status = 0;
    qpdf_oracle::RunShell("command -v mutool >/dev/null 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "no mutool";
    int images = 0;
    for (const std::vector<std::string>& cols : manifest) {
        if (cols.size() < 5 || cols[0].rfind("pdf/", 0) != 0 || cols[4].find("filter:JBIG2Decode") == std::string::npos)
            continue;
        const std::string path = corpus + "/" + cols[0];
        SCOPED_TRACE(path);
        std::string reference;
        const size_t at = cols[4].find("oracle=");
        if (at != std::string::npos) {
            jbig2test::Image img;
            const std::string pbm = corpus + "/" + cols[4].substr(at + 7, cols[4].find(';', at) - at - 7);
            ASSERT_TRUE(jbig2test::ReadPbm(pbm, &img)) << pbm;
            reference = RowsOf(img);
        }
        images += corpusstreams::ForEachStreamWithFilter(path, "JBIG2Decode", [&](uint32_t n, CosObj obj) {
            const int32_t width = CosIntegerValue(CosDictGetByString(CosStreamDict(obj), "Width"));
            std::string bytes;
            bool failed = true;
            const KEErrorCode code = corpusstreams::ReadDecoded(obj, &bytes, &failed);
            EXPECT_EQ(0, code);
            EXPECT_FALSE(failed);
            int shown = 0;
            const std::string outside = qpdf_oracle::RunShell(
                "mutool show -b " + qpdf_oracle::Quote(path) + " " + std::to_string(n) + " 2>/dev/null", &shown);
            ASSERT_EQ(0, shown);
            EXPECT_EQ(outside.size(), bytes.size());
            EXPECT_TRUE(Masked(outside, width) == Masked(bytes, width));
            if (!reference.empty()) EXPECT_TRUE(reference == Masked(bytes, width));
        });
    }
    EXPECT_GE(images, 4);
}

}  // namespace
