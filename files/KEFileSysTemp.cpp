// Temporary files: names from a file system, new temporary files created
// and opened in one step, and the thread's folder for temporary files.
#include <unistd.h>

#include "files/KEFileAPI.h"
#include "files/KEFileDesc.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEFileSysInterface.h"
#include "files/KERamFileSys.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"

namespace {

// The registry's folder belongs to the default file system; other file
// systems make their names in their own temporary folder.
KEPathName FolderFor(KEFileSys fs, KEPathName folder) {
    if (folder) return folder;
    KEFileStatics* statics = KEFileStaticsGet();
    return KEFileSysIsDefault(fs) ? statics->tempFolder : nullptr;
}

}  // namespace

KEPathName KEFileSysGetTempPathName(KEFileSys fs, KEPathName folder) {
    KEFileSysInterface* iface = KEFileSysGetInterface(fs);
    if (!iface) return nullptr;
    KEPathName where = FolderFor(fs, folder);
    KEPathName result = nullptr;
    const KEErrorCode code = KECatchRaise([&] { result = iface->tempPath(where); });
    if (code == KE_ERR_FILE_NO_TEMP_NAME) return nullptr;
    if (code) KERaiseFatal(code);
    return result;
}

KEErrorCode KEFileOpenNewTemp(KEFileSys fs, KEPathName folder, KEFileMode mode, KEFile* file, KEPathName* path) {
    if (!file || !path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *file = nullptr;
    *path = nullptr;
    fs = KEFileSysResolve(fs);
    mode |= KE_FILE_MODE_CREATE;
    if (fs == KEUnixFileSysGet()) {
        // Name and file are made together, and the file is kept open.
        int fd = -1;
        KEPathName name = KEUnixCreateTempFile(FolderFor(fs, folder), &fd);
        if (!name) return KE_ERR_FILE_GENERAL;
        const KEFileSysFile value = KEUnixFileValue(fd);
        KEErrorCode error = 0;
        const KEErrorCode raised = KECatchRaise([&] { error = KEFileOpenWith(fs, name, mode, file, &value); });
        if (raised || error) {
            KEUnixRemoveName(name);
            KEFileSysReleasePathName(fs, name);
            if (raised) KERaiseFatal(raised);
            return error;
        }
        *path = name;
        return 0;
    }
    KEPathName name = KEFileSysGetTempPathName(fs, folder);
    if (!name) return KE_ERR_FILE_GENERAL;
    KEErrorCode error = 0;
    const KEErrorCode raised =
        KECatchRaise([&] { error = KEFileOpenWith(fs, name, KEFileMode(mode | kKEFileModeExclusive), file); });
    if (raised || error) {
        KEFileSysReleasePathName(fs, name);
        if (raised) KERaiseFatal(raised);
        return error;
    }
    *path = name;
    return 0;
}

KEErrorCode KEFileOpenScratch(KEFileSys fs, KEFile* file) {
    if (!file) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *file = nullptr;
    fs = KEFileSysResolve(fs);
    // Written through a cache that encrypts it when it is on disk.
    const KEFileMode mode =
        KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE | KE_FILE_MODE_TEMPORARY);
    KEFileSysFile value = nullptr;
    if (fs == KEUnixFileSysGet()) {
        const int fd = KEUnixOpenScratchFile(FolderFor(fs, nullptr));
        if (fd < 0) return KE_ERR_FILE_GENERAL;
        value = KEUnixFileValue(fd);
    } else if (KERamFileSysOwns(fs)) {
        if (const KEErrorCode error = KERamOpenAnonymous(&value)) return error;
    } else {
        return KE_ERR_BAD_PARAMETER;
    }
    // The file layer takes the value over, and closes it when the open
    // fails.
    return KEFileOpenWith(fs, nullptr, mode, file, &value);
}

bool KEFileSysSetTempFolder(KEFileSys fs, KEPathName folder) {
    KEFileStatics* statics = KEFileStaticsFind();
    if (!statics) return folder == nullptr;
    KEFileSysInterface* iface = KEFileSysGetInterface(fs);
    if (!folder) {
        if (KEPathName old = statics->tempFolder) {
            statics->tempFolder = nullptr;
            if (iface) iface->disposePath(old);
        }
        return true;
    }
    if (!iface) return false;
    // The folder is taken only when a file can be made in it; on Unix the
    // probe is a scratch file, which no name ever leads to.
    if (KEFileSysResolve(fs) == KEUnixFileSysGet()) {
        const int fd = KEUnixOpenScratchFile(folder);
        if (fd < 0) return false;
        close(fd);
    } else {
        KEFile probe = nullptr;
        KEPathName probePath = nullptr;
        if (KEFileOpenNewTemp(fs, folder, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &probe,
                              &probePath) != 0) {
            KEFileSysReleasePathName(fs, probePath);
            return false;
        }
        KEFileCloseAndRemove(probe);
        KEFileSysReleasePathName(fs, probePath);
    }
    KEPathName copy = iface->copyPath(folder);
    if (KEPathName old = statics->tempFolder) iface->disposePath(old);
    statics->tempFolder = copy;
    return true;
}

KEPathName KEFileSysGetTempFolder(KEFileSys) {
    KEFileStatics* statics = KEFileStaticsFind();
    return statics ? statics->tempFolder : nullptr;
}
