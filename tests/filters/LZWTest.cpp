// LZWDecode and LZWEncode against a reference coder written here from the
// definition of the format (codes of 9 to 12 bits, clear and end-of-data
// codes, the early change of width), and against a published example.
#include <map>

#include "filters/KELZW.h"
#include "tests/filters/FilterTestUtil.h"
#include "tests/filters/PredictorReference.h"

namespace {

using namespace filtertest;
using predref::Image;

// Checks the library's LZW filters by round trips, against a second coder, and with hand-built
// code sequences. Encode pushes bytes through the library encoder into a sink, and Decode pulls
// them back from a chunked source; both open, run and close one filter per call. RefEncode and
// RefDecode work independently of the library, so crossing them with Encode and Decode catches a
// mistake that both halves of the library might share. They know only 8-bit literals with the high
// bit first, so other settings are checked by library round trips. BitWriter packs codes for
// RefEncode and for tests that need exact or faulty streams.
class LZW : public LibraryTest {};

constexpr int kClear = 256;
constexpr int kEnd = 257;

class BitWriter {
public:
    void Put(uint32_t value, int bits) {
        // Bits go in from the highest down: 256 in 9 bits gives the byte 0x80 and leaves one zero
        // bit waiting for the next code.
        for (int k = bits - 1; k >= 0; --k) {
            current_ = uint8_t(current_ << 1 | ((value >> k) & 1));
            if (++used_ == 8) {
                out_.push_back(current_);
                used_ = 0;
                current_ = 0;
            }
        }
    }
    Bytes Finish() {
        // Left-over bits move to the top of a last byte, with zeros below. Three 9-bit codes make
        // 27 bits: three full bytes, then 3 bits shifted left by 5.
        if (used_) out_.push_back(uint8_t(current_ << (8 - used_)));
        used_ = 0;
        return out_;
    }

private:
    Bytes out_;
    uint8_t current_ = 0;
    int used_ = 0;
};

// Reference encoder. clearAt: the table size at which a clear code starts
// a new table (0: never; the table then stops growing when full).
Bytes RefEncode(const Bytes& data, int earlyChange, int clearAt) {
    BitWriter out;
    int width = 9;
    // After n codes that each added an entry, next is 258 + n, but the decoder holds only 258 + n
    // - 1 entries because its first code has no previous string to extend. The width must follow
    // this count and not next, or the two sides would change width at different codes.
    int decoderSize = 258;  // entries the decoder will have
    bool firstAfterClear = true;
    int next = 258;
    std::map<std::pair<int, int>, int> table;
    // Writes a code and follows the decoder's table and width.
    auto emit = [&](int code) {
        out.Put(uint32_t(code), width);
        if (!firstAfterClear && decoderSize < 4096) ++decoderSize;
        firstAfterClear = false;
        // With earlyChange 1 the width becomes 10 once the decoder holds 511 entries, after 254
        // codes; with 0 it waits for 512, one code later. It stops at 12 because codes stay below
        // 4096.
        if (decoderSize + earlyChange >= (1 << width) && width < 12) ++width;
    };
    auto clear = [&] {
        // The clear code still goes out in the old width, since a decoder returns to 9 bits only
        // after reading it.
        out.Put(kClear, width);
        width = 9;
        decoderSize = 258;
        firstAfterClear = true;
        next = 258;
        table.clear();
    };
    clear();
    // -1 means that no string is pending, which is so only before the first byte. Empty data
    // therefore gives just a clear and an end code.
    int prefix = -1;
    for (uint8_t b : data) {
        if (prefix < 0) {
            prefix = b;
            continue;
        }
        auto it = table.find({prefix, b});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        // The longest known string ends here. Its code goes out first and b then starts the next
        // string, so no byte is lost even when a clear follows.
        emit(prefix);
        if (next < 4096) table[{prefix, b}] = next++;
        prefix = b;
        if (clearAt && next >= clearAt) clear();
    }
    if (prefix >= 0) emit(prefix);
    out.Put(kEnd, width);
    return out.Finish();
}

// Reference decoder; ok is false when the data is malformed or ends before
// the end-of-data code.
Bytes RefDecode(const Bytes& data, int earlyChange, bool* ok) {
    size_t bit = 0;
    auto read = [&](int width) -> int {
        // Too few bits for a whole code gives -1, which ends the decoding with ok still false.
        if (bit + size_t(width) > data.size() * 8) return -1;
        int value = 0;
        for (int k = 0; k < width; ++k, ++bit) value = value << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    };
    std::vector<Bytes> table;
    auto reset = [&] {
        // Slots 256 and 257 hold empty strings so that an index equals its code and the first
        // added string lands at 258.
        table.assign(258, Bytes());
        for (int i = 0; i < 256; ++i) table[size_t(i)] = Bytes{uint8_t(i)};
    };
    reset();
    int width = 9;
    bool havePrevious = false;
    Bytes previous;
    Bytes out;
    *ok = false;
    for (;;) {
        const int code = read(width);
        if (code < 0) return out;
        if (code == kClear) {
            reset();
            width = 9;
            havePrevious = false;
            continue;
        }
        if (code == kEnd) break;
        Bytes entry;
        if (code < int(table.size()) && code != kClear && code != kEnd) {
            entry = table[size_t(code)];
        } else if (code == int(table.size()) && havePrevious) {
            // The encoder can use a code one step before the decoder has stored it. "aaa" is coded
            // as 'a', 258: when 258 arrives the table has exactly 258 entries, so the string must
            // be the previous one plus its own first byte, "aa".
            entry = previous;
            entry.push_back(previous[0]);
        } else {
            return out;
        }
        out.insert(out.end(), entry.begin(), entry.end());
        // The first byte of entry completes the string begun by the previous code, so the first
        // code after a clear adds nothing. At 4096 entries the table stays as it is and reading
        // goes on in 12 bits.
        if (havePrevious && table.size() < 4096) {
            Bytes added = previous;
            added.push_back(entry[0]);
            table.push_back(added);
        }
        previous = entry;
        havePrevious = true;
        // Tested after the new entry is counted, exactly as in RefEncode's emit; the two
        // conditions must change together.
        if (int(table.size()) + earlyChange >= (1 << width) && width < 12) ++width;
    }
    *ok = true;
    return out;
}

KELZWParams Params(int16_t earlyChange = 1, int32_t predictor = 1, int32_t columns = 1, int32_t colors = 1,
                   int32_t bits = 8) {
    KELZWParams p{};
    // The struct takes columns and colors before bits. Fields not set here, such as dictionary,
    // lsbFirst and keepFullTable, stay zero from p{}.
    p.predictor = {predictor, columns, colors, bits, nullptr};
    p.EarlyChange = earlyChange;
    p.literalBits = 8;
    return p;
}

Bytes Encode(const Bytes& data, const KELZWParams* params, uint32_t seed, bool flushes = false) {
    Sink sink(1, 700, seed);
    KEStm encoder = KEFilterOpenLZWEncode(sink.stm(), params);
    EXPECT_NE(nullptr, encoder);
    // EXPECT_NE records a failure but lets the function run on, so this return keeps a null stream
    // from being used. The ASSERT macros do not work in a function that returns a value.
    if (!encoder) return {};
    WriteAll(encoder, data, seed, 3000, flushes);
    // Closing comes before Finish, so whatever the encoder writes while closing is in the returned
    // bytes.
    EXPECT_EQ(0, KEStmClose(encoder));
    return sink.Finish();
}

Decoded Decode(const Bytes& encoded, const KELZWParams* params, Chunking chunking, ReadMode mode,
               Bytes* rest = nullptr) {
    ChunkedSource source(encoded, chunking);
    KEStm decoder = KEFilterOpenLZWDecode(source.stm(), params);
    EXPECT_NE(nullptr, decoder);
    if (!decoder) return {};
    Decoded out = ReadAll(decoder, mode, chunking.seed);
    KEStmClose(decoder);
    if (rest) *rest = source.Rest();
    return out;
}

TEST_F(LZW, PublishedExampleBothWays) {
    const Bytes plain = ToBytes("-----A---B");
    // Read in groups of 9 bits this is 256, 45, 258, 258, 65, 259, 66, 257: a clear, '-', "--"
    // twice, 'A', "---", 'B' and the end. Eight codes fill 72 bits, so there is no padding.
    const Bytes coded = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
    EXPECT_EQ(coded, Encode(plain, nullptr, 1));
    EXPECT_EQ(plain, Decode(coded, nullptr, Whole(), ReadMode::kBytes).bytes);

    // Clear, 'A', end of data in 9 bits each.
    BitWriter w;
    w.Put(kClear, 9);
    w.Put('A', 9);
    w.Put(kEnd, 9);
    EXPECT_EQ("A", ToString(Decode(w.Finish(), nullptr, Whole(), ReadMode::kBytes).bytes));
    // Nothing written: the end-of-data code alone.
    EXPECT_TRUE(Decode(Encode({}, nullptr, 1), nullptr, Whole(), ReadMode::kBytes).bytes.empty());
}

TEST_F(LZW, AgreesWithTheReferenceCoderInBothDirections) {
    std::mt19937 rng(31);
    int round = 0;
    for (size_t size : {size_t(1), size_t(2), size_t(300), size_t(20000), size_t(100000)}) {
        for (int earlyChange : {0, 1}) {
            for (bool patterned : {false, true}) {
                ++round;
                SCOPED_TRACE(testing::Message() << "size " << size << " early " << earlyChange << " patterned "
                                                << patterned);
                // Rounds divisible by 3 pass 4 in place of 256; among the random inputs these are
                // rounds 3, 9 and 15.
                const Bytes data = patterned ? PatternedBytes(rng, size) : RandomBytes(rng, size, round % 3 ? 256 : 4);
                const KELZWParams params = Params(int16_t(earlyChange));

                bool ok = false;
                EXPECT_EQ(data, RefDecode(Encode(data, &params, uint32_t(round)), earlyChange, &ok));
                EXPECT_TRUE(ok);

                // Given enough data, 0 lets the table fill and stay full, 4000 clears while codes
                // are 12 bits wide, and 600 clears while they are 10 bits wide.
                for (int clearAt : {0, 4000, 600}) {
                    const Decoded out = Decode(RefEncode(data, earlyChange, clearAt), &params,
                                               Chunks(1, 300, uint32_t(round)), ReadMode::kRandom);
                    EXPECT_EQ(data, out.bytes) << clearAt;
                    EXPECT_FALSE(out.failed());
                }
            }
        }
    }
}

TEST_F(LZW, StringsLongerThanAChunkComeOutInOrder) {
    // A run of one byte makes each code one byte longer than the last.
    Bytes data(2600000, 'a');
    // In the run, n codes cover n(n + 1) / 2 bytes, so 2279 codes cover 2598060 and the last
    // strings are over 2000 bytes long. The final 'b' shows whether the very end arrives.
    data.back() = 'b';
    const KELZWParams params = Params();
    for (int clearAt : {0, 4000}) {
        const Decoded out = Decode(RefEncode(data, 1, clearAt), &params, Chunks(1, 64), ReadMode::kBulk);
        EXPECT_EQ(data.size(), out.bytes.size());
        EXPECT_TRUE(out.bytes == data);
    }
    bool ok = false;
    EXPECT_TRUE(RefDecode(Encode(data, &params, 3), 1, &ok) == data);
}

TEST_F(LZW, AFullTableIsKeptOnRequest) {
    std::mt19937 rng(32);
    const Bytes data = RandomBytes(rng, 60000);
    for (int earlyChange : {0, 1}) {
        KELZWParams params = Params(int16_t(earlyChange));
        // RefDecode can follow such a stream because it keeps its 4096 entries and goes on reading
        // 12-bit codes until a clear or end code comes.
        params.keepFullTable = 1;
        const Bytes kept = Encode(data, &params, 4);
        bool ok = false;
        EXPECT_EQ(data, RefDecode(kept, earlyChange, &ok));
        EXPECT_TRUE(ok);
        EXPECT_EQ(data, Decode(kept, &params, Chunks(1, 1000), ReadMode::kBulk).bytes);
    }
}

TEST_F(LZW, OtherLiteralWidthsBitOrdersAndPresetDictionaries) {
    std::mt19937 rng(33);
    for (int32_t bits = 2; bits <= 8; ++bits) {
        for (uint16_t lsb : {uint16_t(0), uint16_t(1)}) {
            KELZWParams params = Params();
            params.literalBits = bits;
            params.lsbFirst = lsb;
            const Bytes data = PatternedBytes(rng, 30000);
            Bytes masked = data;
            // The encoder gets the unmasked data and is expected to use only the low bits of each
            // byte: with 4 bits, 0xA7 must come back as 0x07.
            for (auto& b : masked) b = uint8_t(b & ((1 << bits) - 1));
            EXPECT_EQ(masked, Decode(Encode(data, &params, uint32_t(bits)), &params, Chunks(1, 50), ReadMode::kRandom)
                                  .bytes)
                << bits << " " << lsb;
        }
    }
    // A dictionary defining "ab" (258) and "abc" (259).
    const uint8_t dictionary[] = {0x01, 0x04, 0x00, 'a', 'b', 0x01, 0x02, 'c'};
    KELZWParams params = Params();
    // The first two bytes are the end code, high byte first, here 260. Three bytes follow for each
    // code from 258 up, a two-byte prefix and a character, so 0x01 0x02 'c' extends code 258 by
    // 'c'.
    params.dictionary = dictionary;
    const Bytes data = ToBytes("abcabcabcabababcccab");
    const Bytes encoded = Encode(data, &params, 5);
    EXPECT_EQ(data, Decode(encoded, &params, Whole(), ReadMode::kBytes).bytes);
    EXPECT_LT(encoded.size(), Encode(data, nullptr, 5).size()) << "the preset strings are used";
}

TEST_F(LZW, ParametersThatWouldOverrunTheTablesAreRefused) {
    ChunkedSource source(ToBytes("x"), Whole());
    Sink sink;
    KELZWParams params = Params();
    for (int32_t bits : {1, 9, 12, -3}) {
        params.literalBits = bits;
        EXPECT_EQ(nullptr, KEFilterOpenLZWDecode(source.stm(), &params)) << bits;
        EXPECT_EQ(nullptr, KEFilterOpenLZWEncode(sink.stm(), &params)) << bits;
    }
    params.literalBits = 8;
    // 0x10 0x01 is 4097 and 0x01 0x01 is 257. 0x01 0x03 announces a single entry, code 258, so the
    // prefix 0x01 0x02 would refer to the entry itself.
    const std::vector<std::vector<uint8_t>> dictionaries = {
        {0x10, 0x01},                     // end code beyond 4096
        {0x01, 0x01},                     // end code below the first free code
        {0x01, 0x03, 0x01, 0x02, 'a'},    // a prefix that is not defined yet
        {0x01, 0x03, 0x01, 0x00, 'a'},    // the clear code as a prefix
    };
    for (const auto& dictionary : dictionaries) {
        params.dictionary = dictionary.data();
        EXPECT_EQ(nullptr, KEFilterOpenLZWDecode(source.stm(), &params));
        EXPECT_EQ(nullptr, KEFilterOpenLZWEncode(sink.stm(), &params));
    }
    params.dictionary = nullptr;
    params.literalBits = 4;
    // With 4-bit literals the first free code is 18, so the end code 0x13 announces one entry. Its
    // prefix 1 is valid, which leaves the character 0x20 as the only reason to refuse.
    const uint8_t wideCharacter[] = {0x00, 0x13, 0x00, 0x01, 0x20};  // a character above 15
    params.dictionary = wideCharacter;
    EXPECT_EQ(nullptr, KEFilterOpenLZWDecode(source.stm(), &params));
}

TEST_F(LZW, MalformedCodesFailAfterTheBytesBeforeThem) {
    struct Case {
        const char* name;
        std::vector<int> codes;
        const char* delivered;
    };
    const Case cases[] = {
        {"code above the next free one", {kClear, 'a', 'b', 300}, "ab"},
        {"next free code right after clear", {kClear, 258}, ""},
        {"next free code at the start", {258}, ""},
        {"no end-of-data code", {kClear, 'a', 'b', 'c'}, "abc"},
    };
    for (const Case& c : cases) {
        BitWriter w;
        // Nine bits are right throughout because these lists are far too short to reach 511
        // entries. Four codes leave 4 bits of padding, too few to be read as another code.
        for (int code : c.codes) w.Put(uint32_t(code), 9);
        const Decoded out = Decode(w.Finish(), nullptr, Whole(), ReadMode::kBytes);
        EXPECT_TRUE(out.failed()) << c.name;
        EXPECT_EQ(c.delivered, ToString(out.bytes)) << c.name;
    }
    // The next free code later repeats the previous string plus its first
    // character.
    BitWriter w;
    // After 'a' and 'b' the table holds 258 as "ab", so 259 is the next free code and stands for
    // "bb". The output is "a", "b", "bb".
    for (int code : std::vector<int>{kClear, 'a', 'b', 259, kEnd}) w.Put(uint32_t(code), 9);
    const Decoded out = Decode(w.Finish(), nullptr, Whole(), ReadMode::kBytes);
    EXPECT_FALSE(out.failed());
    EXPECT_EQ("abbb", ToString(out.bytes));
}

TEST_F(LZW, TheSourceStandsAfterTheLastCode) {
    std::mt19937 rng(34);
    const Bytes data = PatternedBytes(rng, 10000);
    Bytes stream = Encode(data, nullptr, 6);
    const std::string trailer = "EI Q\n";
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    // Whatever the chunk sizes, bytes after the end code must still be there for the next reader
    // of the source, so the trailer has to come back whole.
    for (const Chunking& chunking : {Whole(), Chunks(1, 1), Chunks(2, 9)}) {
        Bytes rest;
        EXPECT_EQ(data, Decode(stream, nullptr, chunking, ReadMode::kRandom, &rest).bytes);
        EXPECT_EQ(trailer, ToString(rest));
    }
}

TEST_F(LZW, SixteenBitTiffSamplesSurviveChunksOfAnyLength) {
    // The decoder's chunks end wherever strings do, often inside a sample.
    std::mt19937 rng(35);
    for (int32_t colors : {1, 3}) {
        const Image image{501, colors, 16};
        // Tiff changes whole rows only, so the data is exactly 40 rows, of 1002 bytes with one
        // color and 3006 with three.
        const Bytes raw = PatternedBytes(rng, size_t(image.RowBytes()) * 40);
        const KELZWParams predicted = Params(1, 2, image.columns, colors, 16);
        const KELZWParams plain = Params();
        // Here the reference takes the differences and the library sums them; the next check swaps
        // the roles, so each direction of the library's predictor is tested on its own.
        EXPECT_EQ(raw, Decode(Encode(predref::Tiff(raw, image, true), &plain, 7), &predicted, Chunks(1, 33),
                              ReadMode::kRandom)
                           .bytes);
        // Encoding, with flushes at odd places.
        EXPECT_EQ(raw, predref::Tiff(Decode(Encode(raw, &predicted, 8, true), &plain, Whole(), ReadMode::kBulk).bytes,
                                     image, false));
    }
    // PNG rows through LZW.
    const Image image{97, 3, 8};
    const Bytes raw = PatternedBytes(rng, size_t(image.RowBytes()) * 50);
    // Rows are 291 bytes. Both sides get the same parameters because the decoder needs the row
    // length to find each row's tag.
    const KELZWParams png = Params(1, 14, image.columns, 3, 8);
    EXPECT_EQ(raw, Decode(Encode(raw, &png, 9, true), &png, Chunks(1, 100), ReadMode::kBytes).bytes);
}

}  // namespace
