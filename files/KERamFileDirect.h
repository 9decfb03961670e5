// Reading a RAM file's bytes straight from its blocks, for the one owner of
// a private file (an object cache's file, read and written on one thread):
// none of the layers a shared file needs (the handle registry check, views,
// read and write clients, the descriptor's cache and lock, the file
// position) stand between the owner and the blocks. Reads that cannot go
// this way go the usual way.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"

// Whether file can be read straight now: an open handle, not a view, of a
// file of the RAM file system open for reading, whose descriptor has the
// plain cache and no read, keeping or write clients.
bool KERamFileDirectReadable(KEFile file) noexcept;
// The same for writing (a file open for writing).
bool KERamFileDirectWritable(KEFile file) noexcept;
// Reads what KEFileReadAt(file, offset, data, length, 0) reads of such a
// file (the bytes up to its end), with the same raises for a failing spill
// file or memory; the handle's position is left alone, and a read past the
// end does not extend the file (the usual read's positioning may).
uint64_t KERamFileDirectRead(KEFile file, uint64_t offset, void* data, uint64_t length);
// Writes as KEFileWriteAt(file, offset, data, length) writes such a file,
// with the same raises (a failing spill file keeps its code, any other
// failure is a short write). A write that starts past the file's end, or
// one larger than a single transfer, goes the usual way.
uint64_t KERamFileDirectWrite(KEFile file, uint64_t offset, const void* data, uint64_t length);
// Lets at most blocks of the RAM file's 8 KiB blocks stay in memory (0: no
// limit but the file system's own); the least recently used of them go to
// the spill file first, at once for those over a new limit. False, and
// nothing done, for a handle of another file system. Raises
// kKERamErrSpillFile when blocks over the limit cannot go out.
bool KERamFileSetResidentLimit(KEFile file, int32_t blocks);
