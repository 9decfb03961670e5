// Observers of an open file. Buffered streams over a file register as
// clients so that they stay consistent with reads and writes through other
// handles of the same file: read clients hear of a range before it is
// written (and drop buffered copies), write clients before it is read (and
// write their buffered bytes first). Both hear when the file's last handle
// closes.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"

class KEFileReadClient {
public:
    explicit KEFileReadClient(KEFile file = nullptr) noexcept : file_(file) {}
    virtual ~KEFileReadClient() = default;
    virtual void DataChanged(int64_t offset, int64_t length) = 0;
    virtual void FileClosing() {}
    // A client that keeps blocks of the file in memory (see
    // KEFileAddKeepingClient) copies n bytes at absolute position p out of
    // them; the count copied.
    virtual uint64_t CopyKept(int64_t, uint8_t*, uint64_t) noexcept { return 0; }
    KEFile GetKEFile() const noexcept { return file_; }

protected:
    KEFile file_;
};

class KEFileWriteClient {
public:
    explicit KEFileWriteClient(KEFile file = nullptr) noexcept : file_(file) {}
    virtual ~KEFileWriteClient() = default;
    virtual void DataChanged(int64_t offset, int64_t length) = 0;
    virtual void FileClosing() {}
    KEFile GetKEFile() const noexcept { return file_; }

protected:
    KEFile file_;
};
