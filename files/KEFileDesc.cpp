// Handles and descriptors: making them, opening a file, closing it and
// freeing what is no longer used.
#include "files/KEFileDesc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "files/KEFileCache.h"
#include "files/KEFileClients.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysInterface.h"
#include "files/KETempCrypt.h"
#include "files/KEUnixFileSys.h"
#include "support/KEClock.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Every live handle of the process, so that a stale or foreign pointer is
// refused instead of being followed. The handles are spread over shards by
// address, each with its own lock, so that threads checking their own files
// seldom wait for each other.
constexpr size_t kLiveShards = 64;

struct alignas(64) LiveShard {
    KEStaticLock lock;
    std::unordered_set<const KEFileHandle*> set;
};

LiveShard* LiveShards() {
    static LiveShard shards[kLiveShards];
    return shards;
}

LiveShard& LiveShardOf(const KEFileHandle* handle) {
    const auto address = uint64_t(reinterpret_cast<uintptr_t>(handle));
    return LiveShards()[((address >> 4) * 0x9E3779B97F4A7C15ull >> 58) % kLiveShards];
}

std::atomic<uint64_t> g_descriptorSerial{0};

KEFileHandle* NewHandle(KEFileMode mode) {
    auto* handle = static_cast<KEFileHandle*>(calloc(1, sizeof(KEFileHandle)));
    if (!handle) KERaiseFatal(KE_ERR_NO_MEMORY);
    memcpy(handle->tag, "KEFileHandle", 12);
    handle->mode = mode;
    bool added = false;
    {
        LiveShard& shard = LiveShardOf(handle);
        KELockHolder hold(shard.lock);
        try {
            added = shard.set.insert(handle).second;
        } catch (const std::bad_alloc&) {
            added = false;
        }
    }
    if (!added) {
        free(handle);
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    return handle;
}

void FreeHandle(KEFileHandle* handle) noexcept {
    {
        LiveShard& shard = LiveShardOf(handle);
        KELockHolder hold(shard.lock);
        shard.set.erase(handle);
    }
    memset(handle->tag, 0, sizeof handle->tag);
    free(handle);
}

FileNumDesc* NewDesc(KEFileStatics* statics) {
    auto* desc = new FileNumDesc();
    memcpy(desc->tag, "FileNumDesc", 11);
    desc->owner = statics;
    desc->thread = pthread_self();
    desc->serial = ++g_descriptorSerial;
    try {
        KELockHolder hold(statics->lock);
        statics->descriptors.push_back(desc);
    } catch (...) {
        delete desc;
        throw;
    }
    return desc;
}

// Unlinks desc from its registry and frees it with its display name and
// path copy. The file and the cache must be gone or be given up.
void FreeDesc(FileNumDesc* desc) noexcept {
    if (KEFileStatics* statics = desc->owner) {
        KELockHolder hold(statics->lock);
        for (auto it = statics->descriptors.begin(); it != statics->descriptors.end(); ++it) {
            if (*it != desc) continue;
            if (statics->cursor == it) ++statics->cursor;
            statics->descriptors.erase(it);
            statics->reverseCursor = statics->descriptors.rend();
            break;
        }
    }
    KEMemFree(desc->displayName);
    desc->displayName = nullptr;
    if (desc->path && desc->iface) {
        KEPathName path = desc->path;
        desc->path = nullptr;
        KECatchRaise([&] { desc->iface->disposePath(path); });
    }
    desc->lock.Destroy();
    memset(desc->tag, 0, sizeof desc->tag);
    delete desc;
}

bool ClientRefers(FileNumDesc* desc, KEFile file) noexcept {
    for (KEFileReadClient* client : desc->readClients)
        if (client->GetKEFile() == file) return true;
    for (KEFileWriteClient* client : desc->writeClients)
        if (client->GetKEFile() == file) return true;
    return false;
}

// Calls the open procedure; a raise from a client's procedure becomes its
// code.
KEErrorCode CallOpen(KEFileSysInterface* iface, KEPathName path, KEFileMode mode, KEFileSysFile* file) {
    if (iface->Record() != KEUnixFileSysGet()) mode &= KEFileMode(~kKEFileModeExclusive);
    KEErrorCode error = 0;
    const KEErrorCode raised = KECatchRaise([&] { error = iface->open(path, mode, file); });
    if (raised) error = raised;
    // A file system that ran out of memory reports it with its own code;
    // the open reports what it was, an allocation failure.
    return error == KE_ERR_FILE_NO_MEMORY ? KE_ERR_NO_MEMORY : error;
}

// The display name: up to 63 characters of the file name.
void TakeDisplayName(FileNumDesc* desc, KEPathName path) {
    KEFSFileNameProc proc = KE_FS_PROC(desc->iface->Record(), procFileName);
    if (!proc) return;
    auto* block = static_cast<char*>(KEMemCalloc(1, 64));
    if (!block) return;
    if (proc(path, block, 63) != 0) {
        KEMemFree(block);
        return;
    }
    block[63] = 0;
    desc->displayName = block;
}

// Opens desc on path. On failure the caller frees desc; a file that was
// opened is closed by the caller too (desc->hasFile tells).
KEErrorCode DescOpen(FileNumDesc* desc, KEFileSysInterface* iface, KEPathName path, KEFileMode mode,
                     KEFileHandle* handle, const KEFileSysFile* adopted) {
    desc->iface = iface;
    // An adopted file is the descriptor's at once, so that a failure below
    // closes it.
    if (adopted) {
        desc->fsFile = *adopted;
        desc->hasFile = true;
    }
    // A file system that cannot copy paths leaves the descriptor without
    // one; only the operations that need the path then fail. A scratch file
    // has none at all: no name leads to it.
    if (path && KE_FS_PROC(iface->Record(), procCopyPath)) desc->path = iface->copyPath(path);
    if (path) TakeDisplayName(desc, path);
    desc->eof = 0;
    if (!adopted) {
        KEFileSysFile file = nullptr;
        if (const KEErrorCode error = CallOpen(iface, path, mode, &file)) return error;
        desc->fsFile = file;
        desc->hasFile = true;
    }
    bool known = false;
    uint64_t size = 0;
    if (KECatchRaise([&] { size = iface->GetEOFKnown(desc->fsFile, &known); }) != 0) {
        size = 0;
        known = false;
    }
    desc->eof = size;
    desc->eofKnown = known;

    const bool onDefault = KEFileSysIsDefault(iface->Record()) != 0;
    FileEncryptor* encryptor = onDefault ? KETempCryptDetect(iface, desc->fsFile, &desc->eof) : nullptr;
    desc->openCount += 1;
    const KEFileMode newTemporary = KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE | KE_FILE_MODE_TEMPORARY;
    if (!encryptor && onDefault && (mode & newTemporary) == newTemporary) encryptor = KETempCryptNewEncryptor();
    desc->cache = KEFileCacheCreate(iface, desc->fsFile, &desc->eof, mode, handle, encryptor);
    if (!desc->cache) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    desc->mode = KEFileMode(mode & ~(KE_FILE_MODE_CREATE | kKEFileModeExclusive));
    desc->primary = handle;
    return 0;
}

// Undoes a failed open: closes a file that was opened, drops the cache, and
// frees the descriptor and the handle.
class OpenGuard {
public:
    OpenGuard(KEFileHandle* handle, KEFile* out) noexcept : handle_(handle), out_(out) {}
    OpenGuard(const OpenGuard&) = delete;
    OpenGuard& operator=(const OpenGuard&) = delete;
    ~OpenGuard() {
        if (!handle_) return;
        if (desc_) {
            if (desc_->hasFile && desc_->iface) {
                KEFileSysFile file = desc_->fsFile;
                KEFileSysInterface* iface = desc_->iface;
                KECatchRaise([&] { iface->close(file); });
            }
            delete desc_->cache;
            desc_->cache = nullptr;
            FreeDesc(desc_);
        }
        FreeHandle(handle_);
        *out_ = nullptr;
    }
    void SetDesc(FileNumDesc* desc) noexcept { desc_ = desc; }
    void Commit() noexcept { handle_ = nullptr; }

private:
    KEFileHandle* handle_;
    FileNumDesc* desc_ = nullptr;
    KEFile* out_;
};

}  // namespace

bool KEFileIsLive(KEFile file) noexcept {
    if (!file) return false;
    LiveShard& shard = LiveShardOf(file);
    KELockHolder hold(shard.lock);
    return shard.set.count(file) != 0;
}

KEFileHandle* KEFileCheck(KEFile file, bool requireOpen) {
    if (!KEFileIsLive(file)) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    KEFileHandle* handle = file;
    if (!handle->desc) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    if (requireOpen && !handle->isOpen) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    return handle;
}

KEErrorCode KEFileOpenWith(KEFileSys fs, KEPathName path, KEFileMode mode, KEFile* out,
                           const KEFileSysFile* adopted) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *out = nullptr;
    KEFileSysInterface* iface = nullptr;
    try {
        iface = KEFileSysGetInterface(fs);
    } catch (...) {
        // No interface could be made (its record was refused): the adopted
        // value is closed through its file system's own procedure, so that
        // what it holds (a RAM file's pages, a descriptor) is not lost.
        if (adopted) {
            _t_KEFileSysRec* record = KEFileSysResolve(fs);
            if (KEFSCloseProc close = KE_FS_PROC(record, procClose)) KECatchRaise([&] { close(*adopted); });
        }
        throw;
    }
    if (!iface || !iface->HasOpen()) {
        if (adopted && iface) KECatchRaise([&] { iface->close(*adopted); });
        KERaiseFatal(KE_ERR_FILE_CANNOT_OPEN);
    }
    KEFileHandle* handle = nullptr;
    FileNumDesc* desc = nullptr;
    try {
        handle = NewHandle(mode);
    } catch (...) {
        if (adopted) KECatchRaise([&] { iface->close(*adopted); });
        throw;
    }
    *out = handle;
    OpenGuard guard(handle, out);
    try {
        desc = NewDesc(KEFileStaticsGet());
    } catch (...) {
        if (adopted) KECatchRaise([&] { iface->close(*adopted); });
        throw;
    }
    guard.SetDesc(desc);
    handle->desc = desc;
    desc->handleCount = 1;
    if (const KEErrorCode error = DescOpen(desc, iface, path, mode, handle, adopted)) return error;
    handle->isOpen = 1;
    handle->mode = KEFileMode(mode & ~(KE_FILE_MODE_CREATE | kKEFileModeExclusive));
    guard.Commit();
    return 0;
}

KEErrorCode KEFileOpenViewHandle(FileNumDesc* desc, uint64_t length, KEFile* view) {
    KEFileHandle* handle = NewHandle(KE_FILE_MODE_READ);
    handle->desc = desc;
    handle->isView = 1;
    handle->viewLength = length;
    handle->position = 0;
    handle->isOpen = 1;
    desc->handleCount += 1;
    desc->openCount += 1;
    *view = handle;
    return 0;
}

void KEFileMaybeFree(KEFileHandle* handle) noexcept {
    FileNumDesc* desc = handle->desc;
    if (handle->isOpen) return;
    if (desc && ClientRefers(desc, handle)) return;
    FreeHandle(handle);
    if (!desc) return;
    if (desc->primary == handle) desc->primary = nullptr;
    desc->handleCount -= 1;
    if (desc->openCount <= 0 && desc->handleCount <= 0 && desc->readClients.empty() && desc->writeClients.empty())
        FreeDesc(desc);
}

KEErrorCode KEFileHandleClose(KEFileHandle* handle, bool remove) {
    FileNumDesc* desc = handle->desc;
    desc->openCount -= 1;
    // A write-back that fails is reported by the close, which still goes on
    // so that the file is not left open.
    KEErrorCode flushError = 0;
    if (desc->cache && (desc->mode & KE_FILE_MODE_WRITE)) flushError = KECatchRaise([&] { desc->cache->Flush(); });
    KEErrorCode result = 0;
    if (desc->openCount <= 0) {
        desc->openCount = 0;
        {
            KELockHolder hold(desc->lock);
            KE_vector<KEFileReadClient*> readers(desc->readClients.begin(), desc->readClients.end());
            KE_vector<KEFileWriteClient*> writers(desc->writeClients.begin(), desc->writeClients.end());
            for (KEFileReadClient* client : readers)
                if (desc->readClients.count(client)) KECatchRaise([&] { client->FileClosing(); });
            for (KEFileWriteClient* client : writers)
                if (desc->writeClients.count(client)) KECatchRaise([&] { client->FileClosing(); });
        }
        if (desc->hasFile) {
            KEFileSysInterface* iface = desc->iface;
            KEFileSysFile file = desc->fsFile;
            const KEErrorCode raised = KECatchRaise([&] { result = iface->close(file); });
            if (raised) result = raised;
            // A scratch file has no name to remove: closing took it away.
            if (result == 0 && remove && desc->path) {
                KEPathName path = desc->path;
                const KEErrorCode removeRaised = KECatchRaise([&] { result = iface->remove(path); });
                if (removeRaised) result = removeRaised;
            }
        }
        desc->fsFile = nullptr;
        desc->hasFile = false;
        delete desc->cache;
        desc->cache = nullptr;
        desc->closeTime = uint32_t(KEGetSecondsSinceEpoch());
    }
    handle->isOpen = 0;
    KEFileMaybeFree(handle);
    return flushError ? flushError : result;
}

void KEFileForgetDescriptors(KEFileStatics* statics) noexcept {
    while (!statics->descriptors.empty()) {
        FileNumDesc* desc = statics->descriptors.front();
        // Handles of the descriptor go with it; the file itself stays as it
        // is and nothing is written back.
        for (size_t i = 0; i < kLiveShards; ++i) {
            LiveShard& shard = LiveShards()[i];
            KELockHolder hold(shard.lock);
            auto& live = shard.set;
            for (auto it = live.begin(); it != live.end();) {
                if ((*it)->desc != desc) {
                    ++it;
                    continue;
                }
                auto* handle = const_cast<KEFileHandle*>(*it);
                it = live.erase(it);
                memset(handle->tag, 0, sizeof handle->tag);
                free(handle);
            }
        }
        delete desc->cache;
        desc->cache = nullptr;
        FreeDesc(desc);
    }
}
