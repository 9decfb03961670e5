// Every CCITT TIFF of the corpus: each raw strip, decoded by the filter
// with the strip's parameters, gives libtiff's rows for it. Skipped without
// the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/filters/CCITTTestUtil.h"

namespace {

using namespace ccitttest;

// Compares the filter with libtiff on real files. The manifest picks the CCITT TIFFs, each strip
// is decoded on its own, and the joined output must equal the whole image.
class CCITTCorpus : public LibraryTest {};

TEST_F(CCITTCorpus, EveryTiffStripDecodesToLibtiffsRows) {
    const std::string corpus = qpdf_oracle::CorpusDir();
    const auto manifest = qpdf_oracle::CorpusManifest(corpus);
    if (manifest.empty()) GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const std::vector<std::string>& cols : manifest) {
        if (cols.size() < 5 || cols[1] != "tiff" || cols[4].find("CCITT") == std::string::npos) continue;
        const std::string path = corpus + "/" + cols[0];
        SCOPED_TRACE(path);
        Tiff t;
        ASSERT_TRUE(ReadTiff(path, t));
        ++files;
        Bytes ours;
        for (size_t s = 0; s < t.strips.size(); ++s) {
            const uint32_t first = uint32_t(s) * t.rowsPerStrip;
            // The last strip may be shorter: with 100 rows in strips of 64, the second has 36.
            const int32_t rows = int32_t(std::min(t.rowsPerStrip, t.height - first));
            const KECCITTParams p = TiffStripParams(t, rows);
            // Strips stored lowest bit first are reversed before they reach the decoder.
            const Bytes raw = t.fillOrder == FILLORDER_LSB2MSB ? ReverseBits(t.strips[s]) : t.strips[s];
            const Result r = Decode(raw, p);
            EXPECT_FALSE(r.failed) << "strip " << s;
            ours.insert(ours.end(), r.bytes.begin(), r.bytes.end());
        }
        EXPECT_EQ(t.decoded.size(), ours.size());
        EXPECT_TRUE(t.decoded == ours);
    }
    // A floor on the count keeps the test from passing when the selection above matches almost
    // nothing.
    EXPECT_GE(files, 30);
}

}  // namespace
