// Moving bytes through an open file: reads and writes with their client
// notices, the size, reopening with another mode, and renaming.
#include <cstring>

#include "files/KEFileCache.h"
#include "files/KEFileClients.h"
#include "files/KEFileDesc.h"
#include "files/KEFileSysInterface.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Keeps the position of a client's own handle across a callback into it.
class PositionKeeper {
public:
    // A null or stale handle is stored as null, which turns the whole keeper into a no-op.
    explicit PositionKeeper(KEFile file) noexcept : handle_(KEFileIsLive(file) ? file : nullptr) {
        if (handle_) position_ = handle_->position;
    }
    // Liveness is checked again because the callback may have closed and freed its own handle;
    // writing the position back would then touch freed memory.
    ~PositionKeeper() {
        if (handle_ && KEFileIsLive(handle_)) handle_->position = position_;
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    KEFileHandle* handle_;
    uint64_t position_ = 0;
};

template <class Client>
void Notify(FileNumDesc* desc, KE_set<Client*>& clients, uint64_t offset, uint64_t length) {
    // The lock stays held through the callbacks. It is reentrant, so a callback can come back into
    // this descriptor on the same thread.
    KELockHolder hold(desc->lock);
    if (clients.empty()) return;
    // A callback may add or remove clients: walk a copy and skip those gone.
    KE_vector<Client*> copy(clients.begin(), clients.end());
    for (Client* client : copy) {
        // An earlier callback may have removed this client and destroyed it, so the set is asked
        // before the pointer is followed.
        if (!clients.count(client)) continue;
        PositionKeeper keep(client->GetKEFile());
        client->DataChanged(int64_t(offset), int64_t(length));
    }
}

bool HasWriteClients(FileNumDesc* desc) {
    KELockHolder hold(desc->lock);
    return !desc->writeClients.empty();
}

// Both tests are needed: after a reopen that failed twice the cache still exists but hasFile is
// false, and its file value must not be used.
FileCache* CacheOf(FileNumDesc* desc) {
    if (!desc->cache || !desc->hasFile) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    return desc->cache;
}

// Clips a transfer to a view's length; false when nothing is left.
bool ClipToView(const KEFileHandle* handle, uint64_t offset, uint64_t* count) {
    // With a viewLength of 100, a request for 20 bytes at 90 is cut to 10, and one at 100 gets
    // nothing. The offset test comes first so that the subtraction cannot wrap, and no sum of
    // offset and count is formed that could overflow.
    if (!handle->isView) return true;
    if (offset >= handle->viewLength) return false;
    if (*count > handle->viewLength - offset) *count = handle->viewLength - offset;
    return true;
}

}  // namespace

void KEFileNotifyReadClients(FileNumDesc* desc, uint64_t offset, uint64_t length) {
    Notify(desc, desc->readClients, offset, length);
}

void KEFileNotifyWriteClients(FileNumDesc* desc, uint64_t offset, uint64_t length) {
    Notify(desc, desc->writeClients, offset, length);
}

uint64_t KEFileHandleRead(KEFileHandle* handle, uint64_t offset, void* buffer, uint64_t count, uint32_t flags) {
    FileNumDesc* desc = handle->desc;
    if (!ClipToView(handle, offset, &count)) {
        handle->position = offset;
        return 0;
    }
    // Write clients hear of the clipped range before the cache is read, so bytes they still buffer
    // can reach the file first. The cache is looked up only after these callbacks have run.
    KEFileNotifyWriteClients(desc, offset, count);
    FileCache* cache = CacheOf(desc);
    uint8_t endOfData = 0;
    uint64_t bytes = 0;
    if (flags) {
        KEFileSysInterface* iface = desc->iface;
        // The flags are set on the file value, not on one read, so the previous ones must come
        // back even when the read fails. The raise is therefore caught, the flags restored, and
        // the code raised again.
        const uint32_t previous = iface->setFlags(desc->fsFile, flags, 0xFFFFFFFFu);
        const KEErrorCode code = KECatchRaise([&] { bytes = cache->Read(offset, buffer, count, &endOfData); });
        iface->setFlags(desc->fsFile, previous, 0xFFFFFFFFu);
        if (code) KERaiseFatal(code);
    } else {
        bytes = cache->Read(offset, buffer, count, &endOfData);
    }
    // The position follows what was delivered: 60 bytes read at 4096 leave it at 4156, even if 100
    // were wanted. A raise leaves it where it was.
    handle->position = offset + bytes;
    return bytes;
}

uint64_t KEFileHandleWrite(KEFileHandle* handle, uint64_t offset, const void* buffer, uint64_t count) {
    FileNumDesc* desc = handle->desc;
    if (!ClipToView(handle, offset, &count)) {
        handle->position = offset;
        return 0;
    }
    // The notice covers the whole clipped request and goes out before the write, though the cache
    // may then take fewer bytes.
    KEFileNotifyReadClients(desc, offset, count);
    const uint64_t bytes = CacheOf(desc)->Write(offset, buffer, count);
    handle->position = offset + bytes;
    return bytes;
}

uint64_t KEFileDescGetEOF(FileNumDesc* desc) {
    uint64_t max = 0;
    KEFileSysInterface* iface = desc->iface;
    // Without a known limit max is 0, and the notice to write clients below then carries a length
    // of 0.
    if (iface->maxPos(&max) != 0) max = 0;
    uint64_t eof = 0;
    if (desc->cache) {
        eof = desc->cache->GetEOF();
    } else if (KECatchRaise([&] {
                   if (iface->GetEOF(desc->fsFile, &eof) != 0) eof = 0;
               }) != 0) {
        eof = 0;
    }
    // Bytes a writer holds past the end are written first; the size is
    // measured again only when a writer could have written them.
    if (HasWriteClients(desc)) {
        // The range runs from the measured end to the largest position: with eof 1000 and max 5000
        // the length is 4000. Without the comparison, a max below eof would wrap to a huge length.
        KEFileNotifyWriteClients(desc, eof, max > eof ? max - eof : 0);
        if (desc->cache) eof = desc->cache->GetEOF();
    }
    desc->eof = eof;
    return eof;
}

uint64_t KEFileDescSetEOF(FileNumDesc* desc, uint64_t size) {
    desc->eof = size;
    // The size the cache reports replaces the requested one.
    desc->eof = CacheOf(desc)->SetEOF(size);
    return desc->eof;
}

KEErrorCode KEFileDescReopen(FileNumDesc* desc, KEFileMode mode) {
    mode &= KEFileMode(~kKEFileModeExclusive);
    KEFileSysInterface* iface = desc->iface;
    FileCache* cache = CacheOf(desc);
    if (!desc->path) {
        // A scratch file has no name to open again: it keeps its descriptor,
        // open for reading and writing, and only the mode changes.
        if (!desc->hasFile) return KE_ERR_FILE_BAD_HANDLE;
        // Pending bytes are written while the mode still allows it, because KEFileHandleClose
        // flushes only a descriptor in write mode.
        if ((desc->mode & KE_FILE_MODE_WRITE) && !(mode & KE_FILE_MODE_WRITE))
            if (const KEErrorCode code = KECatchRaise([&] { cache->Flush(); })) return code;
        desc->mode = KEFileMode(mode & ~KE_FILE_MODE_CREATE);
        return 0;
    }
    KEErrorCode error = 0;
    // Three outcomes follow: a real error leaves the file as it was, a new value is adopted, and a
    // missing procedure or a null value leads on to closing and opening again.
    KEFileSysFile reopened = iface->reopen(desc->fsFile, mode, &error);
    if (error != 0 && error != KE_ERR_MISSING_FS_PROC) return error;
    if (error == 0 && reopened) {
        desc->fsFile = reopened;
        cache->SetFileSysFile(reopened);
        desc->mode = KEFileMode(mode & ~KE_FILE_MODE_CREATE);
        return 0;
    }
    // The file system cannot reopen: close and open again.
    if (const KEErrorCode code = KECatchRaise([&] { cache->Flush(); })) return code;
    // The cache is flushed and told of the old mode while the old file value is still open; after
    // the close its bytes would have nowhere to go.
    cache->ModeChanging(desc->mode);
    if (desc->mode & KE_FILE_MODE_WRITE)
        if (const KEErrorCode code = iface->flush(desc->fsFile)) return code;
    if (const KEErrorCode code = iface->close(desc->fsFile)) return code;
    // Until an open succeeds the descriptor holds no live file, so CacheOf refuses transfers and
    // KEFileHandleClose does not close the old value twice.
    desc->hasFile = false;
    KEFileSysFile file = nullptr;
    KEErrorCode openError = 0;
    if (const KEErrorCode raised = KECatchRaise([&] { openError = iface->open(desc->path, mode, &file); }))
        openError = raised;
    if (openError == 0) {
        desc->fsFile = file;
        desc->hasFile = true;
        // The cache keeps its own copy of the file value and would go on using the closed one
        // without this.
        cache->SetFileSysFile(file);
        bool known = false;
        desc->eof = cache->GetEOFKnown(&known);
        desc->eofKnown = known;
        desc->mode = KEFileMode(mode & ~KE_FILE_MODE_CREATE);
        return 0;
    }
    // Back to the mode the file had.
    KEFileSysFile old = nullptr;
    KEErrorCode oldError = 0;
    // desc->mode is still the old mode and has no create bit, so this open does not ask for a new
    // file. If it fails too, hasFile stays false; either way the caller gets the error of the
    // first attempt.
    if (KECatchRaise([&] { oldError = iface->open(desc->path, desc->mode, &old); }) == 0 && oldError == 0) {
        desc->fsFile = old;
        desc->hasFile = true;
        cache->SetFileSysFile(old);
    }
    return openError;
}

KEErrorCode KEFileDescRename(FileNumDesc* desc, KEPathName newPath) {
    KEFileSysInterface* iface = desc->iface;
    _t_KEFileSysRec* record = iface->Record();
    FileCache* cache = CacheOf(desc);
    // A scratch file has no name to move.
    if (!desc->path) return KE_ERR_FILE_GENERAL;
    if (desc->mode & KE_FILE_MODE_WRITE) cache->Flush();
    if (KEFSSameFileProc same = KE_FS_PROC(record, procSameFile))
        if (same(desc->fsFile, desc->path, newPath)) return 0;
    // The copy is made before the file moves, so that a failure to copy cannot leave a renamed
    // file with its old path in the descriptor.
    KEPathName copy = iface->copyPath(newPath);
    KEFileSysFile file = desc->fsFile;
    KEErrorCode error = 0;
    // The file value goes in by address because the rename may replace it. The local copy keeps
    // desc->fsFile unchanged if the rename fails.
    if (const KEErrorCode raised = KECatchRaise([&] { error = iface->rename(&file, desc->path, newPath); }))
        error = raised;
    if (error) {
        KECatchRaise([&] { iface->disposePath(copy); });
        return error;
    }
    desc->fsFile = file;
    cache->SetFileSysFile(file);
    KEPathName old = desc->path;
    desc->path = copy;
    KECatchRaise([&] { iface->disposePath(old); });
    if (KEFSDisplayStringProc display = KE_FS_PROC(record, procDisplayString)) {
        char* text = display(newPath);
        if (text) {
            if (!desc->displayName) desc->displayName = static_cast<char*>(KEMemCalloc(1, 64));
            if (desc->displayName) {
                // The block is 64 bytes: at most 63 characters are copied, and the last byte is
                // set to zero because strncpy does not terminate a longer text.
                strncpy(desc->displayName, text, 63);
                desc->displayName[63] = 0;
            }
            KEMemFree(text);
        }
    }
    desc->mode = KE_FILE_MODE_READ;
    return 0;
}
