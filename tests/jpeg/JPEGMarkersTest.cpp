/*
 * Tests how the JPEG decoder reads headers, from the start of a file to the end of its first scan
 * header. Whole files come from the cjpeg tool or are assembled byte by byte, and go through three
 * decoders that differ in how they pull bytes; results, tables and frame data are then compared
 * with a plain walk of the file or with values worked out by hand. Single segment payloads are
 * also handed straight to one parser, where the codes are finer than those of a whole header read.
 * The typed decoder behind a handle is reached by a cast, so it must match the create call that
 * made the handle. Later tests cover application segments passed to a callback, and cut or damaged
 * headers.
 */
#include <climits>
#include <map>

#include "jpeg/include/JPEGDecoder.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::JpegBuilder;
using jpegtest::ScriptedSource;
using Buffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReaderCache>;
using Unbuffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReader>;
using VXJPEG::Impl::JPEGHuffTable;
using VXJPEG::Impl::JPEGScanInfo;

// The payload leaves out the marker and the two length bytes, so its size is the segment's length
// field minus 2.
struct Segment {
    uint8_t marker;
    Bytes payload;
};

// The segments of a file up to and including its first SOS, by a plain walk.
std::vector<Segment> Walk(const Bytes& file, size_t* headerEnd) {
    // Starts past the two SOI bytes. The length field counts itself but not the marker: a length
    // of 67 gives a 65-byte payload, and the walk moves on by 69. The file must be well formed, as
    // the length is used as it stands. Since the SOS segment is stepped over before the loop ends,
    // headerEnd is the index of the first entropy-coded byte.
    std::vector<Segment> segments;
    size_t i = 2;
    while (i + 4 <= file.size() && file[i] == 0xFF) {
        const uint8_t marker = file[i + 1];
        const size_t length = size_t(file[i + 2]) << 8 | file[i + 3];
        segments.push_back({marker, Bytes(file.begin() + long(i) + 4, file.begin() + long(i + 2 + length))});
        i += 2 + length;
        if (marker == 0xDA) break;
    }
    *headerEnd = i;
    return segments;
}

// Runs a header read on a buffered, an unbuffered and a one-byte-at-a-time
// buffered decoder; the three must agree.
struct Readers {
    // Index 0 is buffered with large reads, 1 unbuffered, 2 buffered with one byte per read.
    // Comparing 0 with 2 shows faults at refill borders, comparing 0 with 1 shows differences
    // between the reader classes.
    ScriptedSource sources[3];
    VXJPEGDecoder* handles[3] = {};
    int64_t results[3] = {};
    JPEGHeaderInfo headers[3] = {};

    // The header is read here, so a test finds the results ready once the object exists. A failed
    // read is only recorded, as many tests expect one; a failed create is a test failure at once.
    explicit Readers(const Bytes& data, JPEGMarkerHandler* markers = nullptr, int16_t options = 257) {
        for (int i = 0; i < 3; ++i) {
            sources[i] = ScriptedSource{data, 0, i == 2 ? 1u : 1u << 30};
            const int64_t created =
                i == 1 ? VXJPEGDecoderCreateUnbuffered(options, 0, nullptr, &handles[i], sources[i].Reader())
                       : VXJPEGDecoderCreate(options, 0, nullptr, &handles[i], sources[i].Reader());
            EXPECT_EQ(0, created);
            results[i] = VXJPEGDecoderReadHeader(handles[i], markers, &headers[i], nullptr, nullptr);
        }
    }
    // The destructor body runs before the members go, so the decoders are destroyed while their
    // sources still exist.
    ~Readers() {
        for (VXJPEGDecoder* h : handles) VXJPEGDecoderDestroy(h);
    }
    // Only 0 and 2 are valid here: handle 1 holds the other decoder type, and the cast would not
    // notice.
    Buffered* Object(int i = 0) { return static_cast<Buffered*>(VXJPEGDecoderObject(handles[i])); }
    Unbuffered* UnbufferedObject() { return static_cast<Unbuffered*>(VXJPEGDecoderObject(handles[1])); }
};

class JPEGMarkers : public CodecTest {};

// The restart values follow from the picture size. With 2 x 2 luma an MCU is 16 pixels wide, so
// 101 pixels need 7 columns; "-restart 1" asks for one MCU row and gives 7, while "-restart 5B"
// counts MCUs directly and gives 5.
TEST_F(JPEGMarkers, HeadersOfFilesMadeByTheEncoderTool) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    struct Case {
        const char* options;
        bool grey;
        uint8_t components;
        uint32_t frameType;
        std::vector<uint8_t> hv;  // H << 4 | V per component
        uint16_t restart;
        uint32_t transform;
    };
    // 101 x 19 pixels: 7 MCU columns with 2 x 2 luma.
    const Case cases[] = {
        {"", false, 3, 1, {0x22, 0x11, 0x11}, 0, 2},
        {"-grayscale", false, 1, 1, {0x11}, 0, 2},
        {"", true, 1, 1, {0x11}, 0, 2},
        {"-sample 1x1", false, 3, 1, {0x11, 0x11, 0x11}, 0, 2},
        {"-sample 2x1", false, 3, 1, {0x21, 0x11, 0x11}, 0, 2},
        {"-sample 1x2", false, 3, 1, {0x12, 0x11, 0x11}, 0, 2},
        {"-progressive", false, 3, 3, {0x22, 0x11, 0x11}, 0, 2},
        {"-progressive -grayscale", false, 1, 3, {0x11}, 0, 2},
        {"-restart 1", false, 3, 1, {0x22, 0x11, 0x11}, 7, 2},
        {"-restart 5B", false, 3, 1, {0x22, 0x11, 0x11}, 5, 2},
        {"-optimize", false, 3, 1, {0x22, 0x11, 0x11}, 0, 2},
        {"-rgb", false, 3, 1, {0x11, 0x11, 0x11}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Bytes file = jpegtest::MakeJpeg(101, 19, c.grey, c.options);
        ASSERT_FALSE(file.empty());
        size_t headerEnd = 0;
        const std::vector<Segment> segments = Walk(file, &headerEnd);
        Readers r(file);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(0, r.results[i]) << "reader " << i;
            EXPECT_EQ(101, r.headers[i].width);
            EXPECT_EQ(19, r.headers[i].height);
            EXPECT_EQ(c.components, r.headers[i].components);
        }
        Buffered* d = r.Object();
        EXPECT_EQ(c.frameType, d->FrameType());
        EXPECT_EQ(c.frameType == 3, d->Progressive() != 0);
        EXPECT_EQ(c.restart, d->RestartIntervalValue());
        EXPECT_EQ(c.transform, d->ColorTransform());
        // Of these files, the progressive ones are expected to have stripe mode off and the others
        // to have it on.
        EXPECT_EQ(c.frameType == 3 ? 0 : 1, d->StripeMode());
        for (size_t k = 0; k < c.hv.size(); ++k) {
            EXPECT_EQ(c.hv[k] >> 4, d->Components()[k].h) << k;
            EXPECT_EQ(c.hv[k] & 15, d->Components()[k].v) << k;
        }
        // Quantisation values as the file holds them, in stream order.
        std::map<int, Bytes> quant;
        // Steps by 65 bytes: one byte with precision and slot, then 64 values of 8 bits. One
        // segment may hold several tables, and a later table for the same slot replaces the
        // earlier one, as it must in the decoder. The low four bits are the slot.
        for (const Segment& s : segments)
            if (s.marker == 0xDB)
                for (size_t at = 0; at + 65 <= s.payload.size(); at += 65)
                    quant[s.payload[at] & 15] = Bytes(s.payload.begin() + long(at) + 1, s.payload.begin() + long(at) + 65);
        // Without this check a file whose tables were not found would pass the loop below without
        // comparing anything.
        EXPECT_FALSE(quant.empty());
        for (const auto& [slot, values] : quant) {
            EXPECT_TRUE(d->Quant(slot).present);
            // The raw values are compared index by index without reordering, so the decoder must
            // keep them in stream order. The fixed-point form has 16 fraction bits and is rounded:
            // a first value of 16 becomes 16 * 65536 = 1048576.
            for (int i = 0; i < 64; ++i) EXPECT_EQ(values[size_t(i)], d->QuantRaw(slot)[i]);
            // The DC position has scale 1.
            EXPECT_EQ(int32_t(double(float(values[0]) * 65536.0f) + 0.5), d->Quant(slot).fixed[0]);
        }
        // The unbuffered reader stopped exactly at the first entropy byte.
        EXPECT_EQ(headerEnd, r.sources[1].position);
        const JPEGScanInfo& scan = d->Scan();
        const JPEGScanInfo& scan2 = r.UnbufferedObject()->Scan();
        // The scan header must come out the same from both reader classes, since the buffered one
        // may have read past it and the unbuffered one may not.
        EXPECT_EQ(scan.count, scan2.count);
        EXPECT_EQ(scan.ss, scan2.ss);
        EXPECT_EQ(scan.se, scan2.se);
        EXPECT_EQ(scan.al, scan2.al);
    }
}

TEST_F(JPEGMarkers, StandardTablesBuildTheirCodesAndLookAhead) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg not installed";
    const Bytes file = jpegtest::MakeJpeg(16, 16, false, "");
    ASSERT_FALSE(file.empty());
    Readers r(file);
    ASSERT_EQ(0, r.results[0]);
    const JPEGHuffTable& dc = r.Object()->DCTable(0);
    // Lengths are stored less one: the standard luminance DC codes run from 2 to 9 bits, so first
    // and last are 1 and 8. Codes are aligned to the top of 16 bits, so the first 3-bit code, 010,
    // is 0x4000 at index 2. The end code is one past the last of that length: 110 plus one is 111,
    // hence 0xE000.
    EXPECT_EQ(1, dc.fFirstLength);
    EXPECT_EQ(8, dc.fLastLength);
    EXPECT_EQ(0x0000, dc.fHuffTable[1].codes[0]);
    EXPECT_EQ(0x4000, dc.fHuffTable[2].codes[0]);
    EXPECT_EQ(0xE000, dc.fHuffTable[3].codes[0]);
    EXPECT_EQ(0xE000, dc.fHuffTable[2].endCode);
    // One look-ahead entry, indexed by the next 8 bits of the stream. A b2 of -1 in the DC list
    // means that the third byte is not checked.
    struct Entry {
        int index;
        int b0, b1, b2;
    };
    // For DC the entry holds the symbol and its code length. Both 0x00 and 0x3F begin with 00 and
    // give symbol 0 in 2 bits; 0xC0 begins with 110 and gives 5 in 3 bits. 0xFF is the start of a
    // 9-bit code, which 8 bits can't settle, so it holds the mark 0x7F.
    const Entry dcEntries[] = {{0x00, 0, 2, -1}, {0x3F, 0, 2, -1}, {0x40, 1, 3, -1}, {0xC0, 5, 3, -1},
                               {0xE0, 6, 4, -1}, {0xFE, 10, 8, -1}, {0xFF, 0x7F, 0x7F, 0x7F}};
    for (const Entry& e : dcEntries) {
        EXPECT_EQ(e.b0, dc.fLookahead[e.index][0]) << e.index;
        EXPECT_EQ(e.b1, dc.fLookahead[e.index][1]) << e.index;
        if (e.b2 != -1) EXPECT_EQ(e.b2, dc.fLookahead[e.index][2]) << e.index;
    }
    // AC: '00' is 0x01 (run 0, size 1), '01' is 0x02, '1010' is end of block.
    const JPEGHuffTable& ac = r.Object()->ACTable(0);
    // A negative second byte means the 8 bits also held the coefficient: its magnitude is code
    // plus extra bits, and the third byte is the value. Index 0x50 is 01 01: code 01 has size 2,
    // extra bits 01 stand for -2, and 4 bits are used. A positive second byte is the code length
    // alone, as for end of block at 0xA0, so the third byte is checked only for negative ones.
    const Entry acEntries[] = {{0x00, 0, -3, -1}, {0x20, 0, -3, 1}, {0x40, 0, -4, -3}, {0x50, 0, -4, -2},
                               {0x60, 0, -4, 2},  {0x70, 0, -4, 3}, {0xA0, 0, 4, -1}, {0xAF, 0, 4, -1}};
    for (const Entry& e : acEntries) {
        EXPECT_EQ(e.b0, int8_t(ac.fLookahead[e.index][0])) << e.index;
        EXPECT_EQ(e.b1, int8_t(ac.fLookahead[e.index][1])) << e.index;
        if (e.b1 < 0) EXPECT_EQ(e.b2, int8_t(ac.fLookahead[e.index][2])) << e.index;
    }
}

// One parser run on a decoder whose source holds only the payload; a throw
// of the unbuffered reader counts as its code.
template <class D>
int64_t RunParser(D* d, uint8_t which, uint16_t payload) {
    // The parser is called without the marker and length having been read, so the count passed is
    // that of the payload bytes alone, not the length field of a file. A value of which other than
    // these three runs nothing.
    try {
        if (which == 0xC0) d->ParseSOF(payload);
        if (which == 0xC4) d->ParseDHT(payload);
        if (which == 0xDB) d->ParseDQT(payload);
    } catch (const VXJPEG::Impl::Exception& e) {
        return e.Code();
    }
    // Errors that are recorded in the decoder rather than thrown are picked up here; 0 means the
    // segment was accepted.
    return d->GetError();
}

// Builds a DHT payload: class in the high four bits and slot in the low four, 16 counts, then the
// symbols. Short count lists are filled with zeros, but counts and symbols are not matched, so a
// test can ask for 3 symbols and supply 2. Dht(0x00, {1, 1}, {0, 1}) is 19 bytes, with one 1-bit
// and one 2-bit code.
Bytes Dht(uint8_t classSlot, std::vector<int> counts, std::vector<int> symbols) {
    Bytes p{classSlot};
    counts.resize(16, 0);
    for (int c : counts) p.push_back(uint8_t(c));
    for (int s : symbols) p.push_back(uint8_t(s));
    return p;
}

TEST_F(JPEGMarkers, MalformedSegmentsEndInTheirCodes) {
    // Precision, height and width in two bytes each, component count, then identifier, sampling
    // and table for the component. The SOF cases each change this layout in one place.
    const Bytes sof1 = {8, 0, 16, 0, 16, 1, 1, 0x11, 0};
    struct Case {
        const char* name;
        uint8_t parser;
        Bytes payload;
        int64_t code;
        // False where only the buffered decoder is run on the case.
        bool bothReaders;
    };
    // Some codes show the order of the checks. Five components with no list give -9, not the -6 of
    // a short list, so the count is judged first. In the DHT cases, size 12 gives -300, while a DC
    // symbol with a run, 0x1B, gives -3. Three 1-bit codes exceed the two that exist; two of them
    // fit but use the all-ones code 1, which is refused too.
    std::vector<Case> cases = {
        {"SOF short", 0xC0, {8, 0, 16, 0, 16}, -6, true},
        {"SOF five components", 0xC0, {8, 0, 16, 0, 16, 5}, -9, false},
        {"SOF no components", 0xC0, {8, 0, 16, 0, 16, 0}, -9, false},
        {"SOF component list short", 0xC0, {8, 0, 16, 0, 16, 2, 1, 0x11, 0}, -6, true},
        {"SOF H of 0", 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x01, 0}, -6, true},
        {"SOF V of 5", 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x15, 0}, -6, true},
        {"SOF table 4", 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 4}, -6, true},
        {"SOF 3 and 2", 0xC0, {8, 0, 16, 0, 16, 2, 1, 0x31, 0, 2, 0x21, 0}, -112, true},
        {"SOF 12-bit samples", 0xC0, {12, 0, 16, 0, 16, 1, 1, 0x11, 0}, -6, true},
        {"SOF valid", 0xC0, sof1, 0, true},
        {"DHT empty", 0xC4, {}, -3, false},
        {"DHT slot 4", 0xC4, Dht(0x04, {1}, {0}), -3, true},
        {"DHT class 2", 0xC4, Dht(0x20, {1}, {0}), -3, true},
        {"DHT counts short", 0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -3, true},
        {"DHT symbols short", 0xC4, Dht(0x00, {0, 3}, {0, 1}), -3, true},
        {"DHT AC size 12", 0xC4, Dht(0x10, {0, 1}, {0x2C}), -300, true},
        {"DHT DC size 12", 0xC4, Dht(0x00, {0, 1}, {0x0C}), -300, true},
        {"DHT DC symbol with a run", 0xC4, Dht(0x00, {0, 1}, {0x1B}), -3, true},
        {"DHT over-subscribed", 0xC4, Dht(0x00, {3}, {0, 1, 2}), -3, true},
        {"DHT all-ones code used", 0xC4, Dht(0x00, {2}, {0, 1}), -3, true},
        {"DHT valid", 0xC4, Dht(0x00, {1, 1}, {0, 1}), 0, true},
        {"DQT empty", 0xDB, {}, -1, false},
        {"DQT slot 4", 0xDB, {0x04}, -2, true},
        {"DQT precision 2", 0xDB, {0x20}, -8, true},
        {"DQT 8-bit short", 0xDB, Bytes(64, 1), -1, true},
    };
    // Over 256 symbols without over-subscribing the code space.
    std::vector<int> many(257, 1);
    // A count is one byte, so 257 symbols need two lengths: 2 of 15 bits and 255 of 16 bits. They
    // fill 2 * 2 + 255 = 259 of the 65536 16-bit codes, and symbol 1 is itself valid, so only the
    // number of symbols can be at fault.
    cases.push_back({"DHT 257 symbols", 0xC4, Dht(0x10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 255}, many), -3,
                     true});
    // High four bits of 1 select 16-bit values, so 128 bytes must follow and only 100 do.
    Bytes sixteen{0x10};
    sixteen.insert(sixteen.end(), 100, 1);
    cases.push_back({"DQT 16-bit short", 0xDB, sixteen, -1, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool buffered : {true, false}) {
            if (!buffered && !c.bothReaders) continue;
            // A new source and decoder for each run, so no error or table of an earlier case can
            // change the code.
            ScriptedSource source{c.payload};
            VXJPEGDecoder* handle = nullptr;
            ASSERT_EQ(0, buffered ? VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader())
                                  : VXJPEGDecoderCreateUnbuffered(257, 0, nullptr, &handle, source.Reader()));
            const int64_t code =
                buffered ? RunParser(static_cast<Buffered*>(VXJPEGDecoderObject(handle)), c.parser,
                                     uint16_t(c.payload.size()))
                         : RunParser(static_cast<Unbuffered*>(VXJPEGDecoderObject(handle)), c.parser,
                                     uint16_t(c.payload.size()));
            EXPECT_EQ(c.code, code) << (buffered ? "buffered" : "unbuffered");
            VXJPEGDecoderDestroy(handle);
        }
    }
}

TEST_F(JPEGMarkers, QuantisationTablesAndFrames) {
    // Two 8-bit tables in one segment, then a 16-bit table of the largest
    // values, whose fixed-point scale saturates.
    Bytes dqt{0x00};
    // The first byte of each table picks precision and slot: 0x00 and 0x01 are 8-bit tables for
    // slots 0 and 1, 0x12 is a 16-bit table for slot 2. The payload is 65 + 65 + 129 = 259 bytes,
    // and the parser must go on until it is used up.
    dqt.insert(dqt.end(), 64, 2);
    dqt.push_back(0x01);
    dqt.insert(dqt.end(), 64, 3);
    dqt.push_back(0x12);
    dqt.insert(dqt.end(), 128, 0xFF);
    ScriptedSource source{dqt};
    VXJPEGDecoder* handle = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
    auto* d = static_cast<Buffered*>(VXJPEGDecoderObject(handle));
    d->ParseDQT(uint16_t(dqt.size()));
    EXPECT_EQ(0, d->GetError());
    EXPECT_TRUE(d->Quant(0).present && d->Quant(1).present && d->Quant(2).present);
    EXPECT_FALSE(d->Quant(3).present);
    EXPECT_EQ(2, d->QuantRaw(0)[10]);
    EXPECT_EQ(3, d->QuantRaw(1)[63]);
    EXPECT_EQ(65535, d->QuantRaw(2)[0]);
    // The scaled table carries the cosine factor of its position; at index 1 this is the square
    // root of 2 times cos(pi/16), about 1.387.
    EXPECT_FLOAT_EQ(2.0f * 1.387039845f, d->Quant(0).scaled[1]);
    // 65535 * 65536 is 4294901760, about twice what an int32_t holds, so the value must stop at
    // the maximum instead of wrapping.
    EXPECT_EQ(INT32_MAX, d->Quant(2).fixed[0]);
    EXPECT_EQ(int32_t(double(2.0f * 65536.0f) + 0.5), d->Quant(0).fixed[0]);
    VXJPEGDecoderDestroy(handle);

    // A one-component frame is read as 1 x 1; a second frame changes nothing.
    const Bytes file = JpegBuilder{}
                           .Soi()
                           .Dqt(0)
                           .Sof(0xC1, 40, 30, {0x22})
                           .Sof(0xC2, 99, 99, {0x11, 0x11, 0x11})
                           .Dht(0x00)
                           .Dht(0x10)
                           .Sos({1}, 0, 0)
                           .out;
    // The first frame declares 2 x 2 sampling for its only component, and the second differs in
    // size, component count and type, so anything taken from it would show. The scan is limited to
    // coefficient 0 because a progressive DC scan with a wider band ends in -4.
    Readers r(file);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, r.results[i]);
    EXPECT_EQ(40, r.headers[0].width);
    EXPECT_EQ(1, r.headers[0].components);
    EXPECT_EQ(1, r.Object()->Components()[0].h);
    EXPECT_EQ(1, r.Object()->Components()[0].v);
    EXPECT_EQ(3u, r.Object()->FrameType());  // follows the last frame marker
}

TEST_F(JPEGMarkers, MalformedFilesEndInTheirCodes) {
    // Each call builds a new file start with tables and a three-component frame, so cases can
    // append to it without affecting one another.
    auto base = [] { return JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 16, 16, {0x11, 0x11, 0x11}).Dht(0x00).Dht(0x10); };
    struct Case {
        const char* name;
        Bytes file;
        int64_t code;
        // 1 can serve as the mark for "no separate code" since the expected results here are zero
        // or negative.
        int64_t unbufferedCode = 1;  // 1: the same as the others
    };
    // A whole header read reports some faults with a broader code than the parser alone: five
    // components are -9 and sampling of 3 and 2 is -112 in the parser, but both are -7 here. A
    // segment length counts its own two bytes, so 1 is impossible, and a restart segment of length
    // 2 has no room for its value. Stray bytes before SOI are passed over, even a 0xFF that starts
    // no marker.
    const Case cases[] = {
        {"valid", base().Sos({1, 2, 3}).out, 0},
        {"bytes before SOI", JpegBuilder{}.Raw({1, 2, 0xFF, 3}).Soi().Dqt(0).Sof(0xC0, 8, 8, {0x11}).Dht(0).Dht(0x10).Sos({1}).out, 0},
        {"no SOI", JpegBuilder{}.Dqt(0).Sof(0xC0, 8, 8, {0x11}).Dht(0).Sos({1}).out, -11},
        {"lossless frame", JpegBuilder{}.Soi().Sof(0xC3, 8, 8, {0x11}).Sos({1}).out, -11},
        {"arithmetic frame", JpegBuilder{}.Soi().Sof(0xC9, 8, 8, {0x11}).Sos({1}).out, -11},
        {"hierarchical after a frame", JpegBuilder{}.Soi().Sof(0xC0, 8, 8, {0x11}).Sof(0xC5, 8, 8, {0x11}).out, -7},
        {"five components", JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 8, 8, {0x11, 0x11, 0x11, 0x11, 0x11}).Dht(0).Dht(0x10).Sos({1}).out, -7},
        {"sampling 3 and 2", JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 8, 8, {0x31, 0x21}).Dht(0).Dht(0x10).Sos({1, 2}).out, -7},
        {"scan before tables", JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 8, 8, {0x11}).Sos({1}).out, -111},
        {"scan before quantisation", JpegBuilder{}.Soi().Sof(0xC0, 8, 8, {0x11}).Dht(0).Sos({1}).out, -110},
        {"scan before frame", JpegBuilder{}.Soi().Dqt(0).Dht(0).Sos({1}).out, -11},
        {"scan of no component", base().Segment(0xDA, {0, 0, 63, 0}).out, -4},
        {"scan of an unknown component", base().Sos({9}).out, -4},
        {"scan table 4", base().Segment(0xDA, {1, 1, 0x40, 0, 63, 0}).out, -4},
        {"scan of more components than the frame", JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 8, 8, {0x11}).Dht(0).Dht(0x10).Sos({1, 1}).out, -4},
        {"scan approximation 14", base().Sos({1, 2, 3}, 0, 63, 0xE0).out, -4},
        {"scan header short", base().Segment(0xDA, {3, 1, 0, 2, 0, 3, 0}).out, -4},
        {"empty payload", base().Segment(0xDA, {}).out, -4},
        {"segment length 1", base().Raw({0xFF, 0xFE, 0x00, 0x01}).Sos({1, 2, 3}).out, -7},
        {"restart length 2", base().Raw({0xFF, 0xDD, 0x00, 0x02}).Sos({1, 2, 3}).out, -7},
        {"length cut off", JpegBuilder{}.Soi().Dqt(0).Raw({0xFF, 0xC0, 0x00}).out, -11, -106},
        {"progressive DC scan with a band", JpegBuilder{}.Soi().Dqt(0).Sof(0xC2, 8, 8, {0x11}).Dht(0).Dht(0x10).Sos({1}, 0, 5).out, -4},
        {"progressive band across components", JpegBuilder{}.Soi().Dqt(0).Sof(0xC2, 8, 8, {0x11, 0x11}).Dht(0).Dht(0x10).Sos({1, 2}, 1, 5).out, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Readers r(c.file);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(i == 1 && c.unbufferedCode != 1 ? c.unbufferedCode : c.code, r.results[i]) << "reader " << i;
    }
}

TEST_F(JPEGMarkers, ScanComponentsBandsAndColourTransforms) {
    // A component named twice stands for the next free frame component.
    {
        // The scan names component 1 twice, so its second entry must move to frame index 1. It
        // covers two of the three components, and stripe mode is expected to be off although the
        // frame is not progressive.
        Readers r(JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 8, 8, {0x11, 0x11, 0x11}).Dht(0).Dht(0x10).Sos({1, 1}).out);
        ASSERT_EQ(0, r.results[0]);
        EXPECT_EQ(0, r.Object()->Scan().comps[0].frameIndex);
        EXPECT_EQ(1, r.Object()->Scan().comps[1].frameIndex);
        EXPECT_EQ(0, r.Object()->StripeMode());
    }
    // A progressive band of a single coefficient stays that band.
    {
        // The last byte packs two approximation values: 0x21 gives 2 in the high four bits and 1
        // in the low four.
        Readers r(JpegBuilder{}.Soi().Dqt(0).Sof(0xC2, 8, 8, {0x11}).Dht(0).Dht(0x10).Sos({1}, 5, 5, 0x21).out);
        ASSERT_EQ(0, r.results[0]);
        EXPECT_EQ(5, r.Object()->Scan().ss);
        EXPECT_EQ(5, r.Object()->Scan().se);
        EXPECT_EQ(2, r.Object()->Scan().ah);
        EXPECT_EQ(1, r.Object()->Scan().al);
    }
    // Four components with and without the colour-transform segment.
    struct Case {
        std::vector<std::pair<int, bool>> app14;  // transform byte, identified
        uint32_t transform;
        uint8_t seen;
    };
    // With no segment the result is 2; an identified one gives 1 for transform byte 0, and 0 for
    // bytes 1 and 2. The last identified segment wins. One without the identifier leaves the
    // transform as it was but clears the seen flag, as the fifth case shows with 1 and 0.
    const Case cases[] = {
        {{}, 2, 0},
        {{{0, true}}, 1, 1},
        {{{2, true}}, 0, 1},
        {{{1, true}}, 0, 1},
        {{{0, true}, {2, false}}, 1, 0},
        {{{0, true}, {2, true}}, 0, 1},
    };
    for (const Case& c : cases) {
        JpegBuilder b;
        b.Soi();
        for (const auto& [transform, identified] : c.app14) b.App14(uint8_t(transform), identified);
        b.Dqt(0).Sof(0xC0, 8, 8, {0x11, 0x11, 0x11, 0x11}).Dht(0).Dht(0x10).Sos({1, 2, 3, 4});
        Readers r(b.out);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(0, r.results[i]);
            // The reported colour space stays 4 for four components, whatever the transform says.
            EXPECT_EQ(4u, r.headers[i].colorSpace);
        }
        EXPECT_EQ(c.transform, r.Object()->ColorTransform());
        EXPECT_EQ(c.transform, r.UnbufferedObject()->ColorTransform());
        EXPECT_EQ(c.seen, r.Object()->App14Seen());
    }
}

// Keeps every APPn payload it is offered, or none.
struct Keeper {
    bool keep = true;
    std::vector<Segment> kept;
    std::vector<Bytes> buffers;
    std::vector<bool> complete;

    static void Begin(void* user, uint8_t n, uint16_t length, JPEGMarkerRequest* request) {
        auto* k = static_cast<Keeper*>(user);
        EXPECT_EQ(n, request->n);
        EXPECT_EQ(length, request->length);
        // Leaving the request's buffer unset declines the payload: the decoder skips the segment
        // and End is not called for it.
        if (!k->keep) return;
        // The extra byte keeps the vector from being empty, so a segment without payload still
        // gets a pointer that is not null and is not mistaken for a declined one. Growth of the
        // outer vector moves the inner ones, so pointers already handed out stay valid.
        k->buffers.emplace_back(size_t(length) + 1);
        request->buffer = k->buffers.back().data();
    }
    static void End(void* user, uint8_t n, uint16_t length, uint8_t* buffer, bool complete) {
        auto* k = static_cast<Keeper*>(user);
        // The callback gets only the number n of the segment, so the marker is rebuilt to compare
        // with the walk: n of 14 gives 0xEE. Only length bytes are copied, without the spare one.
        k->kept.push_back({uint8_t(0xE0 + n), Bytes(buffer, buffer + length)});
        k->complete.push_back(complete);
    }
};

TEST_F(JPEGMarkers, ApplicationSegmentsReachTheMarkerHandler) {
    // The pattern takes every byte value, including 0xFF (at index 73, as 73 * 7 = 511), so a
    // decoder that looked for markers inside a payload would lose its place. With reads of 1000
    // bytes the payload also spans many refills.
    Bytes big(10000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    JpegBuilder b;
    // The last segment is empty on purpose: it must still reach the handler, with length 0.
    b.Soi().Segment(0xE0, {'J', 'F', 'I', 'F', 0}).Segment(0xE2, big).App14(0).Segment(0xED, {});
    b.Dqt(0).Sof(0xC0, 8, 8, {0x11, 0x11, 0x11}).Dht(0).Dht(0x10).Sos({1, 2, 3});
    size_t headerEnd = 0;
    std::vector<Segment> expected;
    for (const Segment& s : Walk(b.out, &headerEnd))
        if (s.marker >= 0xE0 && s.marker <= 0xEF) expected.push_back(s);
    for (uint32_t chunk : {1u, 1000u, 1u << 30}) {
        for (bool buffered : {true, false}) {
            SCOPED_TRACE(testing::Message() << chunk << (buffered ? " buffered" : " unbuffered"));
            Keeper keeper;
            JPEGMarkerHandler handler{&keeper, Keeper::Begin, Keeper::End};
            ScriptedSource source{b.out, 0, chunk};
            VXJPEGDecoder* handle = nullptr;
            ASSERT_EQ(0, buffered ? VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader())
                                  : VXJPEGDecoderCreateUnbuffered(257, 0, nullptr, &handle, source.Reader()));
            JPEGHeaderInfo header{};
            EXPECT_EQ(0, VXJPEGDecoderReadHeader(handle, &handler, &header, nullptr, nullptr));
            // This must stop the test on a mismatch, as the loop below indexes both lists by the
            // expected count.
            ASSERT_EQ(expected.size(), keeper.kept.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(expected[i].marker, keeper.kept[i].marker);
                EXPECT_EQ(expected[i].payload, keeper.kept[i].payload);
                EXPECT_TRUE(keeper.complete[i]);
            }
            // The decoder must use the transform byte 0 of the APP14 segment for itself, although
            // the payload was also handed to the handler.
            EXPECT_EQ(1u, buffered ? static_cast<Buffered*>(VXJPEGDecoderObject(handle))->ColorTransform()
                                   : static_cast<Unbuffered*>(VXJPEGDecoderObject(handle))->ColorTransform());
            VXJPEGDecoderDestroy(handle);
        }
    }
    // A handler that wants no payload: every segment is passed over.
    Keeper none;
    none.keep = false;
    JPEGMarkerHandler handler{&none, Keeper::Begin, Keeper::End};
    Readers r(b.out, &handler);
    EXPECT_EQ(0, r.results[0]);
    EXPECT_TRUE(none.kept.empty());
    // Declining the payload must not hide the APP14 segment from the decoder, so the transform is
    // the same as with a keeping handler.
    EXPECT_EQ(1u, r.Object()->ColorTransform());
}

TEST_F(JPEGMarkers, TruncatedAndDamagedHeadersEndWithACode) {
    Bytes file = jpegtest::HaveCjpeg() ? jpegtest::MakeJpeg(33, 17, false, "-restart 2") : Bytes{};
    // The hand-built header lets the test run without cjpeg; it has no restart segment.
    if (file.empty())
        file = JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 33, 17, {0x22, 0x11, 0x11}).Dht(0).Dht(0x10).Sos({1, 2, 3}).out;
    size_t headerEnd = 0;
    Walk(file, &headerEnd);
    // Guards against a walk that stopped early, which would leave the loops below with little to
    // do.
    ASSERT_GT(headerEnd, 100u);
    // Every cut before the end of the scan header is an error.
    for (size_t cut = 0; cut < headerEnd; ++cut) {
        Readers r(Bytes(file.begin(), file.begin() + long(cut)));
        for (int i = 0; i < 3; ++i) EXPECT_LT(r.results[i], 0) << "cut at " << cut << ", reader " << i;
    }
    // Damaged bytes give success or a codec code, and the readers agree on
    // whether the header was read.
    for (size_t at = 0; at < headerEnd; ++at) {
        // The masks flip the lowest bit, the lowest bit of the high four, the top bit, and the
        // whole byte, so packed fields are damaged in either half.
        for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
            Bytes damaged = file;
            damaged[at] ^= mask;
            Readers r(damaged);
            for (int i = 0; i < 3; ++i) {
                EXPECT_LE(r.results[i], 0);
                EXPECT_GE(r.results[i], -400);
            }
            // Only the two buffered decoders are compared: they run the same code and differ just
            // in read size, so a difference means a refill changed the outcome. Reader 1 is held
            // to the code range alone.
            EXPECT_EQ(r.results[0] == 0, r.results[2] == 0) << "at " << at;
        }
    }
}

}  // namespace
