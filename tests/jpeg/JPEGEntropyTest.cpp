// The entropy bit reader and the block decoders on hand-made data: byte
// stuffing and markers, receive-and-extend, the look-ahead table as the DHT
// parser builds it, and blocks decoded alike by the plain and fast decoders.
#include <map>

#include "tests/jpeg/JPEGScanTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::EntropyBytes;
using jpegtest::JpegBuilder;
using scantest::Opened;
using scantest::Reader;
using VXJPEG::Impl::JPEGInt16;

// Checks JPEG entropy decoding layer by layer, from single fetched bytes up to blocks handed to a
// content handler. The byte and receive-and-extend tests feed raw data to a decoder that has
// parsed no header, so they clear its marker state themselves. The other tests wrap bit strings in
// a small grey file whose Huffman codes are known, have its header read, and then call the
// decoder's inner functions directly. Block results are compared with hand-worked values for the
// buffered and unbuffered readers and, on buffered data, for the fast decoder.
class JPEGEntropy : public CodecTest {};

// A grey 8 x 8 frame with small tables of known codes:
//   DC: '0' size 0, '10' size 3.
//   AC: '00' end of block, '01' (0,1), '100' ZRL, '1010' (1,1), '1011' (13,1),
//       '110000000' (0,5), '1100000010' (2,11); nothing starts with 111.
Bytes HandMadeFile(const Bytes& entropy, bool padAfter = true, bool eoi = true) {
    JpegBuilder b;
    b.Soi().Dqt(0).Sof(0xC0, 8, 8, {0x11});
    Bytes dc{0x00, 1, 1};
    dc.insert(dc.end(), 14, 0);
    dc.insert(dc.end(), {0x00, 0x03});
    b.Segment(0xC4, dc);
    // After the class and slot byte come sixteen counts, then the symbols in code order. Length 2
    // takes 00 and 01, length 3 takes 100, length 4 takes 1010 and 1011. The next free code, 1100,
    // is shifted on to nine bits as 110000000, and the one after it becomes 1100000010 at ten.
    Bytes ac{0x10, 0, 2, 1, 2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    ac.insert(ac.end(), {0x00, 0x01, 0xF0, 0x11, 0xD1, 0x05, 0x2B});
    b.Segment(0xC4, ac);
    b.Sos({1});
    b.out.insert(b.out.end(), entropy.begin(), entropy.end());
    // Without EOI and padding the file stops right after the entropy bytes, which the test of data
    // running out depends on.
    if (eoi) b.Eoi();
    // Junk after the image lets the fast decoder find its 1024 bytes.
    if (padAfter) b.out.insert(b.out.end(), 1100, 0x3C);
    return b.out;
}

// Pending ends as 0xFF when no marker was met, 3 for the restart marker D3 and 0 for the other
// marker. Two zero bytes served after the real end count as 16 bits past it, while zeros served
// because of a marker count as none.
TEST_F(JPEGEntropy, BytesLoseTheirStuffingAndStopAtMarkers) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<int> buffered, unbuffered;  // fetched bytes; -106 = the fetch throws
        uint8_t pending;
        int32_t pastEndBuffered, pastEndUnbuffered;
    } const cases[] = {
        {"stuffed 0xFF, then the end", {0x12, 0x34, 0xFF, 0x00, 0x56}, {0x12, 0x34, 0xFF, 0x56, 0, 0},
         {0x12, 0x34, 0xFF, 0x56, 0, 0}, 0xFF, 16, 16},
        {"restart marker", {0xAB, 0xFF, 0xD3, 0xCD}, {0xAB, 0, 0, 0}, {0xAB, 0, 0, 0}, 3, 0, 0},
        {"other marker", {0xFF, 0xD9, 0x00}, {0xD9, 0, 0}, {0xD9, 0, 0}, 0, 0, 0},
        {"0xFF as the last byte", {0xAB, 0xFF}, {0xAB, 0, 0}, {0xAB, -106}, 0xFF, 16, 0},
    };
    for (const Case& c : cases)
        for (Reader r : {Reader::kBuffered, Reader::kUnbuffered}) {
            jpegtest::ScriptedSource source{c.data};
            VXJPEGDecoder* handle = nullptr;
            // The object is cast further down to the type its creation call made, so the two
            // choices on r must stay paired.
            ASSERT_EQ(0, r == Reader::kBuffered ? VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader())
                                                : VXJPEGDecoderCreateUnbuffered(257, 0, nullptr, &handle, source.Reader()));
            auto check = [&](auto& d, const std::vector<int>& want, int32_t pastEnd) {
                d.ClearPendingMarker();
                for (int expected : want) {
                    if (expected == -106) {
                        try {
                            d.GetNextEntropyByte();
                            ADD_FAILURE() << c.name << ": no exception";
                        } catch (const VXJPEG::Impl::Exception& e) {
                            EXPECT_EQ(-106, e.Code()) << c.name;
                        }
                        // The exception ends the check, so the row's pending and past-end values
                        // are not compared for this reader.
                        return;
                    }
                    EXPECT_EQ(expected, d.GetNextEntropyByte()) << c.name << ", " << scantest::ReaderName(r);
                }
                EXPECT_EQ(c.pending, d.PendingMarker()) << c.name;
                EXPECT_EQ(pastEnd, d.BitsPastEnd()) << c.name << ", " << scantest::ReaderName(r);
            };
            if (r == Reader::kBuffered)
                check(*static_cast<scantest::Buffered*>(VXJPEGDecoderObject(handle)), c.buffered, c.pastEndBuffered);
            else
                check(*static_cast<scantest::Unbuffered*>(VXJPEGDecoderObject(handle)), c.unbuffered,
                      c.pastEndUnbuffered);
            VXJPEGDecoderDestroy(handle);
        }
}

// Each row starts on a fresh byte, so bitsLeft is what remains of the last one fetched. 0x60
// begins with 011: 3 is below 4, which gives 3 - 7 = -4 with 5 bits left. FF 00 FE loses its
// stuffed zero, and the top 15 bits of FF FE make 32767 with 1 left. With n = 0 no byte is
// fetched.
TEST_F(JPEGEntropy, ReceiveExtendGivesSignedDifferences) {
    struct Case {
        Bytes data;
        uint8_t n;
        int expected;
        uint8_t bitsLeft;
    } const cases[] = {
        {{0xA0}, 3, 5, 5},   {{0x60}, 3, -4, 5},          {{0x80}, 1, 1, 7},
        {{0x00}, 1, -1, 7},  {{0x00, 0x00}, 15, -32766, 1}, {{0xFF, 0x00, 0xFE}, 15, 32767, 1},
        {{0x5A}, 0, 0, 0},   {{0x80, 0x00}, 11, 1024, 5},   {{0x7F, 0xE0}, 11, -1024, 5},
        {{0x40, 0x00}, 11, -1535, 5},
    };
    for (const Case& c : cases) {
        jpegtest::ScriptedSource source{c.data};
        VXJPEGDecoder* handle = nullptr;
        ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
        auto* d = static_cast<scantest::Buffered*>(VXJPEGDecoderObject(handle));
        d->ClearPendingMarker();
        EXPECT_EQ(c.expected, d->ReceiveExtend(c.n)) << int(c.n);
        EXPECT_EQ(c.bitsLeft, d->BitCount()) << int(c.n);
        VXJPEGDecoderDestroy(handle);
    }
}

TEST_F(JPEGEntropy, LookaheadEntriesFollowTheBuildRule) {
    Opened opened(HandMadeFile(EntropyBytes("000")), Reader::kBuffered);
    ASSERT_EQ(0, opened.header);
    auto* d = static_cast<scantest::Buffered*>(VXJPEGDecoderObject(opened.handle));
    const VXJPEG::Impl::JPEGHuffTable& ac = d->ACTable(0);
    const VXJPEG::Impl::JPEGHuffTable& dc = d->DCTable(0);
    // The index is the next eight bits. b0 is the run and b1 the number of bits used: positive for
    // the code alone, negative when the value bit was resolved along with it, the value then being
    // in b2. For 0b10111000, code 1011 and value bit 1 give run 13, -5 for 4 + 1 bits, and value
    // 1. A b1 of 127 means that the index resolves no code.
    struct Entry {
        int index;
        int b0, b1, b2;  // b2 = -999: not written (0x7F)
    } const acEntries[] = {
        {0b00000000, 0, 2, 0x7F},   {0b00111111, 0, 2, 0x7F},  // end of block, plain
        {0b01000000, 0, -3, -1},    {0b01100000, 0, -3, 1},    // (0,1) combined
        {0b10000000, 15, -3, 0},                               // ZRL: a run of 15 and a zero
        {0b10100000, 1, -5, -1},    {0b10101111, 1, -5, 1},    // (1,1)
        {0b10111000, 13, -5, 1},                               // (13,1)
        {0b11000000, 0x7F, 127, 0x7F}, {0b11100000, 0x7F, 127, 0x7F},  // long code / none
    };
    for (const Entry& e : acEntries) {
        EXPECT_EQ(e.b0, ac.fLookahead[e.index][0]) << e.index;
        EXPECT_EQ(e.b1, int8_t(ac.fLookahead[e.index][1])) << e.index;
        EXPECT_EQ(e.b2, e.b2 == 0x7F ? ac.fLookahead[e.index][2] : int8_t(ac.fLookahead[e.index][2])) << e.index;
    }
    // DC entries hold the size and the code length: a leading 0 is size 0 in one bit, 10 is size 3
    // in two bits, and 11 begins no code.
    EXPECT_EQ(0, dc.fLookahead[0b01111111][0]);
    EXPECT_EQ(1, dc.fLookahead[0b01111111][1]);
    EXPECT_EQ(3, dc.fLookahead[0b10000000][0]);
    EXPECT_EQ(2, dc.fLookahead[0b10111111][1]);
    EXPECT_EQ(127, dc.fLookahead[0b11000000][1]);
    // Per-length records: left-aligned codes and the end code after them.
    EXPECT_EQ(0xC000, ac.fHuffTable[8].codes[0]);
    // Slot 8 holds the nine-bit codes. 110000000 aligned to the left of 16 bits is 0xC000, and one
    // code of nine bits spans 1 << 7 = 0x80, so the end is 0xC080. The ten-bit code 1100000010
    // begins exactly there.
    EXPECT_EQ(0xC080, ac.fHuffTable[8].endCode);
    EXPECT_EQ(0xC080, ac.fHuffTable[9].codes[0]);
    EXPECT_EQ(0x2B, ac.fHuffTable[9].symbols[0]);
    // Numbered from 0 like the slots: 1 and 9 mean two and ten bits, the shortest and longest
    // codes of this table.
    EXPECT_EQ(1, ac.fFirstLength);
    EXPECT_EQ(9, ac.fLastLength);
}

// Each block of bits decodes to the same coefficients and result through
// the plain decoder (both readers) and the fast one.
TEST_F(JPEGEntropy, BlocksDecodeAlikeInEveryDecoder) {
    // The result is the zig-zag position after the last one decoded. In the second row, 10 101
    // sets the DC to 5, 01 1 sets position 1, 1010 0 skips one and sets 3 to -1, and 100 moves
    // from 4 to 20, which gets 19. Run 2 then leads to 23, where eleven zero bits mean 0 - 2047,
    // so the block ends at 24. The last row stands at 51 when the final run of sixteen takes it to
    // 67.
    struct Case {
        const char* name;
        std::string bits;
        int result;
        std::map<int, int> coefficients;  // zig-zag position -> value
    } const cases[] = {
        {"DC and end of block", "0" "00", 1, {}},
        {"every kind of code", "10101" "011" "10100" "100" "110000000" "10011" "1100000010" "00000000000" "00", 24,
         {{0, 5}, {1, 1}, {3, -1}, {20, 19}, {23, -2047}}},
        {"last coefficient at 63", "0" "100" "100" "100" "10111" "011", 64, {{62, 1}, {63, 1}}},
        {"run past the end", "0" "100" "100" "100" "10101" "100", 67, {{50, 1}}},
    };
    for (const Case& c : cases)
        for (int way = 0; way < 3; ++way) {
            const Reader r = way == 1 ? Reader::kUnbuffered : Reader::kBuffered;
            Opened opened(HandMadeFile(EntropyBytes(c.bits)), r);
            ASSERT_EQ(0, opened.header);
            JPEGInt16 block[64] = {};
            int result = 0;
            if (way == 2) {
                auto* d = static_cast<scantest::Buffered*>(VXJPEGDecoderObject(opened.handle));
                // Called directly, the fast decoder relies on this call for its 1024 buffered
                // bytes; the padding of HandMadeFile supplies them.
                EXPECT_TRUE(d->Reader().Ensure(1024));
                result = d->BuildOne8x8BlockFast(block, 0);
            } else {
                result = opened.With([&](auto& d) { return d.BuildOne8x8Block(block, 0); });
            }
            const std::string what = std::string(c.name) + (way == 2 ? ", fast" : way == 1 ? ", unbuffered" : ", plain");
            EXPECT_EQ(c.result, result) << what;
            for (int k = 0; k < 64; ++k) {
                const auto it = c.coefficients.find(k);
                const int want = it == c.coefficients.end() ? 0 : it->second;
                // A run past the end wraps its position: only the ones listed count.
                if (c.result > 64 && it == c.coefficients.end()) continue;
                EXPECT_EQ(want, block[VXJPEG::Impl::kJPEGZigzag[k]]) << what << ", position " << k;
            }
        }
}

// Codes missing from the table and data that runs out are warnings: strict
// decoders stop with the code recorded, a handler that answers go-on keeps
// the block and nothing is recorded.
TEST_F(JPEGEntropy, BrokenCodesAndShortDataAreWarnings) {
    struct Log {
        std::vector<int64_t> codes;
        static bool Go(void* u, int64_t code, JPEGWarningHandler*) {
            static_cast<Log*>(u)->codes.push_back(code);
            return true;
        }
    };
    // Both rows decode the DC and a 1 at position 1 before the trouble starts, so the lenient
    // result is 2, the position reached. In the first row the next bits, 111, begin no code. In
    // the second the eight bits fill exactly one byte, and the file stops there.
    struct Case {
        const char* name;
        Bytes file;
        int64_t code;
        int strictResult, lenientResult;
    } const cases[] = {
        {"no such code", HandMadeFile(EntropyBytes("0" "01" "1" "11100000" "00000000")), -300, 0, 2},
        {"data ends", HandMadeFile(EntropyBytes("10" "101" "01" "1"), false, false), -301, -1, 2},
    };
    for (const Case& c : cases)
        for (Reader r : {Reader::kBuffered, Reader::kUnbuffered}) {
            {
                Opened strict(c.file, r);
                ASSERT_EQ(0, strict.header);
                JPEGInt16 block[64] = {};
                EXPECT_EQ(c.strictResult, strict.With([&](auto& d) { return d.BuildOne8x8Block(block, 0); })) << c.name;
                EXPECT_EQ(c.code, strict.With([](auto& d) { return d.GetError(); })) << c.name;
            }
            // The log and the handler are declared ahead of the decoder that points to them, so
            // they outlive it.
            Log log;
            JPEGWarningHandler handler{&log, Log::Go};
            Opened lenient(c.file, r, 1, &handler);
            ASSERT_EQ(0, lenient.header);
            JPEGInt16 block[64] = {};
            EXPECT_EQ(c.lenientResult, lenient.With([&](auto& d) { return d.BuildOne8x8Block(block, 0); })) << c.name;
            EXPECT_EQ(0, lenient.With([](auto& d) { return d.GetError(); })) << c.name;
            // Comparing the whole list also proves that the block raised its warning just once.
            EXPECT_EQ(std::vector<int64_t>{c.code}, log.codes) << c.name;
        }
}

// Stored zig-zag blocks go to the handler in natural order, only as far as
// each block's count allows.
TEST_F(JPEGEntropy, DeliveredBlocksKeepOnlyTheirCountedPositions) {
    struct Capture : VXJPEG::Impl::DefaultDecodeContentHandler {
        std::vector<std::vector<int16_t>> blocks;
        void Block(const JPEGInt16* block, uint8_t component, int32_t one) override {
            EXPECT_EQ(0, component);
            EXPECT_EQ(1, one);
            blocks.emplace_back(block, block + 64);
        }
    };
    Opened opened(HandMadeFile(EntropyBytes("000")), Reader::kBuffered);
    ASSERT_EQ(0, opened.header);
    const int32_t counts[] = {1, 3, 10, 16, 0};
    std::vector<JPEGInt16> in(64 * 5), out(64 * 5, 99);
    // Position k holds k + 1 in each block, so a delivered value tells where it came from. The
    // output starts at 99, which shows that dropped positions are written as 0 and not merely left
    // alone.
    for (size_t i = 0; i < in.size(); ++i) in[i] = JPEGInt16(i % 64 + 1);
    // The frame has one component, so only the first of the four pointers is set in each array.
    const JPEGInt16* inputs[4] = {in.data()};
    const int32_t* countArrays[4] = {counts};
    JPEGInt16* outputs[4] = {out.data()};
    Capture capture;
    opened.With([&](auto& d) {
        d.SetContentHandler(&capture);
        d.DeliverBlocks(inputs, countArrays, outputs, 5);
        // The capture is declared after opened and is destroyed before it, so the decoder must not
        // keep its address.
        d.SetContentHandler(nullptr);
        return 0;
    });
    ASSERT_EQ(5u, capture.blocks.size());
    // The counts act in coarse steps: 10 keeps 15 positions, 16 keeps all 64, and 0 still keeps
    // the DC.
    const int kept[] = {1, 3, 15, 64, 1};  // zig-zag positions kept per block
    for (int b = 0; b < 5; ++b)
        for (int k = 0; k < 64; ++k) {
            const int natural = VXJPEG::Impl::kJPEGZigzag[k];
            const int want = k < kept[b] ? k + 1 : 0;
            EXPECT_EQ(want, capture.blocks[size_t(b)][size_t(natural)]) << "block " << b << " position " << k;
            // The caller's output array must hold the same block that the handler received.
            EXPECT_EQ(want, out[size_t(b) * 64 + size_t(natural)]);
        }
}

}  // namespace
