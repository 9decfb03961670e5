#include "support/KEReentrantLock.h"

KEReentrantLock::KEReentrantLock(uint8_t flag) noexcept
    : flag_(flag), owner_(), hasOwner_(false), depth_(0), waiters_(0) {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&condition_, nullptr);
}

void KEReentrantLock::Acquire() noexcept {
    const pthread_t self = pthread_self();
    pthread_mutex_lock(&mutex_);
    if (hasOwner_ && pthread_equal(owner_, self)) {
        ++depth_;
    } else {
        ++waiters_;
        while (depth_ != 0) pthread_cond_wait(&condition_, &mutex_);
        --waiters_;
        ++depth_;
        owner_ = self;
        hasOwner_ = true;
    }
    pthread_mutex_unlock(&mutex_);
}

int KEReentrantLock::Release() noexcept {
    pthread_mutex_lock(&mutex_);
    --depth_;
    if (depth_ == 0) {
        hasOwner_ = false;
        owner_ = pthread_t();
        if (waiters_ != 0) pthread_cond_signal(&condition_);
    }
    return pthread_mutex_unlock(&mutex_);
}

void KEReentrantLock::Destroy() noexcept {
    pthread_mutex_destroy(&mutex_);
    pthread_cond_destroy(&condition_);
}

int32_t KEReentrantLock::Depth() noexcept {
    pthread_mutex_lock(&mutex_);
    const int32_t d = depth_;
    pthread_mutex_unlock(&mutex_);
    return d;
}

int32_t KEReentrantLock::Waiters() noexcept {
    pthread_mutex_lock(&mutex_);
    const int32_t w = waiters_;
    pthread_mutex_unlock(&mutex_);
    return w;
}

bool KEReentrantLock::IsHeldByCaller() noexcept {
    pthread_mutex_lock(&mutex_);
    const bool held = hasOwner_ && pthread_equal(owner_, pthread_self());
    pthread_mutex_unlock(&mutex_);
    return held;
}
