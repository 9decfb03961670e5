// The document's file reader: a buffered stream over the byte range
// [start, start + length) of a file, or of a temporary file that holds
// stream data. Positions are relative to start.
//
// The reader registers on its file, so bytes written there through another
// handle replace what it has buffered.
#pragma once

#include <cstdint>

#include "cosfile/read/StreamDataInTemp.h"
#include "files/KEFileClients.h"
#include "files/KEIOStm.h"
#include "support/KEContainers.h"

class CosFileIStmRec : public KEIStmRec, public KEFileReadClient {
public:
    CosFileIStmRec(KEFile file, int32_t blockSize, uint64_t start, uint64_t length, uint32_t flags);
    // A reader of temporary data: holds one opening of the data's file.
    CosFileIStmRec(const StreamDataInTempPtr& data, int32_t blockSize, uint64_t start, uint64_t length);
    ~CosFileIStmRec() override;

    int64_t Tell() override { return BufferTell() - int64_t(start); }
    KEIOStmPtr SeekTo(int64_t position) override;
    // A position before the start of the range sets the fail bit.
    KEIOStmPtr Seek(int64_t offset, int32_t origin) override;
    KEFile GetKEFile() override { return file_; }
    int32_t FillBuffer(bool markEnd) override;
    int32_t Mode() override { return kModeRead | kModeSeek; }

    // Bytes written to the file: a buffered copy of them is dropped.
    void DataChanged(int64_t offset, int64_t length) override;
    void FileClosing() override;

    uint64_t start;
    uint64_t end;
    uint32_t flags;
    int32_t blockSize;
    uint32_t readFlags = 0;
    StreamDataInTempPtr tempData;

    // Keeps the last blocks file blocks read (aligned on the buffer size)
    // for a reader that moves about the file, as the document's reader
    // does when it loads objects: an object near one read lately costs no
    // read of its own.
    void EnableBlockCache(int32_t blocks);
    // Copies up to n bytes from absolute position p out of the kept blocks,
    // reading the missing ones into them; the reader's position and state
    // stay as they are. The count copied (0 without kept blocks, or when a
    // read fails).
    // Range readers of the same file on the thread that enabled the
    // blocks take their bytes from them as well.
    uint64_t CopyKept(int64_t p, uint8_t* out, uint64_t n) noexcept override;

private:
    struct CachedBlock {
        int64_t position = -1;  // absolute, a multiple of the buffer size; -1: empty
        int64_t length = 0;
        uint64_t lastUse = 0;
        KE_vector<uint8_t> bytes;
    };
    int32_t EndOfRange(bool markEnd);
    // The cached block holding p, read when missing; null when the read
    // failed softly (the bad bit is set).
    CachedBlock* BlockAt(int64_t p);
    KE_vector<CachedBlock> blocks_;
    uint64_t uses_ = 0;
};

// flags are kept for the reader's owner (bit 1 is dropped); the reader
// gives them no meaning.
KEIOStmPtr& CosFileIStmOpen(KEIOStmPtr& out, KEFile file, int32_t blockSize, uint64_t start, uint64_t length,
                            uint32_t flags);
KEIOStmPtr& CosStreamOpenTempData(KEIOStmPtr& out, const StreamDataInTempPtr& data, int32_t blockSize,
                                  uint64_t start, uint64_t length);
