// The cache base, the pass-through cache and the cache factory.
#include "files/KEFileCache.h"

#include <cstring>

#include "files/KEFileStatics.h"
#include "files/KEFileSysInterface.h"
#include "files/KETempCrypt.h"
#include "support/KEExceptions.h"

namespace {

// One call moves at most this many bytes; a larger request is served in part
// and reported as such.
uint64_t Clip(uint64_t count) { return count > 0x7FFFF000u ? 0x7FFFF000u : count; }

}  // namespace

// The base only stores the interface, the file value and the encryptor. Its destructor releases
// none of them, and closing the file stays with the descriptor code.
FileCache::FileCache(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size, FileEncryptor* encryptor) noexcept
    : iface_(iface), file_(file), eof_(size), encryptor_(encryptor) {
    // Zeroing all 16 bytes first leaves the 9 copied letters followed by zeros, so the tag also
    // reads as a terminated string.
    memset(tag_, 0, sizeof tag_);
    memcpy(tag_, "FileCache", 9);
}

FileCache::~FileCache() {
    // registered_ starts at 0, so a cache that never entered the idle registry skips this call.
    // One that did must leave before its memory goes, or the registry would keep a dangling
    // pointer.
    if (registered_) KEFileStaticsRemoveIdleCache(this);
    memset(tag_, 0, sizeof tag_);
}

uint64_t FileCache::ReadBlock(uint64_t, void*) { return 0; }
uint64_t FileCache::WriteBlock(uint64_t, const void*) { return 0; }

uint64_t FileCache::GetEOFKnown(bool* known) {
    uint64_t size = 0;
    bool found = false;
    // A raise becomes size 0 with known false. A caller must therefore look at *known before it
    // takes 0 for an empty file.
    if (KECatchRaise([&] { size = iface_->GetEOFKnown(file_, &found); }) != 0) {
        size = 0;
        found = false;
    }
    *known = found;
    return size;
}

void FileCache::Flush() {}
// Only the value is swapped: the old file is not closed and eof_ stays as it was. KEFileDescReopen
// and KEFileDescRename call this once they hold the new value.
void FileCache::SetFileSysFile(KEFileSysFile file) { file_ = file; }
void FileCache::SetOption(uint8_t option) { option_ = option; }

int32_t FileCache::RequestRanges(KEFile file, const BlockPair32* ranges, int32_t count) {
    return iface_->requestRanges(file_, file, ranges, count);
}

int32_t FileCache::RequestRangeList(KEFile file, KE_vector<BlockPair32>* list) {
    if (!list) return 0;
    iface_->requestRanges(file_, file, list->Flat(), int32_t(list->Count()));
    return 0;
}

void FileCache::NotifyHook(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {}
uint8_t FileCache::QueryHook(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
void FileCache::Hook18(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {}
bool FileCache::IsAvailable(uint64_t) { return false; }
void FileCache::Idle() {}
bool FileCache::TooManyBlocks(uint32_t) { return false; }
void FileCache::ModeChanging(KEFileMode) {}

NullCache::NullCache(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size) noexcept
    : FileCache(iface, file, size, nullptr), lastSize_(size) {
    plain_ = true;
}

NullCache::~NullCache() { lock_.Destroy(); }

uint64_t NullCache::Read(uint64_t offset, void* buffer, uint64_t count, uint8_t*) {
    KELockHolder hold(lock_);
    // Clipping comes before the cast to 32 bits. Without it a request of 0x100000000 bytes would
    // be cast to 0; with it 0x7FFFF000 bytes are asked for, and the caller goes on from the count
    // returned.
    count = Clip(count);
    KEErrorCode error = 0;
    uint64_t bytes = iface_->ReadAt(file_, offset, buffer, uint32_t(count), &error);
    if (error) KERaiseFatal(error);
    // A file system never delivers more than was asked for.
    return bytes > count ? count : bytes;
}

uint64_t NullCache::Write(uint64_t offset, const void* buffer, uint64_t count) {
    KELockHolder hold(lock_);
    count = Clip(count);
    KEErrorCode error = 0;
    uint64_t bytes = iface_->WriteAt(file_, offset, buffer, uint32_t(count), &error);
    if (error) KERaiseFatal(error);
    return bytes > count ? count : bytes;
}

uint64_t NullCache::GetEOF() {
    KELockHolder hold(lock_);
    uint64_t size = 0;
    if (const KEErrorCode error = iface_->GetEOF(file_, &size)) KERaiseFatal(error);
    lastSize_ = size;
    return size;
}

uint64_t NullCache::SetEOF(uint64_t size) {
    KELockHolder hold(lock_);
    // eof_ holds the size given at construction or by the last SetEOF, not one changed by Write,
    // so the flag records explicit size changes only.
    if (size != eof_) {
        eof_ = size;
        sizeChanged_ = 1;
    }
    if (const KEErrorCode error = iface_->SetEOF(file_, size)) KERaiseFatal(error);
    lastSize_ = size;
    return size;
}

void NullCache::Flush() {
    KELockHolder hold(lock_);
    if (const KEErrorCode error = iface_->flush(file_)) KERaiseFatal(error);
}

FileCache* KEFileCacheCreate(KEFileSysInterface* iface, KEFileSysFile file, uint64_t* size, KEFileMode,
                             KEFile, FileEncryptor* encryptor) {
    // A NullCache takes no encryptor, so one that was passed in is destroyed here; the factory
    // owns it until a cache does.
    if (iface->IsRam()) {
        KETempCryptDestroy(encryptor);
        return new NullCache(iface, file, *size);
    }
    // The raise ends the open, so the encryptor is released first. The file itself is closed by
    // the guard in KEFileOpenWith.
    if (iface->HasSetFlags()) {
        KETempCryptDestroy(encryptor);
        KERaiseFatal(KE_ERR_STARTUP_FAILED);
    }
    if (encryptor) return KETempCryptNewCache(iface, file, *size, encryptor);
    return new NullCache(iface, file, *size);
}
