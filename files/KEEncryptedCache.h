// The block cache of encrypted temporary files. The file is kept in blocks
// of FileEncryptor::kBlockDataSize bytes, at most eight of them in memory
// (least recently used first out); each block is stored encrypted in a
// 4096-byte slot of the file, and a 56-byte trailer after the slots lets
// this process recognise and reopen the file.
//
// Stored state: slots below validBlocks_ hold what was last written there
// (or a hole, which reads as zeros); a slot at or above it holds data only
// when its block was written back since. Anything else the file held past
// the logical end is cut off when the size shrinks, and the trailer is
// taken away before the data end moves, so stale bytes never come back as
// data.
#pragma once

#include <cstdint>

#include "files/KEFileCache.h"
#include "support/KEContainers.h"
#include "support/KEReentrantLock.h"

class CacheBlock : public KEAlloc {
public:
    enum State : int32_t { kNew = 0, kWritten = 2, kClean = 3, kEvicted = 4 };

    explicit CacheBlock(uint64_t index) noexcept : index(index) {}
    ~CacheBlock() override;
    CacheBlock(const CacheBlock&) = delete;
    CacheBlock& operator=(const CacheBlock&) = delete;

    // Frees the data buffer, wiping it first.
    void FreeData() noexcept;

    uint64_t index;
    uint8_t* data = nullptr;  // kBlockDataSize bytes, or null while evicted
    int32_t state = kNew;
    uint8_t dirty = 0;
    uint8_t stored = 0;  // written back since the trailer last moved
    uint8_t listed = 0;
    CacheBlock* next = nullptr;  // towards the least recently used
    CacheBlock* prev = nullptr;
    uint32_t lastUse = 0;
};

class DiskFileCache : public FileCache {
public:
    static constexpr uint32_t kMaxResidentBlocks = 8;

    // Takes over the encryptor.
    DiskFileCache(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size, FileEncryptor* encryptor);
    ~DiskFileCache() override;

    uint64_t Read(uint64_t offset, void* buffer, uint64_t count, uint8_t* endOfData) override;
    uint64_t Write(uint64_t offset, const void* buffer, uint64_t count) override;
    // A block by its data offset: the bytes of the block below the logical
    // end, or 0 past it.
    uint64_t ReadBlock(uint64_t offset, void* block) override;
    uint64_t WriteBlock(uint64_t offset, const void* block) override;
    uint64_t GetEOF() override;
    uint64_t SetEOF(uint64_t size) override;
    uint64_t GetEOFKnown(bool* known) override;
    void Flush() override;
    int32_t Prefetch() override;
    uint32_t BlockSize() override;
    bool TooManyBlocks(uint32_t count) override;

    // For tests: blocks holding data in memory.
    uint32_t ResidentBlocks();

private:
    CacheBlock* Lookup(uint64_t position, bool load, bool partialWrite);
    void Touch(CacheBlock* block);
    void Unlist(CacheBlock* block) noexcept;
    void EvictTail();
    void Load(CacheBlock* block);
    void WriteBack(CacheBlock* block);
    bool HasStoredCopy(uint64_t index) const noexcept;
    void ReadStored(uint64_t index, uint8_t* data);
    void DropTrailer();
    void WriteTrailer(uint64_t dataBlocks);

    KE_vector<CacheBlock*> blocks_;
    CacheBlock* head_ = nullptr;
    CacheBlock* tail_ = nullptr;
    uint32_t listed_ = 0;
    uint64_t validBlocks_ = 0;
    bool trailerOnDisk_ = false;  // at validBlocks_ x 4096
    bool trailerCurrent_ = false;  // and nothing changed since
    KEReentrantLock lock_;
};
