// The Linux corner of the support layer.
#include "support/KEPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "files/KEUnixFileSys.h"
#include "support/KEMem.h"

namespace {

// The process's file-creation mask from /proc, which reads it without
// changing it (setting a mask to read the old one would, for that moment,
// apply to every file other threads create). A mask that cannot be read
// counts as the most restrictive usual one.
mode_t ProcessUmask() {
    static mode_t mask = 077;
    static std::once_flag once;
    std::call_once(once, [] {
        FILE* status = std::fopen("/proc/self/status", "re");
        if (!status) return;
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value & 0777);
                break;
            }
        }
        std::fclose(status);
    });
    return mask;
}

}  // namespace

const char* KEPlatformPathGetCString(KEPlatformPath record) {
    if (!record) return nullptr;
    return reinterpret_cast<const KEUnixPlatformPath*>(record)->path;
}

void* KEPlatformStub84() { return nullptr; }
void* KEPlatformStub85() { return nullptr; }
void* KEPlatformStub86() { return nullptr; }
void* KEPlatformStub87() { return nullptr; }
void* KEPlatformStub88() { return nullptr; }

void KEPlatformTerm() {}

void KEMemFreeIfSet(void* block) {
    if (block) KEMemFree(block);
}

uint32_t KEGetSupportVersion() { return 0x000B0000; }

int32_t KEFileSetPermissionsByUmask(void*, const char* path, KEBool16 readOnly) {
    if (!path) return 0;
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(path, O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | flags);
    if (fd < 0) return 0;
    struct stat info;
    int32_t result = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const mode_t mode = (readOnly ? 0444 : 0666) & ~ProcessUmask();
        result = fchmod(fd, mode) == 0 ? 1 : 0;
    }
    close(fd);
    return result;
}
