// CMap files: the scan of the configured CMap folders, which maps each
// CMap name (the "/CMapName" near the start of a file) to the first file
// that declares it, and the loading of a CMap's file by name. The scan
// stays inside the folders: it follows no symbolic link below them and
// goes at most 16 folders deep.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cosfile/read/CosCMap.h"
#include "cosfile/read/CosCMapState.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEThreadContext.h"

namespace {

using Path = KE_basic_string<char>;
using FileTable = KE_map<KEAtom, Path>;

constexpr int32_t kMaxDepth = 16;
// The part of a file searched for its CMap name.
constexpr size_t kHeadBytes = 4000;
// CMap files larger than this are not loaded.
constexpr int64_t kMaxFileBytes = 64 << 20;

int OpenRegular(const char* path, struct stat* info) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to size bytes; the count read, or -1.
ssize_t ReadFully(int fd, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

bool IsNameEnd(uint8_t c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0 || c == '/' || c == '[' ||
           c == ']' || c == '(' || c == ')' || c == '<' || c == '>' || c == '{' || c == '}' || c == '%';
}

// The CMap name a file's first bytes declare, or false: the name after the
// "/" that follows "/CMapName", up to the white space or delimiter that
// ends it within the bytes read; over-long names are skipped.
bool DeclaredName(const uint8_t* data, size_t size, char* name) {
    static const char kKey[] = "/CMapName";
    const size_t keyLength = sizeof kKey - 1;
    for (size_t i = 0; i + keyLength <= size; ++i) {
        if (std::memcmp(data + i, kKey, keyLength) != 0) continue;
        size_t at = i + keyLength;
        while (at < size && data[at] != '/') ++at;
        if (at >= size) return false;
        const size_t start = ++at;
        while (at < size && !IsNameEnd(data[at])) ++at;
        const size_t length = at - start;
        if (at >= size || length == 0 || length > kKECMapMaxNameLength) return false;
        std::memcpy(name, data + start, length);
        name[length] = 0;
        return true;
    }
    return false;
}

void EnterFile(FileTable*& table, const Path& path) {
    struct stat info;
    const int fd = OpenRegular(path.c_str(), &info);
    if (fd < 0) return;
    uint8_t head[kHeadBytes];
    const ssize_t n = ReadFully(fd, head, sizeof head);
    close(fd);
    char name[kKECMapMaxNameLength + 1];
    if (n <= 0 || !DeclaredName(head, size_t(n), name)) return;
    if (!table) table = new FileTable;
    table->emplace(KEAtomFromString(name), path);  // the first file of a name stays
}

void ScanFolder(FileTable*& table, const Path& folder, int32_t depth) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    // The folder is closed however the scan ends.
    struct Closer {
        DIR* dir;
        ~Closer() { closedir(dir); }
    } closer{dir};
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        Path path = folder;
        if (path.empty() || path.back() != '/') path += '/';
        path += entry->d_name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth < kMaxDepth) ScanFolder(table, path, depth + 1);
        } else if (S_ISREG(info.st_mode)) {
            EnterFile(table, path);
        }
        // Symbolic links, devices, pipes and sockets are left alone.
    }
}

// Scans the calling thread's configured folders in order.
void Scan(KECMapThreadState* state) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    const VornInitBlock* block = globals ? globals->initBlock : nullptr;
    if (!block || !block->folders) return;
    for (int32_t i = 0; i < block->folderCount; ++i) {
        const char* folder = block->folders[i];
        struct stat info;
        if (!folder || stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        KECatchRaise([&] { ScanFolder(state->files, Path(folder), 0); });
    }
}

}  // namespace

uint8_t* KECMapLoadByName(const char* name, int32_t* length) {
    if (length) *length = 0;
    KECMapThreadState* state = CosCMapState(true);
    if (!state || !name) return nullptr;
    if (!state->files) Scan(state);
    if (!state->files) return nullptr;
    KEAtom atom = 0;
    if (!KEAtomExistsForString(name, &atom)) return nullptr;
    auto found = state->files->find(atom);
    if (found == state->files->end()) return nullptr;
    struct stat info;
    const int fd = OpenRegular(found->second.c_str(), &info);
    if (fd < 0) return nullptr;
    if (info.st_size > kMaxFileBytes) {
        close(fd);
        return nullptr;
    }
    const auto size = size_t(info.st_size);
    auto* buffer = static_cast<uint8_t*>(KEMemAlloc(size ? size : 1));
    if (!buffer) {
        close(fd);
        return nullptr;
    }
    const ssize_t n = ReadFully(fd, buffer, size);
    close(fd);
    if (n < 0 || size_t(n) != size) {
        KEMemFree(buffer);
        return nullptr;
    }
    if (length) *length = int32_t(size);
    return buffer;
}

uint8_t* KECMapLoadByNameIf(const char* name, int32_t skip, int32_t* length) {
    if (skip) {
        if (length) *length = 0;
        return nullptr;
    }
    return KECMapLoadByName(name, length);
}

void KECMapCacheFree() noexcept {
    KECMapThreadState* state = CosCMapState(false);
    if (!state) return;
    delete state->files;
    state->files = nullptr;
}
