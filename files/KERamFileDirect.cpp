/*
 * Reads and writes a RAM file's blocks at given offsets, going around the descriptor's cache and
 * the handle's position. Each transfer repeats the eligibility check, so a file that has since
 * gained a client or another cache goes through KEFileReadAt or KEFileWriteAt instead. Setting the
 * resident limit uses a looser check, because it transfers nothing for the caller.
 */
#include "files/KERamFileDirect.h"

#include "files/KEFileAPI.h"
#include "files/KEFileCache.h"
#include "files/KEFileDesc.h"
#include "files/KEFileSysInterface.h"
#include "files/KERamFileSysBlocks.h"
#include "files/KERamFileSysFiles.h"
#include "files/KERamFileSys.h"
#include "files/KERamFileSysLink.h"
#include "support/KEErrorTranslate.h"
#include "support/KEExceptions.h"

namespace {

// The RAM file system's file of a handle that may be read straight; null
// otherwise.
FileItem* DirectItem(KEFile file, KEFileMode mode) noexcept {
    const KEFileHandle* handle = file;
    if (!handle || !handle->isOpen || handle->isView) return nullptr;
    const FileNumDesc* desc = handle->desc;
    if (!desc || !desc->hasFile || !desc->cache || !desc->iface) return nullptr;
    // This must come before the cast below: fsFile is known to be a FileItem only when the record
    // is the RAM file system's.
    if (!KERamFileSysOwns(desc->iface->Record())) return nullptr;
    // Relaxed loads order nothing against other threads; the answer relies on the file being used
    // on one thread.
    if (desc->readClientCount.load(std::memory_order_relaxed) != 0 ||
        desc->keepingClientCount.load(std::memory_order_relaxed) != 0 || !desc->writeClients.empty())
        return nullptr;
    if (!desc->cache->IsPlain()) return nullptr;
    auto* item = static_cast<FileItem*>(desc->fsFile);
    if (!item || !item->file || !(item->mode & mode)) return nullptr;
    return item;
}

}  // namespace

// The most a single transfer of the usual way takes.
constexpr uint64_t kMaxTransfer = 0x7FFFF000u;

bool KERamFileDirectReadable(KEFile file) noexcept { return DirectItem(file, KE_FILE_MODE_READ) != nullptr; }

bool KERamFileDirectWritable(KEFile file) noexcept { return DirectItem(file, KE_FILE_MODE_WRITE) != nullptr; }

uint64_t KERamFileDirectRead(KEFile file, uint64_t offset, void* data, uint64_t length) {
    FileItem* item = DirectItem(file, KE_FILE_MODE_READ);
    // Null and unsuitable handles also end up here, so their errors are those of the usual read.
    if (!item || length > kMaxTransfer) return KEFileReadAt(file, offset, data, length, 0);
    if (length > 0 && !data) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return item->file->Read(offset, data, length);
}

uint64_t KERamFileDirectWrite(KEFile file, uint64_t offset, const void* data, uint64_t length) {
    FileItem* item = DirectItem(file, KE_FILE_MODE_WRITE);
    // An offset equal to the size stays direct, so appending does: in a 100-byte file, offset 100
    // is direct and 101 is not.
    if (!item || length > kMaxTransfer || offset > item->file->size) return KEFileWriteAt(file, offset, data, length);
    if (length > 0 && !data) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    uint64_t written = 0;
    const KEErrorCode raised = KECatchRaise([&] { written = item->file->Write(offset, data, length); });
    if (raised != 0)
        KERaiseFatal(raised == kKERamErrSpillFile ? raised : KEErrorUnlessNoMemory(raised, KE_ERR_FILE_SHORT_WRITE));
    return written;
}

bool KERamFileSetResidentLimit(KEFile file, int32_t blocks) {
    const KEFileHandle* handle = file;
    if (!handle || !handle->isOpen || !handle->desc || !handle->desc->hasFile || !handle->desc->iface ||
        !KERamFileSysOwns(handle->desc->iface->Record()))
        return false;
    auto* item = static_cast<FileItem*>(handle->desc->fsFile);
    if (!item || !item->file) return false;
    // The limit is kept with the file, not the handle. A negative count is taken as 0, no limit.
    KERamBlocksSetShareLimit(&item->file->share, blocks);
    return true;
}
