/*
 * Fills buffers with random bytes from getrandom or from a replacement source, looping until the
 * request is complete. The two installed procedures are process-wide atomics, so they can be
 * changed while other threads run.
 */
#include "crypto/CryptoRandom.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "crypto/CryptoError.h"

namespace {

std::atomic<CryptoRandomSourceProc> g_source{nullptr};
std::atomic<CryptoSeedProc> g_seedProc{nullptr};

ssize_t SystemSource(void* buffer, size_t length, unsigned int flags) { return getrandom(buffer, length, flags); }

}  // namespace

bool CryptoRandomBytes(void* buffer, int32_t length) noexcept {
    // A length of 0 succeeds even with a null buffer, without calling the source.
    if (length < 0 || (!buffer && length > 0)) return false;
    CryptoRandomSourceProc source = g_source.load(std::memory_order_acquire);
    if (!source) source = SystemSource;
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t remaining = size_t(length);
    while (remaining > 0) {
        // Blocks only until the kernel's pool has been initialised at boot;
        // large requests may come back in pieces.
        const ssize_t got = source(bytes, remaining, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered anything, so the same request is
            // repeated.
            if (errno == EINTR) continue;
            return false;
        }
        // Without this a source that delivers nothing would keep the loop running forever. On
        // failure the buffer may already be partly filled.
        if (got == 0) return false;
        bytes += got;
        remaining -= size_t(got);
    }
    return true;
}

void CryptoRandomBytesOrThrow(void* buffer, int32_t length) {
    if (!CryptoRandomBytes(buffer, length)) CryptoThrow(kCryptoErrNoRandom);
}

void CryptoSetSeedProc(CryptoSeedProc proc) noexcept { g_seedProc.store(proc, std::memory_order_release); }

void CryptoRandomSetSourceForTesting(CryptoRandomSourceProc proc) noexcept {
    g_source.store(proc, std::memory_order_release);
}
