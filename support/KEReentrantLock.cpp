/*
 * Layers a holder and a depth over a plain mutex, so that a thread already holding it only raises
 * the depth. The mutex is locked for the first level and unlocked with the last; its own ordering
 * covers the handover between threads, which is why the atomics can be relaxed.
 */
#include "support/KEReentrantLock.h"

KEReentrantLock::KEReentrantLock(uint8_t flag) noexcept : flag_(flag), owner_(pthread_t()), depth_(0), waiters_(0) {
    pthread_mutex_init(&mutex_, nullptr);
}

bool KEReentrantLock::IsHeldByCaller() noexcept {
    return depth_.load(std::memory_order_relaxed) != 0 &&
           pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self());
}

void KEReentrantLock::Acquire() noexcept {
    if (IsHeldByCaller()) {
        depth_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (pthread_mutex_trylock(&mutex_) != 0) {
        waiters_.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_lock(&mutex_);
        waiters_.fetch_sub(1, std::memory_order_relaxed);
    }
    owner_.store(pthread_self(), std::memory_order_relaxed);
    depth_.store(1, std::memory_order_relaxed);
}

int KEReentrantLock::Release() noexcept {
    if (depth_.load(std::memory_order_relaxed) > 1) {
        depth_.fetch_sub(1, std::memory_order_relaxed);
        return 0;
    }
    // Cleared before the unlock, as a later store could overwrite the next holder's identity.
    owner_.store(pthread_t(), std::memory_order_relaxed);
    depth_.store(0, std::memory_order_relaxed);
    return pthread_mutex_unlock(&mutex_);
}

void KEReentrantLock::Destroy() noexcept { pthread_mutex_destroy(&mutex_); }
