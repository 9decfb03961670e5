#include "jpeg/include/JPEGStreamReaderCache.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::ScriptedSource;
using VXJPEG::Impl::JPEGStreamReader;
using VXJPEG::Impl::JPEGStreamReaderCache;

Bytes Counting(size_t n) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 31 + (i >> 8));
    return data;
}

class JPEGStreamReaders : public CodecTest {};

TEST_F(JPEGStreamReaders, BufferedReaderDeliversTheSourceWhateverItsChunks) {
    const Bytes data = Counting(10000);
    for (uint32_t chunk : {1u, 7u, 1024u, 5000u}) {
        SCOPED_TRACE(chunk);
        ScriptedSource source{data, 0, chunk};
        JPEGStreamReaderCache reader(source.Reader());
        reader.SetCapacity(4096);
        Bytes seen;
        // Mixed access: ensure and take, read past the buffer, skip.
        while (seen.size() < 6000) {
            ASSERT_TRUE(reader.Ensure(3));
            for (int i = 0; i < 3; ++i) seen.push_back(reader.TakeByte());
        }
        Bytes block(2500);
        ASSERT_TRUE(reader.Read(block.data(), uint32_t(block.size())));
        seen.insert(seen.end(), block.begin(), block.end());
        reader.Skip(1000);
        ASSERT_TRUE(reader.Ensure(1));
        EXPECT_EQ(data[seen.size() + 1000], reader.TakeByte());
        EXPECT_EQ(Bytes(data.begin(), data.begin() + long(seen.size())), seen);
        // 499 bytes remain: more than that cannot be had, and the reader
        // then stays at the end without asking the source again.
        EXPECT_FALSE(reader.Ensure(500));
        EXPECT_FALSE(reader.More());
        const int calls = source.readCalls;
        EXPECT_TRUE(reader.Ensure(499));
        EXPECT_FALSE(reader.Ensure(500));
        EXPECT_EQ(calls, source.readCalls);
        reader.Release();
    }
}

TEST_F(JPEGStreamReaders, BufferedReaderEdges) {
    const Bytes data = Counting(9000);
    {
        // More than the capacity: the buffer fills and the answer is no.
        ScriptedSource source{data, 0, 1};
        JPEGStreamReaderCache reader(source.Reader());
        reader.SetCapacity(4096);
        EXPECT_FALSE(reader.Ensure(5000));
        EXPECT_EQ(4096, reader.Available());
        EXPECT_EQ(4096, source.readCalls);  // one byte per call until full
        reader.Release();
    }
    {
        // Skip beyond the buffered bytes goes to the source; the next ensure
        // refills from the new position.
        ScriptedSource source{data, 0, 100000};
        JPEGStreamReaderCache reader(source.Reader());
        reader.SetCapacity(4096);
        ASSERT_TRUE(reader.Ensure(10));
        reader.Skip(4000);
        reader.Skip(200);
        EXPECT_EQ(1, source.skipCalls);
        ASSERT_TRUE(reader.Ensure(2));
        EXPECT_EQ(data[4200], reader.TakeByte());
        // A read of more than remains fails.
        Bytes rest(data.size());
        EXPECT_FALSE(reader.Read(rest.data(), uint32_t(rest.size())));
        reader.Release();
    }
    {
        // A source that answers yes with no bytes ends the refill.
        ScriptedSource source{data};
        source.zeroForever = true;
        JPEGStreamReaderCache reader(source.Reader());
        reader.SetCapacity(4096);
        EXPECT_FALSE(reader.Ensure(1));
        reader.Release();
    }
    {
        // Without its buffer the reader reads nothing.
        ScriptedSource source{data};
        JPEGStreamReaderCache reader(source.Reader());
        jpegtest::Alloc().calls = 0;
        jpegtest::Alloc().failAt = 1;
        reader.SetCapacity(4096);
        jpegtest::Alloc().failAt = 0;
        uint8_t byte = 0;
        EXPECT_FALSE(reader.Ensure(1));
        EXPECT_FALSE(reader.Read(&byte, 1));
        reader.Skip(5);
        EXPECT_EQ(0, source.readCalls);
    }
}

TEST_F(JPEGStreamReaders, UnbufferedReaderTakesOnlyWhatIsConsumed) {
    ScriptedSource source{{0x12, 0xFF, 0xD9, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 0, 3};
    JPEGStreamReader reader(source.Reader());
    EXPECT_EQ(0x12, reader.GetNextByte());
    EXPECT_EQ(1u, source.position);
    // A peeked 0xFF brings the marker byte behind it into the look-ahead.
    EXPECT_EQ(0xFF, reader.Peek());
    EXPECT_EQ(3u, source.position);
    EXPECT_EQ(0xFF, reader.GetNextByte());
    EXPECT_EQ(0xD9, reader.GetNextByte());
    EXPECT_EQ(0x34, reader.Peek());
    uint8_t two[2];
    reader.ReadBytes(two, 2);  // the peeked byte first
    EXPECT_EQ(0x34, two[0]);
    EXPECT_EQ(0x56, two[1]);
    reader.SkipBytes(2);
    EXPECT_EQ(0xBC, reader.GetNextByte());
    try {
        reader.GetNextByte();
        ADD_FAILURE() << "read past the end";
    } catch (const VXJPEG::Impl::Exception& e) {
        EXPECT_EQ(kVXJPEGErrSourceRead, e.Code());
    }
    try {
        reader.SkipBytes(1);
        ADD_FAILURE() << "skip past the end";
    } catch (const VXJPEG::Impl::Exception& e) {
        EXPECT_EQ(kVXJPEGErrSourceSkip, e.Code());
    }
    EXPECT_FALSE(reader.TryPeek());
}

}  // namespace
