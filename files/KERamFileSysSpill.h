// The RAM file system's spill file: one temporary disk file in which blocks
// evicted from memory are kept encrypted, one 8192-byte slot per block
// (slot n at (n - 1) x 8192). Every write of a block uses a vector serial
// the store never reuses, so no two writes share an initialisation vector.
// The file has no name (KEUnixOpenScratchFile): only its descriptor leads
// to it, so nothing of it outlives the process, however the process ends.
#pragma once

#include <cstdint>

#include "files/KERamFileSys.h"
#include "support/KEAlloc.h"

class FileEncryptor;

class SpillFile : public KEAlloc {
public:
    // Makes the encryptor and the file; any failure raises
    // kKERamErrSpillFile.
    static SpillFile* Open();
    // Closes the file, which takes it away.
    ~SpillFile() override;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Stores the first length bytes of data (a multiple of 16) encrypted in
    // slot; data itself is left as it is. Raises kKERamErrSpillFile.
    void WriteBlock(uint64_t slot, const uint8_t* data, uint32_t length, uint64_t serial);
    // Reads length bytes of slot into data and decrypts them. Raises
    // kKERamErrSpillFile.
    void ReadBlock(uint64_t slot, uint8_t* data, uint32_t length, uint64_t serial);
    // Cuts the file to slots x 8192 bytes. Raises kKERamErrSpillFile.
    void Truncate(uint64_t slots);

    // The open descriptor, for diagnostics and tests.
    int Descriptor() const noexcept { return fd_; }

private:
    SpillFile() noexcept = default;

    int fd_ = -1;
    FileEncryptor* encryptor_ = nullptr;
    uint8_t scratch_[kKERamBlockSize] = {};
};
