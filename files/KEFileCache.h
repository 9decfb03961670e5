// File caches: how the bytes of an open file reach its file system. Every
// descriptor reads and writes through one cache, made by the factory when
// the file opens and deleted when its last handle closes. NullCache passes
// each read and write straight to the file system.
#pragma once

#include <cstdint>

#include "files/KEBlockPairs.h"
#include "include/KEFileSys.h"
#include "support/KEAlloc.h"
#include "support/KEReentrantLock.h"

class KEFileSysInterface;
class FileEncryptor;

class FileCache : public KEAlloc {
public:
    FileCache(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size, FileEncryptor* encryptor) noexcept;
    ~FileCache() override;
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // Reads up to count bytes at offset; *endOfData may be set when the read
    // met the end of the data.
    virtual uint64_t Read(uint64_t offset, void* buffer, uint64_t count, uint8_t* endOfData) = 0;
    virtual uint64_t Write(uint64_t offset, const void* buffer, uint64_t count) = 0;
    virtual uint64_t ReadBlock(uint64_t offset, void* block);
    virtual uint64_t WriteBlock(uint64_t offset, const void* block);
    virtual uint64_t GetEOF() = 0;
    virtual uint64_t SetEOF(uint64_t size) = 0;
    virtual uint64_t GetEOFKnown(bool* known);
    virtual void Flush();
    virtual void SetFileSysFile(KEFileSysFile file);
    virtual void SetOption(uint8_t option);
    virtual int32_t Prefetch() = 0;
    virtual uint32_t BlockSize() = 0;
    virtual int32_t RequestRanges(KEFile file, const BlockPair32* ranges, int32_t count);
    virtual int32_t RequestRangeList(KEFile file, KE_vector<BlockPair32>* list);
    virtual void NotifyHook(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
    virtual uint8_t QueryHook(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
    virtual void Hook18(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
    virtual bool IsAvailable(uint64_t offset);
    virtual void Idle();
    virtual bool TooManyBlocks(uint32_t count);
    // Whether reads and writes go to the file system as they come (the
    // plain cache), so that a private file may be read past it.
    bool IsPlain() const noexcept { return plain_; }
    virtual void ModeChanging(KEFileMode oldMode);

    KEFileSysInterface* Interface() const noexcept { return iface_; }
    KEFileSysFile File() const noexcept { return file_; }
    bool SizeChanged() const noexcept { return sizeChanged_ != 0; }
    uint8_t Option() const noexcept { return option_; }

protected:
    char tag_[16];
    KEFileSysInterface* iface_;
    KEFileSysFile file_;
    uint64_t eof_;
    uint8_t sizeChanged_ = 0;
    uint8_t option_ = 0;
    FileEncryptor* encryptor_;
    uint8_t registered_ = 0;
    uint32_t flags_ = 0;
    bool plain_ = false;
};

class NullCache : public FileCache {
public:
    NullCache(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size) noexcept;
    ~NullCache() override;

    uint64_t Read(uint64_t offset, void* buffer, uint64_t count, uint8_t* endOfData) override;
    uint64_t Write(uint64_t offset, const void* buffer, uint64_t count) override;
    uint64_t GetEOF() override;
    uint64_t SetEOF(uint64_t size) override;
    void Flush() override;
    int32_t Prefetch() override { return 0; }
    uint32_t BlockSize() override { return 0; }

private:
    KEReentrantLock lock_;
    uint64_t lastSize_;
};

// The cache for a file being opened. *size is the file's size as the opener
// learnt it; encryptor, when given, passes to the cache (which then owns
// it).
FileCache* KEFileCacheCreate(KEFileSysInterface* iface, KEFileSysFile file, uint64_t* size, KEFileMode mode,
                             KEFile kefile, FileEncryptor* encryptor);
