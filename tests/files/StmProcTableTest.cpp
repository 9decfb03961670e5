// Procedure-table streams: memory vectors, client-procedure streams, the
// counting sink, and the shared read, write, unget, flush and close rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/KEStm.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

// Drives streams through the shared calls and through their procedure tables, and checks return
// values, flags and positions. Memory vectors are read and written directly; client streams run
// against small procedures that record how often they are called and can be told to fail. The
// recorded counts show the main rule for client streams: once a procedure has failed or refused,
// it is not called again, not even by the close. A test closes each stream it makes, and only
// after that can it check what the close itself did.
class StmProcTable : public LibraryTest {};

// The cast only satisfies the parameter type, as the last argument makes the vector a reader. The
// length leaves out the terminator, so the end comes right after the last character.
KEStm Reader(const char* text) {
    return KEStmNewCharVec(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), int32_t(std::strlen(text)), true);
}

TEST_F(StmProcTable, EmptyVectorEndsAtOnceAndSeekClearsTheEnd) {
    uint8_t none = 0;
    KEStm stm = KEStmNewCharVec(&none, 0, true);
    ASSERT_NE(nullptr, stm);
    EXPECT_EQ(-1, KEStmGetc(stm));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_EOF);
    // The last argument is the origin: 0 counts from the start, 1 from the current position, 2
    // from the end.
    EXPECT_EQ(0, stm->procs->seek(stm, 0, 0));
    EXPECT_FALSE(stm->flags & KE_STM_FLAG_EOF);
    EXPECT_EQ(0, KEStmClose(stm));
}

TEST_F(StmProcTable, UngetStepsBackWithoutWritingTheSameByte) {
    // The literal lives in read-only memory: storing into it would fault.
    static const char kText[] = "xyz";
    KEStm stm = Reader(kText);
    EXPECT_EQ(-1, stm->procs->unget('x', stm)) << "nothing was read yet";
    EXPECT_EQ('x', KEStmGetc(stm));
    EXPECT_EQ('x', stm->procs->unget('x', stm));
    EXPECT_EQ('x', KEStmGetc(stm));
    EXPECT_EQ('y', KEStmGetc(stm));
    // The following read gives 'z', so the refused call left the position alone.
    EXPECT_EQ(-1, stm->procs->unget(-1, stm)) << "the end marker is not a byte";
    EXPECT_EQ('z', KEStmGetc(stm));
    KEStmClose(stm);
}

TEST_F(StmProcTable, PartialItemsAndOversizeRequests) {
    static const char kSeven[] = "abcdefg";
    KEStm stm = Reader(kSeven);
    char out[16] = {};
    // Asks for 5 items of 3 bytes with only 7 bytes there: two whole items count, and the odd byte
    // does not make a third.
    EXPECT_EQ(2, KEStmRead(out, 3, 5, stm));
    EXPECT_EQ(0, std::memcmp(out, "abcdef", 6));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_EOF);
    KEStmClose(stm);

    // A product above 0x7FFFFFFF reads at most 0x7FFFFFFF / itemSize items.
    stm = Reader(kSeven);
    // Room for a single item is enough, because the stream holds only 7 bytes. The product 0x10000
    // * 0x10000 is 2^32, which would wrap to 0 in 32 bits.
    std::vector<char> big(0x10000);
    EXPECT_EQ(0, KEStmRead(big.data(), 0x10000, 0x10000, stm));
    EXPECT_EQ(0, KEStmRead(out, -1, 4, stm));
    KEStmClose(stm);

    uint8_t target[4] = {};
    KEStm writer = KEStmNewCharVec(target, 4, false);
    // An oversize write is refused as a whole instead of filling the 4 bytes that are free.
    EXPECT_EQ(0, KEStmWrite(big.data(), 0x10000, 0x10000, writer));
    EXPECT_EQ(4, writer->count) << "nothing was written";
    KEStmClose(writer);
}

TEST_F(StmProcTable, FullVectorStopsAndCloseReportsIt) {
    uint8_t target[4] = {};
    KEStm stm = KEStmNewCharVec(target, 4, false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ('a' + i, KEStmPutc('a' + i, stm));
    EXPECT_EQ(-1, KEStmPutc('e', stm));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_EOF);
    EXPECT_EQ(0, std::memcmp(target, "abcd", 4));
    // The fifth byte was lost, and the close is the last chance to tell the caller.
    EXPECT_EQ(-1, KEStmClose(stm));
}

TEST_F(StmProcTable, VectorSeekAndTell) {
    static const char kText[] = "0123456789";
    KEStm stm = Reader(kText);
    // Seeking to the length itself is allowed and leaves nothing to read; one byte further is
    // refused.
    EXPECT_EQ(0, stm->procs->seek(stm, 10, 0));
    EXPECT_EQ(-1, KEStmGetc(stm));
    EXPECT_EQ(0, stm->procs->seek(stm, 3, 0));
    EXPECT_EQ(-1, stm->procs->seek(stm, 11, 0)) << "past the end";
    EXPECT_EQ(3, stm->procs->tell(stm)) << "a refused seek moves nothing";
    EXPECT_EQ(0, stm->procs->seek(stm, -1, 2));
    EXPECT_EQ('9', KEStmGetc(stm));
    // Reading '9' left the position at 10, so five back is 5.
    EXPECT_EQ(0, stm->procs->seek(stm, -5, 1));
    EXPECT_EQ('5', KEStmGetc(stm));
    // Bytes 8 to 10 would be needed, but the last one is 9. A window must lie wholly inside the
    // vector.
    EXPECT_EQ(nullptr, stm->procs->window(stm, 8, 3));
    ASSERT_NE(nullptr, stm->procs->window(stm, 8, 2));
    EXPECT_EQ('8', *stm->procs->window(stm, 8, 2));
    KEStmClose(stm);
}

TEST_F(StmProcTable, ReaderFlushDiscardsTheRest) {
    static const char kText[] = "abcdef";
    KEStm stm = Reader(kText);
    EXPECT_EQ('a', KEStmGetc(stm));
    EXPECT_EQ(0, KEStmFlush(stm));
    EXPECT_EQ(-1, KEStmGetc(stm));
    KEStmClose(stm);
}

// A client procedure serving a text in chunks; negative chunk sizes make
// the next call fail.
struct Source {
    std::string text;
    size_t offset = 0;
    // Must not exceed the 8 bytes of buffer, since the copy does not check it.
    size_t chunk = 3;
    int failAt = -1;  // call number that returns -1
    // Counts the calls for data only; final calls are counted apart in finals.
    int calls = 0;
    int finals = 0;
    uint8_t buffer[8];
};

// Points the stream at its own buffer and returns the number of bytes there, 0 at the end of the
// text or -1 for an error. The 12 bytes of "hello, world" go out as 3, 3, 3, 3 and then 0. A call
// with final set delivers nothing and is only counted.
int32_t SourceProc(uint8_t** baseField, int32_t, int32_t final, void* data) {
    Source* s = static_cast<Source*>(data);
    if (final) {
        ++s->finals;
        return 0;
    }
    // The count is compared before it goes up, so failAt = 1 fails the second call and the default
    // -1 fails none.
    if (s->calls++ == s->failAt) return -1;
    *baseField = s->buffer;
    size_t n = s->text.size() - s->offset;
    if (n > s->chunk) n = s->chunk;
    std::memcpy(s->buffer, s->text.data() + s->offset, n);
    s->offset += n;
    return int32_t(n);
}

TEST_F(StmProcTable, ClientReaderDeliversChunksAndTells) {
    Source source;
    source.text = "hello, world";
    KEStm stm = KEStmNewClientProc(SourceProc, 0, &source);
    EXPECT_EQ(-1, stm->procs->unget('q', stm)) << "no buffer to put the byte into yet";
    char out[32] = {};
    EXPECT_EQ(5, KEStmRead(out, 1, 5, stm));
    // Two chunks, 6 bytes, were fetched by now; tell counts the 5 handed to the reader, not the
    // one still buffered.
    EXPECT_EQ(5, stm->procs->tell(stm));
    EXPECT_EQ(',', KEStmGetc(stm));
    EXPECT_EQ(6, KEStmRead(out + 5, 1, 20, stm));
    EXPECT_STREQ("hello world", out);
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_EOF);
    EXPECT_FALSE(stm->flags & KE_STM_FLAG_ERROR);
    EXPECT_EQ(0, KEStmClose(stm));
    EXPECT_EQ(0, source.finals) << "a reader at its end is not called again";
}

TEST_F(StmProcTable, ClientReaderErrorIsNotTheEnd) {
    Source source;
    source.text = "abcdef";
    source.failAt = 1;
    KEStm stm = KEStmNewClientProc(SourceProc, 0, &source);
    char out[8] = {};
    // The first chunk is still delivered when the second call fails, so the caller gets a short
    // count together with the error flag.
    EXPECT_EQ(3, KEStmRead(out, 1, 6, stm));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_ERROR);
    EXPECT_EQ(-1, KEStmGetc(stm));
    EXPECT_EQ(2, source.calls) << "a failed procedure is not called again";
    KEStmClose(stm);
}

TEST_F(StmProcTable, ClientReaderCloseMidwayMakesTheFinalCall) {
    Source source;
    source.text = "abcdef";
    KEStm stm = KEStmNewClientProc(SourceProc, 0, &source);
    EXPECT_EQ('a', KEStmGetc(stm));
    EXPECT_EQ(0, KEStmClose(stm));
    // Only 1 of 6 bytes was read, so the client is told that no more will be asked for.
    EXPECT_EQ(1, source.finals);
}

// A client's write procedure.
struct Sink {
    std::string written;
    int32_t accept = 1 << 30;  // bytes taken per call
    int refuseAfter = -1;      // calls before it refuses
    int calls = 0;
    int done = 0;
};

// Returns how many bytes it took, which may be fewer than offered; 0 is a refusal. Refused calls
// are counted too, so a test can see that none follows the first.
int32_t SinkWrite(const void* data, int32_t length, void* clientData) {
    Sink* sink = static_cast<Sink*>(clientData);
    if (sink->refuseAfter >= 0 && sink->calls >= sink->refuseAfter) {
        ++sink->calls;
        return 0;
    }
    ++sink->calls;
    const int32_t n = length < sink->accept ? length : sink->accept;
    sink->written.append(static_cast<const char*>(data), size_t(n));
    return n;
}

void SinkDone(void* clientData) { ++static_cast<Sink*>(clientData)->done; }

// The period of 23 does not divide the 2048-byte chunk, so a lost, repeated or swapped chunk
// changes the text. The letters stop at 'w'.
std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 23);
    return s;
}

TEST_F(StmProcTable, ProcWriterHandsOverEverythingInOrder) {
    Sink sink;
    sink.accept = 700;  // the client takes each chunk in parts
    KEStm stm = KEStmNewProcWriter(SinkWrite, SinkDone, &sink);
    const std::string data = Pattern(5000);
    EXPECT_EQ(1000, KEStmWrite(data.data(), 5, 1000, stm));
    EXPECT_EQ(5000, stm->procs->tell(stm));
    // 5000 bytes are two full chunks and a tail of 904, and the flush sends the tail on without
    // waiting for the close.
    EXPECT_EQ(0, KEStmFlush(stm));
    EXPECT_EQ(5000u, sink.written.size());
    EXPECT_EQ('!', KEStmPutc('!', stm));
    EXPECT_EQ(0, KEStmClose(stm));
    EXPECT_EQ(data + "!", sink.written);
    EXPECT_EQ(1, sink.done);
}

TEST_F(StmProcTable, ProcWriterStopsAfterItsFirstRefusal) {
    Sink sink;
    sink.refuseAfter = 0;
    KEStm stm = KEStmNewProcWriter(SinkWrite, SinkDone, &sink);
    const std::string data = Pattern(3000);
    EXPECT_LT(KEStmWrite(data.data(), 1, 3000, stm), 3000);
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_ERROR);
    // The done procedure runs at the refusal, not at the close, and the close must not run it
    // again.
    EXPECT_EQ(1, sink.done);
    EXPECT_EQ(1, sink.calls);
    EXPECT_EQ(0, KEStmWrite("more", 1, 4, stm));
    EXPECT_EQ(-1, KEStmFlush(stm));
    EXPECT_EQ(-1, KEStmClose(stm));
    EXPECT_EQ(1, sink.calls) << "never called again";
    EXPECT_EQ(1, sink.done);
}

TEST_F(StmProcTable, ProcWriterReportsARefusedLastChunk) {
    Sink sink;
    sink.refuseAfter = 1;
    KEStm stm = KEStmNewProcWriter(SinkWrite, SinkDone, &sink);
    const std::string data = Pattern(2100);  // one full chunk and a tail
    // The last 52 bytes are only buffered here, so the write reports success and the refusal shows
    // up at the close.
    EXPECT_EQ(2100, KEStmWrite(data.data(), 1, 2100, stm));
    EXPECT_EQ(-1, KEStmClose(stm)) << "the tail never arrived";
    EXPECT_EQ(2048u, sink.written.size());
    EXPECT_EQ(1, sink.done);
}

TEST_F(StmProcTable, ProcWriterSurvivesRaisingClientProcedures) {
    // The done procedure raises after a refusal: the writer still ends
    // cleanly and is never called again.
    Sink sink;
    sink.refuseAfter = 0;
    KEStm stm = KEStmNewProcWriter(
        SinkWrite, [](void* data) {
            ++static_cast<Sink*>(data)->done;
            KERaiseFatal(0x40000001);
        },
        &sink);
    const std::string data = Pattern(3000);
    int32_t written = -1;
    // The result 0 means that the raise from the done procedure did not reach the caller of the
    // write.
    EXPECT_EQ(0, KECatchRaise([&] { written = KEStmWrite(data.data(), 1, 3000, stm); }));
    EXPECT_LT(written, 3000);
    EXPECT_EQ(-1, KEStmClose(stm));
    EXPECT_EQ(1, sink.calls);
    EXPECT_EQ(1, sink.done);

    // The write procedure raises on the last call, made by a finish before
    // the close: the close does not call it again.
    struct Raising {
        int calls = 0;
    } raising;
    stm = KEStmNewProcWriter(
        [](const void*, int32_t, void* data) -> int32_t {
            ++static_cast<Raising*>(data)->calls;
            KERaiseFatal(0x40000005);
        },
        nullptr, &raising);
    // Five bytes stay in the buffer, so the raising procedure is first called by the finish below.
    EXPECT_EQ(5, KEStmWrite("abcde", 1, 5, stm));
    // Unlike a raise from the done procedure, one from the write procedure passes through to the
    // caller with its code.
    EXPECT_EQ(0x40000005, KECatchRaise([&] { stm->procs->finish(stm); }));
    EXPECT_EQ(-1, KEStmClose(stm));
    EXPECT_EQ(1, raising.calls);
}

TEST_F(StmProcTable, CountingSink) {
    KEStm stm = KEStmNewCountStm();
    const std::string data = Pattern(1300);
    EXPECT_EQ(1300, KEStmWrite(data.data(), 1, 1300, stm));
    for (int i = 0; i < 10; ++i) KEStmPutc('x', stm);
    EXPECT_EQ(1310, stm->procs->tell(stm));
    EXPECT_EQ(0, KEStmFlush(stm));
    EXPECT_EQ(1310, stm->procs->tell(stm));
    EXPECT_EQ(0, stm->procs->finish(stm));
    EXPECT_EQ(-1, KEStmPutc('y', stm)) << "finished";
    // A put refused after the finish does not turn the close into a failure.
    EXPECT_EQ(0, KEStmClose(stm));
}

TEST_F(StmProcTable, DeadStreamFailsEverywhere) {
    KEStm stm = KEStmNewClosed();
    char out[4];
    EXPECT_EQ(-1, KEStmGetc(stm));
    EXPECT_EQ(-1, KEStmPutc('a', stm));
    EXPECT_EQ(0, KEStmRead(out, 1, 4, stm));
    EXPECT_EQ(0, KEStmWrite(out, 1, 4, stm));
    // The close fails like the other calls, and the stream then goes to KEStmDisposeClosed.
    EXPECT_EQ(-1, KEStmClose(stm));
    KEStmDisposeClosed(stm);
}

}  // namespace
