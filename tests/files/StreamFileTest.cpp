// File reader and writer stream objects: window reuse, coherence with
// other writes and reads of the same file, appending, failed writes, and
// the holders built on streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEStmHolders.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/files/FakeFileSys.h"

namespace {

// The client file system of the file layer's tests, with a write procedure
// that can be made to take fewer bytes than asked.
uint32_t g_writeLimit = 0;  // 0: no limit

// Flattens the request to bytes and passes an item size of 1, so the cap counts bytes whatever
// item size the caller used. With a limit of 100, a request of 1 x 1024 reaches the fake as 100
// bytes.
uint32_t LimitedWrite(const void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    uint32_t n = item * count;
    if (g_writeLimit && n > g_writeLimit) n = g_writeLimit;
    return fakefs::WriteProc(buffer, 1, n, file, error);
}

// Tests open files through record_, a copy of the fake's procedure table with the write entry
// replaced. The fake's state and g_writeLimit are global, so SetUp resets both; otherwise files or
// a write limit would carry over from one test to the next.
class StreamFile : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        fakefs::Reset();
        g_writeLimit = 0;
        record_ = fakefs::Record(true);
        // Has to follow the assignment above, which fills the whole record and would put the plain
        // write procedure back.
        record_.procWrite = LimitedWrite;
    }

    KEFile Open(const char* name, KEFileMode mode) {
        KEFile file = nullptr;
        // Two checks in one: the outer one fails on a raise, the inner one on an error code
        // returned without a raise. In either case the caller may get a null file.
        EXPECT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0, KEFileSysOpenFile64(&record_, fakefs::Path(name), mode, &file)); }));
        return file;
    }

    KEFile WithContent(const char* name, const std::string& content) {
        // The bytes are put in place before the open, so the file layer finds them as existing
        // content with the right size.
        auto& data = fakefs::S().files[name];
        data.assign(content.begin(), content.end());
        return Open(name, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
    }

    std::string Content(const char* name) {
        const auto& data = fakefs::S().files[name];
        return std::string(data.begin(), data.end());
    }

    _t_KEFileSysRec record_;
};

// The byte at offset i is 'A' + i % 26, so a wrong offset shows as a wrong letter: offset 10 holds
// 'K', offset 5000 holds 'I' (5000 - 192 * 26 = 8).
std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char('A' + i % 26);
    return s;
}

TEST_F(StreamFile, ReaderReusesItsWindowAfterASeekBack) {
    const std::string data = Pattern(10000);
    KEFile file = WithContent("doc", data);
    KEIOStmPtr stream;
    KEIOStmNewFileReader(stream, file, 4096);
    // The cast gives access to the window bounds, the file offsets the buffer currently covers,
    // which show whether a read was served from memory.
    auto* reader = static_cast<KEFileIStmRec*>(stream.get());
    char out[100];
    stream->Read(out, 100);
    EXPECT_EQ(0, data.compare(0, 100, out, 100));
    EXPECT_EQ(0, reader->windowStart);
    // A read of 100 bytes loads the full 4096-byte window, and this is what the seek back to 50
    // relies on.
    EXPECT_EQ(4096, reader->windowEnd);
    stream->SeekTo(50);
    EXPECT_EQ(50, stream->Tell());
    stream->Read(out, 10);
    EXPECT_EQ(0, reader->windowStart) << "served from the buffer";
    EXPECT_EQ(0, data.compare(50, 10, out, 10));
    stream->SeekTo(5000);
    stream->Read(out, 10);
    // 5000 lies outside 0 to 4096, so the window is loaded again. It begins at the position
    // sought, not at a multiple of the buffer size, which would be 4096.
    EXPECT_EQ(5000, reader->windowStart) << "read from the file";
    EXPECT_EQ(0, data.compare(5000, 10, out, 10));
    // At object level origin 3 counts from the end, so this goes to 9997 and the read of 10 bytes
    // gets 3. The seek procedure of a handle numbers its origins differently: 0 start, 1 current,
    // 2 end.
    stream->Seek(-3, 3);
    stream->Read(out, 10);
    EXPECT_EQ(3, stream->GetLastCount());
    stream->Read(out, 1);
    EXPECT_TRUE(stream->state & KEIOStmRec::kEnd);
    // The stream goes before its file. This reader does not own the file, which is why the close
    // below is still needed.
    stream.Reset();
    EXPECT_EQ(0, KEFileClose(file));
}

TEST_F(StreamFile, ReaderSeesWritesThroughTheFile) {
    KEFile file = WithContent("doc", Pattern(100));
    KEStm stm = KEStmNewFileReader(file, 0);
    char out[10];
    EXPECT_EQ(10, KEStmRead(out, 1, 10, stm));
    // Hits offsets 10 to 12, just where the stream reads next. A stale window would return the old
    // 'K' instead of 'x'.
    EXPECT_EQ(3u, KEFileWriteAt(file, 10, "xyz", 3));
    EXPECT_EQ('x', KEStmGetc(stm)) << "the buffered copy was dropped";
    EXPECT_EQ(11, stm->procs->tell(stm));
    EXPECT_EQ(0, KEStmClose(stm));
    EXPECT_EQ(0, KEFileClose(file));
}

TEST_F(StreamFile, WriterAppendsAndIsSeenByReaders) {
    KEFile file = WithContent("doc", "0123456789");
    KEIOStmPtr stream;
    // The writer starts at the end of the existing 10 bytes, so it appends unless told to seek. A
    // buffer size of 0 still gives a buffered stream, as the unchanged content below shows.
    KEIOStmNewFileWriter(stream, file, 0);
    EXPECT_EQ(10, stream->Tell());
    stream->Write("hello", 5);
    // The position includes bytes still in the buffer: 10 stored plus 5 pending.
    EXPECT_EQ(15, stream->Tell());
    EXPECT_EQ("0123456789", Content("doc")) << "still buffered";
    // A read of the buffered range makes the writer write first.
    char out[5];
    // Offsets 10 to 14 lie past the stored content, so without the write-out this read would come
    // back empty.
    EXPECT_EQ(5u, KEFileReadAt(file, 10, out, 5, 0));
    EXPECT_EQ("hello", std::string(out, 5));
    stream->Write(" world", 6);
    // 15 bytes are stored and 6 are pending; a query that ignored the buffer would answer 15.
    EXPECT_EQ(21, KEFileGetEOF64(file)) << "the size query writes buffered bytes first";
    stream.Reset();
    EXPECT_EQ("0123456789hello world", Content("doc"));
    EXPECT_EQ(0, KEFileClose(file));
}

TEST_F(StreamFile, WriterThroughItsHandleSeeksAndOverwrites) {
    KEFile file = WithContent("doc", "");
    KEStm stm = KEStmNewFileWriter(file, 1024);
    // Nearly three times the 1024-byte buffer, so the one write call has to pass through several
    // buffer loads.
    const std::string data = Pattern(3000);
    EXPECT_EQ(3000, KEStmWrite(data.data(), 1, 3000, stm));
    // Moves back to offset 1, so the next character replaces the 'B' there instead of being
    // appended.
    EXPECT_EQ(0, stm->procs->seek(stm, 1, 0));
    EXPECT_EQ('!', KEStmPutc('!', stm));
    EXPECT_EQ(0, stm->procs->seek(stm, 0, 2));
    // Still 3000: the overwrite in the middle neither lengthened nor cut the file.
    EXPECT_EQ(3000, stm->procs->tell(stm));
    EXPECT_EQ(0, KEStmFlush(stm));
    EXPECT_EQ(0, KEStmClose(stm));
    std::string expected = data;
    expected[1] = '!';
    EXPECT_EQ(expected, Content("doc"));
    EXPECT_EQ(0, KEFileClose(file));
}

TEST_F(StreamFile, ShortWriteIsAnError) {
    KEFile file = WithContent("doc", "");
    g_writeLimit = 100;
    KEStm stm = KEStmNewFileWriter(file, 1024);
    const std::string data = Pattern(3000);
    // The limit of 100 is below the 1024-byte buffer, so a write-out comes up short. The check
    // asks just for fewer than 3000 items, leaving open how many count as written.
    EXPECT_LT(KEStmWrite(data.data(), 1, 3000, stm), 3000);
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_ERROR);
    // The failure outlasts the call that met it: flush and close report it too, so a caller who
    // checks nothing but the close still learns of it.
    EXPECT_EQ(-1, KEStmFlush(stm));
    EXPECT_EQ(-1, KEStmClose(stm));
    EXPECT_EQ(0, KEFileClose(file));

    // At object level the default mask raises.
    file = WithContent("doc2", "");
    KEIOStmPtr stream;
    KEIOStmNewFileWriter(stream, file, 1024);
    // 500 bytes fit the 1024-byte buffer, so this call succeeds outside KECatchRaise; the limit is
    // met at the flush.
    stream->Write(data.data(), 500);
    EXPECT_NE(0, KECatchRaise([&] { stream->Flush(); }));
    EXPECT_TRUE(stream->state & KEIOStmRec::kBad);
    // Runs outside KECatchRaise, so letting go of a stream that has already failed must not raise
    // again.
    stream.Reset();
    EXPECT_EQ(0, KEFileClose(file));
}

TEST_F(StreamFile, OwningStreamsCloseTheirFile) {
    KEFile file = WithContent("doc", "abc");
    // Taken as a baseline so that the check below counts the stream's close alone. The test must
    // not call KEFileClose itself, since the file is gone by then.
    const int closes = fakefs::S().closes;
    KEStm stm = KEStmNewFileReaderOwning(file, 0);
    EXPECT_EQ('a', KEStmGetc(stm));
    EXPECT_EQ(0, KEStmClose(stm));
    EXPECT_EQ(closes + 1, fakefs::S().closes);
}

TEST_F(StreamFile, NullFileRaises) {
    // The null file is refused when the stream is made, not at its first read or write.
    EXPECT_EQ(KE_ERR_FILE_BAD_HANDLE, KECatchRaise([] { KEStmNewFileReader(nullptr, 0); }));
    EXPECT_EQ(KE_ERR_FILE_BAD_HANDLE, KECatchRaise([] { KEStmNewFileWriter(nullptr, 0); }));
}

TEST_F(StreamFile, StreamWrapperClosesWithItsLastCopy) {
    int calls = 0;
    struct Sink {
        int* calls;
        std::string written;
    } sink{&calls, {}};
    KEStm stm = KEStmNewProcWriter(
        [](const void* data, int32_t length, void* clientData) -> int32_t {
            auto* s = static_cast<Sink*>(clientData);
            ++*s->calls;
            s->written.append(static_cast<const char*>(data), size_t(length));
            // Returning the full length tells the stream that the whole chunk was taken.
            return length;
        },
        nullptr, &sink);
    {
        StreamWrapper first(stm, true);
        KEStmWrite("data", 1, 4, first.GetKEStm());
        StreamWrapper second = first;
        first.Reset();
        // No call yet means the 4 bytes are still buffered, so resetting one copy neither flushed
        // nor closed the stream. The second copy closes it at the end of the block, and that
        // brings the data to the sink.
        EXPECT_EQ(0, calls);
        EXPECT_EQ(stm, second.GetKEStm());
    }
    EXPECT_EQ("data", sink.written);
    EXPECT_EQ(nullptr, StreamWrapper(nullptr, true).GetKEStm());
}

TEST_F(StreamFile, FileStreamAndPositionSaver) {
    KEFile file = WithContent("doc", "0123456789");
    tams::ke::File holder = tams::ke::File::FromKEFile(file, true);
    FileStream fileStream;
    // Of the two modes tried, 3 is refused and 1 accepted. The refused call leaves the object
    // usable, as the next Init shows.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { fileStream.Init(holder, 3, 0); }));
    fileStream.Init(holder, 1, 0);
    KEIOStmPtr stream;
    fileStream.GetStream(stream);
    ASSERT_TRUE(stream);
    stream->SeekTo(2);
    {
        // The saver moves the stream to 7 at once and puts it back to 2 when the block ends.
        KEStmPositionSaver saver(stream, 7);
        EXPECT_EQ(7, stream->Tell());
    }
    EXPECT_EQ(2, stream->Tell());
    KEStm stm = KEIOStmGetKEStm(stream);
    {
        KEStmPositionSaver saver(stm, 9);
        EXPECT_EQ('9', KEStmGetc(stm));
    }
    // The read inside the block had moved the position to 10; the saver brought it back to 2, here
    // through a handle instead of the object.
    EXPECT_EQ('2', KEStmGetc(stm));
    EXPECT_EQ(0, KEStmClose(stm));
}

}  // namespace
