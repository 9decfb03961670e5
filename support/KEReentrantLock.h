// The library's one lock type: a recursive lock over a POSIX mutex. The
// holder may acquire it again without blocking; other threads wait until
// every level has been released. Taking a free lock or a further level costs
// one atomic operation, not a mutex round trip per call.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class KEReentrantLock {
public:
    explicit KEReentrantLock(uint8_t flag = 0) noexcept;
    ~KEReentrantLock() = default;
    KEReentrantLock(const KEReentrantLock&) = delete;
    KEReentrantLock& operator=(const KEReentrantLock&) = delete;

    // Takes one level for the calling thread, blocking while another holds it.
    void Acquire() noexcept;
    // Gives back one level; returns the result of unlocking the inner mutex
    // (0 while levels remain).
    int Release() noexcept;
    // Destroys the mutex.
    void Destroy() noexcept;

    uint8_t Flag() const noexcept { return flag_; }
    // For tests and assertions: levels held and threads waiting.
    int32_t Depth() noexcept { return depth_.load(std::memory_order_relaxed); }
    int32_t Waiters() noexcept { return waiters_.load(std::memory_order_relaxed); }
    bool IsHeldByCaller() noexcept;

private:
    pthread_mutex_t mutex_;
    uint8_t flag_;
    // The holder, written only by the holder itself: a thread finds its own
    // identity here only while it holds the lock. pthread_t() while free.
    std::atomic<pthread_t> owner_;
    std::atomic<int32_t> depth_;
    std::atomic<int32_t> waiters_;
};

// Holds one level of a lock for a scope; releases it on every way out,
// including when a raise unwinds through the scope.
class KELockHolder {
public:
    explicit KELockHolder(KEReentrantLock& lock) noexcept : lock_(lock) { lock_.Acquire(); }
    ~KELockHolder() { lock_.Release(); }
    KELockHolder(const KELockHolder&) = delete;
    KELockHolder& operator=(const KELockHolder&) = delete;

private:
    KEReentrantLock& lock_;
};

// Statically constructed locks live until process exit; this wrapper
// destroys the POSIX objects at that point.
class KEStaticLock : public KEReentrantLock {
public:
    explicit KEStaticLock(uint8_t flag = 0) noexcept : KEReentrantLock(flag) {}
    ~KEStaticLock() { Destroy(); }
};
