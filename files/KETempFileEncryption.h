// Encryption of one temporary file with the process's session key (AES-128
// in CBC mode without padding, so that encryption never changes a length).
//
// Two users:
//  - the block cache of encrypted temporary files stores each block as a
//    16-byte vector followed by the block's data encrypted with it; every
//    write of a block draws a fresh random vector, so no vector is used
//    twice. The file ends in a 56-byte trailer: the session identifier, the
//    file's vector and the logical size. A stored block that reads as zeros
//    (a hole in the file) was never written and holds zeros.
//  - the RAM file system's spill file encrypts units at a caller-chosen
//    offset: the vector is the file's vector with the offset added to its
//    second half. The caller passes a value it never passes again for the
//    same encryptor, and that file's vector stays in memory.
#pragma once

#include <cstdint>

#include "support/KEAlloc.h"

class EncryptSessionSingleton;

class FileEncryptor : public KEAlloc {
public:
    static constexpr uint32_t kVectorLength = 16;
    static constexpr uint32_t kTrailerHeadSize = 48;  // identifier and vector
    static constexpr uint32_t kTrailerSize = 56;      // and the logical size
    // A stored block of the block cache and the data it carries.
    static constexpr uint32_t kStoredBlockSize = 4096;
    static constexpr uint32_t kBlockDataSize = kStoredBlockSize - kVectorLength;

    // An encryptor for a new file: the session (made when needed) and a
    // random vector. Raises when no random bytes can be had.
    static FileEncryptor* NewForFile();
    // The encryptor of a file that this session wrote: takes over the
    // caller's reference to session; the vector comes from the trailer, and
    // the stored blocks end at dataEnd.
    static FileEncryptor* FromTrailer(EncryptSessionSingleton* session, const uint8_t* trailer, uint64_t dataEnd);
    ~FileEncryptor() override;
    FileEncryptor(const FileEncryptor&) = delete;
    FileEncryptor& operator=(const FileEncryptor&) = delete;

    // Offset-keyed encryption of length bytes (a multiple of 16; in and out
    // may be the same buffer) and decryption in place.
    void Encrypt(const void* in, void* out, uint64_t length, uint64_t offset);
    void Decrypt(void* buffer, uint64_t length, uint64_t offset);

    // One block of the block cache: kBlockDataSize bytes of data become
    // kStoredBlockSize stored bytes under a fresh vector, and back. Decrypt
    // answers false (and gives zeros) for a block that was never written.
    void EncryptBlock(const void* data, void* stored);
    bool DecryptBlock(const void* stored, void* data);

    // The trailer for a file of the given logical size, and the logical
    // size a trailer records.
    void FormatTrailer(uint64_t logicalSize, uint8_t* trailer) const noexcept;
    static uint64_t TrailerLogicalSize(const uint8_t* trailer) noexcept;

    EncryptSessionSingleton* Session() const noexcept { return session_; }
    const uint8_t* Vector() const noexcept { return vector_; }
    // Whether the file carried a trailer when it was opened, and where its
    // stored blocks ended then.
    bool TrailerPresent() const noexcept { return trailerPresent_ != 0; }
    uint64_t DataEnd() const noexcept { return dataEnd_; }

private:
    explicit FileEncryptor(EncryptSessionSingleton* session) noexcept : session_(session) {}

    EncryptSessionSingleton* session_;
    uint8_t vector_[kVectorLength] = {};
    uint64_t dataEnd_ = 0;
    uint8_t trailerPresent_ = 0;
};
