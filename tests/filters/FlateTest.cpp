// FlateDecode and FlateEncode against zlib itself: the encoder's output
// inflated by zlib, zlib's deflate output read through the decoder, with
// every predictor, and the decoder's handling of what surrounds and breaks
// the compressed data.
#include <zlib.h>

#include "filters/KEFlate.h"
#include "tests/filters/FilterTestUtil.h"
#include "tests/filters/PredictorReference.h"

namespace {

using namespace filtertest;
using predref::Image;

// Tests each direction of the Flate filter against an independent partner: zlib for the
// compression and the predref functions for the predictors, so that an error shared by encoder and
// decoder cannot hide. DecodeThrough and EncodeThrough carry data between a test's byte vectors
// and the filter, with varied chunk sizes, read modes and room for output. ZlibDeflate and
// ZlibInflate produce or check the compressed side. The later tests turn to parameters: effort,
// predictor shapes, row schedules and the limits at which opening returns null.
class Flate : public LibraryTest {};

// With syncEvery set, the input goes in as pieces of that many bytes with a sync flush after each,
// which cuts the output into many blocks. With 0 the whole input is one piece.
Bytes ZlibDeflate(const Bytes& data, int level, int syncEvery = 0) {
    z_stream z{};
    EXPECT_EQ(Z_OK, deflateInit(&z, level));
    Bytes out;
    uint8_t chunk[16384];
    // Runs deflate until it has taken all its input and written all it has.
    auto run = [&](int flush) {
        int result;
        // A full chunk may mean that more output is waiting, so deflate is called again. If the
        // output had just fitted, that extra call has nothing to do and reports Z_BUF_ERROR, which
        // is therefore accepted. When finishing, the loop also goes on until Z_STREAM_END.
        do {
            z.next_out = chunk;
            z.avail_out = sizeof(chunk);
            result = deflate(&z, flush);
            EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) << result;
            out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
    };
    size_t at = 0;
    while (at < data.size()) {
        const size_t piece = syncEvery ? std::min<size_t>(size_t(syncEvery), data.size() - at) : data.size() - at;
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(piece);
        run(syncEvery ? Z_SYNC_FLUSH : Z_NO_FLUSH);
        at += piece;
    }
    // Runs for empty data too, which skips the loop above, so the result is still a complete zlib
    // stream with header and checksum.
    run(Z_FINISH);
    deflateEnd(&z);
    return out;
}

// zlib's inflate of a whole stream; complete is false when the end mark
// is missing.
Bytes ZlibInflate(const Bytes& data, bool* complete = nullptr) {
    z_stream z{};
    EXPECT_EQ(Z_OK, inflateInit(&z));
    Bytes out;
    uint8_t chunk[16384];
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    int result = Z_OK;
    // Goes on while inflate makes progress. Input that stops before the end mark leaves the loop
    // with Z_BUF_ERROR, and the bytes inflated so far are kept.
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof(chunk);
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    // A caller that passes no flag gets a failed expectation when the end mark is missing, so most
    // tests need no check of their own.
    if (complete) *complete = result == Z_STREAM_END;
    else EXPECT_EQ(Z_STREAM_END, result);
    inflateEnd(&z);
    return out;
}

// The defaults mean no prediction and options 0. The last predictor member, the row schedule, is
// null unless a test sets it afterwards.
KEFlateParams Params(int32_t predictor = 1, int32_t columns = 1, int32_t colors = 1, int32_t bits = 8,
                     int32_t effort = 6, uint16_t options = 0) {
    KEFlateParams p{};
    p.options = options;
    p.predictor = {predictor, columns, colors, bits, nullptr};
    p.Effort = effort;
    return p;
}

Decoded DecodeThrough(const Bytes& compressed, const KEFlateParams* params, Chunking chunking, ReadMode mode,
                      Bytes* rest = nullptr, bool* truncated = nullptr) {
    ChunkedSource source(compressed, chunking);
    KEStm decoder = KEFilterOpenFlateDecode(source.stm(), params);
    EXPECT_NE(nullptr, decoder);
    if (!decoder) return {};
    Decoded out = ReadAll(decoder, mode, chunking.seed);
    // Has to be asked before the close, while the decoder still exists.
    if (truncated) *truncated = KEFilterIsTruncated(decoder);
    KEStmClose(decoder);
    // Read only after the decoder is closed, so it shows what the next user of the source would
    // find. This needs options 0, which leave the source open.
    if (rest) *rest = source.Rest();
    return out;
}

Bytes EncodeThrough(const Bytes& data, const KEFlateParams* params, uint32_t seed, bool flushes = false,
                    int32_t room = 512) {
    // Each buffer offered has between 1 and room bytes, so the encoder must cope with output space
    // of a single byte. Room may not exceed 4096, the size of the sink's buffer.
    Sink sink(1, room, seed);
    KEStm encoder = KEFilterOpenFlateEncode(sink.stm(), params);
    EXPECT_NE(nullptr, encoder);
    if (!encoder) return {};
    WriteAll(encoder, data, seed, 5000, flushes);
    // Writes the rest of the compressed data and its end; only then does Finish collect a complete
    // stream.
    EXPECT_EQ(0, KEStmClose(encoder));
    return sink.Finish();
}

TEST_F(Flate, EncoderOutputInflatesToTheInputAtEveryEffort) {
    std::mt19937 rng(21);
    const size_t sizes[] = {0, 1, 100, 4095, 4096, 4097, 70000, 1 << 20};
    int round = 0;
    for (size_t size : sizes) {
        // Each of the smaller sizes runs eleven efforts, an odd number, so the parity of round
        // flips from one size to the next and patterned and random data take turns.
        const Bytes data = (round % 2) ? RandomBytes(rng, size) : PatternedBytes(rng, size);
        for (int effort = -1; effort <= 9; ++effort) {
            // For the 1 MB input only efforts 0, 3, 6 and 9 run, to save time; -1 is skipped as
            // well, since -1 % 3 is -1.
            if (size >= (1 << 20) && effort % 3 != 0) continue;
            SCOPED_TRACE(testing::Message() << "size " << size << " effort " << effort);
            const KEFlateParams params = Params(1, 1, 1, 8, effort);
            const Bytes compressed = EncodeThrough(data, &params, uint32_t(++round), effort == 4);
            EXPECT_EQ(data, ZlibInflate(compressed));
        }
    }
}

TEST_F(Flate, ZlibStreamsDecodeWhateverTheChunkingAndReading) {
    std::mt19937 rng(22);
    const Chunking chunkings[] = {Whole(), Chunks(1, 1), Chunks(1, 7, 2), Chunks(100, 5000, 3)};
    const ReadMode modes[] = {ReadMode::kBytes, ReadMode::kBulk, ReadMode::kRandom};
    int round = 0;
    for (size_t size : {size_t(0), size_t(1), size_t(5000), size_t(300000)}) {
        const Bytes data = PatternedBytes(rng, size);
        for (int level : {0, 1, 6, 9}) {
            for (int sync : {0, 777}) {
                const Bytes compressed = ZlibDeflate(data, level, sync);
                // 4 and 3 share no factor, so the 32 rounds meet all twelve pairs of chunking and
                // read mode at least twice.
                const Chunking& chunking = chunkings[size_t(round) % 4];
                const ReadMode mode = modes[size_t(round) % 3];
                ++round;
                SCOPED_TRACE(testing::Message() << "size " << size << " level " << level << " round " << round);
                // Starts as the wrong answer, so the check below fails if the value is never set.
                bool truncated = true;
                Decoded out = DecodeThrough(compressed, nullptr, chunking, mode, nullptr, &truncated);
                EXPECT_EQ(data, out.bytes);
                EXPECT_FALSE(out.failed());
                EXPECT_TRUE(out.flags & KE_STM_FLAG_EOF);
                EXPECT_FALSE(truncated);
            }
        }
    }
}

TEST_F(Flate, TheSourceStandsRightAfterTheCompressedData) {
    std::mt19937 rng(23);
    const Bytes data = PatternedBytes(rng, 20000);
    Bytes stream = ZlibDeflate(data, 6);
    const std::string trailer = "endstream\nendobj\n";
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    // With Whole the trailer arrives in the same chunk as the compressed data, and the decoder
    // must leave unread what inflate did not use. With single-byte chunks it must still take the
    // checksum at the end of the zlib stream, but nothing after it.
    for (const Chunking& chunking : {Whole(), Chunks(1, 1), Chunks(1, 3), Chunks(500, 900)}) {
        for (ReadMode mode : {ReadMode::kBytes, ReadMode::kBulk}) {
            Bytes rest;
            const Decoded out = DecodeThrough(stream, nullptr, chunking, mode, &rest);
            EXPECT_EQ(data, out.bytes);
            EXPECT_EQ(trailer, ToString(rest));
        }
    }
}

TEST_F(Flate, EmptyTruncatedAndCorruptStreams) {
    // A valid stream of no data ends at the first read.
    const Bytes empty = ZlibDeflate({}, 6);
    Decoded out = DecodeThrough(empty, nullptr, Whole(), ReadMode::kBytes);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_TRUE(out.flags & KE_STM_FLAG_EOF);
    EXPECT_FALSE(out.failed());

    std::mt19937 rng(24);
    const Bytes data = RandomBytes(rng, 50000);
    const Bytes whole = ZlibDeflate(data, 1);

    // Cut short: what was inflated, then an ordinary end that the caller can
    // tell from a complete one.
    const Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    bool truncated = false;
    out = DecodeThrough(cut, nullptr, Chunks(1, 300), ReadMode::kRandom, nullptr, &truncated);
    EXPECT_FALSE(out.failed());
    EXPECT_TRUE(out.flags & KE_STM_FLAG_EOF);
    EXPECT_TRUE(truncated);
    // Guards the comparison below, which would pass for an empty result. Random data hardly
    // shrinks, so half of the stream holds far more than 1000 bytes.
    ASSERT_GT(out.bytes.size(), 1000u);
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), data.begin()));

    // A damaged block: the bytes before it, then an error.
    Bytes damaged = ZlibDeflate(PatternedBytes(rng, 200000), 9, 1000);
    // The patterned input was not kept, so zlib's own reading of the stream before it is damaged
    // serves as the expected data.
    const Bytes clean = ZlibInflate(damaged);
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 40; ++i) damaged[i] = 0xFF;
    out = DecodeThrough(damaged, nullptr, Chunks(1, 4000), ReadMode::kBulk);
    EXPECT_TRUE(out.failed());
    EXPECT_LT(out.bytes.size(), clean.size());
    // Inflate may give out some wrong bytes before it notices the damage, which starts halfway
    // through the stream. Only the first 50000 bytes at most are compared, well ahead of that
    // point.
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.begin() + long(std::min<size_t>(out.bytes.size(), 50000)),
                           clean.begin()));

    // A wrong header is an error at once.
    out = DecodeThrough(ToBytes("not zlib at all"), nullptr, Whole(), ReadMode::kBytes);
    // The first byte, 'n' or 0x6E, has 14 in its low four bits where a zlib header needs 8 for
    // deflate, so no byte of data comes out.
    EXPECT_TRUE(out.failed());
    EXPECT_TRUE(out.bytes.empty());
}

TEST_F(Flate, EffortSelectsLevelAndWindow) {
    Sink sink;
    // One above the accepted range of -1 to 9, and -2 below is one under it; both make the open
    // return null.
    KEFlateParams params = Params(1, 1, 1, 8, 10);
    EXPECT_EQ(nullptr, KEFilterOpenFlateEncode(sink.stm(), &params));
    params.Effort = -2;
    EXPECT_EQ(nullptr, KEFilterOpenFlateEncode(sink.stm(), &params));

    // Effort -1: zlib's default level with a 4 KB window; 9: a 32 KB window.
    for (const auto& [effort, header] : {std::pair{-1, 0x48}, std::pair{9, 0x78}, std::pair{0, 0x28}}) {
        params.Effort = effort;
        const Bytes out = EncodeThrough(ToBytes("some text some text some text"), &params, 1);
        ASSERT_GE(out.size(), 2u);
        // The first header byte holds 8 for deflate in its low half and the base-two logarithm of
        // the window size, less 8, in its high half. 0x48 gives 4 + 8 = 12, a 4 KB window; 0x78
        // gives 15, 32 KB; and 0x28, for effort 0, gives 10, 1 KB.
        EXPECT_EQ(header, out[0]) << effort;
    }
    const Bytes out = EncodeThrough(ToBytes("x"), nullptr, 1);
    EXPECT_EQ(0x48, out[0]) << "no parameters: level -1";
}

// Images with every predictor, checked against the reference forms.
struct PredictorCase {
    int32_t predictor, columns, colors, bits;
};

// Gives 240 cases: TIFF prediction for all 60 shapes, and the PNG predictors 10 to 15 thinned out.
// Rows of 33 columns get all six; for the other widths the sum divides by 3 for exactly two of the
// six. Widths such as 7 or 33 leave padding bits at the end of a row when samples are narrow.
std::vector<PredictorCase> PredictorCases() {
    std::vector<PredictorCase> cases;
    for (int32_t bits : {1, 2, 4, 8, 16}) {
        for (int32_t colors : {1, 3, 4}) {
            for (int32_t columns : {1, 7, 33, 1001}) {
                cases.push_back({2, columns, colors, bits});
                // Since six predictors in a row cover each remainder by 3 twice, no shape is left
                // without a PNG case.
                for (int32_t predictor = 10; predictor <= 15; ++predictor)
                    if ((columns + colors + bits + predictor) % 3 == 0 || columns == 33)
                        cases.push_back({predictor, columns, colors, bits});
            }
        }
    }
    return cases;
}

// The padding bits at the end of a row are filled like the rest, so the tests also require them to
// come through unchanged.
Bytes RawImage(std::mt19937& rng, const Image& image, int32_t rows) {
    // Smooth rows predict well; noise checks the arithmetic.
    Bytes raw = PatternedBytes(rng, size_t(image.RowBytes()) * size_t(rows));
    return raw;
}

TEST_F(Flate, DecodingWithEveryPredictorMatchesTheReference) {
    std::mt19937 rng(25);
    int round = 0;
    for (const PredictorCase& c : PredictorCases()) {
        const Image image{c.columns, c.colors, c.bits};
        SCOPED_TRACE(testing::Message() << "predictor " << c.predictor << " columns " << c.columns << " colors "
                                        << c.colors << " bits " << c.bits);
        // About 20000 bytes an image but never fewer than three rows: one-byte rows give 20000 of
        // them, while 1001 columns of four 16-bit samples make 8008 bytes a row and get the
        // minimum.
        const int32_t rows = std::max(3, 20000 / std::max(1, image.RowBytes()));
        const Bytes raw = RawImage(rng, image, rows);
        Bytes predicted;
        if (c.predictor == 2) {
            predicted = predref::Tiff(raw, image, true);
        } else {
            std::mt19937 tags{uint32_t(round)};
            // Each row gets a tag from 0 to 4 at random, whatever the predictor parameter says.
            // The decoder must follow the tag of each row and take the parameter only as a sign
            // that tags are present.
            predicted = predref::PngFilter(raw, image, [&](size_t) { return int(tags() % 5); });
        }
        const KEFlateParams params = Params(c.predictor, c.columns, c.colors, c.bits);
        const Chunking chunking = (round % 2) ? Chunks(1, 50, uint32_t(round)) : Whole();
        const Decoded out = DecodeThrough(ZlibDeflate(predicted, 6), &params, chunking,
                                          round % 3 == 0 ? ReadMode::kBytes : ReadMode::kRandom);
        EXPECT_FALSE(out.failed());
        EXPECT_EQ(raw, out.bytes);
        ++round;
    }
}

TEST_F(Flate, EncodingWithEveryPredictorMatchesTheReference) {
    std::mt19937 rng(26);
    int round = 0;
    for (const PredictorCase& c : PredictorCases()) {
        const Image image{c.columns, c.colors, c.bits};
        SCOPED_TRACE(testing::Message() << "predictor " << c.predictor << " columns " << c.columns << " colors "
                                        << c.colors << " bits " << c.bits);
        const int32_t rows = std::max(3, 20000 / std::max(1, image.RowBytes()));
        const Bytes raw = RawImage(rng, image, rows);
        // Effort runs through 0 to 9 along with the cases, so prediction is checked together with
        // each compression setting.
        const KEFlateParams params = Params(c.predictor, c.columns, c.colors, c.bits, round % 10);
        // Explicit flushes cut the data at odd places, inside samples too.
        const Bytes inflated = ZlibInflate(EncodeThrough(raw, &params, uint32_t(round), round % 2 == 0));
        if (c.predictor == 2) {
            // The last argument picks the direction: false undoes the prediction, true above
            // applied it.
            EXPECT_EQ(raw, predref::Tiff(inflated, image, false));
        } else {
            std::vector<int> tags;
            EXPECT_EQ(raw, predref::PngUnfilter(inflated, image, &tags));
            ASSERT_EQ(size_t(rows), tags.size());
            // The encoder uses one tag for the whole image: predictor 12 writes tag 2 on each row,
            // and 15, which would allow a choice per row, writes tag 1.
            const int expected = c.predictor == 15 ? 1 : c.predictor - 10;
            for (int tag : tags) ASSERT_EQ(expected, tag);
        }
        ++round;
    }
}

TEST_F(Flate, FourBitTiffSamplesAddWithinTheirNibbleAndSkipThePadding) {
    // Three 4-bit samples a row: F+2 wraps to 1 within its nibble, and the
    // padding nibble of each row is left alone.
    const Bytes predicted = {0xF2, 0x1A, 0x31, 0x15};
    const KEFlateParams params = Params(2, 3, 1, 4);
    const Decoded out = DecodeThrough(ZlibDeflate(predicted, 6), &params, Whole(), ReadMode::kBytes);
    // First row: F stays, F + 2 = 0x11 keeps 1, 1 + 1 = 2, and the padding A is copied, giving F1
    // 2A. The second row starts afresh: 3, 3 + 1 = 4, 4 + 1 = 5, then the padding 5, giving 34 55.
    EXPECT_EQ((Bytes{0xF1, 0x2A, 0x34, 0x55}), out.bytes);
}

TEST_F(Flate, ABadPngRowTagFailsAfterTheRowsBeforeIt) {
    const Image image{4, 1, 8};
    // Tag 0 gives 1 2 3 4 as they stand; tag 1 adds the byte to the left, so 1 1 1 1 also becomes
    // 1 2 3 4.
    const Bytes good = {0, 1, 2, 3, 4, 1, 1, 1, 1, 1};
    Bytes predicted = good;
    // Tag 5 does not exist, as PNG tags end at 4. The row after it is valid, but it must not be
    // delivered once the error has been met.
    predicted.insert(predicted.end(), {5, 9, 9, 9, 9, 0, 7, 7, 7, 7});
    const KEFlateParams params = Params(12, 4, 1, 8);
    const Decoded out = DecodeThrough(ZlibDeflate(predicted, 6), &params, Whole(), ReadMode::kBytes);
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(predref::PngUnfilter(good, image), out.bytes);
}

TEST_F(Flate, ARowWidthScheduleChangesTheRowsItCovers) {
    // Two rows of 2 columns, then 3 columns for the rest.
    const int32_t schedule[] = {2, 2, 3, 0};
    KEFlateParams params = Params(10, 2, 1, 8);
    // The parameters hold only a pointer to the local array, which has to stay alive while the
    // filter is in use.
    params.predictor.schedule = schedule;
    // Tag 2 adds the row above: 5 6 over an empty row stays 5 6, then 1 1 gives 6 7. The third row
    // has the new width and tag 1, so 10 1 1 becomes 10 11 12, and the last adds 1 to each of
    // those.
    const Bytes filtered = {2, 5, 6, /**/ 2, 1, 1, /**/ 1, 10, 1, 1, /**/ 2, 1, 1, 1};
    const Decoded out = DecodeThrough(ZlibDeflate(filtered, 6), &params, Whole(), ReadMode::kBytes);
    EXPECT_FALSE(out.failed());
    // Row 4 predicts upwards from row 3, which has its width.
    EXPECT_EQ((Bytes{5, 6, 6, 7, 10, 11, 12, 11, 12, 13}), out.bytes);

    // Four values before the closing 0 leave no single width at the end for the rows that remain.
    const int32_t even[] = {2, 2, 3, 4, 0};
    params.predictor.schedule = even;
    Sink sink;
    EXPECT_EQ(nullptr, KEFilterOpenFlateDecode(sink.stm(), &params)) << "an even number of values";
}

TEST_F(Flate, ParametersOutOfRangeAreRefused) {
    struct Case {
        int32_t predictor, columns, colors, bits;
    };
    const Case refused[] = {
        {5, 1, 1, 8},                                      // no such predictor
        {16, 1, 1, 8},    {-1, 1, 1, 8},   {3, 1, 1, 8},   //
        {2, 10, 1, 3},                                     // TIFF needs 1, 2, 4, 8 or 16 bits
        {2, 0, 1, 8},     {12, 1, 0, 8},   {12, 1, 1, 0},  // below 1
        {12, 1, 33, 8},                                    // too many colours
        {2, (1 << 24) + 1, 1, 1},                          // too many columns
        {12, 1 << 20, 4, 16},                              // rows far too long
        {2, 1, -1, 8},    {1, -1, 1, 8},                   // negative even without prediction
        {12, 0x7fffffff, 32, 16},                          // sizes beyond 32 bits
    };
    // One source serves all cases, because opening is refused before anything is read from it.
    ChunkedSource source(ToBytes("x"), Whole());
    for (const Case& c : refused) {
        const KEFlateParams params = Params(c.predictor, c.columns, c.colors, c.bits);
        EXPECT_EQ(nullptr, KEFilterOpenFlateDecode(source.stm(), &params))
            << c.predictor << " " << c.columns << " " << c.colors << " " << c.bits;
        Sink sink;
        // The encoder is held to the same limits, so each refused shape is tried in both
        // directions.
        EXPECT_EQ(nullptr, KEFilterOpenFlateEncode(sink.stm(), &params));
    }
    // The largest accepted rows still open.
    const KEFlateParams widest = Params(15, (1 << 22) / 8, 4, 16);
    // 524288 columns of four 16-bit samples make rows of 4 MB. The refused case with 1 << 20
    // columns has the same samples and rows twice as long.
    KEStm decoder = KEFilterOpenFlateDecode(source.stm(), &widest);
    EXPECT_NE(nullptr, decoder);
    KEStmClose(decoder);
}

}  // namespace
