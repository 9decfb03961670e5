// The document's file streams: range readers with positions relative to
// their start, the "endstream" probe and search, readers of temporary
// data, and the appending writer with its base offset, coherence with
// other handles and its reporting of failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosFileOStm.h"
#include "cosfile/read/StreamDataInTemp.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEPathClasses.h"
#include "support/KEExceptions.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/files/FakeFileSys.h"

namespace {

bool g_failWrites = false;

uint32_t FailingWrite(const void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    if (g_failWrites) {
        *error = 0x40780009;
        return 0;
    }
    return fakefs::WriteProc(buffer, item, count, file, error);
}

int g_reads = 0;

uint32_t CountingRead(void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    ++g_reads;
    return fakefs::ReadProc(buffer, item, count, file, error);
}

class FileStreams : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        fakefs::Reset();
        g_failWrites = false;
        record_ = fakefs::Record(true);
        record_.procWrite = FailingWrite;
    }
    void TearDown() override {
        for (KEFile file : open_) KEFileClose(file);
        LibraryTest::TearDown();
    }

    KEFile WithContent(const char* name, const std::string& content) {
        auto& data = fakefs::S().files[name];
        data.assign(content.begin(), content.end());
        KEFile file = nullptr;
        EXPECT_EQ(0, KECatchRaise([&] {
                      EXPECT_EQ(0, KEFileSysOpenFile64(&record_, fakefs::Path(name),
                                                       KE_FILE_MODE_READ | KE_FILE_MODE_WRITE, &file));
                  }));
        open_.push_back(file);
        return file;
    }

    static std::string Content(const char* name) {
        const auto& data = fakefs::S().files[name];
        return std::string(data.begin(), data.end());
    }

    // Everything the stream delivers to one read of up to n bytes.
    static std::string ReadOnce(const KEIOStmPtr& stream, int32_t n) {
        std::string out(size_t(n), '\0');
        stream->Read(out.data(), n);
        out.resize(size_t(stream->GetLastCount()));
        return out;
    }

    _t_KEFileSysRec record_;
    std::vector<KEFile> open_;
};

std::string Pattern(size_t n, size_t offset = 0) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i + offset) % 26);
    return s;
}

TEST_F(FileStreams, RangeReaderCountsFromItsStart) {
    const std::string data = Pattern(3000);
    KEFile file = WithContent("doc", data);
    KEIOStmPtr stream;
    CosFileIStmOpen(stream, file, 1024, 1000, 500, 2);
    auto* reader = static_cast<CosFileIStmRec*>(stream.get());
    EXPECT_EQ(0u, reader->flags) << "bit 1 is dropped";
    EXPECT_EQ(0, stream->Tell());
    EXPECT_EQ(KEIOStmRec::kModeRead | KEIOStmRec::kModeSeek, stream->Mode());
    EXPECT_EQ(file, stream->GetKEFile());
    stream->SeekTo(10);
    EXPECT_EQ(10, stream->Tell());
    EXPECT_EQ(data.substr(1010, 5), ReadOnce(stream, 5));
    EXPECT_EQ(15, stream->Tell());
    // The whole range and no more; the end bit then.
    stream->SeekTo(0);
    EXPECT_EQ(data.substr(1000, 500), ReadOnce(stream, 2000));
    EXPECT_EQ("", ReadOnce(stream, 10));
    EXPECT_TRUE(stream->state & KEIOStmRec::kEnd);
    // Seeks clear it; origin 3 counts from the end, 2 from the position.
    stream->Seek(-4, 3);
    EXPECT_EQ(496, stream->Tell());
    stream->Seek(-6, 2);
    EXPECT_EQ(data.substr(1490, 3), ReadOnce(stream, 3));
    // A backward seek inside the buffer is served from it.
    EXPECT_EQ(1490, reader->windowStart);
    stream->SeekTo(492);
    EXPECT_EQ(data.substr(1492, 1), ReadOnce(stream, 1));
    EXPECT_EQ(1490, reader->windowStart);
    // Before the start of the range is outside the stream.
    EXPECT_EQ(0x400A0006, KECatchRaise([&] { stream->Seek(-1, 1); }));
}

// Data declared 100 bytes long, followed by what comes in the file.
TEST_F(FileStreams, ReaderSeesBytesWrittenThroughTheFile) {
    const std::string data = Pattern(2000);
    KEFile file = WithContent("doc", data);
    KEIOStmPtr stream;
    CosFileIStmOpen(stream, file, 1024, 0, 2000, 0);
    EXPECT_EQ(data.substr(0, 10), ReadOnce(stream, 10));
    ASSERT_EQ(0, KECatchRaise([&] { KEFileWriteAt(file, 12, "XYZ", 3); }));
    EXPECT_EQ(data.substr(10, 2) + "XYZ", ReadOnce(stream, 5));
}

// A reader that keeps blocks: reads anywhere in the range, across block
// boundaries, going back to blocks read before, and up to the range's end;
// bytes written through the file replace the kept blocks they touch.
TEST_F(FileStreams, BlockCachingReaderStaysExactAndCoherent) {
    const std::string data = Pattern(10000);
    KEFile file = WithContent("doc", data);
    KEIOStmPtr stream;
    CosFileIStmOpen(stream, file, 1024, 0, 9000, 0);
    static_cast<CosFileIStmRec*>(stream.get())->EnableBlockCache(3);
    struct Read {
        int64_t at;
        int32_t count;
    } const reads[] = {{5000, 10}, {1020, 10}, {5010, 2000}, {1000, 30}, {8990, 50}, {0, 4}, {3000, 1}, {5500, 3}};
    for (const Read& r : reads) {
        SCOPED_TRACE(r.at);
        stream->SeekTo(r.at);
        const size_t expect = size_t(std::min<int64_t>(r.count, 9000 - r.at));
        EXPECT_EQ(data.substr(size_t(r.at), expect), ReadOnce(stream, r.count));
    }
    // Bytes written through the file reach a block kept before.
    stream->SeekTo(5000);
    EXPECT_EQ(data.substr(5000, 4), ReadOnce(stream, 4));
    stream->SeekTo(100);
    EXPECT_EQ(data.substr(100, 4), ReadOnce(stream, 4));
    ASSERT_EQ(0, KECatchRaise([&] { KEFileWriteAt(file, 5001, "XYZ", 3); }));
    stream->SeekTo(5000);
    EXPECT_EQ(data.substr(5000, 1) + "XYZ", ReadOnce(stream, 4));
    stream->SeekTo(8998);
    EXPECT_EQ(data.substr(8998, 2), ReadOnce(stream, 10));
    EXPECT_EQ("", ReadOnce(stream, 10));
    EXPECT_TRUE(stream->state & KEIOStmRec::kEnd);
}

TEST_F(FileStreams, KeptBlocksAreCopiedWithoutMovingTheReader) {
    const std::string data = Pattern(10000);
    KEFile file = WithContent("kept", data);
    KEIOStmPtr stream;
    CosFileIStmOpen(stream, file, 1024, 0, 9000, 0);
    auto* reader = static_cast<CosFileIStmRec*>(stream.get());
    uint8_t out[3000];
    // Without kept blocks nothing is copied.
    EXPECT_EQ(0u, reader->CopyKept(0, out, 10));
    reader->EnableBlockCache(3);
    stream->SeekTo(2040);
    EXPECT_EQ(data.substr(2040, 4), ReadOnce(stream, 4));
    // Across block boundaries, more blocks than are kept, and up to the end
    // of the range.
    struct Copy {
        int64_t at;
        uint64_t count;
        uint64_t copied;
    } const copies[] = {{1000, 30, 30}, {5000, 2500, 2500}, {8990, 10, 10}, {8990, 20, 10}, {9000, 1, 0}, {-1, 1, 0}};
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.at);
        memset(out, 0, sizeof out);
        ASSERT_EQ(c.copied, reader->CopyKept(c.at, out, c.count));
        if (c.copied) EXPECT_EQ(data.substr(size_t(c.at), c.copied), std::string(reinterpret_cast<char*>(out), c.copied));
    }
    // The reader goes on where it stood, its state untouched.
    EXPECT_EQ(2044, stream->Tell());
    EXPECT_EQ(data.substr(2044, 6), ReadOnce(stream, 6));
    EXPECT_EQ(0, stream->state);
    // Bytes written through the file reach copies too.
    ASSERT_EQ(0, KECatchRaise([&] { KEFileWriteAt(file, 5001, "XYZ", 3); }));
    ASSERT_EQ(4u, reader->CopyKept(5000, out, 4));
    EXPECT_EQ(data.substr(5000, 1) + "XYZ", std::string(reinterpret_cast<char*>(out), 4));
}

// Readers of ranges of a file (a stream's data) take their bytes from the
// blocks a reader of the whole file keeps (the document's), reading the
// file only for blocks it does not hold yet; what they deliver is the
// file's bytes all the same, written ones included, and once the keeping
// reader is gone they read for themselves.
TEST_F(FileStreams, RangeReadersTakeBytesFromKeptBlocks) {
    const std::string data = Pattern(10000);
    record_.procRead = CountingRead;
    KEFile file = WithContent("shared", data);
    KEIOStmPtr whole;
    CosFileIStmOpen(whole, file, 1024, 0, 10000, 0);
    static_cast<CosFileIStmRec*>(whole.get())->EnableBlockCache(4);
    whole->SeekTo(2000);
    EXPECT_EQ(data.substr(2000, 10), ReadOnce(whole, 10));

    const auto readRange = [&](uint64_t start, uint64_t length) {
        KEIOStmPtr range;
        CosFileIStmOpen(range, file, 32768, start, length, 0);
        std::string all;
        for (std::string part; !(part = ReadOnce(range, 700)).empty();) all += part;
        return all;
    };
    struct Range {
        uint64_t start;
        uint64_t length;
        int reads;  // of the file, by anyone
    } const ranges[] = {
        {2000, 30, 0},     // inside a kept block
        {1030, 1000, 0},   // the same block
        {1030, 2500, 2},   // across three blocks, two of them new
        {9990, 10, 1},     // the last, short block
        {9990, 10, 0},
        {5000, 0, 0},      // nothing to read
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.start);
        SCOPED_TRACE(r.length);
        g_reads = 0;
        EXPECT_EQ(data.substr(size_t(r.start), size_t(r.length)), readRange(r.start, r.length));
        EXPECT_EQ(r.reads, g_reads);
    }
    // Written bytes replace the kept ones.
    ASSERT_EQ(0, KECatchRaise([&] { KEFileWriteAt(file, 2005, "XYZ", 3); }));
    EXPECT_EQ(data.substr(2000, 5) + "XYZ" + data.substr(2008, 2), readRange(2000, 10));
    // The whole file's reader has not moved.
    EXPECT_EQ(data.substr(2010, 4), ReadOnce(whole, 4));

    whole = KEIOStmPtr();
    g_reads = 0;
    EXPECT_EQ(data.substr(2000, 5) + "XYZ" + data.substr(2008, 22), readRange(2000, 30));
    EXPECT_EQ(1, g_reads);
}

TEST_F(FileStreams, WriterAppendsFromItsBaseAndKeepsReadersCoherent) {
    KEFile file = WithContent("out", "junk%PDF-1.7\n");
    KEIOStmPtr writer;
    CosFileOStmOpen(writer, file, 4);
    ASSERT_NE(nullptr, dynamic_cast<CosFileOStmRec*>(writer.get()));
    EXPECT_EQ(9, writer->Tell()) << "the file's end, counted from the base";
    EXPECT_EQ(KEIOStmRec::kModeWrite | KEIOStmRec::kModeSeek, writer->Mode());
    writer->Write("1 0 obj", 7);
    EXPECT_EQ(16, writer->Tell());
    EXPECT_EQ("junk%PDF-1.7\n", Content("out")) << "still buffered";
    // A reader of the same file sees the buffered bytes: the writer writes
    // them before the read.
    KEIOStmPtr reader;
    CosFileIStmOpen(reader, file, 1024, 4, 16, 0);
    EXPECT_EQ("%PDF-1.7\n1 0 obj", ReadOnce(reader, 100));
    // Writes tell readers to drop what they buffered.
    writer->SeekTo(9);
    writer->Write("2", 1);
    writer->Flush();
    reader->SeekTo(9);
    EXPECT_EQ("2 0 obj", ReadOnce(reader, 100));
    writer->Seek(0, 3);
    writer->Write("\n", 1);
    writer.Reset();
    EXPECT_EQ("junk%PDF-1.7\n2 0 obj\n", Content("out")) << "written when the last reference goes";

    // Base 0 gives the plain file writer.
    KEIOStmPtr plain;
    CosFileOStmOpen(plain, file, 0);
    EXPECT_EQ(nullptr, dynamic_cast<CosFileOStmRec*>(plain.get()));
    EXPECT_NE(nullptr, dynamic_cast<KEFileOStmRec*>(plain.get()));
}

TEST_F(FileStreams, FailedWritesRaiseAndStayFailed) {
    KEFile file = WithContent("out", "");
    KEIOStmPtr writer;
    CosFileOStmOpen(writer, file, 100);
    const std::string chunk = Pattern(40000);
    g_failWrites = true;
    // Filling the buffer past its size needs a write, which fails.
    EXPECT_EQ(0x40780009, KECatchRaise([&] { writer->Write(chunk.data(), int32_t(chunk.size())); }));
    EXPECT_TRUE(writer->state & KEIOStmRec::kBad);
    g_failWrites = false;
    // The error stays: nothing later pretends the data is complete.
    EXPECT_NE(0, KECatchRaise([&] { writer->Write("x", 1); }));
    EXPECT_NE(0, KECatchRaise([&] { writer->Flush(); }));
    writer.Reset();

    // A failure at the final flush raises too.
    KEIOStmPtr second;
    CosFileOStmOpen(second, file, 100);
    second->Write("abc", 3);
    g_failWrites = true;
    EXPECT_EQ(0x40780009, KECatchRaise([&] { second->Flush(); }));
    EXPECT_TRUE(second->state & KEIOStmRec::kBad);
    second.Reset();  // nothing more to report, and no crash

    // Through a KEStm handle the failure shows in the flags and results.
    g_failWrites = false;
    KEIOStmPtr third;
    CosFileOStmOpen(third, file, 100);
    KEStm stm = KEIOStmGetKEStm(third);
    g_failWrites = true;
    EXPECT_LT(KEStmWrite(chunk.data(), 1, int32_t(chunk.size()), stm), int32_t(chunk.size()));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_ERROR);
    EXPECT_EQ(-1, KEStmFlush(stm));
    KEStmClose(stm);
    g_failWrites = false;
}

TEST_F(FileStreams, ReaderOfTemporaryData) {
    const std::string path = syntaxtest::TempDir() + "/sorvik-temp-data.bin";
    const std::string data = Pattern(5000);
    syntaxtest::WriteWholeFile(path, data);
    KEPathName name = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr); }));
    const tams::ke::PathName held = tams::ke::PathName::FromPath(name, nullptr, false, true);
    tams::ke::File file;
    ASSERT_EQ(0, KECatchRaise([&] { file = tams::ke::File::FromPathName(held, KE_FILE_MODE_READ, true, false); }));
    StreamDataInTempPtr temp(new StreamDataInTempRec(file));
    file = tams::ke::File();
    {
        KEIOStmPtr a;
        KEIOStmPtr b;
        ASSERT_EQ(0, KECatchRaise([&] {
                      CosStreamOpenTempData(a, temp, 32768, 100, 50);
                      CosStreamOpenTempData(b, temp, 32768, 4000, 1000);
                  }));
        EXPECT_NE(nullptr, temp->file.GetKEFile());
        EXPECT_EQ(2, temp->openCount);
        EXPECT_EQ(data.substr(100, 50), ReadOnce(a, 100));
        EXPECT_EQ(data.substr(4000, 1000), ReadOnce(b, 2000));
        a.Reset();
        EXPECT_EQ(1, temp->openCount);
    }
    // The record keeps the file open for later readers: it is the only way
    // to a scratch file.
    EXPECT_NE(nullptr, temp->file.GetKEFile());
    EXPECT_EQ(0, temp->openCount);
    temp.Reset();
    std::remove(path.c_str());
}

}  // namespace
