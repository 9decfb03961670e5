// Open files below the table: handles sharing a descriptor, read and write
// clients, reopening, renaming, removal at close, and views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/KEFileAPI.h"
#include "files/KEFileClients.h"
#include "files/KEFileDesc.h"
#include "files/KEFileStatics.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/files/FakeFileSys.h"

namespace {

// Drives the open-file layer against a fake file system that counts its opens, closes, renames and
// removals, so a test can tell what reached the file system from what only happened to a handle.
// The fixture starts the library, then clears the fake's shared state and builds a fresh record,
// through which the tests open their handles. Library calls that may raise run inside
// KECatchRaise, which turns a raise into a code to compare.
class FileDescriptorTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        fakefs::Reset();
        record_ = fakefs::Record(true);
    }

    // Opens the name in the fake file system. A raise or an error code fails the test without
    // stopping it, and a null handle then goes back to the caller.
    KEFile Open(const char* name, KEFileMode mode) {
        KEFile file = nullptr;
        EXPECT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0, KEFileSysOpenFile(&record_, fakefs::Path(name), mode, &file)); }));
        return file;
    }

    _t_KEFileSysRec record_;
};

// Records the notices it hears and, like a buffering writer, moves its own
// handle while answering.
class Recorder : public KEFileReadClient, public KEFileWriteClient {
public:
    explicit Recorder(KEFile file) : KEFileReadClient(file), KEFileWriteClient(file) {}
    // One override serves both base classes, so a notice lands here whether the object was
    // registered as a read or as a write client.
    void DataChanged(int64_t offset, int64_t length) override {
        notices.push_back({offset, length});
        KEFileSetPos64(KEFileReadClient::GetKEFile(), 999);
    }
    void FileClosing() override { ++closings; }
    std::vector<std::pair<int64_t, int64_t>> notices;
    int closings = 0;
};

TEST_F(FileDescriptorTest, ClientsHearOfRangesBeforeTheBytesMove) {
    KEFile file = Open("doc", 7);
    KEFile other = Open("doc", KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
    ASSERT_TRUE(file && other);
    Recorder reader(other), writer(other);
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEFileAddReadClient(file, &reader);
                  KEFileSetWriteClient(file, static_cast<KEFileWriteClient*>(&writer));
                  // Both clients will move this handle to 999 while answering, so finding 5 at the
                  // end shows that its position was put back.
                  KEFileSetPos64(other, 5);
                  EXPECT_EQ(6, KEFileWrite(file, "abcdef", 6));
                  char buffer[4];
                  // Reading 3 bytes from offset 2 should give the writer the notice {2, 3}. The
                  // earlier write gave it none, which is why its list has one entry.
                  KEFileSetPos64(file, 2);
                  EXPECT_EQ(3, KEFileRead(file, buffer, 3));
              }));
    // The reader heard the write, the writer the read; each client's own
    // handle kept its position although the client moved it.
    ASSERT_EQ(1u, reader.notices.size());
    EXPECT_EQ(std::make_pair(int64_t(0), int64_t(6)), reader.notices[0]);
    ASSERT_EQ(1u, writer.notices.size());
    EXPECT_EQ(std::make_pair(int64_t(2), int64_t(3)), writer.notices[0]);
    EXPECT_EQ(5, KEFileGetPos64(other));
    ASSERT_EQ(0, KECatchRaise([&] {
                  // Clients go before the closes, because a handle that still has one stays live
                  // after KEFileClose.
                  KEFileRemoveReadClient(file, &reader);
                  KEFileRemoveWriteClient(file, static_cast<KEFileWriteClient*>(&writer));
                  EXPECT_EQ(0, KEFileClose(file));
                  EXPECT_EQ(0, KEFileClose(other));
              }));
}

TEST_F(FileDescriptorTest, AHandleWithClientsOutlivesItsCloseUntilTheLastClientGoes) {
    KEFile file = Open("doc", 7);
    Recorder reader(file);
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEFileAddReadClient(file, &reader);
                  EXPECT_EQ(0, KEFileClose(file));
              }));
    EXPECT_EQ(1, reader.closings);
    EXPECT_EQ(0, fakefs::S().openNow);  // the file itself is closed
    EXPECT_TRUE(KEFileIsLive(file));    // the handle waits for its client
    EXPECT_FALSE(KEFileIsValid(file));
    // The handle is refused even for a read of zero bytes, so a closed handle cannot pass by
    // asking for nothing.
    EXPECT_EQ(KE_ERR_FILE_BAD_HANDLE, KECatchRaise([&] { KEFileRead(file, nullptr, 0); }));
    ASSERT_EQ(0, KECatchRaise([&] { KEFileRemoveReadClient(file, &reader); }));
    EXPECT_FALSE(KEFileIsLive(file));
}

TEST_F(FileDescriptorTest, TheFileClosesWithTheLastHandleOfItsDescriptor) {
    const std::string data(1000, 'q');
    KEFile file = Open("doc", 7);
    KEFile view = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEFileWrite(file, data.data(), 1000);
                  EXPECT_EQ(0, KEFileNewView(file, 100, &view));
                  EXPECT_EQ(0x80u, KEFileGetStatusFlags(view) & 0x80u);
                  EXPECT_EQ(0u, KEFileGetStatusFlags(file) & 0x80u);
                  EXPECT_EQ(0, KEFileClose(file));
              }));
    // The view shares the descriptor and keeps the file open, so closing the first handle has not
    // reached the file system yet.
    EXPECT_EQ(0, fakefs::S().closes);
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0, KEFileClose(view)); }));
    EXPECT_EQ(1, fakefs::S().closes);
    EXPECT_EQ(0, fakefs::S().openNow);
}

TEST_F(FileDescriptorTest, AViewThatCannotBeMadeIsNotCounted) {
    // The file is open for writing only; the view needs read mode, and the
    // file system refuses to open it for reading.
    KEFile file = Open("doc", KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
    ASSERT_EQ(0, KECatchRaise([&] { KEFileWrite(file, "0123456789", 10); }));
    fakefs::S().failOpenMode = KE_FILE_MODE_READ;
    // A non-null start value shows that the failed call itself sets the handle to null.
    KEFile view = reinterpret_cast<KEFile>(1);
    KEErrorCode result = 0;
    ASSERT_EQ(0, KECatchRaise([&] { result = KEFileNewView(file, 5, &view); }));
    EXPECT_EQ(0x40780002, result);
    EXPECT_EQ(nullptr, view);
    fakefs::S().failOpenMode = 0;
    // The file went back to its old mode and closes with its one handle.
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0, KEFileClose(file)); }));
    // Had the failed view been counted as a handle, this one close would have left the file open
    // and the count at 1.
    EXPECT_EQ(0, fakefs::S().openNow);
}

TEST_F(FileDescriptorTest, AFailedOpenReportsTheFileSystemsCodeOrOutOfMemory) {
    // A file system's own code comes back as it is, except its no-memory
    // code: that failure is an allocation's, reported as out of memory.
    const struct {
        KEErrorCode reported;
        KEErrorCode expected;
    } cases[] = {{0x40780002, 0x40780002}, {KE_ERR_FILE_NO_MEMORY, KE_ERR_NO_MEMORY}};
    for (const auto& one : cases) {
        fakefs::S().failOpenMode = KE_FILE_MODE_READ;
        fakefs::S().openFailCode = one.reported;
        KEFile file = reinterpret_cast<KEFile>(1);
        KEErrorCode result = 0;
        // The failure comes back as a return value, out of memory included; the catch around it
        // must see no raise.
        ASSERT_EQ(0, KECatchRaise([&] { result = KEFileSysOpenFile(&record_, fakefs::Path("doc"), 7, &file); }));
        EXPECT_EQ(one.expected, result) << std::hex << one.reported;
        EXPECT_EQ(nullptr, file);
        EXPECT_EQ(0, fakefs::S().openNow);
    }
}

TEST_F(FileDescriptorTest, ReopenUsesTheFileSystemOrClosesAndOpens) {
    KEFile file = Open("doc", 7);
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEFileWrite(file, "abc", 3);
                  // No reopen procedure that works: close and open again.
                  EXPECT_EQ(0, KEFileReopen(file, KE_FILE_MODE_READ));
                  EXPECT_EQ(KE_FILE_MODE_READ, KEFileGetOpenMode(file));
                  // One open from the fixture's Open and one from the reopening make 2, with a
                  // single close between them.
                  EXPECT_EQ(2, fakefs::S().opens);
                  EXPECT_EQ(1, fakefs::S().closes);
                  char buffer[3];
                  // The file holds just three bytes, so reading all three means the contents
                  // survived and the read began at offset 0.
                  EXPECT_EQ(3, KEFileRead(file, buffer, 3));
                  // A file system that reopens in place.
                  fakefs::S().reopenInPlace = true;
                  EXPECT_EQ(0, KEFileReopen(file, 3));
                  // Still 2, because reopening in place does not go through the open procedure.
                  EXPECT_EQ(2, fakefs::S().opens);
                  EXPECT_EQ(0, KEFileClose(file));
              }));
    EXPECT_EQ(0, fakefs::S().openNow);
}

TEST_F(FileDescriptorTest, RenameMovesTheFileAndToTheSamePathChangesNothingButTheMode) {
    KEFile file = Open("old", 7);
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEFileWrite(file, "abc", 3);
                  EXPECT_EQ(0, KEFileRename(file, fakefs::Path("new")));
                  EXPECT_EQ(1, fakefs::S().renames);
                  EXPECT_EQ(KE_FILE_MODE_READ, KEFileGetOpenMode(file));
                  KEPathName path = KEFileGetPathName(file);
                  EXPECT_STREQ("new", fakefs::Name(path));
                  // KEFileGetPathName hands over a path that the caller must release, here with
                  // free; the display name below is not released.
                  free(path);
                  EXPECT_STREQ("new", KEFileGetDisplayName(file));
                  EXPECT_EQ(0, KEFileRename(file, fakefs::Path("new")));
                  // The count stays at 1 from the first rename, so naming the present path does
                  // not call the file system's rename.
                  EXPECT_EQ(1, fakefs::S().renames);
                  EXPECT_EQ(0, KEFileClose(file));
              }));
    EXPECT_EQ(1u, fakefs::S().files.count("new"));
    EXPECT_EQ(0u, fakefs::S().files.count("old"));
}

TEST_F(FileDescriptorTest, CloseAndRemoveRemovesOnlyAfterASuccessfulClose) {
    KEFile file = Open("gone", 7);
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0, KEFileCloseAndRemove(file)); }));
    EXPECT_EQ(1, fakefs::S().removes);
    EXPECT_EQ(0u, fakefs::S().files.count("gone"));
    file = Open("kept", 7);
    fakefs::S().closeError = 0x40789999;
    // The close error is what the caller gets, and the removal is skipped: the count stays at 1
    // from the first file and the name remains.
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0x40789999, KEFileCloseAndRemove(file)); }));
    EXPECT_EQ(1, fakefs::S().removes);
    EXPECT_EQ(1u, fakefs::S().files.count("kept"));
}

TEST_F(FileDescriptorTest, PathQueriesAndRangeRequests) {
    KEFile file = Open("doc", 7);
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_TRUE(KEFileSysIsPathOpen(&record_, fakefs::Path("doc")));
                  EXPECT_FALSE(KEFileSysIsPathOpen(&record_, fakefs::Path("else")));
                  EXPECT_EQ(0, KEFileCanTruncateAt(file, 0, 0, nullptr));  // no procedure
                  EXPECT_TRUE(KEFileRequestAllBytes(file));
                  KE_vector<BlockPair32> ranges(10, 20);
                  // Append returns the new number of pairs, 2 here. The negative length is
                  // accepted and stored as 0.
                  EXPECT_EQ(2u, ranges.Append(40, -1));
                  EXPECT_EQ(0, KEFileRequestRangeList(file, &ranges));
                  EXPECT_FALSE(KEFileIsRangeAvailable(file, 0));
                  EXPECT_EQ(0, KEFileClose(file));
              }));
    EXPECT_EQ(0, KEFileRequestRangeList(file, nullptr));  // a closed handle is ignored
}

TEST_F(FileDescriptorTest, FilesLeftOpenAreForgottenAtShutdown) {
    KEFile file = Open("doc", 7);
    Recorder reader(file);
    ASSERT_EQ(0, KECatchRaise([&] { KEFileAddReadClient(file, &reader); }));
    KEFileSysFile value = nullptr;
    // The file system's own value is fetched while the handle still leads to it, because the test
    // has to close that file itself at the end.
    ASSERT_EQ(0, KECatchRaise([&] { KEFileGetFileSysFile(file, &value, nullptr); }));
    KEFileStatics* statics = KEFileStaticsFind();
    ASSERT_NE(nullptr, statics);
    EXPECT_EQ(1u, statics->descriptors.size());
    KEFileForgetDescriptors(statics);
    EXPECT_TRUE(statics->descriptors.empty());
    // Forgetting drops the handle even with a client still attached, unlike a close, which would
    // wait for that client.
    EXPECT_FALSE(KEFileIsLive(file));
    // The file itself is not closed by forgetting it.
    EXPECT_EQ(1, fakefs::S().openNow);
    fakefs::CloseProc(value);
}

}  // namespace
