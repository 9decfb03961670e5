// The RAM file system's path procedures. Its paths are those of the default
// file system, so these forward to it; a file is named by the file name the
// default file system gives its path.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"

// The default file system the RAM file system forwards to: the thread's
// default, or the Unix file system when that is the RAM file system itself.
KEFileSys KERamDefaultFileSys();
// The RAM file name of path into buffer (4096 bytes); an error code when the
// default file system cannot name it.
KEErrorCode KERamFileNameOf(KEPathName path, char* buffer);

KEBool16 KERamSameFile(KEFileSysFile file, KEPathName path, KEPathName otherPath);
KEErrorCode KERamFileName(KEPathName path, char* buffer, int32_t size);
KEPathName KERamTempPath(KEPathName folder);
KEPathName KERamCopyPath(KEPathName path);
char* KERamDIPathFromPath(KEPathName path, KEPathName base);
KEPathName KERamPathFromDIPath(const char* text, KEPathName base);
void KERamDisposePath(KEPathName path);
KEAtom KERamFileSysName();
KEPathName KERamPathFromTypedData(KEAtom type, const void* data, KEPathName path);
char* KERamDisplayString(KEPathName path);
