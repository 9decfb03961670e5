// Path procedures of the RAM file system.
#include "files/KERamFileSysPaths.h"

#include <cstdio>
#include <cstring>

#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEFileSysInterface.h"
#include "files/KERamFileSys.h"
#include "files/KERamFileSysBlocks.h"
#include "files/KEUnixFileSys.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Turns paths into the names that key the RAM file table by handing them to the default file
// system, which also makes, copies and disposes of them. Name buffers share this size:
// KERamFileNameOf writes the last of the 4096 bytes whenever a path is given, so a caller's buffer
// must not be shorter.
constexpr size_t kNameBuffer = 4096;

}  // namespace

KEFileSys KERamDefaultFileSys() {
    KEFileSys fs = KEFileSysResolve(nullptr);
    // Forwarding to the RAM file system itself would come straight back to these procedures and
    // never end.
    if (!fs || fs == KERamFileSysGet()) return KEUnixFileSysGet();
    return fs;
}

KEErrorCode KERamFileNameOf(KEPathName path, char* buffer) {
    // Leaves an empty string for the null path.
    buffer[0] = 0;
    if (!path) return KE_ERR_FILE_NOT_A_FOLDER;
    const KEErrorCode error = KEFileSysGetFileName(KERamDefaultFileSys(), path, buffer, int32_t(kNameBuffer));
    buffer[kNameBuffer - 1] = 0;
    return error;
}

KEBool16 KERamSameFile(KEFileSysFile, KEPathName path, KEPathName otherPath) {
    char first[kNameBuffer];
    char second[kNameBuffer];
    // Paths are compared by file name, so two paths that cannot be named count as different, even
    // when they are the same path.
    if (KERamFileNameOf(path, first) != 0 || KERamFileNameOf(otherPath, second) != 0) return 0;
    return strcmp(first, second) == 0 ? 1 : 0;
}

KEErrorCode KERamFileName(KEPathName path, char* buffer, int32_t size) {
    return KEFileSysGetFileName(KERamDefaultFileSys(), path, buffer, size);
}

KEPathName KERamTempPath(KEPathName folder) {
    char name[kNameBuffer] = "";
    // A failed call may have left part of a name in the buffer, so it is emptied and treated as no
    // folder.
    if (folder && KERamFileNameOf(folder, name) != 0) name[0] = 0;
    // The folder part of the name: before its last '/' (a leading one does
    // not count), "." for a name without one, nothing without a name.
    char text[kNameBuffer + 32];
    size_t folderLength = 0;
    const char* slash = strrchr(name, '/');
    if (name[0] == 0) {
        text[0] = 0;
    } else if (slash && slash != name) {
        // With number 0x2A, "/a/b" becomes "/a/Tams0000002A", "b" becomes "./Tams0000002A" and an
        // empty name becomes "/Tams0000002A".
        folderLength = size_t(slash - name);
        memcpy(text, name, folderLength);
        text[folderLength] = 0;
    } else {
        strcpy(text, ".");
        folderLength = 1;
    }
    // The suffix takes 14 bytes with its terminator (5 for "/Tams", 8 digits, 1 null), which the
    // 32 extra bytes of text always hold.
    snprintf(text + folderLength, sizeof text - folderLength, "/Tams%08X", KERamBlocksNextTempNumber());
    return KEFileSysCreatePathName(KERamDefaultFileSys(), kKEAtomCstring, text, nullptr);
}

KEPathName KERamCopyPath(KEPathName path) { return KEFileSysCopyPathName(KERamDefaultFileSys(), path); }

char* KERamDIPathFromPath(KEPathName path, KEPathName base) {
    return KEFileSysDIPathFromPath(KERamDefaultFileSys(), path, base);
}

KEPathName KERamPathFromDIPath(const char* text, KEPathName base) {
    return KEFileSysPathFromDIPath(KERamDefaultFileSys(), text, base);
}

void KERamDisposePath(KEPathName path) {
    // The procedure is looked up first because a file system may have none; the path is then left
    // alone.
    KEFSDisposePathProc dispose = KE_FS_PROC(KERamDefaultFileSys(), procDisposePath);
    if (dispose) dispose(path);
}

KEAtom KERamFileSysName() { return KEAtomFromString("Ram"); }

KEPathName KERamPathFromTypedData(KEAtom type, const void* data, KEPathName path) {
    return KEFileSysCreatePathName(KERamDefaultFileSys(), type, data, path);
}

char* KERamDisplayString(KEPathName path) {
    // The caller owns the returned buffer. It holds at most 63 characters and the terminator.
    auto* buffer = static_cast<char*>(KEMemCalloc(1, 64));
    if (!buffer) return nullptr;
    KEErrorCode error = 0;
    // Raises are caught so that the buffer is freed on that way out too; either kind of failure
    // gives null.
    const KEErrorCode raised =
        KECatchRaise([&] { error = KEFileSysGetFileName(KERamDefaultFileSys(), path, buffer, 64); });
    if (raised != 0 || error != 0) {
        KEMemFree(buffer);
        return nullptr;
    }
    buffer[63] = 0;
    return buffer;
}
