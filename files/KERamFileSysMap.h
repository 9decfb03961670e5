// The RAM file system's process-wide table of files by name (names compared
// byte by byte, a shorter name first), under the map lock. The map lock and
// the block lock are never held together: files leave the map under the map
// lock and are destroyed after it is released.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"

class FileItem;

// Makes the empty table when there is none.
void KERamMapCreate();
// Opens the file of that name: without the create bit a missing file gives
// KE_ERR_FILE_NOT_A_FOLDER (0x400A0011); with it a missing file is made and
// an existing one is cut to empty.
KEErrorCode KERamMapOpen(const char* name, KEFileMode mode, FileItem** item);
// Opens a new empty file for reading and writing that is in no table: no
// name leads to it, and it goes with its handle.
KEErrorCode KERamMapOpenAnonymous(FileItem** item);
// Closes a handle; a file no longer in the table goes with its last handle.
void KERamMapClose(FileItem* item) noexcept;
KEErrorCode KERamMapRename(const char* oldName, const char* newName);
KEErrorCode KERamMapRemove(const char* name);
// Destroys the files without open handles and discards the table; files
// still open live on until their last close.
void KERamMapTerminate() noexcept;
