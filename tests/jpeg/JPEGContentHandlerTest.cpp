/*
 * Checks what a decoder reports to a content handler while it reads a header. A recorder is
 * attached to the decoder object behind a handle, the header read drives it, and its callbacks
 * turn into short strings, so order and arguments are compared in one step. The handler has to be
 * attached before the read starts. The recorder is a local of the test and is declared so that it
 * is still alive whenever the decoder may call it.
 */
#include <string>

#include "jpeg/include/JPEGDecoder.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::JpegBuilder;
using jpegtest::ScriptedSource;
using Buffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReaderCache>;
using Unbuffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReader>;
namespace impl = VXJPEG::Impl;

// Writes down what the decoder reports, in order.
class Recorder : public impl::DefaultDecodeContentHandler {
public:
    // Callback name followed by the arguments under test, such as SOF30x20x2 for width, height and
    // component count.
    std::vector<std::string> events;
    // Returned by Status(). With zero the header read goes on to the scan; a test sets it to
    // another value to stop early.
    int64_t status = 0;
    // Overwritten by each table report, so after a read with several tables it holds the last one
    // only.
    uint16_t natural[64] = {};

    void StartOfImage() override { events.push_back("SOI"); }
    void EndOfImage() override { events.push_back("EOI"); }
    void QuantTable(uint8_t precision, const uint16_t* values, uint8_t slot) override {
        events.push_back("DQT" + std::to_string(precision) + "/" + std::to_string(slot));
        std::copy(values, values + 64, natural);
    }
    void RestartInterval(uint16_t interval) override { events.push_back("DRI" + std::to_string(interval)); }
    void Frame(uint16_t width, uint16_t height, const impl::JPEGFrameComponent*, uint8_t count) override {
        events.push_back("SOF" + std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(count));
    }
    void DCTable(const impl::JPEGHuffTable*, int32_t four) override { events.push_back("DC" + std::to_string(four)); }
    void ACTable(const impl::JPEGHuffTable*, int32_t four) override { events.push_back("AC" + std::to_string(four)); }
    void Scan(const impl::JPEGScanInfo* scan) override { events.push_back("SOS" + std::to_string(scan->count)); }
    int64_t Status() override { return status; }
};

// The builder chain ends with the scan header and has no Eoi(), which is why no EOI event is
// expected. Slot 0 carries 1 to 64 in stream order, so each value gives away its own position and
// any reordering shows.
Bytes File() {
    Bytes dqt{0x00};
    for (int i = 0; i < 64; ++i) dqt.push_back(uint8_t(i + 1));
    return JpegBuilder{}
        .Soi()
        .Segment(0xDB, dqt)
        .Dqt(1)
        .Segment(0xDD, {0, 9})
        .Sof(0xC0, 30, 20, {0x11, 0x11})
        .Dht(0x00)
        .Dht(0x10)
        .Sos({1, 2})
        .out;
}

class JPEGContentHandler : public CodecTest {};

TEST_F(JPEGContentHandler, ReportsEverySegmentInOrder) {
    const std::vector<std::string> expected = {"SOI", "DQT0/0", "DQT0/1", "DRI9", "SOF30x20x2", "DC4", "AC4", "SOS2"};
    for (bool buffered : {true, false}) {
        ScriptedSource source{File()};
        VXJPEGDecoder* handle = nullptr;
        ASSERT_EQ(0, buffered ? VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader())
                              : VXJPEGDecoderCreateUnbuffered(257, 0, nullptr, &handle, source.Reader()));
        Recorder recorder;
        // static_cast checks nothing here, so the type named must match the create function that
        // made the handle.
        if (buffered)
            static_cast<Buffered*>(VXJPEGDecoderObject(handle))->SetContentHandler(&recorder);
        else
            static_cast<Unbuffered*>(VXJPEGDecoderObject(handle))->SetContentHandler(&recorder);
        JPEGHeaderInfo header{};
        EXPECT_EQ(0, VXJPEGDecoderReadHeader(handle, nullptr, &header, nullptr, nullptr));
        EXPECT_EQ(expected, recorder.events);
        VXJPEGDecoderDestroy(handle);
    }
}

TEST_F(JPEGContentHandler, QuantisationValuesArriveInNaturalOrder) {
    ScriptedSource source{File()};
    VXJPEGDecoder* handle = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
    auto* d = static_cast<Buffered*>(VXJPEGDecoderObject(handle));
    Recorder recorder;
    d->SetContentHandler(&recorder);
    JPEGHeaderInfo header{};
    ASSERT_EQ(0, VXJPEGDecoderReadHeader(handle, nullptr, &header, nullptr, nullptr));
    // The last table reported is slot 1 (all ones); read slot 0 again.
    d->SetContentHandler(nullptr);
    // The raw table stays in stream order: entry i holds i + 1, without the permutation the
    // handler sees.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(i + 1, d->QuantRaw(0)[i]);
    VXJPEGDecoderDestroy(handle);

    // The source now holds a bare segment body, one selector byte and 64 values, without marker or
    // length. ParseDQT is called directly with that size, 65, and slot 0 is the only table
    // reported, so nothing overwrites it in the recorder.
    Bytes dqt{0x00};
    for (int i = 0; i < 64; ++i) dqt.push_back(uint8_t(i + 1));
    ScriptedSource only{dqt};
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, only.Reader()));
    d = static_cast<Buffered*>(VXJPEGDecoderObject(handle));
    d->SetContentHandler(&recorder);
    d->ParseDQT(uint16_t(dqt.size()));
    // Value i of the stream must land at the position the zigzag table gives for i. The third
    // value, 3, belongs at index 8, the start of the second row.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(i + 1, recorder.natural[impl::kJPEGZigzag[i]]) << i;
    VXJPEGDecoderDestroy(handle);
}

TEST_F(JPEGContentHandler, AStatusAfterTheFrameEndsTheHeaderRead) {
    ScriptedSource source{File()};
    VXJPEGDecoder* handle = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
    Recorder recorder;
    // Set before the read begins, yet the tables ahead of the frame do not end it. The last event
    // being the frame shows that the Huffman tables and the scan behind it were not reported.
    recorder.status = 5;
    static_cast<Buffered*>(VXJPEGDecoderObject(handle))->SetContentHandler(&recorder);
    JPEGHeaderInfo header{};
    // No scan has been met, so the read ends as one without a scan.
    EXPECT_EQ(kVXJPEGErrNoScan, VXJPEGDecoderReadHeader(handle, nullptr, &header, nullptr, nullptr));
    EXPECT_EQ("SOF30x20x2", recorder.events.back());
    VXJPEGDecoderDestroy(handle);
}

}  // namespace
