/*
 * Collects written bytes in one heap block that grows by reallocation up to a byte limit. Write
 * copies whole runs and FlushBuffer takes a single byte that found no room; both turn to Grow when
 * space is short. Between calls cur - base is the number of bytes held and count the room left.
 * Growing may move the block, so pointers into it must be fetched again after a write.
 */
#include "files/KEIOStmGrow.h"

#include <cstring>

#include "support/KEExceptions.h"
#include "support/KEMem.h"

KEIOGrowStm::KEIOGrowStm(int32_t initial, int64_t limit) : limit_(limit < 0 ? 0 : limit) {
    bufferMode = kBufferedOutput;
    // An initial size above the limit allocates nothing; the first write then does.
    if (initial > 0 && initial <= limit_) {
        base = static_cast<uint8_t*>(KEMemAllocOrRaise(size_t(initial)));
        capacity_ = initial;
    }
    cur = base;
    count = int32_t(capacity_);
}

KEIOGrowStm::~KEIOGrowStm() {
    KEMemFree(base);
    base = cur = nullptr;
    count = 0;
}

// Keeps the block, so new data overwrites the old without allocating.
void KEIOGrowStm::Clear() noexcept {
    cur = base;
    count = int32_t(capacity_);
}

bool KEIOGrowStm::Grow(int64_t needed) {
    const int64_t used = cur - base;
    if (needed <= 0 || needed > limit_ - used) return false;
    if (capacity_ - used >= needed) return true;
    // Doubles, or goes straight to what is needed: a full 4096-byte block asked for 10000 more
    // becomes 14096, not 8192, if the limit allows.
    int64_t wanted = capacity_ < 4096 ? 4096 : capacity_ * 2;
    if (wanted < used + needed) wanted = used + needed;
    if (wanted > limit_) wanted = limit_;
    // The record's room is an int32_t.
    if (wanted > INT32_MAX) return false;
    auto* grown = static_cast<uint8_t*>(KEMemRealloc(base, size_t(wanted)));
    if (!grown) return false;
    base = grown;
    cur = grown + used;
    capacity_ = wanted;
    count = int32_t(capacity_ - used);
    return true;
}

KEIOStmPtr KEIOGrowStm::Write(const void* source, int32_t n) {
    if (n <= 0) return Self();
    if (count < n && !Grow(n)) return Failed();
    memcpy(cur, source, size_t(n));
    cur += n;
    count -= n;
    return Self();
}

int32_t KEIOGrowStm::FillBuffer(bool) {
    SetState(kBad);
    return -1;
}

int32_t KEIOGrowStm::FlushBuffer(int32_t byte) {
    // Called with the count gone below zero by the byte that did not fit.
    count = 0;
    if (!Grow(1)) {
        SetState(kBad);
        return -1;
    }
    *cur++ = uint8_t(byte);
    --count;
    return byte & 0xFF;
}

KEIOStmPtr& KEIOStmNewGrowWriter(KEIOStmPtr& out, int32_t initial, int64_t limit) {
    out = KEIOStmPtr(new KEIOGrowStm(initial, limit));
    return out;
}
