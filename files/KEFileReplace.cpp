// Replacement files: made beside their target, renamed over it once
// complete, and the trade of an open handle's file for the new one.
#include "files/KEFileReplace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "files/KEFileAPI.h"
#include "files/KEFileCache.h"
#include "files/KEFileDesc.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEFileSysInterface.h"
#include "files/KERamFileSys.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEFileMode kModeNew = KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
constexpr char kTempName[] = "WT3NXXXXXX";
// What a new file asks for before the umask takes bits away.
constexpr mode_t kNewFileMode = 0666;
// The umask assumed when the process's own cannot be read.
constexpr mode_t kUsualUmask = 022;

KEErrorCode ErrnoCode(int error) noexcept { return KE_ERR_ERRNO_BASE + KEErrorCode(error ? error : EIO); }

bool IsUnix(KEFileSys fs) noexcept { return fs == KEUnixFileSysGet(); }

// A copy of text in library memory, as a path of the Unix file system.
KEPathName UnixPathCopy(std::string_view text) {
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    return KEUnixPathName(copy);
}

// The process's umask, read without changing it (the umask call would set
// it for every thread meanwhile).
mode_t ProcessUmask() noexcept {
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kUsualUmask;
    char text[2048];
    size_t have = 0;
    for (ssize_t got; have < sizeof text - 1 && (got = read(fd, text + have, sizeof text - 1 - have)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        have += size_t(got);
    }
    close(fd);
    text[have] = 0;
    const char* line = std::strstr(text, "\nUmask:");
    if (!line) return kUsualUmask;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(line + 7, &end, 8);
    return end == line + 7 ? kUsualUmask : mode_t(mask & 0777);
}

FileNumDesc* PlainDesc(KEFile file) noexcept {
    if (!KEFileIsLive(file)) return nullptr;
    const KEFileHandle* handle = file;
    FileNumDesc* desc = handle->desc;
    if (!handle->isOpen || handle->isView || !desc || !desc->hasFile || !desc->iface) return nullptr;
    if (!desc->cache || !desc->cache->IsPlain()) return nullptr;
    return desc;
}

}  // namespace

bool KEFileReplacement::Supported(KEFileSys fs) {
    fs = KEFileSysResolve(fs);
    if (!fs || !KE_FS_PROC(fs, procRename)) return false;
    if (IsUnix(fs)) return true;
    if (!KE_FS_PROC(fs, procTempPath)) return false;
    return KE_FS_PROC(fs, procParentPath) != nullptr || fs == KERamFileSysGet();
}

KEErrorCode KEFileReplacement::Open(KEFileSys fs, KEPathName target) {
    if (file_ || !target) return KE_ERR_BAD_PARAMETER;
    fs_ = KEFileSysResolve(fs);
    if (!Supported(fs_)) return KE_ERR_MISSING_FS_PROC;
    KEFileSysInterface* iface = KEFileSysGetInterface(fs_);
    if (!iface) return KE_ERR_MISSING_FS_PROC;

    if (IsUnix(fs_)) {
        // Through a link, the file it leads to is replaced, and the link
        // stays.
        char* real = realpath(KEUnixPath(target), nullptr);
        const std::string_view named = real ? std::string_view(real) : std::string_view(KEUnixPath(target));
        const KEErrorCode copied = KECatchRaise([&] { target_ = UnixPathCopy(named); });
        free(real);
        if (copied) KERaiseFatal(copied);
        const std::string_view path(KEUnixPath(target_));
        const size_t slash = path.rfind('/');
        std::string_view folder = slash == std::string_view::npos ? std::string_view(".")
                                  : slash == 0                    ? std::string_view("/")
                                                                  : path.substr(0, slash);
        if (folder.size() + sizeof kTempName + 1 > kKEUnixPathMax) return ErrnoCode(ENAMETOOLONG);
        char name[kKEUnixPathMax + 1];
        std::memcpy(name, folder.data(), folder.size());
        size_t at = folder.size();
        if (folder.back() != '/') name[at++] = '/';
        std::memcpy(name + at, kTempName, sizeof kTempName);
        const int fd = mkostemp(name, O_CLOEXEC);
        if (fd < 0) return ErrnoCode(errno);
        struct stat made;
        if (fstat(fd, &made) != 0) {
            const KEErrorCode error = ErrnoCode(errno);
            close(fd);
            unlink(name);
            return error;
        }
        const KEFileSysFile value = KEUnixFileValue(fd);
        KEErrorCode error = 0;
        const KEErrorCode raised = KECatchRaise([&] {
            tempPath_ = UnixPathCopy(name);
            error = KEFileOpenWith(fs_, tempPath_, kModeNew, &file_, &value);
        });
        if (raised || error) {
            // A failed open closes the descriptor once it took it over; one
            // it never took (the number still names the new file) is closed
            // here.
            struct stat now;
            if (fstat(fd, &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) close(fd);
            unlink(name);
            file_ = nullptr;
            if (raised) KERaiseFatal(raised);
            return error;
        }
        return 0;
    }

    target_ = iface->copyPath(target);
    KEPathName folder = KEFileSysGetParentPath(fs_, target);
    KEPathName name = nullptr;
    const KEErrorCode named = KECatchRaise([&] { name = iface->tempPath(folder); });
    if (folder) KEFileSysReleasePathName(fs_, folder);
    if (named && named != KE_ERR_FILE_NO_TEMP_NAME) KERaiseFatal(named);
    if (!name) return named ? named : KE_ERR_FILE_GENERAL;
    tempPath_ = name;
    KEErrorCode error = 0;
    const KEErrorCode raised = KECatchRaise(
        [&] { error = KEFileOpenWith(fs_, name, KEFileMode(kModeNew | kKEFileModeExclusive), &file_); });
    if (raised || error) {
        file_ = nullptr;
        if (raised) KERaiseFatal(raised);
        return error;
    }
    return 0;
}

KEErrorCode KEFileReplacement::Commit() {
    if (!file_ || committed_) return KE_ERR_BAD_PARAMETER;
    if (IsUnix(fs_)) {
        // The new file has been private while it was written; in the
        // target's place it is as open as the file it replaces, or as a new
        // file would be.
        struct stat old;
        const mode_t mode = stat(KEUnixPath(target_), &old) == 0 && S_ISREG(old.st_mode)
                                ? mode_t(old.st_mode & 07777)
                                : mode_t(kNewFileMode & ~ProcessUmask());
        KEFileSysFile value = nullptr;
        if (KEFileGetFileSysFile(file_, &value, nullptr)) (void)fchmod(KEUnixDescriptor(value), mode);
    }
    errno = 0;
    KEErrorCode error = 0;
    if (const KEErrorCode raised = KECatchRaise([&] { error = KEFileRename(file_, target_); })) error = raised;
    // The Unix file system answers a refused rename with -1: its errno says
    // why.
    if (error == KEErrorCode(-1) && IsUnix(fs_)) error = ErrnoCode(errno);
    if (error) return error;
    committed_ = true;
    return 0;
}

KEFile KEFileReplacement::Release() noexcept {
    if (!committed_) return nullptr;
    KEFile file = file_;
    file_ = nullptr;
    return file;
}

KEErrorCode KEFileReplacement::Close() noexcept {
    if (!committed_ || !file_) return 0;
    KEFile file = file_;
    file_ = nullptr;
    KEErrorCode error = 0;
    if (const KEErrorCode raised = KECatchRaise([&] { error = KEFileClose(file); })) error = raised;
    return error;
}

KEFileReplacement::~KEFileReplacement() {
    if (file_) {
        KEFile file = file_;
        KECatchRaise([&] { committed_ ? KEFileClose(file) : KEFileCloseAndRemove(file); });
    }
    KEFileSys fs = fs_;
    for (KEPathName path : {tempPath_, target_})
        if (path) KECatchRaise([&] { KEFileSysReleasePathName(fs, path); });
}

bool KEFileCanTakeOverReplacement(KEFile holder, KEFileSys fs) noexcept {
    const FileNumDesc* desc = PlainDesc(holder);
    return desc && (holder->mode & KE_FILE_MODE_WRITE) && (desc->mode & KE_FILE_MODE_WRITE) &&
           desc->iface->Record() == KEFileSysResolve(fs);
}

bool KEFileTakeOverReplacement(KEFile holder, KEFile replacement) noexcept {
    FileNumDesc* keep = PlainDesc(holder);
    FileNumDesc* fresh = PlainDesc(replacement);
    if (!keep || !fresh || keep == fresh || keep->iface->Record() != fresh->iface->Record()) return false;
    KELockHolder holdKeep(keep->lock);
    KELockHolder holdFresh(fresh->lock);
    std::swap(keep->fsFile, fresh->fsFile);
    keep->cache->SetFileSysFile(keep->fsFile);
    fresh->cache->SetFileSysFile(fresh->fsFile);
    std::swap(keep->eof, fresh->eof);
    std::swap(keep->eofKnown, fresh->eofKnown);
    return true;
}
