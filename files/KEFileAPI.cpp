// Entries on open files: open, reopen, close, views, positions, sizes,
// reads, writes and flushes.
#include "files/KEFileAPI.h"

#include "files/KEFileCache.h"
#include "files/KEFileDesc.h"
#include "files/KEFileSysInterface.h"
#include "support/KEExceptions.h"

namespace {

// Checks the arguments of calls on open files and passes the work on to the handle and descriptor
// layers. KEFileCheck turns a KEFile into its handle, which carries its own mode and position,
// while the descriptor behind it can be shared with views. Entries that take a KEFile and return
// an error code answer 1 for a null file, yet they can still raise for other faults, so callers
// must expect both.
constexpr int64_t kMax32 = 0x7FFFFFFF;

bool HasWrite(const KEFileHandle* handle) { return (handle->mode & KE_FILE_MODE_WRITE) != 0; }

// A handle without write mode succeeds at once, even when its descriptor has no file; the mode
// tested is the handle's, not the descriptor's.
KEErrorCode FlushHandle(KEFileHandle* handle, bool hard) {
    if (!HasWrite(handle)) return 0;
    FileNumDesc* desc = handle->desc;
    if (!desc->hasFile) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    return hard ? desc->iface->hardFlush(desc->fsFile) : desc->iface->flush(desc->fsFile);
}

}  // namespace

KEErrorCode KEFileSysOpenFile(KEFileSys fs, KEPathName path, KEFileMode mode, KEFile* file) {
    return KEFileOpenWith(fs, path, mode, file);
}

KEErrorCode KEFileSysOpenFile64(KEFileSys fs, KEPathName path, KEFileMode mode, KEFile* file) {
    return KEFileOpenWith(fs, path, mode, file);
}

KEErrorCode KEFileReopen(KEFile file, KEFileMode mode) {
    if (!file) return 1;
    KEFileHandle* handle = KEFileCheck(file);
    if (handle->isView) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    const KEErrorCode error = KEFileDescReopen(handle->desc, mode);
    if (error == 0) {
        // Mode and position change only after a successful reopen. The create and exclusive bits
        // are not kept in the handle's mode.
        handle->mode = KEFileMode(mode & ~(KE_FILE_MODE_CREATE | kKEFileModeExclusive));
        handle->position = 0;
    }
    return error;
}

KEErrorCode KEFileClose(KEFile file) {
    if (!file) return 1;
    return KEFileHandleClose(KEFileCheck(file), false);
}

KEErrorCode KEFileCloseAndRemove(KEFile file) {
    if (!file) return 1;
    return KEFileHandleClose(KEFileCheck(file), true);
}

KEErrorCode KEFileNewView(KEFile file, int64_t length, KEFile* view) {
    if (!file) return 1;
    if (!view || length < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *view = nullptr;
    KEFileHandle* handle = KEFileCheck(file);
    FileNumDesc* desc = handle->desc;
    // The view must fit in the file as it is now: a length of 100 on an 80-byte file gives -1 and
    // leaves *view null.
    if (desc->openCount <= 0 || KEFileDescGetEOF(desc) < uint64_t(length)) return -1;
    // The view reads: the descriptor gains read mode when it lacks it.
    const KEFileMode merged = KEFileMode(desc->mode | KE_FILE_MODE_READ);
    if (merged != desc->mode)
        if (const KEErrorCode error = KEFileDescReopen(desc, merged)) return error;
    KEFile made = nullptr;
    // A view is a second handle on the descriptor; only a view that exists
    // is counted.
    if (const KEErrorCode error = KEFileOpenViewHandle(desc, uint64_t(length), &made)) return error;
    *view = made;
    return 0;
}

// The sign is extended and nothing is checked here: -1 becomes 0xFFFFFFFFFFFFFFFF, which
// KEFileGetPos then refuses with a raise and KEFileGetPos64 gives back as -1.
void KEFileSetPos(KEFile file, int32_t position) { KEFileCheck(file)->position = uint64_t(int64_t(position)); }

int32_t KEFileGetPos(KEFile file) {
    const uint64_t position = KEFileCheck(file)->position;
    if (position > uint64_t(kMax32)) KERaiseFatal(KE_ERR_FILE_GENERAL);
    return int32_t(position);
}

void KEFileSetPos64(KEFile file, int64_t position) { KEFileCheck(file)->position = uint64_t(position); }

int64_t KEFileGetPos64(KEFile file) { return int64_t(KEFileCheck(file)->position); }

void KEFileSetEOF64(KEFile file, int64_t size) {
    KEFileHandle* handle = KEFileCheck(file);
    if (handle->isView) KERaiseFatal(KE_ERR_FILE_CANNOT_OPEN);
    if (size < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The position becomes whatever size the descriptor answers, so an earlier position is lost
    // even when the file grows.
    handle->position = KEFileDescSetEOF(handle->desc, uint64_t(size));
}

// Widening keeps the sign, so a negative size still meets the check in KEFileSetEOF64.
void KEFileSetEOF(KEFile file, int32_t size) { KEFileSetEOF64(file, size); }

int64_t KEFileGetEOF64(KEFile file) {
    KEFileHandle* handle = KEFileCheck(file);
    if (handle->isView) return int64_t(handle->viewLength);
    return int64_t(KEFileDescGetEOF(handle->desc));
}

int32_t KEFileGetEOF(KEFile file) {
    const int64_t size = KEFileGetEOF64(file);
    // A size of 0x80000000 raises here instead of wrapping to a negative number.
    if (size > kMax32 || size < 0) KERaiseFatal(KE_ERR_FILE_GENERAL);
    return int32_t(size);
}

int32_t KEFileRead(KEFile file, void* buffer, int32_t count) {
    KEFileHandle* handle = KEFileCheck(file);
    if (count < 0 || (!buffer && count > 0)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (count == 0) return 0;
    return int32_t(KEFileHandleRead(handle, handle->position, buffer, uint64_t(count), 0));
}

int32_t KEFileWrite(KEFile file, const void* buffer, int32_t count) {
    KEFileHandle* handle = KEFileCheck(file);
    if (count < 0 || (!buffer && count > 0)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (count == 0) return 0;
    return int32_t(KEFileHandleWrite(handle, handle->position, buffer, uint64_t(count)));
}

// Works at the given offset without consulting the handle's position. Unlike KEFileRead, a count
// of 0 is still passed on to the handle layer.
uint64_t KEFileReadAt(KEFile file, uint64_t offset, void* buffer, uint64_t count, uint32_t flags) {
    KEFileHandle* handle = KEFileCheck(file);
    if (!buffer && count > 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return KEFileHandleRead(handle, offset, buffer, count, flags);
}

uint64_t KEFileWriteAt(KEFile file, uint64_t offset, const void* buffer, uint64_t count) {
    KEFileHandle* handle = KEFileCheck(file);
    if (!buffer && count > 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return KEFileHandleWrite(handle, offset, buffer, count);
}

void KEFileFlush(KEFile file) {
    // Raises the error that KEFileHardFlush would return.
    if (const KEErrorCode error = FlushHandle(KEFileCheck(file), false)) KERaiseFatal(error);
}

KEErrorCode KEFileHardFlush(KEFile file) {
    if (!file) return 1;
    return FlushHandle(KEFileCheck(file), true);
}
