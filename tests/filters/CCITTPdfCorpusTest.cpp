// Every CCITT image of the corpus PDFs, opened through the Cos layer's
// stream opener with its own filter chain and decode parameters, shows the
// reference bitmap the file was made from (as a PDF viewer would paint the
// samples: DeviceGray 0 is black, a Decode array of [1 0] inverts).
// Skipped without the corpus.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cos/CosScalars.h"
#include "tests/cos/CorpusStreams.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/filters/CCITTTestUtil.h"

namespace {

using namespace ccitttest;

class CCITTPdfCorpus : public LibraryTest {};

// A P4 bitmap (1 is black), rows padded to bytes.
bool ReadPbm(const std::string& path, int32_t& width, int32_t& height, std::string& bits) {
    const std::string data = qpdf_oracle::FileBytes(path);
    std::istringstream in(data);
    std::string magic;
    in >> magic;
    if (magic != "P4") return false;
    auto number = [&in]() {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        int32_t n = -1;
        in >> n;
        return n;
    };
    width = number();
    height = number();
    in.get();
    const size_t size = size_t(RowBytes(width)) * size_t(height);
    bits = data.substr(size_t(in.tellg()), size);
    return bits.size() == size;
}

// The reference's row bits as the decoded samples should hold them.
std::string Expected(const std::string& pbm, int32_t width, bool inverted) {
    std::string out = pbm;
    const int32_t tail = width & 7;
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t b = uint8_t(out[i]);
        if (!inverted) b = uint8_t(~b);  // black is sample 0
        if (tail && (i + 1) % size_t(RowBytes(width)) == 0) b &= uint8_t(0xFF << (8 - tail));
        out[i] = char(b);
    }
    return out;
}

TEST_F(CCITTPdfCorpus, EveryCCITTImageDecodesToItsReferenceBitmap) {
    const std::string corpus = qpdf_oracle::CorpusDir();
    const auto manifest = qpdf_oracle::CorpusManifest(corpus);
    if (manifest.empty()) GTEST_SKIP() << "no corpus";
    int images = 0;
    for (const std::vector<std::string>& cols : manifest) {
        if (cols.size() < 5 || cols[0].rfind("pdf/", 0) != 0 || cols[4].find("filter:CCITTFaxDecode") == std::string::npos)
            continue;
        const size_t at = cols[4].find("oracle=");
        ASSERT_NE(std::string::npos, at);
        const std::string pbmPath = corpus + "/" + cols[4].substr(at + 7, cols[4].find(';', at) - at - 7);
        int32_t width = 0, height = 0;
        std::string pbm;
        ASSERT_TRUE(ReadPbm(pbmPath, width, height, pbm)) << pbmPath;
        const std::string path = corpus + "/" + cols[0];
        SCOPED_TRACE(path);
        images += corpusstreams::ForEachStreamWithFilter(path, "CCITTFaxDecode", [&](uint32_t, CosObj obj) {
            const CosObj dict = CosStreamDict(obj);
            EXPECT_EQ(width, CosIntegerValue(CosDictGetByString(dict, "Width")));
            const CosObj decode = CosDictGetByString(dict, "Decode");
            const bool inverted = CosObjGetType(decode) == kCosArray && CosArrayLength(decode) == 2 &&
                                  CosFloatValue32(CosArrayGet(decode, 0)) == 1.0f;
            std::string bytes;
            bool failed = true;
            const KEErrorCode code = corpusstreams::ReadDecoded(obj, &bytes, &failed);
            EXPECT_EQ(0, code);
            // Group 3 data without the return-to-control its EndOfBlock
            // (true by default) promises ends with the error flag after
            // all rows; everything else ends cleanly.
            const CosObj parms = CosDictGetByString(dict, "DecodeParms");
            const bool isDict = CosObjGetType(parms) == kCosDict;
            const CosObj k = isDict ? CosDictGetByString(parms, "K") : CosNullObj();
            const CosObj eob = isDict ? CosDictGetByString(parms, "EndOfBlock") : CosNullObj();
            const bool group3 = CosObjGetType(k) != kCosInteger || CosIntegerValue(k) >= 0;
            const bool promised = CosObjGetType(eob) != kCosBoolean || CosBooleanValue(eob);
            if (!(group3 && promised)) EXPECT_FALSE(failed);
            EXPECT_EQ(pbm.size(), bytes.size());
            EXPECT_TRUE(Expected(pbm, width, inverted) == bytes);
        });
    }
    EXPECT_GE(images, 25);
}

}  // namespace
