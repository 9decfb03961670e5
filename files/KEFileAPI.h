// The file API: operations on open files (the TamsSupport entries on a
// KEFile and the library's own file operations).
#pragma once

#include <cstdint>

#include "files/KEBlockPairs.h"
#include "include/KEFileSys.h"

class KEFileReadClient;
class KEFileWriteClient;

// Opening and closing.
KEErrorCode KEFileSysOpenFile(KEFileSys fs, KEPathName path, KEFileMode mode, KEFile* file);
KEErrorCode KEFileSysOpenFile64(KEFileSys fs, KEPathName path, KEFileMode mode, KEFile* file);
KEErrorCode KEFileReopen(KEFile file, KEFileMode mode);
KEErrorCode KEFileClose(KEFile file);
KEErrorCode KEFileCloseAndRemove(KEFile file);
KEErrorCode KEFileNewView(KEFile file, int64_t length, KEFile* view);

// Position, size and transfer.
void KEFileSetPos(KEFile file, int32_t position);
int32_t KEFileGetPos(KEFile file);
void KEFileSetPos64(KEFile file, int64_t position);
int64_t KEFileGetPos64(KEFile file);
void KEFileSetEOF(KEFile file, int32_t size);
void KEFileSetEOF64(KEFile file, int64_t size);
int32_t KEFileGetEOF(KEFile file);
int64_t KEFileGetEOF64(KEFile file);
int32_t KEFileRead(KEFile file, void* buffer, int32_t count);
int32_t KEFileWrite(KEFile file, const void* buffer, int32_t count);
uint64_t KEFileReadAt(KEFile file, uint64_t offset, void* buffer, uint64_t count, uint32_t flags);
uint64_t KEFileWriteAt(KEFile file, uint64_t offset, const void* buffer, uint64_t count);
void KEFileFlush(KEFile file);
KEErrorCode KEFileHardFlush(KEFile file);

// What the file is.
KEPathName KEFileGetPathName(KEFile file);
KEFileSys KEFileGetFileSys(KEFile file);
KEFileMode KEFileGetOpenMode(KEFile file);
char* KEFileGetURL(KEFile file);
KEBool16 KEFileGetFileSysFile(KEFile file, KEFileSysFile* fsFile, KEFileSys* fs);
KEBool16 KEFileFindByFileSysFile(KEFileSysFile fsFile, KEFileSys fs, KEFile* file);
KEBool16 KEFileIsSameAsPath(KEFile file, KEPathName path, KEFileSys fs);
KEErrorCode KEFileRename(KEFile file, KEPathName newPath);
bool KEFileSysIsPathOpen(KEFileSys fs, KEPathName path);
bool KEFileIsValid(KEFile file) noexcept;
const char* KEFileGetDisplayName(KEFile file);
bool KEFileIsOwnThread(KEFile file);

// Flags and hooks of the file system and the cache.
uint32_t KEFileSetFlags(KEFile file, uint32_t flags, uint32_t mask);
uint32_t KEFileSetFlag4(KEFile file, KEBool16 on);
uint32_t KEFileGetStatusFlags(KEFile file);
int32_t KEFileCanTruncateAt(KEFile file, intptr_t a, intptr_t b, void* c);
int32_t KEFileCacheNotify(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
uint8_t KEFileCacheQuery(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
void KEFileCacheHook18(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
intptr_t KEFileCallExtra224(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
void KEFileSetClientProc(KEFile file, void (*proc)(uint32_t, uint32_t, void*));
void KEFileSetClientData(KEFile file, void* data);
void KEFileNoOp();

// Byte ranges.
int32_t KEFileRequestRanges(KEFile file, const BlockPair32* ranges, int32_t count);
int32_t KEFileRequestRangeList(KEFile file, KE_vector<BlockPair32>* list);
void KEFileRequestRange(KEFile file, int32_t offset, int32_t length);
bool KEFileRequestAllBytes(KEFile file);
bool KEFileIsRangeAvailable(KEFile file, uint64_t offset);

// Clients.
void KEFileAddReadClient(KEFile file, KEFileReadClient* client);
void KEFileRemoveReadClient(KEFile file, KEFileReadClient* client);
// A read client of file (already added) that keeps blocks of the file in
// memory, as a document's reader does: range readers of the same handle,
// with the same read flags and on the calling thread, may take their bytes
// from it instead of reading the file. Removing the read client ends this.
void KEFileAddKeepingClient(KEFile file, KEFileReadClient* client, uint32_t flags);
// Copies n bytes at offset of file out of a keeping client of the calling
// thread other than self; true when one had them all. Each file has its
// own registry, under the file's own lock.
bool KEFileCopyFromKeepingClient(KEFile file, const KEFileReadClient* self, uint32_t flags, uint64_t offset,
                                 uint8_t* out, uint64_t n) noexcept;
void KEFileSetWriteClient(KEFile file, KEFileWriteClient* client);
void KEFileRemoveWriteClient(KEFile file, KEFileWriteClient* client);
void KEFileWriteNotify(KEFile file, uint64_t offset, uint64_t length);

// A new temporary file in folder (null: the file system's temporary
// folder), created and opened in one step and never through an existing
// name. *path receives its path (the caller releases it).
KEErrorCode KEFileOpenNewTemp(KEFileSys fs, KEPathName folder, KEFileMode mode, KEFile* file, KEPathName* path);
// A new scratch file of fs (the Unix or the RAM file system; null: the
// default one), open for reading and writing, that no name leads to:
// nothing of it is left after its last close or after the process, however
// the process ends. On the Unix file system it is made in the thread's
// temporary folder and encrypted as the library's temporary files are. The
// handle has no path: it cannot be renamed, and a reopen keeps its
// descriptor. Other file systems give KE_ERR_BAD_PARAMETER; a file that
// cannot be made, KE_ERR_FILE_GENERAL or the open's error.
KEErrorCode KEFileOpenScratch(KEFileSys fs, KEFile* file);
