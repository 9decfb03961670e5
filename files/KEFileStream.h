// Stream objects that read and write open files, their factories and the
// TamsSupport openers over files.
//
// File streams register on their file so that they stay consistent with
// other handles: a reader drops its buffered copy of bytes written through
// any handle, a writer writes its buffered bytes before anyone reads them.
#pragma once

#include "files/KEFileClients.h"
#include "files/KEIOStm.h"

class KEFileIStmRec : public KEIStmRec, public KEFileReadClient {
public:
    KEFileIStmRec(KEFile file, int32_t bufferSize, bool closeOnDestroy);
    ~KEFileIStmRec() override;

    KEIOStmPtr SeekTo(int64_t position) override;
    KEIOStmPtr Seek(int64_t offset, int32_t origin) override;
    KEFile GetKEFile() override { return file_; }
    int32_t FillBuffer(bool markEnd) override;
    int32_t Mode() override { return kModeRead | kModeSeek; }

    void DataChanged(int64_t offset, int64_t length) override;
    void FileClosing() override;

    uint8_t closeOnDestroy;
};

class KEFileOStmRec : public KEOStmRec, public KEFileWriteClient {
public:
    KEFileOStmRec(KEFile file, int32_t bufferSize, bool closeOnDestroy);
    ~KEFileOStmRec() override;

    KEIOStmPtr Write(const void* source, int32_t n) override;
    KEIOStmPtr Flush() override;
    KEIOStmPtr SeekTo(int64_t position) override;
    KEIOStmPtr Seek(int64_t offset, int32_t origin) override;
    KEFile GetKEFile() override { return KEFileWriteClient::file_; }
    int32_t FlushBuffer(int32_t byte) override;
    int32_t Mode() override { return kModeWrite | kModeSeek; }

    void DataChanged(int64_t offset, int64_t length) override;
    void FileClosing() override;

    uint8_t closeOnDestroy;

private:
    // The code of the first write that failed (0: none): a later flush
    // raises it, so that a failure met while the writer was reached
    // through a handle that cannot raise (an encoder's destination) is
    // reported as what it was, out of memory or a disk error.
    KEErrorCode failCode = 0;

    // Writes the buffered bytes at nextPos. A short or failed write sets
    // the bad bit; with mayRaise, a failure raises by the exception mask.
    bool WriteBuffered(bool mayRaise);
};

// Factories; each result holds the only reference. The "Of" and "Owning"
// forms close the file when the stream dies.
KEIOStmPtr& KEIOStmNewFileReader(KEIOStmPtr& out, KEFile file, int32_t bufferSize);
KEIOStmPtr& KEIOStmNewFileReaderOf(KEIOStmPtr& out, KEFile file, int32_t bufferSize);
KEIOStmPtr& KEIOStmNewFileWriter(KEIOStmPtr& out, KEFile file, int32_t bufferSize);
KEIOStmPtr& KEIOStmNewFileWriterOwning(KEIOStmPtr& out, KEFile file, int32_t bufferSize);

// TamsSupport 32 and 48 and their owning forms: the stream's handle, ended
// with KEStmClose. A buffer size of 0 means 4096. A writer appends at the
// end of the file.
KEStm KEStmNewFileReader(KEFile file, uint16_t bufferSize);
KEStm KEStmNewFileWriter(KEFile file, uint16_t bufferSize);
KEStm KEStmNewFileReaderOwning(KEFile file, uint16_t bufferSize);
KEStm KEStmNewFileWriterOwning(KEFile file, uint16_t bufferSize);

// The client procedure of a "ClientProcStm" reader over a file: reads the
// file in chunks into the state's buffer; at the end (or the final call) it
// closes and removes the file and frees the buffer and the state, all of
// which must come from the library allocator.
struct KEStmFileReaderState {
    KEFile file;
    int32_t chunkSize;
    uint8_t* buffer;
};
int32_t KEStmFileReaderProc(uint8_t** baseField, int32_t used, int32_t final, void* clientData);
