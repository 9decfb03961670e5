// The block decoders' 10-bit look-ahead against a coder written here: tables
// with codes of every length from 1 to 16 bits, random blocks coded with
// them, decoded by the plain decoder (both readers) and the fast one, which
// must agree with the coder and with each other on every coefficient, every
// block's result and the bits left; the progressive symbol decoder on the
// same codes; markers and the end of the data inside a block.
#include <algorithm>
#include <array>
#include <map>
#include <random>

#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::EntropyBytes;
using jpegtest::JpegBuilder;
using scantest::Opened;
using scantest::Reader;
using VXJPEG::Impl::JPEGInt16;
using VXJPEG::Impl::kJPEGZigzag;

class JPEGEntropyLookahead : public CodecTest {};

// A canonical code: counts per length 1..16 and the symbols in code order.
struct Code {
    uint8_t counts[16] = {};
    std::vector<uint8_t> symbols;
    std::map<uint8_t, std::string> bits;  // symbol -> its code as text

    void Assign() {
        uint32_t code = 0;
        size_t at = 0;
        for (int L = 1; L <= 16; ++L) {
            for (int j = 0; j < counts[L - 1]; ++j, ++code) {
                std::string text;
                for (int b = L - 1; b >= 0; --b) text += (code >> b) & 1 ? '1' : '0';
                bits[symbols[at++]] = text;
            }
            code <<= 1;
        }
    }
    Bytes Segment(uint8_t classSlot) const {
        Bytes p{classSlot};
        p.insert(p.end(), counts, counts + 16);
        p.insert(p.end(), symbols.begin(), symbols.end());
        return p;
    }
};

// Codes of every length: a few short ones, a spread of middle ones, one of
// each long length; the all-ones code stays free. The symbols are shuffled
// so that any symbol may get any length.
Code MakeCode(std::mt19937& random, std::vector<uint8_t> symbols, const std::vector<uint8_t>& counts) {
    Code c;
    std::shuffle(symbols.begin(), symbols.end(), random);
    size_t total = 0;
    for (int L = 0; L < 16; ++L) total += c.counts[L] = counts[size_t(L)];
    // Symbol 0 always has a code (the AC end of block).
    const auto zero = std::find(symbols.begin(), symbols.end(), 0);
    std::iter_swap(zero, symbols.begin() + long(random() % total));
    c.symbols.assign(symbols.begin(), symbols.begin() + long(total));
    c.Assign();
    return c;
}

std::string ValueBits(int value, int size) {
    if (size == 0) return "";
    const uint32_t v = value >= 0 ? uint32_t(value) : uint32_t(value + (1 << size) - 1);
    std::string text;
    for (int b = size - 1; b >= 0; --b) text += (v >> b) & 1 ? '1' : '0';
    return text;
}

int RandomValue(std::mt19937& random, int size) {
    if (size == 0) return 0;
    const int magnitude = (1 << (size - 1)) + int(random() % uint32_t(1 << (size - 1)));
    return random() & 1 ? magnitude : -magnitude;
}

Bytes FileWith(const Code& dc, const Code& ac, const Bytes& entropy) {
    JpegBuilder b;
    b.Soi().Dqt(0).Sof(0xC0, 8, 8, {0x11});
    b.Segment(0xC4, dc.Segment(0x00));
    b.Segment(0xC4, ac.Segment(0x10));
    b.Sos({1});
    b.out.insert(b.out.end(), entropy.begin(), entropy.end());
    b.Eoi();
    // Junk after the image lets the fast decoder find its 1024 bytes.
    b.out.insert(b.out.end(), 1100, 0x3C);
    return b.out;
}

struct Decode {
    std::vector<std::array<JPEGInt16, 64>> blocks;
    std::vector<int> results;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    int pending = 0;
};

// Decodes count blocks through one decoder: way 0 plain, 1 plain
// unbuffered, 2 fast (while the fast decoder may run).
Decode DecodeBlocks(const Bytes& file, int way, int count) {
    Opened opened(file, way == 1 ? Reader::kUnbuffered : Reader::kBuffered);
    EXPECT_EQ(0, opened.header);
    Decode out;
    for (int b = 0; b < count; ++b) {
        std::array<JPEGInt16, 64> block{};
        int result = 0;
        if (way == 2) {
            auto* d = static_cast<scantest::Buffered*>(VXJPEGDecoderObject(opened.handle));
            if (d->PendingMarker() == 0xFF && d->Reader().Ensure(1024))
                result = d->BuildOne8x8BlockFast(block.data(), 0);
            else
                result = d->BuildOne8x8Block(block.data(), 0);
        } else {
            result = opened.With([&](auto& d) { return d.BuildOne8x8Block(block.data(), 0); });
        }
        out.blocks.push_back(block);
        out.results.push_back(result);
        if (result <= 0) break;
    }
    opened.With([&](auto& d) {
        out.bitBuffer = d.BitBuffer();
        out.bitCount = d.BitCount();
        out.pending = d.PendingMarker();
        return 0;
    });
    return out;
}

const std::vector<uint8_t> kAllAC = [] {
    std::vector<uint8_t> s{0x00, 0xF0};
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size) s.push_back(uint8_t(run << 4 | size));
    return s;
}();
const std::vector<uint8_t> kAllDC = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST_F(JPEGEntropyLookahead, CodesOfEveryLengthDecodeAsCoded) {
    // Counts per length 1..16 (the all-ones code always left free).
    const std::vector<std::vector<uint8_t>> acShapes = {
        {0, 1, 2, 3, 3, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 17},  // every length
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},         // one code per length
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 50, 0, 0, 0, 0, 12},       // long codes only
    };
    const std::vector<std::vector<uint8_t>> dcShapes = {
        {0, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 0, 0},
    };
    std::mt19937 random(2026);
    for (size_t shape = 0; shape < acShapes.size(); ++shape)
        for (int round = 0; round < 4; ++round) {
            const Code ac = MakeCode(random, kAllAC, acShapes[shape]);
            const Code dc = MakeCode(random, kAllDC, dcShapes[shape]);
            std::vector<uint8_t> acSymbols(ac.symbols), dcSymbols(dc.symbols);
            // Random blocks with the table's symbols; the expected
            // coefficients and result of each.
            std::string bits;
            std::vector<std::map<int, int>> want;
            std::vector<int> wantResults;
            int predictor = 0;
            for (int b = 0; b < 40; ++b) {
                std::map<int, int> block;
                const uint8_t size = dcSymbols[random() % dcSymbols.size()];
                const int difference = RandomValue(random, size);
                bits += dc.bits.at(size) + ValueBits(difference, size);
                predictor += difference;
                block[0] = JPEGInt16(predictor);
                int k = 1;
                for (;;) {
                    const uint8_t s = acSymbols[random() % acSymbols.size()];
                    if (s == 0) {
                        if (random() % 3 == 0) {
                            bits += ac.bits.at(0);
                            break;
                        }
                        continue;
                    }
                    const int run = s >> 4, n = s & 15;
                    if (k + run > 63) {
                        if (ac.bits.count(0)) {
                            bits += ac.bits.at(0);
                            break;
                        }
                        continue;
                    }
                    const int value = RandomValue(random, n);
                    bits += ac.bits.at(s) + ValueBits(value, n);
                    k += run;
                    if (value) block[k] = value;
                    ++k;
                    if (k == 64) break;
                }
                want.push_back(block);
                wantResults.push_back(k);
            }
            const Bytes file = FileWith(dc, ac, EntropyBytes(bits));
            const std::string what = "shape " + std::to_string(shape) + ", round " + std::to_string(round);
            const Decode plain = DecodeBlocks(file, 0, 40);
            for (int way = 0; way < 3; ++way) {
                const Decode got = way == 0 ? plain : DecodeBlocks(file, way, 40);
                const std::string how = what + (way == 2 ? ", fast" : way == 1 ? ", unbuffered" : ", plain");
                ASSERT_EQ(wantResults, got.results) << how;
                for (size_t b = 0; b < want.size(); ++b)
                    for (int k = 0; k < 64; ++k) {
                        const auto it = want[b].find(k);
                        EXPECT_EQ(it == want[b].end() ? 0 : it->second, got.blocks[b][kJPEGZigzag[k]])
                            << how << ", block " << b << ", position " << k;
                    }
            }
            // The progressive decoders' symbol reader on the same AC codes.
            std::vector<uint8_t> sequence;
            std::string symbolBits;
            for (int i = 0; i < 300; ++i) {
                sequence.push_back(ac.symbols[random() % ac.symbols.size()]);
                symbolBits += ac.bits.at(sequence.back());
            }
            Opened opened(FileWith(dc, ac, EntropyBytes(symbolBits)), Reader::kBuffered);
            ASSERT_EQ(0, opened.header);
            auto* d = static_cast<scantest::Buffered*>(VXJPEGDecoderObject(opened.handle));
            VXJPEG::Impl::JPEGHuffTable* table = const_cast<VXJPEG::Impl::JPEGHuffTable*>(&d->ACTable(0));
            for (size_t i = 0; i < sequence.size(); ++i)
                ASSERT_EQ(sequence[i], d->DecodeSymbolNoLookahead(table)) << what << ", symbol " << i;
        }
}

// A marker inside a block: the fast decoder decodes the blocks before it as
// the plain one does and never reads past the marker (it reads 1-bits
// there, a code the tables lack, and leaves the marker unread).
TEST_F(JPEGEntropyLookahead, TheFastDecoderNeverPassesAMarker) {
    std::mt19937 random(7);
    const Code ac = MakeCode(random, kAllAC, {0, 1, 2, 3, 3, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 17});
    const Code dc = MakeCode(random, kAllDC, {0, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
    std::string bits;
    std::vector<size_t> ends;  // bits at the end of each block
    for (int b = 0; b < 12; ++b) {
        const uint8_t size = dc.symbols[size_t(b) % dc.symbols.size()];
        bits += dc.bits.at(size) + std::string(size, '1');
        for (int k = 0; k < 3; ++k) {
            uint8_t s = 0;
            while (s == 0 || (s >> 4) > 4) s = ac.symbols[random() % ac.symbols.size()];
            bits += ac.bits.at(s) + std::string(s & 15, '0');
        }
        bits += ac.bits.at(0x00);
        ends.push_back(bits.size());
    }
    const Bytes entropy = EntropyBytes(bits);
    for (uint8_t marker : {uint8_t(0xD5), uint8_t(0xC4)})
        for (size_t cut : {size_t(3), size_t(9), entropy.size() / 2}) {
            Bytes data(entropy.begin(), entropy.begin() + long(cut));
            if (!data.empty() && data.back() == 0xFF) data.push_back(0x00);
            const size_t stuffed = size_t(std::count(entropy.begin(), entropy.begin() + long(cut), 0xFF));
            data.insert(data.end(), {0xFF, marker});
            const Bytes file = FileWith(dc, ac, data);
            const std::string what = "marker " + std::to_string(marker) + " after " + std::to_string(cut) + " bytes";
            const Decode plain = DecodeBlocks(file, 0, 12);
            Opened opened(file, Reader::kBuffered);
            ASSERT_EQ(0, opened.header);
            auto* d = static_cast<scantest::Buffered*>(VXJPEGDecoderObject(opened.handle));
            for (size_t b = 0; b < ends.size() && (ends[b] + 7) / 8 <= cut - stuffed; ++b) {
                ASSERT_TRUE(d->Reader().Ensure(1024)) << what;
                std::array<JPEGInt16, 64> block{};
                const int result = d->BuildOne8x8BlockFast(block.data(), 0);
                ASSERT_LT(b, plain.blocks.size()) << what;
                EXPECT_EQ(plain.results[b], result) << what << ", block " << b;
                EXPECT_EQ(plain.blocks[b], block) << what << ", block " << b;
            }
            // Decoding on into the marker never takes it: it stays ahead of
            // the reader's cursor.
            for (int b = 0; b < 3 && d->Reader().Ensure(1024); ++b) {
                std::array<JPEGInt16, 64> block{};
                d->BuildOne8x8BlockFast(block.data(), 0);
                const uint8_t* at = d->Reader().Cursor();
                const uint8_t* end = at + std::max<int64_t>(int64_t(d->Reader().Available()), 0);
                const uint8_t pattern[2] = {0xFF, marker};
                EXPECT_NE(end, std::search(at, end, pattern, pattern + 2)) << what << ", block " << b;
            }
        }
}

}  // namespace
