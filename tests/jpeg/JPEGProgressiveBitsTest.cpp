// Progressive scans read their bits eight bytes at a time where the buffered
// reader holds plain bytes, and one byte at a time elsewhere: end-of-band
// runs, with and without restart intervals, match libjpeg, and damaged
// scans (0xFF, stuffing, markers and cuts at every place of an eight-byte
// load) decode alike through the buffered reader and one fed seven bytes at
// a time, which seldom holds eight bytes to load at once.
#include <string>
#include <vector>

#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using scantest::Decoded;
using scantest::Reader;

class JPEGProgressiveBits : public CodecTest {};

// AC bands in scans of their own and refined, each with long end-of-band
// runs at low quality.
const char* const kBandsScript =
    "0 1 2: 0 0 0 1;\n"
    "0: 1 5 0 1;\n"
    "0: 6 63 0 1;\n"
    "1: 1 63 0 0;\n"
    "2: 1 63 0 0;\n"
    "0: 1 63 1 0;\n"
    "0 1 2: 0 0 1 0;\n";

TEST_F(JPEGProgressiveBits, EndOfBandRunsMatchTheReference) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const scantest::ReferenceCase cases[] = {
        {"grey, quality 5, restart every MCU", 203, 77, true, "-progressive -quality 5 -restart 1B", nullptr},
        {"4:2:0, quality 10, restart every 5 MCUs", 203, 77, false, "-progressive -quality 10 -restart 5B", nullptr},
        {"4:4:4, quality 3, no restarts", 131, 67, false, "-progressive -quality 3 -sample 1x1", nullptr},
        {"refined bands, quality 8", 150, 61, false, "-quality 8 -sample 2x2", kBandsScript},
        {"refined bands, quality 97, 4:4:4", 150, 61, false, "-quality 97 -sample 1x1", kBandsScript},
        {"refined bands, quality 8, restart every 2 MCUs", 150, 61, false, "-quality 8 -sample 2x2 -restart 2B",
         kBandsScript},
        {"refined bands, quality 95, restart every row", 150, 61, false, "-quality 95 -sample 2x1 -restart 1",
         kBandsScript},
    };
    scantest::ExpectCasesMatchReference(cases);
}

// The damage of one variant: bytes written at an offset of a scan's data,
// or the file cut there.
struct Damage {
    std::string name;
    Bytes bytes;  // written at the offset; empty: the file ends there
};

bool SameDecode(const Decoded& a, const Decoded& b) {
    return a.code == b.code && a.lastError == b.lastError && a.positionsKept == b.positionsKept && a.stores == b.stores;
}

TEST_F(JPEGProgressiveBits, DamagedScansDecodeAlikeInLargeAndSmallReads) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const Bytes files[] = {
        jpegtest::MakeJpeg(131, 67, false, "-progressive -sample 1x1 -quality 98"),
        jpegtest::MakeJpeg(97, 61, true, "-progressive -restart 2B"),
        scantest::MakeScriptedJpeg(67, 35, false, "-sample 2x1 -quality 95 -restart 1B", kBandsScript),
    };
    const Damage damages[] = {
        {"cut", {}},
        {"0xFF", {0xFF}},
        {"stuffed 0xFF", {0xFF, 0x00}},
        {"stuffing, then a restart marker", {0xFF, 0x00, 0xD3}},
        {"restart marker", {0xFF, 0xD5}},
        {"table marker", {0xFF, 0xC4}},
    };
    for (size_t f = 0; f < std::size(files); ++f) {
        const Bytes& jpeg = files[f];
        ASSERT_FALSE(jpeg.empty());
        const std::vector<scantest::ScanPlace> scans = scantest::FindScans(jpeg);
        ASSERT_GT(scans.size(), 4u);
        // A DC scan, a first AC pass and the last scan, usually a refinement.
        for (size_t s : {size_t(0), size_t(1), scans.size() - 1}) {
            const scantest::ScanPlace& scan = scans[s];
            const size_t span = scan.dataEnd - scan.dataBegin;
            if (span < 24) continue;
            // Every place of an eight-byte load, and past it, near the middle.
            for (size_t offset = span / 2; offset < span / 2 + 8; ++offset)
                for (const Damage& damage : damages) {
                    Bytes damaged = jpeg;
                    const size_t at = scan.dataBegin + offset;
                    if (damage.bytes.empty())
                        damaged.resize(at);
                    else
                        for (size_t i = 0; i < damage.bytes.size() && at + i < damaged.size(); ++i)
                            damaged[at + i] = damage.bytes[i];
                    for (uint8_t lenient : {uint8_t(0), uint8_t(1)}) {
                        const Decoded first = scantest::DecodeAll(damaged, Reader::kBuffered, false, lenient);
                        EXPECT_TRUE(scantest::IsDecoderCode(first.code)) << first.code;
                        const Decoded got = scantest::DecodeAll(damaged, Reader::kChunked, false, lenient);
                        EXPECT_TRUE(SameDecode(first, got))
                            << "file " << f << ", scan " << s << ", " << damage.name << " at " << offset
                            << (lenient ? ", lenient" : ", strict") << ": codes " << first.code << " and " << got.code;
                    }
                }
        }
    }
}

}  // namespace
