// Unix items and folders: item properties, folder listings, making and
// removing folders, and free space.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

// Answers questions about POSIX items with stat, statfs, mkdir and rmdir, and lists folders
// through a heap record that pairs an open directory stream with its own copy of the folder's
// path. A listing starts with KEUnixFolderFirst, which already delivers the first entry, goes on
// with KEUnixFolderNext until that returns 0, and must end with KEUnixFolderEnd. Each entry's path
// is built from the stored folder text, so the caller's folder string need not outlive the first
// call. Delivered paths are separate allocations that survive the listing.
struct KEUnixFolderIterator {
    DIR* stream;
    char* folder;
};

namespace {

// The largest record size KEUnixItemProps accepts; callers may state a smaller one.
constexpr uint64_t kFullSize = sizeof(KEFileSysItemProps);

// Converts to local time, not UTC. The C library counts years from 1900 and months from 0, hence
// the two additions. The zone divides seconds by 1800: an offset of 19800 seconds (5.5 hours)
// gives 11.
void FillDate(time_t when, KETimeRec* date) {
    struct tm local = {};
    localtime_r(&when, &local);
    date->year = int16_t(local.tm_year + 1900);
    date->month = int16_t(local.tm_mon + 1);
    date->day = int16_t(local.tm_mday);
    date->hour = int16_t(local.tm_hour);
    date->minute = int16_t(local.tm_min);
    date->second = int16_t(local.tm_sec);
    date->millisecond = 0;
    date->weekday = int16_t(local.tm_wday);
    // Half hours east of UTC, daylight saving time included.
    date->zone = int16_t(local.tm_gmtoff / 1800);
}

// Looks at the last component alone, so "/a/.b/c" is not hidden while "/a/.b" is.
bool IsHiddenName(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The next entry other than "." and ".."; its path in library memory, or
// null at the end.
char* NextEntry(KEUnixFolderIterator* iterator) {
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(iterator->stream);
        if (!entry) return nullptr;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        KE_basic_string<char> path(iterator->folder);
        // The test keeps a listing of "/" from giving "//name"; "/tmp" and "a" give "/tmp/a".
        if (path.empty() || path.back() != '/') path += '/';
        path += entry->d_name;
        auto* copy = static_cast<char*>(KEMemAllocOrRaise(path.size() + 1));
        memcpy(copy, path.c_str(), path.size() + 1);
        return copy;
    }
}

// Takes over path: it passes to the caller through item, or is freed on return when item is null.
// The result of the property query is not looked at, so an entry is delivered even if its
// properties could not be read.
KEBool16 Deliver(char* path, KEFileSysItemProps* props, KEPathName* item) {
    KEMemPtr<char> owned(path);
    if (props) KEFileSysGetItemProps(KEUnixFileSysGet(), KEUnixPathName(path), props);
    if (item) *item = KEUnixPathName(owned.release());
    return 1;
}

uint64_t FreeBytes(const char* path) {
    struct statfs info;
    if (statfs(path, &info) == 0) return uint64_t(info.f_bfree) * uint64_t(info.f_bsize);
    // A path that statfs refuses, such as a file yet to be created, is answered for its parent
    // folder. "/new" leaves an empty folder text, which stands for the root.
    const char* slash = strrchr(path, '/');
    if (!slash) return 0;
    KE_basic_string<char> folder(path, size_t(slash - path));
    if (folder.empty()) folder = "/";
    if (statfs(folder.c_str(), &info) == 0) return uint64_t(info.f_bfree) * uint64_t(info.f_bsize);
    return 0;
}

}  // namespace

KEErrorCode KEUnixItemProps(KEPathName path, KEFileSysItemProps* props) {
    // The caller must set size beforehand, from 1 up to the full record; it tells how many bytes
    // may be written back.
    if (!props || props->size < 1 || props->size > kFullSize) return KE_ERR_BAD_PARAMETER;
    if (!path) return KE_ERR_BAD_PARAMETER;
    // Filled in full, handed back only as far as the caller's record goes.
    KEFileSysItemProps full = {};
    full.size = kFullSize;
    KEErrorCode result = 0;
    // "name/" names the item "name", whatever its kind.
    KE_basic_string<char> item(KEUnixPath(path));
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    struct stat info;
    // stat follows symbolic links, so a link is described by its target, and a dangling one counts
    // as not there.
    if (stat(item.c_str(), &info) != 0) {
        full.isThere = 0;
        // A component that is a file means the item does not exist either.
        result = (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
    } else {
        full.isThere = 1;
        // 0 is a regular file, 1 a folder, and 0xFFFF anything else, such as a device or socket.
        full.type = S_ISREG(info.st_mode) ? 0 : S_ISDIR(info.st_mode) ? 1 : 0xFFFF;
        full.isHidden = IsHiddenName(KEUnixPath(path)) ? 1 : 0;
        full.isReadOnly = (info.st_mode & S_IWUSR) ? 0 : 1;
        full.creationDateKnown = 0;
        if (info.st_mtime != 0) {
            full.modDateKnown = 1;
            FillDate(info.st_mtime, &full.modDate);
        }
        // The size is split into two 32-bit halves: 5 GiB (0x140000000) gives 0x40000000 here and
        // 1 in fileSizeHigh.
        full.fileSize = uint32_t(uint64_t(info.st_size) & 0xFFFFFFFFu);
        full.fileSizeHigh = uint32_t(uint64_t(info.st_size) >> 32);
        full.folderSize = -1;
    }
    const size_t keep = size_t(props->size);
    // Starts after the first 8 bytes so that the caller's size stays as given. A size of 8 or less
    // copies nothing, which also keeps the subtraction from wrapping.
    memcpy(reinterpret_cast<char*>(props) + sizeof(uint64_t), reinterpret_cast<const char*>(&full) + sizeof(uint64_t),
           keep > sizeof(uint64_t) ? keep - sizeof(uint64_t) : 0);
    return result;
}

// Null means the folder could not be opened. An empty folder still gives an iterator, with *item
// null, and that iterator has to be ended like any other.
KEFolderIterator KEUnixFolderFirst(KEPathName folder, KEFileSysItemProps* props, KEPathName* item) {
    if (item) *item = nullptr;
    if (!folder) return nullptr;
    DIR* stream = opendir(KEUnixPath(folder));
    if (!stream) return nullptr;
    auto* iterator = static_cast<KEUnixFolderIterator*>(KEMemCalloc(1, sizeof(KEUnixFolderIterator)));
    const size_t length = strlen(KEUnixPath(folder));
    // Allocates without raising, so that the open stream can be closed before the memory error
    // goes out. One test of copy covers both allocations.
    char* copy = iterator ? static_cast<char*>(KEMemAlloc(length + 1)) : nullptr;
    if (!copy) {
        KEMemFree(iterator);
        closedir(stream);
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    memcpy(copy, KEUnixPath(folder), length + 1);
    *iterator = {stream, copy};
    auto result = reinterpret_cast<KEFolderIterator>(iterator);
    char* first = nullptr;
    // The caller has no iterator yet and could not end the listing, so a raise is caught, the
    // listing is torn down here, and the same code is raised again.
    if (const KEErrorCode code = KECatchRaise([&] { first = NextEntry(iterator); })) {
        KEUnixFolderEnd(result);
        KERaiseFatal(code);
    }
    if (first) {
        if (const KEErrorCode code = KECatchRaise([&] { Deliver(first, props, item); })) {
            KEUnixFolderEnd(result);
            KERaiseFatal(code);
        }
    }
    return result;
}

// Clears *item first, so a return of 0 leaves null there, not the previous entry's path.
KEBool16 KEUnixFolderNext(KEFolderIterator iterator, KEFileSysItemProps* props, KEPathName* item) {
    if (item) *item = nullptr;
    auto* listing = reinterpret_cast<KEUnixFolderIterator*>(iterator);
    if (!listing || !listing->stream) return 0;
    char* next = NextEntry(listing);
    if (!next) return 0;
    return Deliver(next, props, item);
}

void KEUnixFolderEnd(KEFolderIterator iterator) {
    auto* listing = reinterpret_cast<KEUnixFolderIterator*>(iterator);
    if (!listing) return;
    if (listing->stream) closedir(listing->stream);
    // The record goes last because the stream and the folder text are reached through it.
    KEMemFree(listing->folder);
    KEMemFree(listing);
}

// Returns mkdir's 0 or -1, with the reason left in errno. Parent folders are not created, an
// existing name fails, and the umask may narrow the mode.
KEErrorCode KEUnixMakeFolder(KEPathName path) {
    if (!path) return KE_ERR_BAD_PARAMETER;
    return mkdir(KEUnixPath(path), 0755);
}

// rmdir removes empty folders only; the contents have to be deleted first.
KEErrorCode KEUnixDeleteFolder(KEPathName path) { return path ? rmdir(KEUnixPath(path)) : -1; }

uint32_t KEUnixFreeSpace(KEPathName path) {
    if (!path) return 0;
    const uint64_t bytes = FreeBytes(KEUnixPath(path));
    // Saturates instead of wrapping: 5 GiB free reports 0xFFFFFFFF, not 1 GiB.
    return bytes > 0xFFFFFFFEull ? 0xFFFFFFFFu : uint32_t(bytes);
}

uint64_t KEUnixFreeSpace64(KEPathName path) { return path ? FreeBytes(KEUnixPath(path)) : 0; }
