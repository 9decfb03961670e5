// The save targets' writer: a buffered stream that appends to a file and
// counts positions from a base offset (the position of a source file's
// header, for incremental output after bytes that precede it).
//
// A write that the file does not take sets the error bit and raises
// (0x400A0006, or the file's own error code) while the exception mask asks
// for it, which it does unless a KEStm handle of the writer is out; the
// error bit stays set, so later writes and flushes fail too. Bytes still
// buffered when the last reference goes are written then, but a failure
// there cannot be reported: a writer of data that must not be lost calls
// Flush (which raises) before it lets go.
#pragma once

#include <cstdint>

#include "files/KEFileClients.h"
#include "files/KEIOStm.h"

class CosFileOStmRec : public KEOStmRec, public KEFileWriteClient {
public:
    // Appends at the file's current end.
    CosFileOStmRec(KEFile file, uint64_t baseOffset);
    ~CosFileOStmRec() override;

    KEIOStmPtr Write(const void* source, int32_t n) override;
    KEIOStmPtr Flush() override;
    int64_t Tell() override;
    KEIOStmPtr SeekTo(int64_t position) override;
    KEIOStmPtr Seek(int64_t offset, int32_t origin) override;
    KEFile GetKEFile() override { return file_; }
    int32_t FlushBuffer(int32_t byte) override;
    int32_t Mode() override { return kModeWrite | kModeSeek; }

    // Bytes of the file are about to be read: buffered bytes they overlap
    // are written first.
    void DataChanged(int64_t offset, int64_t length) override;
    void FileClosing() override;

    // Writes the buffered bytes and flushes the file.
    void FlushToFile();

    uint64_t baseOffset;

private:
    // Writes the buffered bytes at the fill position; the error code, 0
    // when every byte went out.
    KEErrorCode WriteBuffered() noexcept;
};

// Base 0 gives a plain buffered file writer (32768 bytes); any other base
// a CosFileOStmRec.
KEIOStmPtr& CosFileOStmOpen(KEIOStmPtr& out, KEFile file, uint64_t baseOffset);
