// Malformed input for every decoder: each case must end with the error flag
// after at most the bytes decoded before the fault, and damaged copies of
// valid streams must decode to an end without reading or writing out of
// bounds or growing without limit.
#include <zlib.h>

#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "filters/KEFlate.h"
#include "filters/KELZW.h"
#include "filters/KERunLength.h"
#include "tests/filters/FilterTestUtil.h"

namespace {

using namespace filtertest;

// Feeds broken input to the decoders of five filters and checks how they stop. One test uses
// hand-made streams with known faults and checks the error flag and a limit on the bytes
// delivered. The other damages streams from the library's own encoders, adds random noise, and
// asks that decoding ends, with a size limit on the damaged streams. Both go through DecodeWith,
// which reads the decoder that OpenDecoder picks for a Kind. ValidStream and OpenDecoder must keep
// equal predictor settings for each Kind, or the damage would not start from a stream valid for
// that decoder.
class MalformedInput : public LibraryTest {};

// A new value needs a case in OpenDecoder and in ValidStream, and an entry in the kinds array of
// DamagedStreamsEndSafely.
enum class Kind { kFlate, kFlatePng, kFlateTiff16, kLZW, kLZWTiff, kASCII85, kASCIIHex, kRunLength };

KEStm OpenDecoder(Kind kind, KEStm source) {
    KEFlateParams flate{};
    flate.predictor = {1, 1, 1, 8, nullptr};
    KELZWParams lzw{};
    lzw.predictor = {1, 1, 1, 8, nullptr};
    lzw.EarlyChange = 1;
    switch (kind) {
        case Kind::kFlate: return KEFilterOpenFlateDecode(source, &flate);
        case Kind::kFlatePng:
            // 13 columns of three 8-bit colors make rows of 39 bytes, the length for which
            // pngBadTag is built.
            flate.predictor = {15, 13, 3, 8, nullptr};
            return KEFilterOpenFlateDecode(source, &flate);
        case Kind::kFlateTiff16:
            flate.predictor = {2, 7, 3, 16, nullptr};
            return KEFilterOpenFlateDecode(source, &flate);
        case Kind::kLZW: return KEFilterOpenLZWDecode(source, &lzw);
        case Kind::kLZWTiff:
            // Nine 4-bit samples take 36 bits, so each 5-byte row ends in 4 bits of padding.
            lzw.predictor = {2, 9, 1, 4, nullptr};
            return KEFilterOpenLZWDecode(source, &lzw);
        case Kind::kASCII85: return KEFilterOpenASCII85Decode(source, nullptr);
        case Kind::kASCIIHex: return KEFilterOpenASCIIHexDecode(source, 0);
        case Kind::kRunLength: return KEFilterOpenRunLengthDecode(source, nullptr);
    }
    // Reached only by a value outside the enum; DecodeWith then reports the null stream.
    return nullptr;
}

Decoded DecodeWith(Kind kind, const Bytes& input, Chunking chunking, ReadMode mode) {
    ChunkedSource source(input, chunking);
    KEStm decoder = OpenDecoder(kind, source.stm());
    EXPECT_NE(nullptr, decoder);
    if (!decoder) return {};
    // Every decoder here produces far less than this from these inputs.
    Decoded out = ReadAll(decoder, mode, chunking.seed, size_t(1) << 24);
    KEStmClose(decoder);
    return out;
}

Bytes LZWCodes(std::initializer_list<int> codes) {
    Bytes out;
    uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        // At most 7 bits wait here, so a new code makes at most 16, and older bits can fall off
        // the top of the word without harm. Codes must be below 512, and lists short enough for
        // the decoder to stay at 9 bits.
        bits = bits << 9 | uint32_t(code);
        count += 9;
        while (count >= 8) {
            out.push_back(uint8_t(bits >> (count - 8)));
            count -= 8;
        }
    }
    if (count) out.push_back(uint8_t(bits << (8 - count)));
    return out;
}

TEST_F(MalformedInput, EveryCaseEndsWithTheErrorFlag) {
    Bytes badChecksum = Deflated(ToBytes("checksummed data, checksummed data"));
    // Only the last byte changes, so all 34 bytes of text may come out before the fault is seen;
    // the limit of 100 allows for that.
    badChecksum.back() ^= 0x55;
    // Rows of 39 bytes: a row tagged 0, then a tag of 9.
    const Bytes pngBadTag = Deflated([] {
        // One tag and 39 data bytes form a sound first row; the 9 lands at index 40, where the
        // second tag belongs. The compressed layer is intact, so the fault shows only when the
        // rows are decoded.
        Bytes rows(40, 1);
        rows[0] = 0;
        rows.push_back(9);  // the second row's tag
        rows.resize(80, 2);
        return rows;
    }());
    struct Case {
        const char* name;
        Kind kind;
        Bytes input;
        // An upper limit and not an exact count, since a decoder may hold back bytes it decoded
        // before the fault.
        size_t maxDelivered;
    };
    // 0x78 0x9C passes the zlib header check, and 0x07 then sets the final bit and block type 3.
    // s8W-! is 4294967295, the largest 32-bit value, so the group ending in a quote is one above
    // it. 0x80 0x10 holds a clear code and 7 of the next 9 bits. In run-length data 5 announces
    // six literal bytes and 255 two copies of the next byte.
    const Case cases[] = {
        {"flate: not a zlib header", Kind::kFlate, ToBytes("hello"), 0},
        {"flate: reserved block type", Kind::kFlate, {0x78, 0x9C, 0x07, 0x00}, 0},
        {"flate: bad checksum", Kind::kFlate, badChecksum, 100},
        {"flate: bad PNG row tag", Kind::kFlatePng, pngBadTag, 39},
        {"lzw: code above the next free one", Kind::kLZW, LZWCodes({256, 'a', 300}), 1},
        {"lzw: next free code after clear", Kind::kLZW, LZWCodes({256, 258}), 0},
        {"lzw: no end code", Kind::kLZW, LZWCodes({256, 'a', 'b'}), 2},
        {"lzw: a code cut short", Kind::kLZW, {0x80, 0x10}, 0},
        {"a85: a lone digit", Kind::kASCII85, ToBytes("!~>"), 0},
        {"a85: a group above 32 bits", Kind::kASCII85, ToBytes("s8W-\"~>"), 0},
        {"a85: a partial group above 32 bits", Kind::kASCII85, ToBytes("uuuu~>"), 0},
        {"a85: outside the alphabet", Kind::kASCII85, ToBytes("!!!!!{"), 4},
        {"a85: NUL", Kind::kASCII85, Bytes{'!', 0}, 0},
        {"ahx: not a digit", Kind::kASCIIHex, ToBytes("0G>"), 0},
        {"ahx: NUL", Kind::kASCIIHex, Bytes{'4', '1', 0}, 1},
        {"rl: a literal cut short", Kind::kRunLength, {5, 'a'}, 1},
        {"rl: a repeat without its byte", Kind::kRunLength, {255}, 0},
    };
    for (const Case& c : cases) {
        for (ReadMode mode : {ReadMode::kBytes, ReadMode::kBulk}) {
            const Decoded out = DecodeWith(c.kind, c.input, Chunks(1, 3), mode);
            EXPECT_TRUE(out.failed()) << c.name;
            EXPECT_LE(out.bytes.size(), c.maxDelivered) << c.name;
        }
    }
}

// Damaged copies of valid streams: flipped, inserted and removed bytes, cut
// ends. Nothing is asserted about the result but that it ends.
Bytes Damage(std::mt19937& rng, Bytes data) {
    const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
    // The test for empty data is needed because a cut at 0 leaves nothing, and size() - 1 would
    // then wrap to a huge upper bound.
    for (int e = 0; e < edits && !data.empty(); ++e) {
        const size_t at = std::uniform_int_distribution<size_t>(0, data.size() - 1)(rng);
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0: data[at] ^= uint8_t(1 << std::uniform_int_distribution<int>(0, 7)(rng)); break;
            // This can write the value already there, so a damaged copy may equal the original and
            // an error flag cannot be demanded.
            case 1: data[at] = uint8_t(rng()); break;
            case 2: data.insert(data.begin() + long(at), uint8_t(rng())); break;
            default: data.resize(at); break;
        }
    }
    return data;
}

Bytes ValidStream(Kind kind, const Bytes& data) {
    Sink sink;
    KEStm encoder = nullptr;
    KEFlateParams flate{};
    flate.Effort = 6;
    KELZWParams lzw{};
    lzw.EarlyChange = 1;
    const KEFilterEndMarkerParams marker{0, 0};
    // The parameters must be complete before the second switch, which passes them to the filter as
    // it opens.
    switch (kind) {
        case Kind::kFlate: flate.predictor = {1, 1, 1, 8, nullptr}; break;
        case Kind::kFlatePng: flate.predictor = {15, 13, 3, 8, nullptr}; break;
        case Kind::kFlateTiff16: flate.predictor = {2, 7, 3, 16, nullptr}; break;
        case Kind::kLZW: lzw.predictor = {1, 1, 1, 8, nullptr}; break;
        case Kind::kLZWTiff: lzw.predictor = {2, 9, 1, 4, nullptr}; break;
        default: break;
    }
    switch (kind) {
        case Kind::kFlate:
        case Kind::kFlatePng:
        case Kind::kFlateTiff16: encoder = KEFilterOpenFlateEncode(sink.stm(), &flate); break;
        case Kind::kLZW:
        case Kind::kLZWTiff: encoder = KEFilterOpenLZWEncode(sink.stm(), &lzw); break;
        case Kind::kASCII85: encoder = KEFilterOpenASCII85Encode(sink.stm(), &marker); break;
        case Kind::kASCIIHex: encoder = KEFilterOpenASCIIHexEncode(sink.stm(), &marker); break;
        case Kind::kRunLength: encoder = KEFilterOpenRunLengthEncode(sink.stm(), nullptr); break;
    }
    WriteAll(encoder, data, 1);
    KEStmClose(encoder);
    return sink.Finish();
}

TEST_F(MalformedInput, DamagedStreamsEndSafely) {
    // One generator feeds all kinds and rounds in turn, so adding or reordering any of them
    // changes the inputs of those that follow.
    std::mt19937 rng(71);
    const Kind kinds[] = {Kind::kFlate,   Kind::kFlatePng, Kind::kFlateTiff16, Kind::kLZW,
                          Kind::kLZWTiff, Kind::kASCII85,  Kind::kASCIIHex,    Kind::kRunLength};
    for (Kind kind : kinds) {
        // 6000 bytes are 153 rows of 39 with 33 left over, and 142 rows of 42 with 36 left over,
        // so both Flate predictor streams end in a partial row.
        const Bytes valid = ValidStream(kind, PatternedBytes(rng, 6000));
        for (int round = 0; round < 150; ++round) {
            const Bytes damaged = Damage(rng, valid);
            const Decoded out = DecodeWith(kind, damaged, Chunks(1, 64, uint32_t(round)),
                                           round % 2 ? ReadMode::kRandom : ReadMode::kBulk);
            // This is the limit DecodeWith hands to ReadAll, so output that grows to that size
            // counts as a failure.
            EXPECT_LT(out.bytes.size(), size_t(1) << 24);
        }
        // Pure noise too.
        for (int round = 0; round < 50; ++round) {
            // The length can be 0, so empty input is allowed as well.
            const Bytes noise = RandomBytes(rng, size_t(std::uniform_int_distribution<int>(0, 3000)(rng)));
            DecodeWith(kind, noise, Chunks(1, 500, uint32_t(round)), ReadMode::kRandom);
        }
    }
}

}  // namespace
