// Sequential scans decoded by the MCU-row and whole-scan decoders, compared
// block by block with libjpeg's quantised coefficients; restart recovery on
// damaged data; truncated and damaged scans.
#include <random>

#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using scantest::Decoded;
using scantest::Reader;
using VXJPEG::Impl::JPEGInt16;

class JPEGBaselineScan : public CodecTest {};

const Reader kReaders[] = {Reader::kBuffered, Reader::kUnbuffered, Reader::kChunked};

struct FileCase {
    const char* name;
    int width, height;
    bool grey;
    const char* options;
};

// Sampling patterns, restart intervals, optimised tables and odd widths.
const FileCase kSequential[] = {
    {"grey 1537 wide", 1537, 17, true, "-quality 90"},
    {"4:2:0", 101, 19, false, "-sample 2x2"},
    {"4:2:2", 101, 19, false, "-sample 2x1"},
    {"4:4:4", 101, 19, false, "-sample 1x1"},
    {"4:4:0", 101, 19, false, "-sample 1x2"},
    {"4:1:1", 101, 19, false, "-sample 4x1"},
    {"restart every MCU", 67, 35, false, "-sample 2x2 -restart 1B"},
    {"restart every 3 MCUs", 67, 35, false, "-sample 2x1 -restart 3B"},
    {"restart every row", 67, 35, true, "-restart 1"},
    {"optimised tables", 101, 19, false, "-sample 2x2 -optimize"},
    {"quality 100, optimised", 77, 29, false, "-quality 100 -optimize -sample 1x1"},
    {"quality 100", 77, 29, true, "-quality 100"},
    {"one pixel wide", 1, 40, false, "-sample 2x2"},
    {"one pixel", 1, 1, true, ""},
    {"colour 1537 wide, restarts", 1537, 9, false, "-sample 2x2 -restart 5B"},
};

TEST_F(JPEGBaselineScan, EncoderToolFilesMatchTheReferenceCoefficients) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    for (const FileCase& fc : kSequential) {
        const Bytes jpeg = jpegtest::MakeJpeg(fc.width, fc.height, fc.grey, fc.options);
        ASSERT_FALSE(jpeg.empty()) << fc.name;
        const scantest::Reference ref = scantest::ReadReference(jpeg);
        ASSERT_TRUE(ref.ok) << fc.name;
        for (Reader r : kReaders)
            for (bool rows : {false, true}) {
                const std::string what = std::string(fc.name) + ", " + scantest::ReaderName(r) + (rows ? ", rows" : ", scan");
                const Decoded got = scantest::DecodeAll(jpeg, r, rows);
                ASSERT_EQ(0, got.code) << what;
                EXPECT_EQ(0, got.lastError) << what;
                EXPECT_TRUE(got.positionsKept) << what;
                EXPECT_EQ(0, scantest::CompareWithReference(ref, got, what));
                for (int32_t mismatches : got.extentMismatches) EXPECT_EQ(0, mismatches) << what << ": extents";
            }
    }
}

TEST_F(JPEGBaselineScan, FourComponentFilesMatchTheReferenceCoefficients) {
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        int restart;
    } const cases[] = {{"CMYK", JCS_CMYK, 0}, {"YCCK with restarts", JCS_YCCK, 4}};
    for (const Case& c : cases) {
        const Bytes jpeg = scantest::MakeLibraryJpeg(45, 23, 4, JCS_CMYK, c.stored, c.restart);
        const scantest::Reference ref = scantest::ReadReference(jpeg);
        ASSERT_TRUE(ref.ok);
        for (Reader r : kReaders) {
            const Decoded got = scantest::DecodeAll(jpeg, r, true);
            ASSERT_EQ(0, got.code) << c.name;
            EXPECT_EQ(0, scantest::CompareWithReference(ref, got, std::string(c.name) + ", " + scantest::ReaderName(r)));
        }
    }
}

// Components in scans of their own: each walks its own block grid (a 2 x 2
// luma grid of 13 x 3 blocks is not the 7 x 2 MCU grid times four), and no
// restart marker is looked for after the last block of a scan, so the next
// scan's segments stay in place.
TEST_F(JPEGBaselineScan, ScansOfSingleComponentsWalkTheirOwnGrid) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    struct Case {
        const char* name;
        const char* options;
        const char* script;
    } const cases[] = {
        {"4:2:0 in three scans", "-sample 2x2", "0;\n1;\n2;\n"},
        {"4:2:0, luma alone then chroma", "-sample 2x2 -restart 2B", "0;\n1 2;\n"},
        {"4:1:1 in three scans, restarts", "-sample 4x1 -restart 1", "0;\n2;\n1;\n"},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = scantest::MakeScriptedJpeg(101, 19, false, c.options, c.script);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        const scantest::Reference ref = scantest::ReadReference(jpeg);
        ASSERT_TRUE(ref.ok);
        for (Reader r : kReaders) {
            const std::string what = std::string(c.name) + ", " + scantest::ReaderName(r);
            const Decoded got = scantest::DecodeAll(jpeg, r);
            ASSERT_EQ(0, got.code) << what;
            EXPECT_TRUE(got.positionsKept) << what;
            EXPECT_EQ(0, scantest::CompareWithReference(ref, got, what));
        }
    }
}

// A grey 64 x 64 image: 64 MCUs, a restart marker after every second one.
struct RestartFile {
    Bytes jpeg;
    scantest::Reference ref;
    scantest::ScanPlace scan;
    std::vector<size_t> markers;  // offsets of RST0, RST1, ... in order

    RestartFile() {
        jpeg = jpegtest::MakeJpeg(64, 64, true, "-restart 2B");
        ref = scantest::ReadReference(jpeg);
        scan = scantest::FindScans(jpeg).at(0);
        for (size_t i = scan.dataBegin; i + 1 < scan.dataEnd; ++i)
            if (jpeg[i] == 0xFF && (jpeg[i + 1] & 0xF8) == 0xD0) markers.push_back(i);
    }
    // Reference block of MCU m (grey: one block per MCU).
    const int16_t* Block(int m) const { return &ref.blocks[0][size_t(m) * 64]; }
};

// MCUs whose blocks match interval `from` of the reference at interval `to`,
// and MCUs that are all zero.
void ExpectIntervals(const RestartFile& f, const Decoded& got, const std::vector<int>& source, const std::string& what) {
    for (int interval = 0; interval < 32; ++interval)
        for (int i = 0; i < 2; ++i) {
            const int m = interval * 2 + i;
            const JPEGInt16* have = &got.stores[0][size_t(m) * 64];
            if (source[size_t(interval)] < 0) {
                for (int k = 0; k < 64; ++k)
                    ASSERT_EQ(0, have[k]) << what << ": MCU " << m << " should stay zero";
            } else {
                ASSERT_EQ(0, std::memcmp(f.Block(source[size_t(interval)] * 2 + i), have, 128))
                    << what << ": MCU " << m << " should hold interval " << source[size_t(interval)];
            }
        }
}

TEST_F(JPEGBaselineScan, RestartMarkersPutLaterMCUsBackInPlace) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    RestartFile f;
    ASSERT_TRUE(f.ref.ok);
    ASSERT_EQ(31u, f.markers.size());
    std::vector<int> intact(32);
    for (int i = 0; i < 32; ++i) intact[size_t(i)] = i;

    struct Case {
        const char* name;
        Bytes data;
        std::vector<int> source;  // reference interval at each interval, -1 = zero
    };
    std::vector<Case> cases;
    cases.push_back({"intact", f.jpeg, intact});
    {
        // The data and markers of intervals 1 and 2 are lost: the data of
        // interval 3 lands in interval 1, RST3 then shows that two intervals
        // are missing, and interval 4 is back at its place.
        Bytes d = f.jpeg;
        d.erase(d.begin() + long(f.markers[0] + 2), d.begin() + long(f.markers[2] + 2));
        std::vector<int> s = intact;
        s[1] = 3;
        s[2] = s[3] = -1;
        cases.push_back({"two intervals lost", d, s});
    }
    {
        // RST1 alone is lost: interval 1 runs on into the data of interval 2
        // (both start with the predictor at 0, and interval 1 ends by its MCU
        // count), the search then passes over interval 2 to RST2.
        Bytes d = f.jpeg;
        d.erase(d.begin() + long(f.markers[1]), d.begin() + long(f.markers[1] + 2));
        std::vector<int> s = intact;
        s[2] = -1;
        cases.push_back({"one marker lost", d, s});
    }
    for (const Case& c : cases)
        for (Reader r : kReaders) {
            const std::string what = std::string(c.name) + ", " + scantest::ReaderName(r);
            const Decoded got = scantest::DecodeAll(c.data, r, true, 1);
            ASSERT_EQ(0, got.code) << what;
            ExpectIntervals(f, got, c.source, what);
        }
}

// Garbage inside one interval: whatever becomes of that interval, every other
// one is decoded exactly, in its place.
TEST_F(JPEGBaselineScan, CorruptIntervalLeavesTheOthersIntact) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    RestartFile f;
    ASSERT_TRUE(f.ref.ok);
    struct Warnings {
        int calls = 0;
        static bool Go(void* user, int64_t, JPEGWarningHandler*) {
            ++static_cast<Warnings*>(user)->calls;
            return true;
        }
    };
    int warned = 0;
    for (uint8_t garbage : {uint8_t(0xFE), uint8_t(0x00), uint8_t(0x5A), uint8_t(0xF7)}) {
        Bytes d = f.jpeg;
        // Interval 5 lies between RST4 and RST5.
        for (size_t i = f.markers[4] + 2; i < f.markers[5]; ++i) d[i] = garbage;
        std::vector<int> source(32);
        for (int i = 0; i < 32; ++i) source[size_t(i)] = i;
        for (Reader r : kReaders) {
            Warnings warnings;
            JPEGWarningHandler handler{&warnings, Warnings::Go};
            const std::string what = "garbage " + std::to_string(garbage) + ", " + scantest::ReaderName(r);
            const Decoded got = scantest::DecodeAll(d, r, true, 1, &handler);
            ASSERT_EQ(0, got.code) << what;
            EXPECT_EQ(0, got.lastError) << what;
            // Where the lenient decoder was warned, a strict one stops with a
            // failure instead of zeroing the rest of the image.
            const Decoded strict = scantest::DecodeAll(d, r, true, 0);
            if (warnings.calls > 0) {
                ++warned;
                EXPECT_NE(0, strict.code) << what;
                EXPECT_NE(0, strict.lastError) << what;
            }
            for (int interval = 0; interval < 32; ++interval) {
                if (interval == 5) continue;
                for (int i = 0; i < 2; ++i) {
                    const int m = interval * 2 + i;
                    ASSERT_EQ(0, std::memcmp(f.Block(m), &got.stores[0][size_t(m) * 64], 128)) << what << ": MCU " << m;
                }
            }
        }
    }
    EXPECT_GT(warned, 0) << "no garbage made a code the table lacks";
}

// Damaged scans end with an error code (never success where data is
// missing in strict mode) and without any memory fault.
TEST_F(JPEGBaselineScan, TruncatedAndDamagedScansEndWithCodes) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const Bytes files[] = {jpegtest::MakeJpeg(203, 61, false, "-sample 2x2"),
                           jpegtest::MakeJpeg(203, 61, false, "-sample 2x1 -restart 2B"),
                           jpegtest::MakeJpeg(1601, 9, true, "-quality 95")};
    std::mt19937 random(1234);
    for (const Bytes& jpeg : files) {
        ASSERT_FALSE(jpeg.empty());
        const scantest::ScanPlace scan = scantest::FindScans(jpeg).at(0);
        for (Reader r : kReaders) {
            // Cut in the middle of the scan: strict decoders fail.
            Bytes cut(jpeg.begin(), jpeg.begin() + long((scan.dataBegin + scan.dataEnd) / 2));
            const Decoded strict = scantest::DecodeAll(cut, r, false, 0);
            EXPECT_NE(0, strict.code) << scantest::ReaderName(r);
            EXPECT_NE(0, strict.lastError) << scantest::ReaderName(r);
            for (int trial = 0; trial < 12; ++trial) {
                Bytes damaged = jpeg;
                const size_t span = scan.dataEnd - scan.dataBegin;
                for (int flips = 0; flips < 1 + trial % 4; ++flips)
                    damaged[scan.dataBegin + random() % span] ^= uint8_t(1u << (random() % 8));
                if (trial % 3 == 0) damaged.resize(scan.dataBegin + random() % span);
                for (uint8_t lenient : {uint8_t(0), uint8_t(1)}) {
                    const Decoded got = scantest::DecodeAll(damaged, r, trial % 2 == 0, lenient);
                    EXPECT_TRUE(scantest::IsDecoderCode(got.code)) << got.code;
                    // A recorded failure never comes back as a decoded scan.
                    if (got.lastError != 0) EXPECT_NE(0, got.code) << got.lastError;
                }
            }
        }
    }
}

// A source that fails on the byte after a 0xFF: the unbuffered decoder
// meets the failure of its source, which ends a strict decode with -106; the
// buffered one sees the end of its data.
TEST_F(JPEGBaselineScan, SourceFailureAfterAnFFEndsTheScan) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const Bytes jpeg = jpegtest::MakeJpeg(301, 61, true, "-quality 100");
    const scantest::ScanPlace scan = scantest::FindScans(jpeg).at(0);
    size_t ff = scan.dataBegin + (scan.dataEnd - scan.dataBegin) / 2;
    while (ff + 1 < scan.dataEnd && !(jpeg[ff] == 0xFF && jpeg[ff + 1] == 0x00)) ++ff;
    ASSERT_LT(ff + 1, scan.dataEnd) << "no stuffed byte in the second half";
    const Bytes cut(jpeg.begin(), jpeg.begin() + long(ff + 1));
    for (bool rows : {false, true}) {
        const Decoded unbuffered = scantest::DecodeAll(cut, Reader::kUnbuffered, rows);
        EXPECT_EQ(-106, unbuffered.code) << rows;
        const Decoded buffered = scantest::DecodeAll(cut, Reader::kBuffered, rows);
        EXPECT_NE(0, buffered.code) << rows;
        EXPECT_NE(0, buffered.lastError) << rows;
        // Told to go on, the unbuffered decoder ends its rows there cleanly.
        const Decoded lenient = scantest::DecodeAll(cut, Reader::kUnbuffered, rows, 1);
        EXPECT_EQ(0, lenient.code) << rows;
    }
}

// The content handler receives every block as it is decoded, in scan order,
// with its frame component.
TEST_F(JPEGBaselineScan, DecodedBlocksReachTheContentHandler) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    struct Capture : VXJPEG::Impl::DefaultDecodeContentHandler {
        std::vector<std::pair<uint8_t, std::vector<int16_t>>> blocks;
        void DecodedBlock(const JPEGInt16* block, uint8_t component, int32_t one) override {
            EXPECT_EQ(1, one);
            blocks.emplace_back(component, std::vector<int16_t>(block, block + 64));
        }
    };
    const Bytes jpeg = jpegtest::MakeJpeg(40, 20, false, "-sample 2x1 -restart 1B");
    const scantest::Reference ref = scantest::ReadReference(jpeg);
    for (Reader r : kReaders) {
        scantest::Opened opened(jpeg, r);
        ASSERT_EQ(0, opened.header);
        Capture capture;
        opened.With([&](auto& d) {
            d.SetContentHandler(&capture);
            const VXJPEG::Impl::JPEGCoefficientStoreLayout layout = d.StoreLayout();
            std::vector<std::vector<JPEGInt16>> stores;
            JPEGInt16* blocks[4] = {};
            for (int c = 0; c < 3; ++c) {
                stores.emplace_back(layout.Blocks(c) * 64);
                blocks[c] = stores.back().data();
            }
            EXPECT_EQ(0, d.DecodeBaselineScan(blocks, 1));
            d.SetContentHandler(nullptr);
        });
        // 3 x 3 MCUs of a 2 x 1 luma pair and one block of each chroma.
        ASSERT_EQ(36u, capture.blocks.size()) << scantest::ReaderName(r);
        size_t n = 0;
        for (int mcuRow = 0; mcuRow < 3; ++mcuRow)
            for (int mcu = 0; mcu < 3; ++mcu) {
                const int expected[4][3] = {{0, mcuRow, mcu * 2}, {0, mcuRow, mcu * 2 + 1}, {1, mcuRow, mcu}, {2, mcuRow, mcu}};
                for (const auto& e : expected) {
                    const int c = e[0];
                    if (e[2] >= ref.columns[size_t(c)] || e[1] >= ref.rows[size_t(c)]) {
                        ++n;
                        continue;
                    }
                    EXPECT_EQ(c, capture.blocks[n].first);
                    EXPECT_EQ(0, std::memcmp(&ref.blocks[size_t(c)][(size_t(e[1]) * ref.columns[size_t(c)] + e[2]) * 64],
                                             capture.blocks[n].second.data(), 128))
                        << "block " << n;
                    ++n;
                }
            }
    }
}

// Whole scans report to the stripe callbacks band by band unless told not to.
TEST_F(JPEGBaselineScan, WholeScanCallsTheStripeCallbacksPerBand) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    struct Log {
        std::vector<std::string> calls;
        bool refuseStripe = false;
        static bool Begin(void* u, uint16_t rows, uint16_t width, int32_t pull) {
            static_cast<Log*>(u)->calls.push_back("begin " + std::to_string(rows) + " " + std::to_string(width) + " " +
                                                  std::to_string(pull));
            return true;
        }
        static bool Prepare(void* u, JPEGStripeGeometry g, JPEGStripeDestination*) {
            auto* log = static_cast<Log*>(u);
            log->calls.push_back("stripe " + std::to_string(JPEGGeometryFirstRow(g)) + " " +
                                 std::to_string(JPEGGeometryRows(g)) + " " + std::to_string(JPEGGeometryWidth(g)));
            return !log->refuseStripe;
        }
        static void End(void* u, int32_t) { static_cast<Log*>(u)->calls.push_back("end"); }
    };
    const Bytes jpeg = jpegtest::MakeJpeg(50, 40, false, "-sample 2x2");
    for (bool refuse : {false, true})
        for (int32_t flag : {0, 1}) {
            scantest::Opened opened(jpeg, Reader::kBuffered);
            ASSERT_EQ(0, opened.header);
            Log log;
            log.refuseStripe = refuse;
            auto* d = static_cast<scantest::Buffered*>(VXJPEGDecoderObject(opened.handle));
            // Push decoding keeps the callbacks even when it refuses the
            // colour space, before any marker is read.
            JPEGStripeCallbacks callbacks{&log, Log::Begin, Log::Prepare, nullptr, Log::End};
            ASSERT_EQ(-102, d->DecodeWithCallbacks(3, callbacks));
            std::vector<std::vector<JPEGInt16>> stores;
            JPEGInt16* blocks[4] = {};
            const auto layout = d->StoreLayout();
            for (int c = 0; c < 3; ++c) {
                stores.emplace_back(layout.Blocks(c) * 64);
                blocks[c] = stores.back().data();
            }
            const int64_t result = d->DecodeBaselineScan(blocks, flag);
            if (flag) {
                EXPECT_EQ(0, result);
                EXPECT_TRUE(log.calls.empty());
            } else if (!refuse) {
                EXPECT_EQ(0, result);
                const std::vector<std::string> want = {"begin 16 50 0", "stripe 0 16 50", "stripe 16 16 50",
                                                       "stripe 32 8 50", "end"};
                EXPECT_EQ(want, log.calls);
            } else {
                EXPECT_EQ(-350, result);
                EXPECT_EQ(-350, d->GetError());
                const std::vector<std::string> want = {"begin 16 50 0", "stripe 0 16 50", "end"};
                EXPECT_EQ(want, log.calls);
            }
            EXPECT_EQ(0, d->RowsDone());
            EXPECT_EQ(72u, d->ScanState());
        }
}

}  // namespace

namespace {

// The stripe callback calls: pull mode and missing callbacks answer go-on
// without a call; a stripe without stripeDone moves the destination planes
// on by its rows.
TEST_F(JPEGBaselineScan, StripeCallbackCallsAndPlaneAdvance) {
    struct Log {
        std::vector<std::string> calls;
        uint8_t plane[8192] = {};
        bool answer = true;
        static bool Begin(void* u, uint16_t rows, uint16_t width, int32_t pull) {
            static_cast<Log*>(u)->calls.push_back("begin " + std::to_string(rows) + "x" + std::to_string(width) +
                                                  " " + std::to_string(pull));
            return static_cast<Log*>(u)->answer;
        }
        static bool Prepare(void* u, JPEGStripeGeometry g, JPEGStripeDestination* out) {
            auto* log = static_cast<Log*>(u);
            log->calls.push_back("prepare " + std::to_string(JPEGGeometryRows(g)));
            *out = JPEGStripeDestination{{log->plane, log->plane + 1, nullptr, log->plane + 3}, 4, 100, 3};
            return log->answer;
        }
        static bool Done(void* u, JPEGStripeGeometry g, JPEGStripeDestination d) {
            auto* log = static_cast<Log*>(u);
            log->calls.push_back("done " + std::to_string(JPEGGeometryRows(g)) + " at " +
                                 std::to_string(d.planes[0] - log->plane));
            return log->answer;
        }
        static void End(void* u, int32_t pull) { static_cast<Log*>(u)->calls.push_back("end " + std::to_string(pull)); }
    };
    jpegtest::ScriptedSource source{Bytes{0xFF, 0xD8}};
    VXJPEGDecoder* handle = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
    auto* d = static_cast<scantest::Buffered*>(VXJPEGDecoderObject(handle));
    Log log;
    ASSERT_EQ(-102, d->DecodeWithCallbacks(3, {&log, Log::Begin, Log::Prepare, nullptr, Log::End}));
    const JPEGStripeGeometry g = JPEGMakeGeometry(0, 0, 16, 50);
    // Pull mode: nothing is called.
    EXPECT_TRUE(d->CallBeginImage(16, 50, 1));
    EXPECT_TRUE(d->CallBeginStripe(g, 1));
    d->CallEndImage(1);
    EXPECT_TRUE(log.calls.empty());
    // Push mode.
    EXPECT_TRUE(d->CallBeginImage(16, 50, 0));
    EXPECT_TRUE(d->CallBeginStripe(g, 0));
    // No stripeDone: the first three planes move on by 16 rows of 100 bytes,
    // the missing one stays missing and the fourth is not counted.
    EXPECT_TRUE(d->CallEndStripe(g, 0));
    EXPECT_TRUE(d->CallEndStripe(JPEGMakeGeometry(16, 0, 4, 50), 1));
    d->CallEndImage(0);
    const std::vector<std::string> want = {"begin 16x50 0", "prepare 16", "end 0"};
    EXPECT_EQ(want, log.calls);
    log.calls.clear();
    // With stripeDone the destination stays where it is and the answer
    // comes from the callback.
    ASSERT_EQ(-102, d->DecodeWithCallbacks(3, {&log, nullptr, nullptr, Log::Done, nullptr}));
    log.answer = false;
    EXPECT_TRUE(d->CallBeginImage(16, 50, 0));
    EXPECT_FALSE(d->CallEndStripe(g, 0));
    EXPECT_TRUE(d->CallEndStripe(g, 1));
    EXPECT_EQ(std::vector<std::string>{"done 16 at 2000"}, log.calls);
    log.calls.clear();
    EXPECT_TRUE(d->CallEndStripe(g, 1));
    ASSERT_EQ(-102, d->DecodeWithCallbacks(3, {&log, nullptr, Log::Prepare, Log::Done, nullptr}));
    EXPECT_FALSE(d->CallEndStripe(g, 0));
    // 16 + 4 + 16 + 16 rows of 100 bytes.
    EXPECT_EQ(std::vector<std::string>{"done 16 at 5200"}, log.calls);
    VXJPEGDecoderDestroy(handle);
}

}  // namespace
