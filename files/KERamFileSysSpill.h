// The RAM file system's spill file: one temporary disk file, created
// private (0600) and exclusively, in which blocks evicted from memory are
// kept encrypted, one 8192-byte slot per block (slot n at (n - 1) x 8192).
// Every write of a block uses a vector serial the store never reuses, so no
// two writes share an initialisation vector. The file is removed when it is
// closed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/KERamFileSys.h"
#include "support/KEAlloc.h"

class FileEncryptor;

class SpillFile : public KEAlloc {
public:
    // Makes the encryptor and the file; any failure raises
    // kKERamErrSpillFile.
    static SpillFile* Open();
    // Closes and removes the file.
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

    const char* Path() const noexcept { return path_; }

private:
    SpillFile() noexcept = default;

    FILE* file_ = nullptr;
    char path_[4096] = {};
    FileEncryptor* encryptor_ = nullptr;
    uint8_t scratch_[kKERamBlockSize] = {};
};
