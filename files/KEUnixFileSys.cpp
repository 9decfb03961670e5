// The Unix file system's record and its procedures on open files, names
// and path strings. POSIX failures on open files are reported as
// KE_ERR_ERRNO_BASE + errno.
#include "files/KEUnixFileSys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "files/KEFileDesc.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "text/KEText.h"

namespace {

KEErrorCode ErrnoCode(int error) noexcept { return KE_ERR_ERRNO_BASE + error; }
// Has to be called right after the failing call, before anything else can change errno.
KEErrorCode LastError() noexcept { return ErrnoCode(errno); }

// Copies come from the library allocator and are freed with KEMemFree, as UnixDisposePath does for
// paths. Null gives null; a failed allocation raises.
char* Dup(const char* text) {
    if (!text) return nullptr;
    const size_t length = strlen(text);
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// The part after the last '/'.
const char* LastComponent(const char* path) noexcept {
    // "/tmp/a.pdf" gives "a.pdf", a path without a slash gives itself, and "/tmp/" gives an empty
    // name.
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

KEErrorCode UnixOpen(KEPathName path, KEFileMode mode, KEFileSysFile* file) {
    if (!path || !file) return KE_ERR_FILE_GENERAL;
    int flags;
    // The strongest request wins: create empties an existing file or makes a new one, write alone
    // needs the file to exist, and read comes last. A mode with none of the three is refused, even
    // if it asks for an exclusive create.
    if (mode & KE_FILE_MODE_CREATE)
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else if (mode & KE_FILE_MODE_WRITE)
        flags = O_RDWR;
    else if (mode & KE_FILE_MODE_READ)
        flags = O_RDONLY;
    else
        return KE_ERR_FILE_GENERAL;
    // An exclusive create never goes through an existing name or link.
    if (mode & kKEFileModeExclusive) flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts. The mode 0600
    // applies only to a file made by this call and leaves it private to its owner; UnixRename
    // relies on that and widens it later where needed.
    const int fd = open(KEUnixPath(path), flags | O_CLOEXEC, 0600);
    if (fd < 0) return LastError();
    *file = KEUnixFileValue(fd);
    return 0;
}

KEErrorCode UnixClose(KEFileSysFile file) { return close(KEUnixDescriptor(file)) == 0 ? 0 : LastError(); }

// UnixWrite hands its data straight to the system and keeps no buffer, so nothing is left to push
// out. This does not force data onto the device.
KEErrorCode UnixFlush(KEFileSysFile) { return 0; }

KEErrorCode UnixSetPos64(KEFileSysFile file, uint64_t position) {
    // off_t is signed, so a larger value would turn into a negative position.
    if (position > uint64_t(INT64_MAX)) return ErrnoCode(EINVAL);
    return lseek(KEUnixDescriptor(file), off_t(position), SEEK_SET) < 0 ? LastError() : 0;
}

KEErrorCode UnixSetPos(KEFileSysFile file, uint32_t position) { return UnixSetPos64(file, position); }

KEErrorCode UnixGetPos64(KEFileSysFile file, uint64_t* position) {
    // A seek by 0 from the current position moves nothing and reports where the file stands.
    const off_t at = lseek(KEUnixDescriptor(file), 0, SEEK_CUR);
    if (at < 0) return LastError();
    if (position) *position = uint64_t(at);
    return 0;
}

KEErrorCode UnixGetPos(KEFileSysFile file, uint32_t* position) {
    uint64_t wide = 0;
    const KEErrorCode error = UnixGetPos64(file, &wide);
    if (!error && position) *position = uint32_t(wide);
    return error;
}

KEErrorCode UnixSetEOF64(KEFileSysFile file, uint64_t size) {
    if (size > uint64_t(INT64_MAX)) return ErrnoCode(EINVAL);
    // Works in both directions: shrinking drops the tail, and growing adds bytes that read as
    // zeros. The file position is not moved, so it may end up beyond the new end.
    return ftruncate(KEUnixDescriptor(file), off_t(size)) == 0 ? 0 : LastError();
}

KEErrorCode UnixSetEOF(KEFileSysFile file, uint32_t size) { return UnixSetEOF64(file, size); }

KEErrorCode UnixGetEOF64(KEFileSysFile file, uint64_t* size) {
    const int fd = KEUnixDescriptor(file);
    // A regular file's size in one call that leaves the position alone;
    // anything else is measured by seeking.
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (size) *size = uint64_t(info.st_size);
        return 0;
    }
    // The position is noted, the end is measured, and the position is put back. For that moment it
    // is wrong for anyone else using the same descriptor. The size is stored only after the
    // position has been restored.
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0) return LastError();
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return LastError();
    if (lseek(fd, here, SEEK_SET) < 0) return LastError();
    if (size) *size = uint64_t(end);
    return 0;
}

KEErrorCode UnixGetEOF(KEFileSysFile file, uint32_t* size) {
    uint64_t wide = 0;
    const KEErrorCode error = UnixGetEOF64(file, &wide);
    if (!error && size) *size = uint32_t(wide);
    return error;
}

// The byte count of a transfer, or false when it does not fit one call.
bool TransferSize(uint32_t itemSize, uint32_t count, size_t* bytes) {
    // Multiplied in 64 bits, since 65536 items of 65536 bytes would wrap to 0 in 32. The limit
    // also ensures that the byte count fits the uint32_t the transfers return.
    const uint64_t product = uint64_t(itemSize) * count;
    if (product > 0xFFFFFFFFu) return false;
    *bytes = size_t(product);
    return true;
}

uint32_t UnixRead(void* buffer, uint32_t itemSize, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    size_t wanted = 0;
    // A null buffer is accepted only for an empty transfer, which then returns 0 without an error.
    if (!TransferSize(itemSize, count, &wanted) || (!buffer && wanted)) {
        if (error) *error = ErrnoCode(EINVAL);
        return 0;
    }
    size_t done = 0;
    // One read may deliver less than asked, so the loop goes on until everything has arrived, the
    // file ends or an error occurs. A call interrupted by a signal is repeated.
    while (done < wanted) {
        const ssize_t got = read(KEUnixDescriptor(file), static_cast<char*>(buffer) + done, wanted - done);
        if (got < 0 && errno == EINTR) continue;
        // A failure reports 0 even if earlier rounds delivered data, and the file position may
        // have moved by then.
        if (got < 0) {
            if (error) *error = LastError();
            return 0;
        }
        // The end of the file is not an error: the count is short and *error is left untouched.
        // Callers therefore set it to 0 beforehand, as ReadTrailer does, and compare the count.
        if (got == 0) break;
        done += size_t(got);
    }
    // The result counts bytes, not items: 4 items of 8 bytes give 32.
    return uint32_t(done);
}

uint32_t UnixWrite(const void* buffer, uint32_t itemSize, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    size_t wanted = 0;
    if (!TransferSize(itemSize, count, &wanted) || (!buffer && wanted)) {
        if (error) *error = ErrnoCode(EINVAL);
        return 0;
    }
    size_t done = 0;
    while (done < wanted) {
        const ssize_t put = write(KEUnixDescriptor(file), static_cast<const char*>(buffer) + done, wanted - done);
        if (put < 0 && errno == EINTR) continue;
        // A write that accepts nothing is treated as an I/O error; repeating it could loop
        // forever. Unlike a read, a write never ends short without an error.
        if (put <= 0) {
            if (error) *error = put < 0 ? LastError() : ErrnoCode(EIO);
            return 0;
        }
        done += size_t(put);
    }
    return uint32_t(done);
}

}  // namespace

// Reads at the given offset with pread, which neither uses nor moves the file position, so no
// UnixSetPos64 is needed first. Short counts and errors are reported as in UnixRead.
uint32_t KEUnixReadAt(KEFileSysFile file, uint64_t offset, void* buffer, uint32_t count, KEErrorCode* error) {
    // Written as a subtraction because offset + count could overflow. count is below 2^32, so the
    // right side stays positive.
    if (offset > uint64_t(INT64_MAX) - count || (!buffer && count)) {
        if (error) *error = ErrnoCode(EINVAL);
        return 0;
    }
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got = pread(KEUnixDescriptor(file), static_cast<char*>(buffer) + done, count - done,
                                  off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (error) *error = LastError();
            return 0;
        }
        if (got == 0) break;
        done += uint32_t(got);
    }
    return done;
}

// The counterpart of KEUnixReadAt: the file position stays where it was, and the result is either
// the full count or 0 with an error.
uint32_t KEUnixWriteAt(KEFileSysFile file, uint64_t offset, const void* buffer, uint32_t count,
                       KEErrorCode* error) {
    if (offset > uint64_t(INT64_MAX) - count || (!buffer && count)) {
        if (error) *error = ErrnoCode(EINVAL);
        return 0;
    }
    uint32_t done = 0;
    while (done < count) {
        const ssize_t put = pwrite(KEUnixDescriptor(file), static_cast<const char*>(buffer) + done, count - done,
                                   off_t(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (error) *error = put < 0 ? LastError() : ErrnoCode(EIO);
            return 0;
        }
        done += uint32_t(put);
    }
    return done;
}

namespace {

// Failure is a plain -1 here, not a code built from errno as for open files; UnixRename does the
// same.
KEErrorCode UnixRemove(KEPathName path) { return path ? unlink(KEUnixPath(path)) : -1; }

KEErrorCode UnixRename(KEFileSysFile*, KEPathName oldPath, KEPathName newPath) {
    if (!oldPath || !newPath) return -1;
    // A file that takes an existing file's place (a save's new file, made
    // private) keeps the permissions the old one had.
    struct stat existing;
    // With a target of mode 0644, a new file of mode 0600 becomes 0644 before it takes the name.
    // Without a regular file at the target it keeps its own mode. A failed chmod is ignored, so
    // the rename is still tried.
    if (stat(KEUnixPath(newPath), &existing) == 0 && S_ISREG(existing.st_mode))
        (void)chmod(KEUnixPath(oldPath), existing.st_mode & 07777);
    // Replaces an existing target in one step, so the name never goes missing in between. It works
    // only within one file system.
    return rename(KEUnixPath(oldPath), KEUnixPath(newPath));
}

KEBool16 UnixSameFile(KEFileSysFile, KEPathName path, KEPathName other) {
    if (!path || !other) return 0;
    // realpath resolves links, "." and "..", and allocates its result with malloc, hence free
    // below rather than KEMemFree.
    char* a = realpath(KEUnixPath(path), nullptr);
    char* b = realpath(KEUnixPath(other), nullptr);
    // A path that cannot be resolved gives null, which strcmp must not see. Two such paths compare
    // equal here, and the stat calls below then decide.
    bool same = strcmp(a ? a : "", b ? b : "") == 0;
    free(a);
    free(b);
    if (!same) return 0;
    struct stat first, second;
    if (stat(KEUnixPath(path), &first) != 0 || stat(KEUnixPath(other), &second) != 0) return 0;
    // An inode number is unique only within its device, so both have to match.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

KEErrorCode UnixFileName(KEPathName path, char* buffer, int32_t size) {
    if (!path || !buffer || size <= 0) return KE_ERR_FILE_GENERAL;
    const char* name = LastComponent(KEUnixPath(path));
    size_t length = strlen(name);
    // A name too long for the buffer is cut, not refused: "report.pdf" in a buffer of 4 becomes
    // "rep" and the NUL.
    if (length > size_t(size) - 1) length = size_t(size) - 1;
    memcpy(buffer, name, length);
    buffer[length] = 0;
    return 0;
}

KEPathName UnixCopyPath(KEPathName path) { return KEUnixPathName(Dup(KEUnixPath(path))); }

void UnixDisposePath(KEPathName path) { KEMemFree(path); }

KEAtom UnixName() { return kKEAtomUnix; }

char* UnixDisplayString(KEPathName path) { return Dup(KEUnixPath(path)); }

KEErrorCode UnixPlatformPath(KEPathName path, KEAtom type, KEPlatformPath* record) {
    if (!record) return KE_ERR_BAD_PARAMETER;
    // Uses the allocator calls that return null, so that running out of memory becomes an error
    // code. The record starts zeroed, so a null path leaves its path field null.
    auto* made = static_cast<KEUnixPlatformPath*>(KEMemCalloc(1, sizeof(KEUnixPlatformPath)));
    if (!made) return KE_ERR_FILE_NO_MEMORY;
    made->type = type;
    if (path) {
        made->path = static_cast<char*>(KEMemAlloc(strlen(KEUnixPath(path)) + 1));
        // The half-made record is freed here, and *record is written only on full success.
        if (!made->path) {
            KEMemFree(made);
            return KE_ERR_FILE_NO_MEMORY;
        }
        strcpy(made->path, KEUnixPath(path));
    }
    *record = reinterpret_cast<KEPlatformPath>(made);
    return 0;
}

// Takes apart what UnixPlatformPath made; the path goes first because it is reached through the
// record.
void UnixFreePlatformPath(KEPlatformPath record) {
    auto* made = reinterpret_cast<KEUnixPlatformPath*>(record);
    if (!made) return;
    KEMemFree(made->path);
    KEMemFree(made);
}

KEErrorCode UnixNameText(KEPathName path, KEText text) {
    if (!path || !text) return KE_ERR_FILE_GENERAL;
    const char* name = LastComponent(KEUnixPath(path));
    // Converting the name can raise, and KECatchRaise turns that into the returned code. The
    // path's bytes are read in the host encoding.
    return KECatchRaise([&] { KETextSetEncoded(text, name, KEGetHostEncoding()); });
}

KEErrorCode UnixDisplayText(KEPathName path, KEText text) {
    if (!path || !text) return KE_ERR_BAD_PARAMETER;
    return KECatchRaise([&] { KETextSetEncoded(text, KEUnixPath(path), KEGetHostEncoding()); });
}

int32_t UnixCanTruncate(KEFileSysFile, intptr_t, intptr_t, void*) { return 1; }

KEErrorCode UnixMaxPos(uint64_t* position) {
    // The largest signed 64-bit value, the same limit that UnixSetPos64 and UnixSetEOF64 enforce.
    if (position) *position = 0x7FFFFFFFFFFFFFFFull;
    return 0;
}

_t_KEFileSysRec MakeRecord() {
    // Zeroed first, so any procedure not assigned below stays null.
    _t_KEFileSysRec record = {};
    record.size = sizeof(_t_KEFileSysRec);
    record.procOpen = &UnixOpen;
    record.procClose = &UnixClose;
    record.procFlush = &UnixFlush;
    record.procSetPos = &UnixSetPos;
    record.procGetPos = &UnixGetPos;
    record.procSetEOF = &UnixSetEOF;
    record.procGetEOF = &UnixGetEOF;
    record.procRead = &UnixRead;
    record.procWrite = &UnixWrite;
    record.procRemove = &UnixRemove;
    record.procRename = &UnixRename;
    record.procSameFile = &UnixSameFile;
    record.procFileName = &UnixFileName;
    record.procTempPath = &KEUnixTempPath;
    record.procCopyPath = &UnixCopyPath;
    record.procDIPathFromPath = &KEUnixPathToDIPath;
    record.procPathFromDIPath = &KEUnixDIPathToPath;
    record.procDisposePath = &UnixDisposePath;
    record.procFileSysName = &UnixName;
    record.procFreeSpace = &KEUnixFreeSpace;
    record.procPathFromTypedData = &KEUnixPathFromTypedData;
    record.procItemProps = &KEUnixItemProps;
    record.procFolderFirst = &KEUnixFolderFirst;
    record.procFolderNext = &KEUnixFolderNext;
    record.procFolderEnd = &KEUnixFolderEnd;
    record.procPathToURL = &KEUnixPathToURL;
    record.procParentPath = &KEUnixParentPath;
    record.procMakeFolder = &KEUnixMakeFolder;
    record.procDeleteFolder = &KEUnixDeleteFolder;
    record.procDisplayString = &UnixDisplayString;
    record.procPlatformPath = &UnixPlatformPath;
    record.procFreePlatformPath = &UnixFreePlatformPath;
    record.procNameText = &UnixNameText;
    record.procDisplayText = &UnixDisplayText;
    record.procCanTruncate = &UnixCanTruncate;
    record.procMaxPos = &UnixMaxPos;
    // Opening involves no position or size, so the 64-bit entry can share the plain procedure.
    record.procOpen64 = &UnixOpen;
    record.procSetPos64 = &UnixSetPos64;
    record.procGetPos64 = &UnixGetPos64;
    record.procSetEOF64 = &UnixSetEOF64;
    record.procGetEOF64 = &UnixGetEOF64;
    record.procFreeSpace64 = &KEUnixFreeSpace64;
    return record;
}

}  // namespace

// Stops the build when a change to the record's fields alters its total size.
static_assert(sizeof(_t_KEFileSysRec) == 536);

_t_KEFileSysRec* KEUnixFileSysGet() noexcept {
    // Built on the first call and then shared: every caller gets the same address, which
    // KEUnixRecordTransfersAt compares. The record is not const, so a change made through the
    // pointer is seen by all its users.
    static _t_KEFileSysRec record = MakeRecord();
    return &record;
}

bool KEUnixRecordTransfersAt(const _t_KEFileSysRec* record) noexcept {
    // True only for the built-in record with its read, write and seek procedures still in place.
    // If one had been replaced, going through KEUnixReadAt or KEUnixWriteAt would bypass the
    // replacement.
    return record && record == KEUnixFileSysGet() && record->procRead == &UnixRead &&
           record->procWrite == &UnixWrite && record->procSetPos64 == &UnixSetPos64;
}

void KEUnixRemoveName(KEPathName path) noexcept {
    // A failure is ignored, as there is no result to carry it; a null path does nothing.
    if (path) unlink(KEUnixPath(path));
}

void KEUnixCheckPathLength(size_t length) {
    // A length of exactly kKEUnixPathMax is still accepted. A longer one raises instead of
    // returning a code, so the caller must be prepared for a raise.
    if (length > kKEUnixPathMax) KERaiseFatal(KE_ERR_ERRNO_BASE + ENAMETOOLONG);
}
