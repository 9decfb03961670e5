// RAM files: a name, a size and a list of blocks (block i holds bytes
// i x 8192 to i x 8192 + 8191; a null entry is a block never written, which
// reads as zeros), and the handles open on them. A file's size, blocks and
// handle positions are not locked: one file must not be read or written by
// two threads at once.
#pragma once

#include <cstdint>

#include "files/KERamFileSysBlocks.h"
#include "include/KEFileSys.h"
#include "support/KEContainers.h"

class MemFile : public KEAlloc {
public:
    MemFile() noexcept = default;
    // Destroys every block.
    ~MemFile() override;
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    // Copies up to length bytes at position into destination (nothing is
    // copied when it is null) and returns their count; 0 at or past the end.
    uint64_t Read(uint64_t position, void* destination, uint64_t length);
    // Writes length bytes at position (zeros when source is null), growing
    // the file as needed; returns length.
    uint64_t Write(uint64_t position, const void* source, uint64_t length);
    // Grows or cuts the file. Bytes past the new end of a cut are zeroed, so
    // that a later growth reads zeros there.
    void SetSize(uint64_t newSize);

    KE_basic_string<char> name;
    uint64_t size = 0;
    KE_vector<DataBlock*> blocks;
    // The file's blocks in memory (KERamFileSysBlocks.h).
    KERamResidentShare share;
    int32_t openCount = 0;
    // In the file map. A file taken out of it (removed, replaced by a
    // rename, or left open at termination) lives until its last handle
    // closes.
    uint8_t linked = 1;
};

// An open handle: the value the RAM file system's per-file procedures get.
class FileItem : public KEAlloc {
public:
    MemFile* file = nullptr;
    uint64_t position = 0;
    KEFileMode mode = 0;
};
