// The Unix file system: the library's record for POSIX files and the
// default file system of every thread. Its paths are NUL-terminated strings
// in library memory and its file values are descriptor numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/KEFileSys.h"

// The record (536 bytes, name "Unix").
_t_KEFileSysRec* KEUnixFileSysGet() noexcept;

constexpr KEAtom kKEAtomUnix = 481;
constexpr KEAtom kKEAtomCstring = 1612;
constexpr KEAtom kKEAtomDIPath = 1613;
constexpr KEAtom kKEAtomDIPathWithKEText = 1614;
constexpr KEAtom kKEAtomFolderPathName = 1615;
constexpr KEAtom kKEAtomFolderPathNameWithKEText = 1616;

// Paths longer than this (the bytes, without the terminator) are refused
// with KE_ERR_ERRNO_BASE + ENAMETOOLONG.
constexpr size_t kKEUnixPathMax = 4095;

inline KEFileSysFile KEUnixFileValue(int fd) noexcept { return reinterpret_cast<KEFileSysFile>(intptr_t(fd)); }
inline int KEUnixDescriptor(KEFileSysFile file) noexcept { return int(reinterpret_cast<intptr_t>(file)); }
inline const char* KEUnixPath(KEPathName path) noexcept { return reinterpret_cast<const char*>(path); }
inline KEPathName KEUnixPathName(char* path) noexcept { return reinterpret_cast<KEPathName>(path); }

// Transfers at an offset in one call each (pread, pwrite), for the file
// layer's reads and writes, which always name their offset: the seek
// before each would cost a system call of its own. They leave the
// descriptor's own position alone. The count done; *error is set on a
// failure.
uint32_t KEUnixReadAt(KEFileSysFile file, uint64_t offset, void* buffer, uint32_t count, KEErrorCode* error);
uint32_t KEUnixWriteAt(KEFileSysFile file, uint64_t offset, const void* buffer, uint32_t count,
                       KEErrorCode* error);
// Whether record is this file system's record with its own procedures for
// positioning, reading and writing (a client may have put others in).
bool KEUnixRecordTransfersAt(const _t_KEFileSysRec* record) noexcept;

// The platform form of a path.
struct KEUnixPlatformPath {
    KEAtom type;
    char* path;
};

// A folder listing in progress.
struct KEUnixFolderIterator;

// The folder in which temporary files for path are made: path itself when
// it is a folder, else the part before its last '/', or "." for a path
// without one (or whose only '/' is its first character); with null, TMPDIR
// or "/tmp". Library memory.
char* KEUnixTempFolderFor(const char* path);

// Makes a new temporary file (mode 0600, created exclusively) in the folder
// for folderOrFile and keeps it open: *fd receives the descriptor. Returns
// its path, or null (with a warning on the standard error stream) when no
// file can be made there.
KEPathName KEUnixCreateTempFile(KEPathName folderOrFile, int* fd);
// Makes a new scratch file in the folder for folderOrFile, open for reading
// and writing, that no name leads to: nothing of it is left once it is
// closed or the process ends, however it ends. The file has no name from
// the start (O_TMPFILE) or, where the file system refuses such files, is
// made exclusively under a fresh name (mode 0600) that is removed at once.
// Returns the descriptor, or -1 (with KEUnixCreateTempFile's warning) when
// no file can be made there.
int KEUnixOpenScratchFile(KEPathName folderOrFile);
// For tests: makes KEUnixOpenScratchFile take the named way at once, as on
// a file system that refuses O_TMPFILE.
void KEUnixScratchAvoidTmpfile(bool avoid) noexcept;
// Removes a name; failures are ignored.
void KEUnixRemoveName(KEPathName path) noexcept;

// Device-independent text: a path relative to the folder of base, and back.
char* KEUnixDIPathFromPath(const char* path, const char* base);
char* KEUnixPathFromDIText(const char* text, const char* base, bool mustExist);

// The procedures of the record that other parts of the file layer use.
KEErrorCode KEUnixItemProps(KEPathName path, KEFileSysItemProps* props);
KEPathName KEUnixTempPath(KEPathName folder);
KEPathName KEUnixDIPathToPath(const char* text, KEPathName base);
char* KEUnixPathToDIPath(KEPathName path, KEPathName base);
KEPathName KEUnixPathFromTypedData(KEAtom type, const void* data, KEPathName path);
char* KEUnixPathToURL(KEPathName path);
KEPathName KEUnixParentPath(KEPathName path);
KEErrorCode KEUnixMakeFolder(KEPathName path);
KEErrorCode KEUnixDeleteFolder(KEPathName path);
KEFolderIterator KEUnixFolderFirst(KEPathName folder, KEFileSysItemProps* props, KEPathName* item);
KEBool16 KEUnixFolderNext(KEFolderIterator iterator, KEFileSysItemProps* props, KEPathName* item);
void KEUnixFolderEnd(KEFolderIterator iterator);
uint32_t KEUnixFreeSpace(KEPathName path);
uint64_t KEUnixFreeSpace64(KEPathName path);

// Raises KE_ERR_ERRNO_BASE + ENAMETOOLONG when length exceeds the bound.
void KEUnixCheckPathLength(size_t length);
