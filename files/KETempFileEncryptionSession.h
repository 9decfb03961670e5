// The process's temporary-file encryption session: a random identifier that
// marks the files this process encrypted, and the random key they are
// encrypted with. The key never leaves memory, so only this process can read
// them back. One session exists at a time; every encryptor holds a reference
// to the session it was made with, and the session's bytes are wiped when
// the last reference goes.
#pragma once

#include <cstdint>

#include "support/KEAlloc.h"

class EncryptSessionSingleton : public KEAlloc {
public:
    static constexpr uint32_t kIdLength = 32;
    static constexpr uint32_t kKeyLength = 16;

    EncryptSessionSingleton() noexcept = default;
    ~EncryptSessionSingleton() override;
    EncryptSessionSingleton(const EncryptSessionSingleton&) = delete;
    EncryptSessionSingleton& operator=(const EncryptSessionSingleton&) = delete;

    uint32_t IdLength() const noexcept { return kIdLength; }
    uint32_t KeyLength() const noexcept { return kKeyLength; }
    const uint8_t* Id() const noexcept { return id_; }
    const uint8_t* Key() const noexcept { return key_; }
    // Whether the kIdLength bytes at id are this session's identifier.
    bool IsOwnId(const uint8_t* id) const noexcept;

private:
    friend EncryptSessionSingleton* EncryptSessionAcquire();
    friend EncryptSessionSingleton* EncryptSessionAcquireExisting() noexcept;
    friend void EncryptSessionRelease(EncryptSessionSingleton* session) noexcept;
    friend void EncryptSessionEnd() noexcept;
    friend void EncryptSessionWipeAtExit() noexcept;

    uint8_t id_[kIdLength] = {};
    uint8_t key_[kKeyLength] = {};
    int32_t references_ = 0;
};

// Whether the process has a session; cheap and without a lock, so that the
// open of an ordinary file does not pay for encryption.
bool EncryptSessionExists() noexcept;
// The session, made on first request, with a reference for the caller.
// Raises when the operating system cannot supply random bytes: there is no
// fallback key.
EncryptSessionSingleton* EncryptSessionAcquire();
// The current session with a reference for the caller, or null when there is
// none.
EncryptSessionSingleton* EncryptSessionAcquireExisting() noexcept;
// Gives a reference back; the last one wipes the identifier and the key and
// frees the session. Null is ignored.
void EncryptSessionRelease(EncryptSessionSingleton* session) noexcept;
// Ends the current session: later files get a new one, while encryptors that
// still hold this one keep it until they are destroyed.
void EncryptSessionEnd() noexcept;
