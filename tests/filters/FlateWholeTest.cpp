// The whole-stream FlateDecode against the incremental one: over random
// compressible data at many sizes and zlib levels, with predictors, and
// over every way the compressed data can be broken (truncated, corrupted,
// trailing garbage, empty, two members, raw deflate, a failing source),
// both deliver the same bytes, the same error and the same truncation
// flag, however they are read. Intact streams take libdeflate's path.
#include <zlib.h>

#include "files/KEIOStm.h"
#include "filters/CosXrefStreamDecoder.h"
#include "filters/KEFlate.h"
#include "filters/KEFlateWhole.h"
#include "support/KEMem.h"
#include "tests/filters/FilterTestUtil.h"
#include "tests/filters/PredictorReference.h"

namespace {

using namespace filtertest;

// Compress builds a zlib stream, a test leaves it intact or damages it, and ExpectSame decodes it
// once incrementally as the reference and then whole under several read modes and chunk sizes.
// Since the whole filter can fall back to incremental decoding, equal output doesn't show which
// path ran; InflatesWhole therefore calls KEFlateInflateWhole directly where that matters. Further
// tests cover the output bound, limited reads, cross-reference rows and refused parameters. The
// last one depends on the order in which compressors are taken and given back, because the kept
// one is state of the thread.
class FlateWhole : public LibraryTest {};

Bytes Compress(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int syncEvery = 0) {
    z_stream z{};
    // 15 window bits ask zlib for its own wrapping: a 2-byte header in front and a 4-byte Adler-32
    // behind, which the tests below cut off or alter by position.
    EXPECT_EQ(Z_OK, deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy));
    // deflateBound reckons with a single finishing call, while every sync flush adds some bytes of
    // its own. The extra hundredth of the input leaves 50 bytes for each 5000-byte piece.
    Bytes out(deflateBound(&z, uLong(data.size())) + 64 + data.size() / 100);
    z.next_out = out.data();
    size_t at = 0;
    // The body runs once even for empty data, so an empty input still gets its Z_FINISH and
    // becomes a complete stream.
    do {
        const size_t piece = syncEvery ? std::min<size_t>(size_t(syncEvery), data.size() - at) : data.size() - at;
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(piece);
        at += piece;
        z.avail_out = uInt(out.size() - size_t(z.next_out - out.data()));
        // at has already moved past the piece, so the last one gets Z_FINISH. With 12000 bytes and
        // syncEvery 5000, the pieces of 5000 and 5000 are sync-flushed and the remaining 2000
        // finish the stream.
        const int flush = at < data.size() ? Z_SYNC_FLUSH : Z_FINISH;
        EXPECT_NE(Z_STREAM_ERROR, deflate(&z, flush));
    } while (at < data.size());
    out.resize(size_t(z.next_out - out.data()));
    deflateEnd(&z);
    return out;
}

struct Outcome {
    Bytes bytes;
    bool failed = false;
    bool truncated = false;
    // What KEStmClose returned, compared like the rest because a failed decode also shows in it.
    int32_t closed = 0;
};

// A reader handing out data in chunks of up to 700 bytes and then failing
// instead of ending.
class FailingSource {
public:
    // The stream holds this as its client data, so the object must stay where it is for as long as
    // the stream is open.
    explicit FailingSource(const Bytes& data) : data_(data) { stm_ = KEStmNewClientProc(&Proc, 0, this); }
    ~FailingSource() {
        if (stm_) KEStmClose(stm_);
    }
    KEStm stm() const { return stm_; }

private:
    static int32_t Proc(uint8_t** baseField, int32_t, int32_t final, void* clientData) {
        auto* self = static_cast<FailingSource*>(clientData);
        // A call with final set delivers no data and is not a failure, so the error comes from
        // asking for more bytes only.
        if (final) return 0;
        // Empty data fails at the very first request.
        if (self->offset_ >= self->data_.size()) return -1;
        const int32_t n = int32_t(std::min<size_t>(700, self->data_.size() - self->offset_));
        *baseField = self->data_.data() + self->offset_;
        // The bytes handed out lie in the object's own copy of the data, so they stay valid from
        // one call to the next.
        self->offset_ += size_t(n);
        return n;
    }

    Bytes data_;
    size_t offset_ = 0;
    KEStm stm_ = nullptr;
};

// Decodes data through one of the two filters over a source that hands it
// out in chunks (or one that fails once its bytes are out).
Outcome Decode(bool whole, const Bytes& data, const KEFlateParams* params, ReadMode mode, Chunking chunking,
               bool sourceFails = false) {
    // Both sources are set up but only one is read. They are declared before the decoder is opened
    // and so are still there when it is closed below.
    ChunkedSource chunked(data, chunking);
    FailingSource failing(data);
    KEStm source = sourceFails ? failing.stm() : chunked.stm();
    KEStm decoder = whole ? KEFilterOpenFlateDecodeWhole(source, params) : KEFilterOpenFlateDecode(source, params);
    EXPECT_NE(nullptr, decoder);
    Outcome out;
    // A refused open returns an outcome without bytes or flags; the expectation above has already
    // recorded the failure.
    if (!decoder) return out;
    const Decoded decoded = ReadAll(decoder, mode, 7);
    out.bytes = decoded.bytes;
    out.failed = decoded.failed();
    // Truncation is known only once the data has been read to its end, and must be asked before
    // the decoder is closed.
    out.truncated = KEFilterIsTruncated(decoder);
    out.closed = KEStmClose(decoder);
    return out;
}

void ExpectSame(const Bytes& data, const KEFlateParams* params, const char* what, bool sourceFails = false) {
    SCOPED_TRACE(what);
    // One bulk read of the incremental filter serves as the reference for all the rounds, so the
    // whole filter is also held to giving the same result however it is read.
    const Outcome reference = Decode(false, data, params, ReadMode::kBulk, Whole(), sourceFails);
    int round = 0;
    for (ReadMode mode : {ReadMode::kBulk, ReadMode::kRandom, ReadMode::kBytes}) {
        // The limit applies to the compressed size, not to the output, so a small stream that
        // expands a lot is still read byte by byte.
        if (mode == ReadMode::kBytes && data.size() > 40000) continue;
        for (Chunking chunking : {Whole(), Chunks(1, 3000, uint32_t(++round))}) {
            const Outcome got = Decode(true, data, params, mode, chunking, sourceFails);
            // A failed ASSERT leaves only this helper; the calling test goes on with its next
            // case.
            ASSERT_EQ(reference.bytes.size(), got.bytes.size()) << "mode " << int(mode);
            ASSERT_TRUE(reference.bytes == got.bytes) << "mode " << int(mode);
            EXPECT_EQ(reference.failed, got.failed);
            EXPECT_EQ(reference.truncated, got.truncated);
            EXPECT_EQ(reference.closed, got.closed);
        }
    }
}

// SIZE_MAX as bound stands for the default that KEFlateWholeOutputBound gives for this input. The
// block is freed here in either case, and out is written only on success.
bool InflatesWhole(const Bytes& data, size_t bound = SIZE_MAX, Bytes* out = nullptr) {
    uint8_t* block = nullptr;
    size_t size = 0;
    // The 3 reserves room in front of the output: the data starts at block + 3, and size doesn't
    // count those three bytes.
    const bool done = KEFlateInflateWhole(data.data(), data.size(), bound == SIZE_MAX ? KEFlateWholeOutputBound(data.size()) : bound, 3, &block, &size);
    if (done && out) out->assign(block + 3, block + 3 + size);
    KEMemFree(block);
    return done;
}

// Kinds 0 to 2 draw from rng, so the order of calls affects later content; another kind gives a
// run of that one value, as kind 3 gives n bytes of 3.
Bytes Content(std::mt19937& rng, int kind, size_t n) {
    switch (kind) {
        case 0: return PatternedBytes(rng, n);
        case 1: return RandomBytes(rng, n);
        case 2: return RandomBytes(rng, n, 4);
        default: return Bytes(n, uint8_t(kind));
    }
}

TEST_F(FlateWhole, IntactStreamsDecodeAsIncrementallyAtEverySizeAndLevel) {
    std::mt19937 rng(41);
    // The sizes sit just below, at and just above 4096 and 65536, where buffers and blocks of such
    // lengths would fill exactly.
    const size_t sizes[] = {0, 1, 2, 100, 4095, 4096, 4097, 32768, 65535, 65536, 65537, 200000, (1 << 20) + 13};
    int round = 0;
    for (size_t n : sizes) {
        for (int level : {0, 1, 6, 9}) {
            const int kind = round++ % 4;
            const Bytes data = Content(rng, kind, n);
            // round has already been advanced, so the first case has round 1, the default strategy
            // and no sync flushes. Round 5 uses Huffman codes only and round 7 fixed codes; round
            // 35 matches both and takes the first. Every third round also flushes after each 5000
            // bytes.
            const int strategy = round % 5 == 0 ? Z_HUFFMAN_ONLY : round % 7 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY;
            const Bytes compressed = Compress(data, level, strategy, round % 3 == 0 ? 5000 : 0);
            const std::string what = "size " + std::to_string(n) + " level " + std::to_string(level) + " kind " +
                                     std::to_string(kind);
            Bytes whole;
            // ExpectSame would pass just as well if the filter always fell back, so this is what
            // shows that libdeflate takes an intact stream.
            EXPECT_TRUE(InflatesWhole(compressed, SIZE_MAX, &whole)) << what;
            EXPECT_TRUE(whole == data) << what;
            ExpectSame(compressed, nullptr, what.c_str());
        }
    }
}

TEST_F(FlateWhole, BrokenStreamsDecodeAsIncrementally) {
    std::mt19937 rng(42);
    for (size_t n : {size_t(0), size_t(10), size_t(5000), size_t(70000), size_t(300000)}) {
        // n % 3 picks the kind: 0 and 300000 give kind 0, 10 and 70000 kind 1, and 5000 kind 2.
        const Bytes data = Content(rng, int(n % 3), n);
        const Bytes good = Compress(data, 6);
        struct Case {
            std::string what;
            Bytes bytes;
        };
        std::vector<Case> cases;
        cases.push_back({"empty", {}});
        cases.push_back({"header only", Bytes(good.begin(), good.begin() + 2)});
        // The subtractions are unsigned, so a stream shorter than 5 bytes would wrap to a huge
        // cut, which the size check drops. The cuts at 5 and 1 from the end fall just before the
        // Adler-32 and inside it.
        for (size_t cut : {size_t(1), size_t(3), good.size() / 3, good.size() / 2, good.size() - 5, good.size() - 1})
            if (cut < good.size()) cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut))});
        for (int k = 0; k < 8; ++k) {
            Bytes bad = good;
            const size_t at = std::uniform_int_distribution<size_t>(0, bad.size() - 1)(rng);
            // The mask is between 1 and 255, never 0, so the byte really changes.
            bad[at] ^= uint8_t(1 + rng() % 255);
            cases.push_back({"byte " + std::to_string(at) + " changed", bad});
        }
        Bytes adler = good;
        // The last byte belongs to the checksum, so the deflate data itself is intact and only the
        // final comparison can fail.
        adler.back() ^= 1;
        cases.push_back({"bad Adler-32", adler});
        Bytes trailing = good;
        const Bytes garbage = RandomBytes(rng, 300);
        trailing.insert(trailing.end(), garbage.begin(), garbage.end());
        cases.push_back({"trailing garbage", trailing});
        Bytes twice = good;
        const Bytes second = Compress(Content(rng, 0, 999), 9);
        twice.insert(twice.end(), second.begin(), second.end());
        cases.push_back({"two members", twice});
        // Without the 2-byte header and the 4-byte Adler-32, bare deflate data is left, and its
        // first bytes get read as a zlib header.
        cases.push_back({"raw deflate", Bytes(good.begin() + 2, good.end() - 4)});
        Bytes dictionary = good;
        // 0x78BB is 30907, or 31 * 997, so the header passes its check and it is the call for a
        // dictionary that stops the decode.
        dictionary[1] = 0xBB;  // FDICT set, check bits still right for 0x78
        cases.push_back({"preset dictionary", dictionary});
        cases.push_back({"garbage", RandomBytes(rng, 1000)});
        for (const Case& c : cases) {
            const std::string what = std::to_string(n) + " bytes: " + c.what;
            ExpectSame(c.bytes, nullptr, what.c_str());
            // What libdeflate takes, zlib takes whole and complete.
            Bytes whole;
            if (InflatesWhole(c.bytes, SIZE_MAX, &whole)) {
                const Outcome reference = Decode(false, c.bytes, nullptr, ReadMode::kBulk, Whole());
                EXPECT_FALSE(reference.failed || reference.truncated) << what;
                EXPECT_TRUE(whole == reference.bytes) << what;
            }
        }
        // Only the last checksum byte is gone, so all the content could still be decoded; a whole
        // decode must refuse it nonetheless.
        EXPECT_FALSE(InflatesWhole(Bytes(good.begin(), good.end() - 1))) << "a cut stream is never whole";
    }
}

TEST_F(FlateWhole, AFailingSourceFailsTheSameWay) {
    std::mt19937 rng(43);
    const Bytes data = PatternedBytes(rng, 20000);
    const Bytes good = Compress(data, 6);
    // With a failing source the chunkings make no difference, as it hands out its own pieces.
    // Whether an intact stream in front of the failure counts as failed is left to the incremental
    // filter; the whole one only has to agree.
    ExpectSame(good, nullptr, "intact", true);
    ExpectSame(Bytes(good.begin(), good.begin() + long(good.size() / 2)), nullptr, "cut", true);
}

TEST_F(FlateWhole, PredictorsApplyAfterWholeInflation) {
    std::mt19937 rng(44);
    struct Case {
        int32_t predictor, columns, colors, bits;
    };
    // The sample sizes run from 1 to 16 bits, with rows that don't end on a byte boundary among
    // them: 1001 one-bit pixels take 126 bytes, the last holding a single pixel.
    const Case cases[] = {{2, 7, 3, 8}, {2, 33, 1, 16}, {2, 5, 4, 4}, {10, 100, 3, 8}, {11, 33, 1, 16},
                          {12, 7, 4, 8}, {13, 1001, 1, 1}, {14, 50, 3, 16}, {15, 33, 3, 2}};
    int round = 0;
    for (const Case& c : cases) {
        const predref::Image image{c.columns, c.colors, c.bits};
        // Aims at about 60000 bytes of image but at least 3 rows: 100 columns of 3 colors at 8
        // bits make 300 bytes a row and so 200 rows. The inner max keeps the divisor from being 0.
        const int32_t rows = std::max(3, 60000 / std::max(1, image.RowBytes()));
        const Bytes raw = PatternedBytes(rng, size_t(image.RowBytes()) * size_t(rows));
        Bytes predicted;
        if (c.predictor == 2) {
            predicted = predref::Tiff(raw, image, true);
        } else {
            // Any PNG predictor from 10 to 15 leaves the choice of filter to each row's tag, so
            // the tags are drawn from 0 to 4 whatever c.predictor says.
            std::mt19937 tags{uint32_t(++round)};
            predicted = predref::PngFilter(raw, image, [&](size_t) { return int(tags() % 5); });
        }
        KEFlateParams params{};
        params.predictor = {c.predictor, c.columns, c.colors, c.bits, nullptr};
        params.Effort = 6;
        const std::string what = "predictor " + std::to_string(c.predictor) + " columns " +
                                 std::to_string(c.columns) + " bits " + std::to_string(c.bits);
        const Bytes compressed = Compress(predicted, 6);
        ExpectSame(compressed, &params, what.c_str());
        // Agreement alone would miss an error that both filters share, so the result is also
        // checked against the image from before the prediction.
        EXPECT_TRUE(Decode(true, compressed, &params, ReadMode::kBulk, Whole()).bytes == raw) << what;
        // A partial last row, and a bad PNG tag half-way.
        Bytes cutRow = predicted;
        // One byte short, the last row is incomplete although the zlib stream around it is intact,
        // so only the predictor stage can notice.
        cutRow.resize(cutRow.size() - 1);
        ExpectSame(Compress(cutRow, 6), &params, (what + ", partial last row").c_str());
        if (c.predictor >= 10) {
            Bytes badTag = predicted;
            // A stored PNG row is its tag plus RowBytes. With 300-byte rows and 200 of them, the
            // offset is 100 * 301 = 30100, the tag of the middle row, and 7 is no valid type.
            badTag[size_t(rows / 2) * size_t(image.RowBytes() + 1)] = 7;
            ExpectSame(Compress(badTag, 6), &params, (what + ", bad row tag").c_str());
        }
    }
}

TEST_F(FlateWhole, TheFallbackKeepsTheRowWidthScheduleItWasOpenedWith) {
    // Two rows of 2 columns, then 3 columns; the data stops inside a row
    // tag's row, so the incremental filter takes over after the caller's
    // schedule has gone.
    const Bytes filtered = {2, 5, 6, /**/ 2, 1, 1, /**/ 1, 10, 1, 1, /**/ 2, 1, 1, 1, /**/ 9, 1, 1, 1};
    const Bytes compressed = Compress(filtered, 6);
    // One width per row, where 0 ends the list and the last width carries on: rows one and two
    // have 2 columns, the third and those after it 3.
    std::vector<int32_t> schedule = {2, 2, 3, 0};
    KEFlateParams params{};
    params.predictor = {10, 2, 1, 8, schedule.data()};
    const Outcome reference = Decode(false, compressed, &params, ReadMode::kBulk, Whole());
    EXPECT_TRUE(reference.failed);
    // Rows one and two add to the row above, giving 5 6 and 6 7. The third adds to its left
    // neighbor, so 10 1 1 becomes 10 11 12, and the fourth adds to that row, giving 11 12 13. Tag
    // 9 then fails, with the ten bytes before it delivered.
    EXPECT_EQ((Bytes{5, 6, 6, 7, 10, 11, 12, 11, 12, 13}), reference.bytes);
    ChunkedSource source(compressed, Whole());
    KEStm decoder = KEFilterOpenFlateDecodeWhole(source.stm(), &params);
    ASSERT_NE(nullptr, decoder);
    // This has to come between opening and the first read: a decoder that still looked at the
    // caller's schedule would now find widths of 7 and give other rows.
    std::fill(schedule.begin(), schedule.end(), 7);
    const Decoded got = ReadAll(decoder, ReadMode::kBulk);
    EXPECT_TRUE(got.failed());
    EXPECT_EQ(reference.bytes, got.bytes);
    EXPECT_EQ(-1, KEStmClose(decoder));
}

TEST_F(FlateWhole, OutputBeyondTheBoundGoesIncrementally) {
    // 40 MiB of zeros from a few KiB: beyond the bound a whole decode is
    // refused, and the filter still delivers every byte through zlib.
    const Bytes zeros((size_t(40) << 20), 0);
    const Bytes compressed = Compress(zeros, 9);
    // The bound is 32 MiB plus 64 bytes for each input byte, so the input would have to reach 128
    // KiB before 40 MiB fitted.
    EXPECT_LT(KEFlateWholeOutputBound(compressed.size()), zeros.size());
    EXPECT_FALSE(InflatesWhole(compressed));
    // The same stream passes once the bound equals its output size, so it was the bound that
    // refused it above, and a bound met exactly is enough.
    EXPECT_TRUE(InflatesWhole(compressed, zeros.size()));
    const Outcome got = Decode(true, compressed, nullptr, ReadMode::kBulk, Whole());
    EXPECT_FALSE(got.failed);
    EXPECT_TRUE(got.bytes == zeros);
}

TEST_F(FlateWhole, TheBoundGrowsWithTheInputUpToOneGiB) {
    EXPECT_EQ(size_t(1) << 25, KEFlateWholeOutputBound(0));
    EXPECT_EQ((size_t(1) << 25) + 64000, KEFlateWholeOutputBound(1000));
    // 64 times 2^40 would be 2^46; the result stops at 2^30 instead.
    EXPECT_EQ(size_t(1) << 30, KEFlateWholeOutputBound(size_t(1) << 40));
}

TEST_F(FlateWhole, ALimitedReadStopsEarlyAndGoesOnIncrementallyWhenNeeded) {
    std::mt19937 rng(45);
    const Bytes data = PatternedBytes(rng, 50000);
    Bytes file = Compress(data, 6);
    const size_t streamSize = file.size();
    const Bytes after = RandomBytes(rng, 100000);
    file.insert(file.end(), after.begin(), after.end());
    // Limits short of, at and past the stream's end: same bytes each time.
    for (size_t limit : {size_t(0), size_t(100), streamSize - 1, streamSize, streamSize + 10, file.size() * 2}) {
        ChunkedSource source(file, Chunks(100, 5000));
        KEStm decoder = KEFilterOpenFlateDecodeWholeLimited(source.stm(), nullptr, limit);
        ASSERT_NE(nullptr, decoder);
        const Decoded got = ReadAll(decoder, ReadMode::kRandom);
        // A limit set too low may change the path taken but never the result: no limit may cost a
        // byte or report a failure.
        EXPECT_FALSE(got.failed()) << limit;
        EXPECT_TRUE(got.bytes == data) << limit;
        EXPECT_EQ(0, KEStmClose(decoder));
    }
}

TEST_F(FlateWhole, CrossReferenceRowsReadTheSameWholeAndIncrementally) {
    // Rows of 5 bytes under PNG Up tags, in a file that runs on after them.
    std::mt19937 rng(46);
    Bytes rows;
    for (int r = 0; r < 3000; ++r) {
        // Each row is stored as 6 bytes, the Up tag and 5 of data, which makes 18000 bytes to
        // compress and 15000 to read back.
        rows.push_back(2);
        const Bytes row = RandomBytes(rng, 5, 3);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    const Bytes stream = Compress(rows, 6);
    KEFlateParams params{};
    params.predictor = {12, 5, 1, 8, nullptr};
    params.Effort = 8;
    const Bytes cut(stream.begin(), stream.begin() + long(stream.size() / 2));
    Bytes corrupt = stream;
    corrupt[stream.size() / 3] ^= 0x40;
    const Bytes* const inputs[] = {&stream, &cut, &corrupt};
    for (const Bytes* data : inputs) {
        // The text after the data matters most for the cut stream: its decoder doesn't meet the
        // end of the source but runs on into bytes that were never compressed.
        Bytes file = *data;
        const Bytes after = ToBytes("\nendstream\nendobj\n" + std::string(5000, '%'));
        file.insert(file.end(), after.begin(), after.end());
        // A new reader at the start of the file is made for each call, so no read depends on how
        // far another one got. length is used by the whole decoder only.
        auto read = [&](bool whole, uint64_t length) {
            KEIOStmPtr source;
            KEIOStmNewMemoryReader(source, file.data(), int32_t(file.size()), nullptr, nullptr);
            KEIOStmPtr decoder;
            if (whole)
                CosOpenXrefStreamDecoderWhole(decoder, source, params, length);
            else
                CosOpenXrefStreamDecoder(decoder, source, params);
            // All the rows, and then some.
            Bytes out(3000 * 5 + 100);
            // A single read asks for 100 bytes more than the 15000 the rows hold, so the decoder
            // comes up against the end of the data within it.
            decoder->Read(out.data(), int32_t(out.size()));
            // A negative count is taken as no bytes, as it would otherwise turn into a huge size.
            out.resize(size_t(std::max(0, decoder->GetLastCount())));
            return std::make_pair(out, decoder->DecodeFailed());
        };
        const auto reference = read(false, 0);
        // The length passed in may be wrong, as a file's own figure can be: nothing, half, exact,
        // everything up to the end of the file, and a value too big for 32 bits must all give the
        // reference result.
        for (uint64_t length : {uint64_t(0), uint64_t(data->size() / 2), uint64_t(data->size()),
                                uint64_t(file.size()), uint64_t(1) << 40}) {
            const auto got = read(true, length);
            EXPECT_TRUE(reference.first == got.first) << length;
            EXPECT_EQ(reference.second, got.second) << length;
        }
    }
}

TEST_F(FlateWhole, ParametersOutOfRangeAreRefusedAsIncrementally) {
    ChunkedSource source(Compress(ToBytes("abc"), 6), Whole());
    KEFlateParams params{};
    // Zero columns describe no row at all. A refused open returns null, so there is no decoder to
    // close and the same source serves the next call.
    params.predictor = {12, 0, 1, 8, nullptr};
    EXPECT_EQ(nullptr, KEFilterOpenFlateDecode(source.stm(), &params));
    EXPECT_EQ(nullptr, KEFilterOpenFlateDecodeWhole(source.stm(), &params));
    params.predictor = {12, 1 << 25, 1, 8, nullptr};
    EXPECT_EQ(nullptr, KEFilterOpenFlateDecodeWhole(source.stm(), &params));
}

}  // namespace

// A compressor given back is the one the thread's next taker of its level
// gets (and the whole-stream deflate uses), so that a thread saving many
// small files makes one; one of another level is made anew and takes its
// place. Whatever compressor does the work, the bytes are the same.
TEST_F(FlateWhole, AKeptCompressorServesTheNextTakerOfItsLevel) {
    std::mt19937 rng(7);
    const Bytes data = PatternedBytes(rng, 20000);
    uint8_t* first = nullptr;
    size_t firstSize = 0;
    // These bytes are the baseline for the second deflate below, which runs with a compressor
    // known to have been used and given back.
    ASSERT_TRUE(KEFlateDeflateWhole(data.data(), data.size(), 6, &first, &firstSize));

    libdeflate_compressor* six = KEFlateTakeCompressor(6);
    ASSERT_NE(nullptr, six);
    // six is still out, so this call can't be served with it and has to make another.
    libdeflate_compressor* other = KEFlateTakeCompressor(6);
    EXPECT_NE(six, other) << "the kept one goes to one taker only";
    KEFlateKeepCompressor(other, 6);
    // Given back last, six takes the place of other, which must not be touched from here on.
    KEFlateKeepCompressor(six, 6);
    EXPECT_EQ(six, KEFlateTakeCompressor(6));
    KEFlateKeepCompressor(six, 6);
    uint8_t* again = nullptr;
    size_t againSize = 0;
    ASSERT_TRUE(KEFlateDeflateWhole(data.data(), data.size(), 6, &again, &againSize));
    EXPECT_EQ(Bytes(first, first + firstSize), Bytes(again, again + againSize));
    // Getting the same pointer again shows that the deflate in between took the kept compressor
    // and returned it, not one of its own.
    EXPECT_EQ(six, KEFlateTakeCompressor(6)) << "the whole-stream deflate gave it back";

    libdeflate_compressor* nine = KEFlateTakeCompressor(9);
    ASSERT_NE(nullptr, nine);
    EXPECT_NE(six, nine);
    // One compressor is kept per thread, whatever its level: nine comes after six and displaces
    // it, so six is not used again.
    KEFlateKeepCompressor(six, 6);
    KEFlateKeepCompressor(nine, 9);
    EXPECT_EQ(nine, KEFlateTakeCompressor(9));
    KEFlateKeepCompressor(nine, 9);
    // Giving back null must not empty the place, or the next taker of level 9 would get a new
    // compressor.
    KEFlateKeepCompressor(nullptr, 6);
    EXPECT_EQ(nine, KEFlateTakeCompressor(9)) << "nothing given back keeps what was kept";
    KEFlateKeepCompressor(nine, 9);
    // The deflate hands its output block over to the caller, who frees it with KEMemFree.
    KEMemFree(first);
    KEMemFree(again);
}
