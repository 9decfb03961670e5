// The process-wide encryption session for temporary files.
#include "files/KETempFileEncryptionSession.h"

#include <atomic>
#include <cstring>
#include <string.h>

#include "crypto/CryptoError.h"
#include "crypto/CryptoRandom.h"
#include "support/KEExceptions.h"
#include "support/KEReentrantLock.h"

namespace {

// Guards g_session and the reference count of every session, including one that EncryptSessionEnd
// has already detached.
KEStaticLock g_sessionLock;
EncryptSessionSingleton* g_session = nullptr;
// Set while g_session is non-null; read without the lock.
std::atomic<bool> g_sessionExists{false};

}  // namespace

// A session still present when the process ends (no final VornTerm) has
// its bytes wiped; the memory itself goes with the process.
void EncryptSessionWipeAtExit() noexcept {
    // Wiped in place rather than deleted, since encryptors may still hold references to the
    // session.
    if (EncryptSessionSingleton* session = g_session) {
        explicit_bzero(session->id_, sizeof session->id_);
        explicit_bzero(session->key_, sizeof session->key_);
    }
}

namespace {

struct WipeAtExit {
    ~WipeAtExit() { EncryptSessionWipeAtExit(); }
} g_wipeAtExit;

}  // namespace

EncryptSessionSingleton::~EncryptSessionSingleton() {
    // A plain memset just before the memory is freed could be optimised away; explicit_bzero is
    // not.
    explicit_bzero(id_, sizeof id_);
    explicit_bzero(key_, sizeof key_);
}

bool EncryptSessionSingleton::IsOwnId(const uint8_t* id) const noexcept {
    return id != nullptr && memcmp(id, id_, kIdLength) == 0;
}

// The answer is only a hint, as the session may end right after. KETempCryptDetect therefore still
// has to handle null from EncryptSessionAcquireExisting.
bool EncryptSessionExists() noexcept { return g_sessionExists.load(std::memory_order_acquire); }

EncryptSessionSingleton* EncryptSessionAcquire() {
    KELockHolder hold(g_sessionLock);
    // Creation happens under the lock, so two threads asking first at the same time share one
    // session.
    if (!g_session) {
        auto* session = new EncryptSessionSingleton;
        // The session is published only after both the identifier and the key are filled.
        if (!CryptoRandomBytes(session->id_, EncryptSessionSingleton::kIdLength) ||
            !CryptoRandomBytes(session->key_, EncryptSessionSingleton::kKeyLength)) {
            delete session;
            KERaiseFatal(KEErrorCode(kCryptoErrNoRandom));
        }
        // The process's own reference, given up by EncryptSessionEnd.
        session->references_ = 1;
        g_session = session;
        g_sessionExists.store(true, std::memory_order_release);
    }
    // A new session leaves here with a count of 2: the process's reference and the caller's.
    g_session->references_ += 1;
    return g_session;
}

EncryptSessionSingleton* EncryptSessionAcquireExisting() noexcept {
    KELockHolder hold(g_sessionLock);
    if (!g_session) return nullptr;
    g_session->references_ += 1;
    return g_session;
}

void EncryptSessionRelease(EncryptSessionSingleton* session) noexcept {
    if (!session) return;
    bool last = false;
    {
        KELockHolder hold(g_sessionLock);
        // The count drops under the lock, but only the caller that brought it to 0 deletes, after
        // letting the lock go.
        last = --session->references_ == 0;
    }
    if (last) delete session;
}

void EncryptSessionEnd() noexcept {
    EncryptSessionSingleton* session = nullptr;
    {
        KELockHolder hold(g_sessionLock);
        session = g_session;
        g_session = nullptr;
        g_sessionExists.store(false, std::memory_order_release);
    }
    // With one encryptor alive the count goes from 2 to 1, and that encryptor's destructor later
    // frees the session.
    EncryptSessionRelease(session);
}
