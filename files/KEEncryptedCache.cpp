// DiskFileCache: encrypted temporary files in cached blocks.
#include "files/KEEncryptedCache.h"

#include <cstring>
#include <string.h>

#include "files/KEFileSysInterface.h"
#include "files/KETempFileEncryption.h"
#include "support/KEClock.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr uint64_t kData = FileEncryptor::kBlockDataSize;
constexpr uint64_t kStored = FileEncryptor::kStoredBlockSize;

uint64_t BlocksFor(uint64_t size) noexcept { return size / kData + (size % kData != 0 ? 1 : 0); }

uint8_t* NewBuffer(size_t size) {
    auto* buffer = static_cast<uint8_t*>(KEMemCalloc(1, size));
    if (!buffer) KERaiseFatal(KE_ERR_NO_MEMORY);
    return buffer;
}

void Check(KEErrorCode error) {
    if (error != 0) KERaiseFatal(error);
}

}  // namespace

CacheBlock::~CacheBlock() { FreeData(); }

void CacheBlock::FreeData() noexcept {
    if (!data) return;
    explicit_bzero(data, kData);
    KEMemFree(data);
    data = nullptr;
}

DiskFileCache::DiskFileCache(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size, FileEncryptor* encryptor)
    : FileCache(iface, file, size, encryptor) {
    if (encryptor && encryptor->TrailerPresent()) {
        validBlocks_ = encryptor->DataEnd() / kStored;
        trailerOnDisk_ = true;
        trailerCurrent_ = true;
    }
}

DiskFileCache::~DiskFileCache() {
    // Dirty blocks are not written: the descriptor flushes a writable file
    // before it deletes the cache.
    for (CacheBlock* block : blocks_) delete block;
    blocks_.clear();
    delete encryptor_;
    encryptor_ = nullptr;
    lock_.Destroy();
}

uint32_t DiskFileCache::BlockSize() { return uint32_t(kData); }

bool DiskFileCache::TooManyBlocks(uint32_t count) { return count > kMaxResidentBlocks; }

uint32_t DiskFileCache::ResidentBlocks() {
    KELockHolder hold(lock_);
    uint32_t count = 0;
    for (CacheBlock* block : blocks_)
        if (block && block->data) ++count;
    return count;
}

bool DiskFileCache::HasStoredCopy(uint64_t index) const noexcept {
    if (index < validBlocks_) return true;
    return index < blocks_.size() && blocks_[index] && blocks_[index]->stored;
}

// The stored block at index decrypted into data, or zeros when the file
// holds nothing there.
void DiskFileCache::ReadStored(uint64_t index, uint8_t* data) {
    if (!HasStoredCopy(index)) {
        memset(data, 0, kData);
        return;
    }
    KEMemPtr<uint8_t> stored(NewBuffer(kStored));
    KEErrorCode error = 0;
    const uint32_t got = iface_->ReadAt(file_, index * kStored, stored.get(), uint32_t(kStored), &error);
    Check(error);
    if (got == 0) {
        // Past the end of the file: never written.
        memset(data, 0, kData);
        return;
    }
    // A stored block is always whole; a part of one means the file was cut
    // behind the cache's back.
    if (got != kStored) KERaiseFatal(KE_ERR_FILE_GENERAL);
    encryptor_->DecryptBlock(stored.get(), data);
}

uint64_t DiskFileCache::ReadBlock(uint64_t offset, void* block) {
    if (offset >= eof_) return 0;
    const uint64_t index = offset / kData;
    ReadStored(index, static_cast<uint8_t*>(block));
    const uint64_t start = index * kData;
    return eof_ - start < kData ? eof_ - start : kData;
}

uint64_t DiskFileCache::WriteBlock(uint64_t offset, const void* block) {
    const uint64_t index = offset / kData;
    // The trailer sits where the next slot starts: it goes before any slot
    // at or past it is written.
    if (index >= validBlocks_) DropTrailer();
    KEMemPtr<uint8_t> stored(NewBuffer(kStored));
    encryptor_->EncryptBlock(block, stored.get());
    KEErrorCode error = 0;
    const uint32_t written = iface_->WriteAt(file_, index * kStored, stored.get(), uint32_t(kStored), &error);
    Check(error);
    if (written != kStored) KERaiseFatal(KE_ERR_FILE_SHORT_WRITE);
    trailerCurrent_ = false;
    return kData;
}

void DiskFileCache::Load(CacheBlock* block) {
    ReadStored(block->index, block->data);
    block->state = CacheBlock::kClean;
    block->dirty = 0;
}

void DiskFileCache::WriteBack(CacheBlock* block) {
    WriteBlock(block->index * kData, block->data);
    block->stored = 1;
    block->state = CacheBlock::kClean;
    block->dirty = 0;
}

void DiskFileCache::Unlist(CacheBlock* block) noexcept {
    if (!block->listed) return;
    if (block->prev)
        block->prev->next = block->next;
    else
        head_ = block->next;
    if (block->next)
        block->next->prev = block->prev;
    else
        tail_ = block->prev;
    block->next = block->prev = nullptr;
    block->listed = 0;
    listed_ -= 1;
}

void DiskFileCache::EvictTail() {
    CacheBlock* victim = tail_;
    if (!victim) return;
    // A block that cannot be written back stays in memory, dirty, and the
    // failure reaches the caller.
    if (victim->dirty || victim->state == CacheBlock::kNew || victim->state == CacheBlock::kWritten)
        WriteBack(victim);
    Unlist(victim);
    victim->FreeData();
    victim->state = CacheBlock::kEvicted;
}

void DiskFileCache::Touch(CacheBlock* block) {
    block->lastUse = KEGetTicks();
    if (head_ == block) return;
    Unlist(block);
    block->next = head_;
    block->prev = nullptr;
    if (head_) head_->prev = block;
    head_ = block;
    if (!tail_) tail_ = block;
    block->listed = 1;
    listed_ += 1;
    if (listed_ > 1 && TooManyBlocks(listed_)) EvictTail();
}

CacheBlock* DiskFileCache::Lookup(uint64_t position, bool load, bool partialWrite) {
    const uint64_t index = position / kData;
    if (index >= blocks_.size()) blocks_.resize(index + 1, nullptr);
    CacheBlock*& slot = blocks_[index];
    if (!slot) {
        auto* block = new CacheBlock(index);
        const KEErrorCode code = KECatchRaise([&] {
            block->data = NewBuffer(kData);
            // A fresh buffer is all zeros, which is what a block that the
            // file does not hold contains; only a stored copy needs reading.
            if (load || partialWrite) {
                if (HasStoredCopy(index))
                    Load(block);
                else
                    block->state = CacheBlock::kClean;
            }
        });
        if (code != 0) {
            delete block;
            KERaiseFatal(code);
        }
        slot = block;
    } else if (!slot->data) {
        slot->data = NewBuffer(kData);
        const KEErrorCode code = KECatchRaise([&] { Load(slot); });
        if (code != 0) {
            slot->FreeData();
            KERaiseFatal(code);
        }
    }
    CacheBlock* block = slot;
    Touch(block);
    return block;
}

uint64_t DiskFileCache::Read(uint64_t offset, void* buffer, uint64_t count, uint8_t* endOfData) {
    KELockHolder hold(lock_);
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t position = offset + done;
        if (position < offset || position >= eof_) {
            if (endOfData) *endOfData = 1;
            break;
        }
        CacheBlock* block = Lookup(position, true, false);
        const uint64_t start = block->index * kData;
        const uint64_t limit = eof_ - start < kData ? eof_ - start : kData;
        const uint64_t inBlock = position - start;
        uint64_t n = limit - inBlock;
        if (n > count - done) n = count - done;
        memcpy(out + done, block->data + inBlock, n);
        done += n;
    }
    return done;
}

uint64_t DiskFileCache::Write(uint64_t offset, const void* buffer, uint64_t count) {
    KELockHolder hold(lock_);
    if (count == 0) return 0;
    if (offset + count < offset) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t position = offset + done;
        const uint64_t inBlock = position % kData;
        uint64_t n = kData - inBlock;
        if (n > count - done) n = count - done;
        CacheBlock* block = Lookup(position, false, n != kData);
        memcpy(block->data + inBlock, in + done, n);
        block->state = CacheBlock::kWritten;
        block->dirty = 1;
        trailerCurrent_ = false;
        done += n;
        // The logical end moves with the bytes, so that a block evicted by
        // the next lookup is stored with its data counted.
        if (position + n > eof_) {
            eof_ = position + n;
            sizeChanged_ = 1;
        }
    }
    return count;
}

uint64_t DiskFileCache::GetEOF() {
    KELockHolder hold(lock_);
    return eof_;
}

uint64_t DiskFileCache::GetEOFKnown(bool* known) {
    *known = true;
    return GetEOF();
}

uint64_t DiskFileCache::SetEOF(uint64_t size) {
    KELockHolder hold(lock_);
    if (size == eof_) return eof_;
    if (size < eof_) {
        const uint64_t keep = BlocksFor(size);
        // Stored copies past the new end go with the trailer; a handle that
        // cannot change the file fails here, before anything changed.
        DropTrailer();
        Check(iface_->SetEOF(file_, keep * kStored));
        if (validBlocks_ > keep) validBlocks_ = keep;
        // Blocks wholly past the new end go without being written.
        for (uint64_t i = keep; i < blocks_.size(); ++i) {
            if (CacheBlock* block = blocks_[i]) {
                Unlist(block);
                delete block;
            }
        }
        if (blocks_.size() > keep) blocks_.resize(keep);
        eof_ = size;
        // The block holding the new end keeps its bytes below it; the rest
        // becomes zeros, as a later growth must read.
        if (const uint64_t inBlock = size % kData) {
            CacheBlock* block = Lookup(size - 1, true, false);
            memset(block->data + inBlock, 0, kData - inBlock);
            block->state = CacheBlock::kWritten;
            block->dirty = 1;
        }
    } else {
        eof_ = size;
    }
    sizeChanged_ = 1;
    trailerCurrent_ = false;
    return eof_;
}

void DiskFileCache::DropTrailer() {
    if (!trailerOnDisk_) return;
    Check(iface_->SetEOF(file_, validBlocks_ * kStored));
    trailerOnDisk_ = false;
    trailerCurrent_ = false;
}

void DiskFileCache::WriteTrailer(uint64_t dataBlocks) {
    uint8_t trailer[FileEncryptor::kTrailerSize];
    encryptor_->FormatTrailer(eof_, trailer);
    const uint64_t at = dataBlocks * kStored;
    Check(iface_->SetPos(file_, at));
    KEErrorCode error = 0;
    const uint32_t written = iface_->write(trailer, 1, sizeof trailer, file_, &error);
    Check(error);
    if (written != sizeof trailer) KERaiseFatal(KE_ERR_FILE_SHORT_WRITE);
    // Whatever lay behind the data end is cut off with the old trailer.
    Check(iface_->SetEOF(file_, at + sizeof trailer));
    validBlocks_ = dataBlocks;
    for (CacheBlock* block : blocks_)
        if (block) block->stored = 0;
    trailerOnDisk_ = true;
    trailerCurrent_ = true;
}

void DiskFileCache::Flush() {
    KELockHolder hold(lock_);
    for (CacheBlock* block : blocks_)
        if (block && block->data && block->dirty) WriteBack(block);
    if (trailerCurrent_ && trailerOnDisk_) return;
    const uint64_t dataBlocks = BlocksFor(eof_);
    // A trailer that lies inside the new data area would read as a block.
    if (dataBlocks != validBlocks_) DropTrailer();
    WriteTrailer(dataBlocks);
}

int32_t DiskFileCache::Prefetch() {
    uint8_t byte = 0;
    uint8_t end = 0;
    Read(0, &byte, 1, &end);
    if (!end) Read(GetEOF(), &byte, 1, &end);
    return 0;
}
