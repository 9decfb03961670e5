// Entries that tell about an open file or pass requests on to its file
// system or cache: path, file system, mode, URL, flags, hooks, byte ranges
// and the read and write clients.
#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

#include "files/KEFileAPI.h"
#include "files/KEFileCache.h"
#include "files/KEFileClients.h"
#include "files/KEFileDesc.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEFileSysInterface.h"
#include "support/KEExceptions.h"

namespace {

// Answers questions about an open file and forwards requests to the layer that can serve them. The
// usual path runs from the KEFile through KEFileCheck to the handle's FileNumDesc, then to the
// file system through desc->iface or to the cache through CacheOf, which raises
// KE_ERR_FILE_BAD_HANDLE for a descriptor without a cache. Open mode, view flag and client
// procedure sit on the handle; path, file value and client sets sit on the descriptor. Searches
// through the registry's descriptors hold the registry lock, and changes to client sets hold the
// descriptor's lock. A keeping client must be a read client first and leaves together with it.
FileCache* CacheOf(KEFileHandle* handle) {
    if (!handle->desc->cache) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    return handle->desc->cache;
}

}  // namespace

// The path comes from copyPath, so the caller has to give it back to the same file system, as
// KEFileGetURL does with KEFileSysReleasePathName.
KEPathName KEFileGetPathName(KEFile file) {
    FileNumDesc* desc = KEFileCheck(file)->desc;
    // A scratch file has no path.
    return desc->path ? desc->iface->copyPath(desc->path) : nullptr;
}

KEFileSys KEFileGetFileSys(KEFile file) { return KEFileCheck(file)->desc->iface->Record(); }

KEFileMode KEFileGetOpenMode(KEFile file) {
    if (!file) return 0;
    return KEFileCheck(file, false)->mode;
}

char* KEFileGetURL(KEFile file) {
    FileNumDesc* desc = KEFileCheck(file)->desc;
    if (!desc->path) return nullptr;
    KEPathName path = desc->iface->copyPath(desc->path);
    if (!path) return nullptr;
    KEFileSys fs = desc->iface->Record();
    char* url = nullptr;
    // A raise is caught here so that the path copy is released on the failing route too. When both
    // steps fail, the conversion's code is the one raised.
    const KEErrorCode code = KECatchRaise([&] { url = KEFileSysURLFromPath(fs, path); });
    const KEErrorCode released = KECatchRaise([&] { KEFileSysReleasePathName(fs, path); });
    if (code) KERaiseFatal(code);
    if (released) KERaiseFatal(released);
    return url;
}

// Either output pointer may be null. With a null file the outputs are left untouched; otherwise
// they are written even when the result is 0, which means the descriptor has no file system
// record.
KEBool16 KEFileGetFileSysFile(KEFile file, KEFileSysFile* fsFile, KEFileSys* fs) {
    if (!file) return 0;
    FileNumDesc* desc = KEFileCheck(file, false)->desc;
    if (fsFile) *fsFile = desc->fsFile;
    if (fs) *fs = desc->iface ? desc->iface->Record() : nullptr;
    return desc->iface && desc->iface->Record() ? 1 : 0;
}

KEBool16 KEFileFindByFileSysFile(KEFileSysFile fsFile, KEFileSys fs, KEFile* file) {
    if (!file) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *file = nullptr;
    fs = KEFileSysResolve(fs);
    KEFileStatics* statics = KEFileStaticsGet();
    KELockHolder hold(statics->lock);
    for (FileNumDesc* desc : statics->descriptors) {
        // The same file value can occur in two file systems, so the record has to match as well.
        // hasFile is tested first because fsFile only counts when it is set, and a descriptor
        // without a primary handle has nothing to hand out.
        if (!desc->hasFile || desc->fsFile != fsFile || desc->iface->Record() != fs || !desc->primary) continue;
        *file = desc->primary;
        return 1;
    }
    return 0;
}

KEBool16 KEFileIsSameAsPath(KEFile file, KEPathName path, KEFileSys fs) {
    if (!file) return 0;
    KEFileHandle* handle = KEFileCheck(file);
    FileNumDesc* desc = handle->desc;
    // A view never counts as the same file, nor does a scratch file, which has no path. A null fs
    // stands for the default file system here.
    if (handle->isView || !path || !desc->path || desc->iface->Record() != KEFileSysResolve(fs)) return 0;
    KEFSSameFileProc same = KE_FS_PROC(desc->iface->Record(), procSameFile);
    // The file system decides, since two different paths may name one file. Without a procSameFile
    // the answer is 0.
    return same && same(desc->fsFile, desc->path, path) != 0 ? 1 : 0;
}

KEErrorCode KEFileRename(KEFile file, KEPathName newPath) {
    if (!file) return 1;
    KEFileHandle* handle = KEFileCheck(file);
    // A rename that failed is tried once more.
    const KEErrorCode first = KEFileDescRename(handle->desc, newPath);
    handle->mode = KE_FILE_MODE_READ;
    if (first == 0) return 0;
    // The caller gets the second attempt's code; the first one is dropped.
    return KEFileDescRename(handle->desc, newPath);
}

// Without a procSameFile the answer is false, which then means "not known to be open" rather than
// "closed".
bool KEFileSysIsPathOpen(KEFileSys fs, KEPathName path) {
    fs = KEFileSysResolve(fs);
    KEFSSameFileProc same = KE_FS_PROC(fs, procSameFile);
    if (!same) return false;
    KEFileStatics* statics = KEFileStaticsGet();
    KELockHolder hold(statics->lock);
    for (FileNumDesc* desc : statics->descriptors) {
        // Records are compared before same is called, because that procedure can only judge files
        // and paths of its own file system.
        if (desc->iface->Record() != fs || !desc->path || desc->openCount <= 0) continue;
        if (same(desc->fsFile, desc->path, path)) return true;
    }
    return false;
}

// Liveness comes first: the tag may be read only once the handle is known to exist. The
// descriptor's pointer is likewise tested before its tag. A handle whose descriptor has no opens
// left is not valid.
bool KEFileIsValid(KEFile file) noexcept {
    if (!KEFileIsLive(file)) return false;
    const FileNumDesc* desc = file->desc;
    return strcmp(file->tag, "KEFileHandle") == 0 && desc && strcmp(desc->tag, "FileNumDesc") == 0 &&
           desc->openCount > 0;
}

const char* KEFileGetDisplayName(KEFile file) { return KEFileCheck(file, false)->desc->displayName; }

bool KEFileIsOwnThread(KEFile file) { return pthread_equal(KEFileCheck(file, false)->desc->thread, pthread_self()); }

uint32_t KEFileSetFlags(KEFile file, uint32_t flags, uint32_t mask) {
    FileNumDesc* desc = KEFileCheck(file)->desc;
    return desc->iface->setFlags(desc->fsFile, flags, mask);
}

uint32_t KEFileSetFlag4(KEFile file, KEBool16 on) {
    if (!file) return 0;
    // Value and mask are both confined to 4, so the other flags keep their state. If setFlags
    // answers 0x14, for instance, the caller sees 4.
    return KEFileSetFlags(file, on ? 4 : 0, 4) & 4;
}

uint32_t KEFileGetStatusFlags(KEFile file) {
    KEFileHandle* handle = KEFileCheck(file);
    FileNumDesc* desc = handle->desc;
    uint32_t flags = desc->iface->statusFlags(desc->fsFile);
    // Being a view is a property of the handle, which the file system cannot know, so 0x80 is
    // added on top of its answer.
    if (handle->isView) flags |= 0x80;
    return flags;
}

int32_t KEFileCanTruncateAt(KEFile file, intptr_t a, intptr_t b, void* c) {
    KEFileHandle* handle = KEFileCheck(file);
    // The handle's own mode decides before the file system is asked: a view, or a handle opened
    // without writing, gets 0.
    if (handle->isView || !(handle->mode & KE_FILE_MODE_WRITE)) return 0;
    FileNumDesc* desc = handle->desc;
    return desc->iface->canTruncate(desc->fsFile, a, b, c);
}

int32_t KEFileCacheNotify(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) {
    KEFileHandle* handle = KEFileCheck(file);
    CacheOf(handle)->NotifyHook(a, b, c, d, e);
    // The cache hears of the event before the client procedure does. The procedure receives only b
    // and c, cut to 32 bits, along with the handle's clientData.
    if (handle->clientProc) handle->clientProc(uint32_t(b), uint32_t(c), handle->clientData);
    return 0;
}

uint8_t KEFileCacheQuery(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) {
    return CacheOf(KEFileCheck(file))->QueryHook(a, b, c, d, e);
}

void KEFileCacheHook18(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) {
    CacheOf(KEFileCheck(file))->Hook18(a, b, c, d, e);
}

intptr_t KEFileCallExtra224(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) {
    FileNumDesc* desc = KEFileCheck(file)->desc;
    return desc->iface->extra224(desc->fsFile, a, b, c, d, e);
}

void KEFileSetClientProc(KEFile file, void (*proc)(uint32_t, uint32_t, void*)) {
    KEFileCheck(file, false)->clientProc = proc;
}

void KEFileSetClientData(KEFile file, void* data) { KEFileCheck(file, false)->clientData = data; }

void KEFileNoOp() {}

int32_t KEFileRequestRanges(KEFile file, const BlockPair32* ranges, int32_t count) {
    KEFileHandle* handle = KEFileCheck(file);
    // A null array is accepted only with a count of 0; a negative count raises even when there is
    // an array.
    if (count < 0 || (!ranges && count > 0)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return CacheOf(handle)->RequestRanges(file, ranges, count);
}

int32_t KEFileRequestRangeList(KEFile file, KE_vector<BlockPair32>* list) {
    // A dead or closed handle yields 0 here, where KEFileRequestRanges leaves it to KEFileCheck. A
    // live one without a cache still raises in CacheOf.
    if (!KEFileIsLive(file) || !file->isOpen || !file->desc) return 0;
    return CacheOf(file)->RequestRangeList(file, list);
}

void KEFileRequestRange(KEFile file, int32_t offset, int32_t length) {
    const BlockPair32 pair = {offset, length};
    KEFileRequestRanges(file, &pair, 1);
}

bool KEFileRequestAllBytes(KEFile file) {
    const int64_t size = KEFileGetEOF64(file);
    // Ranges are given in signed 32-bit numbers, so the size must fit before it is narrowed:
    // 2147483647 passes, 2147483648 returns false.
    if (size > 0x7FFFFFFF) return false;
    KE_vector<BlockPair32> list(0, int32_t(size));
    KEFileRequestRangeList(file, &list);
    return true;
}

bool KEFileIsRangeAvailable(KEFile file, uint64_t offset) { return CacheOf(KEFileCheck(file))->IsAvailable(offset); }

void KEFileAddReadClient(KEFile file, KEFileReadClient* client) {
    if (!file || !client) return;
    FileNumDesc* desc = KEFileCheck(file, false)->desc;
    KELockHolder hold(desc->lock);
    desc->readClients.insert(client);
    // The count is taken from the set's size, not incremented, because adding a client twice
    // leaves a single entry. It mirrors the set and has to be stored while the lock is held.
    desc->readClientCount.store(uint32_t(desc->readClients.size()), std::memory_order_release);
}

// Adds to a set and replaces nothing: after two calls with different clients, both are registered.
void KEFileSetWriteClient(KEFile file, KEFileWriteClient* client) {
    if (!file || !client) return;
    FileNumDesc* desc = KEFileCheck(file, false)->desc;
    KELockHolder hold(desc->lock);
    desc->writeClients.insert(client);
}

namespace {

// Shared by read and write clients; the member pointer picks the set. The client's own file is
// fetched up front because it can differ from the one passed in, and then both handles get a
// chance to be freed.
template <class Client>
void RemoveClient(KEFile file, Client* client, KE_set<Client*> FileNumDesc::*set) {
    if (!file || !client) return;
    KEFileHandle* handle = KEFileCheck(file, false);
    FileNumDesc* desc = handle->desc;
    KEFile own = client->GetKEFile();
    {
        // This hold ends with the inner block, so the descriptor's lock is already released when
        // KEFileMaybeFree may free a handle.
        KELockHolder hold(desc->lock);
        (desc->*set).erase(client);
        desc->readClientCount.store(uint32_t(desc->readClients.size()), std::memory_order_release);
        // Only read clients can be keeping clients. Dropping the entry under the same lock keeps
        // keepingClients free of pointers to clients that have left.
        if constexpr (std::is_same_v<Client, KEFileReadClient>) {
            auto& kept = desc->keepingClients;
            kept.erase(std::remove_if(kept.begin(), kept.end(),
                                      [&](const KEFileKeepingClient& k) { return k.client == client; }),
                       kept.end());
            desc->keepingClientCount.store(uint32_t(kept.size()), std::memory_order_release);
        }
    }
    // A closed handle that waited for its clients may go now.
    if (own && own != file && KEFileIsLive(own)) KEFileMaybeFree(own);
    // Liveness is tested only now, after the call for own, so that the answer is current.
    if (KEFileIsLive(file)) KEFileMaybeFree(file);
}

}  // namespace

void KEFileRemoveReadClient(KEFile file, KEFileReadClient* client) {
    RemoveClient(file, client, &FileNumDesc::readClients);
}

void KEFileAddKeepingClient(KEFile file, KEFileReadClient* client, uint32_t flags) {
    if (!file || !client) return;
    FileNumDesc* desc = KEFileCheck(file, false)->desc;
    KELockHolder hold(desc->lock);
    // Only a registered read client may keep, since its removal is what clears the keeping entry.
    // A second call for the same client changes nothing: the first flags and thread stay.
    if (!desc->readClients.count(client)) return;
    for (const KEFileKeepingClient& k : desc->keepingClients)
        if (k.client == client) return;
    desc->keepingClients.push_back(KEFileKeepingClient{client, file, flags, std::this_thread::get_id()});
    desc->keepingClientCount.store(uint32_t(desc->keepingClients.size()), std::memory_order_release);
}

bool KEFileCopyFromKeepingClient(KEFile file, const KEFileReadClient* self, uint32_t flags, uint64_t offset,
                                 uint8_t* out, uint64_t n) noexcept {
    if (!file) return false;
    bool copied = false;
    (void)KECatchRaise([&] {
        KEFileHandle* handle = KEFileCheck(file, false);
        FileNumDesc* desc = handle->desc;
        // The count allows a quick way out without the lock when nobody keeps anything; the
        // acquire load pairs with the release stores made under the lock.
        if (!handle->isOpen || !desc || desc->keepingClientCount.load(std::memory_order_acquire) == 0) return;
        const std::thread::id thread = std::this_thread::get_id();
        // Held while copying, so that the keeping client cannot go
        // meanwhile: its removal takes the same lock.
        KELockHolder hold(desc->lock);
        for (const KEFileKeepingClient& k : desc->keepingClients) {
            // The entry must come from another client on the same handle, with equal flags, and
            // must have been added by the calling thread.
            if (k.client == self || k.file != file || k.flags != flags || k.thread != thread) continue;
            // Only a full copy counts. With n of 100 and 60 bytes delivered, the search goes on,
            // so out may hold partial data even when the result is false.
            if (k.client->CopyKept(int64_t(offset), out, n) == n) {
                copied = true;
                return;
            }
        }
    });
    // A raise inside the block is swallowed and leaves copied false, so the caller sees it as
    // nothing found.
    return copied;
}

void KEFileRemoveWriteClient(KEFile file, KEFileWriteClient* client) {
    RemoveClient(file, client, &FileNumDesc::writeClients);
}

void KEFileWriteNotify(KEFile file, uint64_t offset, uint64_t length) {
    KEFileNotifyReadClients(KEFileCheck(file)->desc, offset, length);
}
