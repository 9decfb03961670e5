// Shared pieces of the Standard password handler: its error codes, the
// file identifier its keys are bound to, the authorisation state it keeps
// in place of passwords, and the helpers for handling secrets (wiping,
// constant-time comparison, scoped wiping of temporaries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cos/CosCryptParams.h"
#include "include/PDSecurity.h"

// Checks of encryption dictionaries and of decrypted permission values.
constexpr KEErrorCode kStdErrBadDict = 0x20030030;
constexpr KEErrorCode kStdErrRevision = 0x2003004D;
constexpr KEErrorCode kStdErrKeyTooShort = 0x2003006A;
constexpr KEErrorCode kStdErrCryptMethod = 0x20030079;
// An RC4 key longer than its crypt version allows.
constexpr KEErrorCode kStdErrBareKeyLength = 3;

// Longest key the block's fields hold.
constexpr int32_t kStdMaxKeyLength = 32;
// Passwords count with at most this many bytes (revisions 0 to 4, 5 and 6).
constexpr int32_t kStdPasswordMaxR4 = 32;
constexpr int32_t kStdPasswordMaxR6 = 127;

// The first element of a document's file identifier (none: null, 0).
struct PDStdFileID {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
};

// What an earlier authorisation of the block proved. Passwords are wiped
// once keys are derived, so a request without a password is answered from
// this record (kept in the block's first reserved word, which the layout
// leaves to the handler) instead of from a stored password.
constexpr uint8_t kStdAuthUser = 0x1;   // a password passed the user test
constexpr uint8_t kStdAuthOwner = 0x2;  // a password passed the owner test
// The block's O and U values and keys are set (read from a file or
// computed for new security) and its password fields say nothing about
// the passwords they came from.
constexpr uint8_t kStdKeysBound = 0x4;
inline uint8_t& PDStdAuthState(StdSecurityData* block) noexcept { return block->reserved1[0]; }


// Compares two byte runs without an early exit: the time taken does not
// depend on where they differ.
inline bool PDStdEqualCT(const void* a, const void* b, size_t length) noexcept {
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < length; ++i) diff |= uint8_t(x[i] ^ y[i]);
    return diff == 0;
}

// Whether length bytes are all zero, also without an early exit.
inline bool PDStdAllZeroCT(const void* a, size_t length) noexcept {
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    uint8_t any = 0;
    for (size_t i = 0; i < length; ++i) any |= x[i];
    return any == 0;
}

// A fixed-size buffer for a key or password that wipes itself however
// the scope is left.
template <size_t N>
struct PDStdSecret {
    uint8_t bytes[N] = {};
    PDStdSecret() = default;
    PDStdSecret(const PDStdSecret&) = delete;
    PDStdSecret& operator=(const PDStdSecret&) = delete;
    ~PDStdSecret() { CosCryptWipe(bytes, N); }
    uint8_t* data() noexcept { return bytes; }
    const uint8_t* data() const noexcept { return bytes; }
    static constexpr size_t size() noexcept { return N; }
};

// The length of a NUL-terminated password field, at most max bytes.
inline int32_t PDStdPasswordLength(const char* password, int32_t max) noexcept {
    if (!password) return 0;
    int32_t n = 0;
    while (n < max && password[n] != '\0') ++n;
    return n;
}
