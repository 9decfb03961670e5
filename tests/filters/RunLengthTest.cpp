// RunLength against a reference decoder and encoder written here from the
// format's definition, the encoder's choices on the documented cases, and
// the Identity filters.
#include <memory>

#include "filters/KEIdentityFilter.h"
#include "filters/KERunLength.h"
#include "tests/filters/FilterTestUtil.h"

namespace {

using namespace filtertest;

// Checks the RunLength filters against a small decoder and encoder written independently of them.
// RefDecode reads what the library's encoder wrote and RefEncode feeds the library's decoder, so a
// mistake shared by both library halves would still show. The Encode and Decode helpers open a
// filter, run the data through it and close it before looking at the sink or at the unread rest of
// the source. Further tests fix exact encodings, truncated input and the pass-through Identity
// filters.
class RunLength : public LibraryTest {};

// Reference decoder: ok is false for data that ends inside a run.
Bytes RefDecode(const Bytes& data, bool* ok, size_t* used = nullptr) {
    Bytes out;
    size_t at = 0;
    *ok = true;
    while (at < data.size()) {
        const int length = data[at++];
        if (length == 128) break;
        // A length byte of 0 to 127 copies the next length + 1 bytes, so 2 is followed by three
        // literals. From 129 up it repeats one byte 257 - length times, so 254 means three copies.
        if (length < 128) {
            // For {5, 'a', 'b'} six bytes are needed from position 1, and 7 exceeds the size 3.
            // The partial literal is dropped here, whereas the library's decoder is expected to
            // deliver it before its error.
            if (at + size_t(length) + 1 > data.size()) {
                *ok = false;
                break;
            }
            out.insert(out.end(), data.begin() + long(at), data.begin() + long(at) + length + 1);
            at += size_t(length) + 1;
        } else {
            if (at >= data.size()) {
                *ok = false;
                break;
            }
            out.insert(out.end(), size_t(257 - length), data[at++]);
        }
    }
    if (used) *used = at;
    return out;
}

// Reference encoder: runs of three or more, literals otherwise.
Bytes RefEncode(const Bytes& data) {
    Bytes out;
    size_t i = 0;
    Bytes literal;
    auto flush = [&] {
        // Without this return an empty literal would write 0 - 1 as 255, which is the code for a
        // run of two.
        if (literal.empty()) return;
        out.push_back(uint8_t(literal.size() - 1));
        out.insert(out.end(), literal.begin(), literal.end());
        literal.clear();
    };
    while (i < data.size()) {
        // Runs stop at 128 because 257 - 128 is 129, the smallest run code. A run of 129 would
        // produce 128, the end code.
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == data[i] && run < 128) ++run;
        if (run >= 3) {
            flush();
            out.push_back(uint8_t(257 - run));
            out.push_back(data[i]);
            i += run;
        } else {
            literal.push_back(data[i++]);
            // A full literal has the length byte 127; one byte more would make it 128 and end the
            // data early.
            if (literal.size() == 128) flush();
        }
    }
    flush();
    out.push_back(128);
    return out;
}

Bytes Encode(const Bytes& data, int32_t recordLength = 0, uint32_t seed = 1) {
    Sink sink(1, 300, seed);
    const KERunLengthEncodeParams params{0, recordLength};
    KEStm encoder = KEFilterOpenRunLengthEncode(sink.stm(), &params);
    WriteAll(encoder, data, seed, 700);
    EXPECT_EQ(0, KEStmClose(encoder));
    return sink.Finish();
}

Decoded Decode(const Bytes& data, Chunking chunking = Whole(), ReadMode mode = ReadMode::kBytes,
               Bytes* rest = nullptr) {
    ChunkedSource source(data, chunking);
    KEStm decoder = KEFilterOpenRunLengthDecode(source.stm(), nullptr);
    Decoded out = ReadAll(decoder, mode, chunking.seed);
    KEStmClose(decoder);
    // Read after the close, so it shows what the decoder left unconsumed in a source it does not
    // own.
    if (rest) *rest = source.Rest();
    return out;
}

TEST_F(RunLength, DocumentedEncodings) {
    Bytes rest;
    EXPECT_EQ("abcxxx", ToString(Decode({2, 'a', 'b', 'c', 254, 'x', 128, 'E', 'I'}, Whole(), ReadMode::kBytes,
                                        &rest).bytes));
    // The decoder must stop right behind the end code 128 and leave the following bytes to the
    // next reader.
    EXPECT_EQ("EI", ToString(rest));

    // 200 equal bytes split into runs of 128 and 72, giving 257 - 128 = 129 and 257 - 72 = 185.
    EXPECT_EQ((Bytes{129, 7, 185, 7, 128}), Encode(Bytes(200, 7)));
    EXPECT_EQ((Bytes{0, 'q', 128}), Encode(Bytes{'q'}));
    EXPECT_EQ((Bytes{128}), Encode({}));
    // With a record length of 3, six equal bytes become two runs of three instead of one run of
    // six.
    EXPECT_EQ((Bytes{254, 9, 254, 9, 128}), Encode(Bytes(6, 9), 3));

    Bytes distinct(300);
    // Steps of 7 modulo 256 never give two equal neighbours, so only literals result: 128, 128 and
    // 44 bytes. Their length bytes sit at 0, 129 and 258, and the last one is 44 - 1 = 43.
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i * 7);
    const Bytes encoded = Encode(distinct);
    ASSERT_EQ(300u + 3 + 1, encoded.size());
    EXPECT_EQ(127, encoded[0]);
    EXPECT_EQ(127, encoded[129]);
    EXPECT_EQ(43, encoded[258]);
    EXPECT_EQ(128, encoded.back());
}

TEST_F(RunLength, AgreesWithTheReferenceBothWays) {
    std::mt19937 rng(51);
    for (int round = 0; round < 40; ++round) {
        const size_t size = size_t(std::uniform_int_distribution<int>(0, 20000)(rng));
        const Bytes data = round % 2 ? PatternedBytes(rng, size) : RandomBytes(rng, size, 3);
        const int32_t record = round % 5 == 0 ? std::uniform_int_distribution<int32_t>(1, 300)(rng) : 0;
        const Bytes encoded = Encode(data, record, uint32_t(round));
        bool ok = false;
        EXPECT_EQ(data, RefDecode(encoded, &ok)) << round;
        EXPECT_TRUE(ok);
        if (record > 0) {
            // No run or literal crosses a record boundary.
            size_t at = 0, produced = 0;
            while (encoded[at] != 128) {
                const int length = encoded[at];
                const size_t n = length < 128 ? size_t(length) + 1 : size_t(257 - length);
                // The first and last byte of a piece must fall in the same record. With records of
                // 3 and 6 bytes produced, a run of three gives 6 / 3 = 2 and 8 / 3 = 2, while a
                // run of four would reach 9 / 3 = 3.
                EXPECT_EQ(produced / size_t(record), (produced + n - 1) / size_t(record)) << round;
                produced += n;
                // A literal occupies its length byte plus n data bytes; a run takes two bytes
                // whatever its length.
                at += length < 128 ? n + 1 : 2;
            }
        }
        const Decoded out = Decode(RefEncode(data), Chunks(1, 40, uint32_t(round)), ReadMode::kRandom);
        EXPECT_EQ(data, out.bytes);
        EXPECT_FALSE(out.failed());
    }
}

TEST_F(RunLength, DataThatStopsInsideARunEndsWithAnError) {
    struct Case {
        Bytes data;
        const char* delivered;
        bool error;
    };
    const Case cases[] = {
        {{5, 'a', 'b'}, "ab", true},
        {{1, 'a', 'b', 253}, "ab", true},
        {{1, 'a', 'b'}, "ab", false},  // no end code: an ordinary end
        {{}, "", false},
        {{128, 1}, "", false},
    };
    for (const Case& c : cases) {
        // Pieces of one or two bytes make runs and literals straddle the source's chunks.
        const Decoded out = Decode(c.data, Chunks(1, 2));
        EXPECT_EQ(c.delivered, ToString(out.bytes));
        EXPECT_EQ(c.error, out.failed());
        EXPECT_TRUE(out.flags & KE_STM_FLAG_EOF);
    }
    // A length byte that does not fit and cannot be pushed back.
    const Bytes data = {0, 'a', 129, 'z', 129, 'z', 128};  // the second run does not fit the chunk
    std::unique_ptr<SpyStream> spy(SpyStream::Reader(data, true));
    KEStm decoder = KEFilterOpenRunLengthDecode(spy->stm(), nullptr);
    const Decoded out = ReadAll(decoder, ReadMode::kBulk);
    KEStmClose(decoder);
    // The first run's 128 bytes arrive, but the second run is lost with the error instead of being
    // delivered in part.
    EXPECT_EQ("a" + std::string(128, 'z'), ToString(out.bytes));
    EXPECT_TRUE(out.failed());
}

TEST_F(RunLength, IdentityPassesEveryByte) {
    Bytes all;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i) all.push_back(uint8_t(255 - i));
    Sink sink(1, 10, 5);
    KEStm encoder = KEFilterOpenIdentityEncode(sink.stm(), nullptr);
    WriteAll(encoder, all, 5, 100);
    EXPECT_EQ(0, KEStmClose(encoder));
    EXPECT_EQ(all, sink.Finish());

    ChunkedSource source(all, Chunks(1, 70));
    KEStm decoder = KEFilterOpenIdentityDecode(source.stm(), nullptr);
    const Decoded out = ReadAll(decoder, ReadMode::kRandom);
    EXPECT_EQ(all, out.bytes);
    EXPECT_TRUE(out.flags & KE_STM_FLAG_EOF);
    EXPECT_FALSE(out.failed());
    KEStmClose(decoder);
}

}  // namespace
