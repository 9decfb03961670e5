// Progressive scans decoded into the whole-image stores, compared with
// libjpeg's quantised coefficients: default and hand-written scan scripts,
// restart intervals, corpus files, and scans cut short.
#include <dirent.h>

#include <random>

#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using scantest::Decoded;
using scantest::Reader;

class JPEGProgressive : public CodecTest {};

const Reader kReaders[] = {Reader::kBuffered, Reader::kUnbuffered, Reader::kChunked};

// Refinement of DC and AC bands, a band of one coefficient, bands split
// and refined together.
const char* const kRefiningScript =
    "0 1 2: 0 0 0 1;\n"
    "0: 1 1 0 0;\n"
    "0: 2 5 0 2;\n"
    "0: 6 63 0 2;\n"
    "1: 1 63 0 1;\n"
    "2: 1 63 0 0;\n"
    "0: 2 63 2 1;\n"
    "0: 2 63 1 0;\n"
    "1: 1 63 1 0;\n"
    "0 1 2: 0 0 1 0;\n";

// DC of every component in a scan of its own.
const char* const kSeparateDCScript =
    "0: 0 0 0 0;\n"
    "1: 0 0 0 0;\n"
    "2: 0 0 0 0;\n"
    "0: 1 63 0 0;\n"
    "1: 1 63 0 0;\n"
    "2: 1 63 0 0;\n";

TEST_F(JPEGProgressive, ScansMatchTheReferenceCoefficients) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const scantest::ReferenceCase cases[] = {
        {"grey", 97, 61, true, "-progressive", nullptr},
        {"4:2:0", 101, 19, false, "-progressive -sample 2x2", nullptr},
        {"4:2:2, quality 100", 77, 29, false, "-progressive -sample 2x1 -quality 100", nullptr},
        {"4:4:4", 50, 17, false, "-progressive -sample 1x1", nullptr},
        // The restart interval is one MCU row, so each scan ends with a
        // complete interval and no marker follows it.
        {"4:2:0, restart every row", 101, 35, false, "-progressive -sample 2x2 -restart 1", nullptr},
        {"grey, restart every 3 MCUs", 67, 35, true, "-progressive -restart 3B", nullptr},
        {"refinements, 4:2:0", 101, 19, false, "-sample 2x2", kRefiningScript},
        {"refinements, restarts", 67, 35, false, "-sample 2x1 -restart 2B", kRefiningScript},
        {"separate DC scans, 4:2:0", 101, 19, false, "-sample 2x2", kSeparateDCScript},
        {"separate DC scans, 4:1:1, restarts", 101, 19, false, "-sample 4x1 -restart 1B", kSeparateDCScript},
    };
    scantest::ExpectCasesMatchReference(cases);
}

// Every corpus JPEG the decoder accepts decodes to the reference
// coefficients, sequential and progressive alike.
TEST_F(JPEGProgressive, CorpusFilesMatchTheReferenceCoefficients) {
    const char* root = std::getenv("SORVIK_CORPUS");
    const std::string base = std::string(root ? root : "/work/shared/corpus") + "/img/jpeg/";
    int compared = 0;
    for (const char* folder : {"cjpeg", "cmyk", "found"}) {
        DIR* dir = opendir((base + folder).c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name).size() > 4 && std::string(e->d_name).find(".jpg") != std::string::npos)
                names.push_back(e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const Bytes jpeg = scantest::ReadFile(base + folder + "/" + name);
            const scantest::Reference ref = scantest::ReadReference(jpeg);
            if (!ref.ok) continue;
            for (Reader r : {Reader::kBuffered, Reader::kUnbuffered}) {
                const Decoded got = scantest::DecodeAll(jpeg, r);
                // Arithmetic-coded and other refused frames stop at the header.
                if (got.code == -7 || got.code == -11) continue;
                const std::string what = name + ", " + scantest::ReaderName(r);
                ASSERT_EQ(0, got.code) << what;
                EXPECT_EQ(0, scantest::CompareWithReference(ref, got, what));
                ++compared;
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no corpus JPEG found";
    // The corpus holds some forty JPEGs, most of them accepted.
    EXPECT_GE(compared, 40);
}

// A scan cut short, or damaged, ends with a code; strict decoders never
// report a scan whose data ran out as decoded.
TEST_F(JPEGProgressive, TruncatedAndDamagedScansEndWithCodes) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const Bytes files[] = {jpegtest::MakeJpeg(97, 61, false, "-progressive -sample 2x2"),
                           jpegtest::MakeJpeg(97, 61, false, "-progressive -sample 2x2 -restart 2B"),
                           scantest::MakeScriptedJpeg(67, 35, false, "-sample 2x1", kRefiningScript)};
    std::mt19937 random(99);
    for (const Bytes& jpeg : files) {
        ASSERT_FALSE(jpeg.empty());
        const std::vector<scantest::ScanPlace> scans = scantest::FindScans(jpeg);
        ASSERT_GT(scans.size(), 2u);
        for (Reader r : kReaders) {
            for (size_t s : {size_t(0), scans.size() / 2}) {
                const scantest::ScanPlace& scan = scans[s];
                Bytes cut(jpeg.begin(), jpeg.begin() + long((scan.dataBegin + scan.dataEnd) / 2));
                const Decoded strict = scantest::DecodeAll(cut, r);
                EXPECT_NE(0, strict.code) << scantest::ReaderName(r) << ", scan " << s;
            }
            for (int trial = 0; trial < 10; ++trial) {
                Bytes damaged = jpeg;
                const scantest::ScanPlace& scan = scans[size_t(random()) % scans.size()];
                const size_t span = scan.dataEnd - scan.dataBegin;
                if (span == 0) continue;
                for (int flips = 0; flips < 1 + trial % 3; ++flips)
                    damaged[scan.dataBegin + random() % span] ^= uint8_t(1u << (random() % 8));
                if (trial % 4 == 0) damaged.resize(scan.dataBegin + random() % span);
                for (uint8_t lenient : {uint8_t(0), uint8_t(1)}) {
                    const Decoded got = scantest::DecodeAll(damaged, r, false, lenient);
                    EXPECT_TRUE(scantest::IsDecoderCode(got.code)) << got.code;
                    // A recorded failure never comes back as a decoded scan.
                    if (got.lastError != 0) EXPECT_NE(0, got.code) << got.lastError;
                }
            }
        }
    }
}

}  // namespace
