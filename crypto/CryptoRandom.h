// Random bytes for keys, salts and initialisation vectors. Every byte comes
// from the operating system's generator (getrandom), which is safe to use
// from any thread and after fork; a failure is reported, never papered over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Fills length bytes; true on success, false on any failure (a negative
// length, a null buffer with a positive length, the system refusing).
bool CryptoRandomBytes(void* buffer, int32_t length) noexcept;
// The same, throwing CryptoError{kCryptoErrNoRandom} on failure.
void CryptoRandomBytesOrThrow(void* buffer, int32_t length);

// A procedure offering seed bytes (length, buffer). The system generator
// needs no seed, so an installed procedure is kept but never replaces or
// weakens it; null removes it.
using CryptoSeedProc = void (*)(int32_t length, void* buffer);
void CryptoSetSeedProc(CryptoSeedProc proc) noexcept;

// Replaces the system call that supplies the bytes (same contract as
// getrandom), so that tests can make it fail; null restores getrandom.
using CryptoRandomSourceProc = ssize_t (*)(void* buffer, size_t length, unsigned int flags);
void CryptoRandomSetSourceForTesting(CryptoRandomSourceProc proc) noexcept;
