// A stream object reading a caller's memory block: the embedded record reads
// straight from the block, which is never written.
#include "files/KEIOStmMemory.h"

#include "crypto/CryptoGlue.h"
#include "support/KEExceptions.h"

// Serves reads by moving cur through the block while count tracks the bytes left before end; base
// stays fixed, so positions are measured from it. There is nothing to refill, so FillBuffer only
// reports the end. A seek outside the block sets positionLost: Unget and Tell then fail and Read
// finds no bytes, until a good seek sets cur and count again.
KEIOMemRdStm::KEIOMemRdStm(const void* data, int32_t length, KEIOMemReleaseProc releaseProc, void* data2)
    : release(releaseProc), clientData(data2) {
    base = cur = static_cast<uint8_t*>(const_cast<void*>(data));
    count = length;
    end = base + length;
}

KEIOMemRdStm::~KEIOMemRdStm() {
    if (!release) return;
    KEIOMemReleaseProc proc = release;
    void* data = clientData;
    // The procedure gets base, which is still the block's start because only cur moves. A raise
    // from it must not leave the destructor.
    const void* block = base;
    KECatchRaise([&] { proc(data, block); });
}

KEIOStmPtr KEIOMemRdStm::Read(void* destination, int32_t n) {
    lastCount = 0;
    if (n <= 0) return Self();
    if (count <= 0) {
        count = 0;
        SetState(kEnd);
        return Self();
    }
    // A short read does not mark the end: with 4 bytes left and n 10, lastCount becomes 4, and the
    // next read sets kEnd.
    const int32_t run = n < count ? n : count;
    CryptoMemMove(destination, cur, uint64_t(run));
    cur += run;
    count -= run;
    lastCount = run;
    return Self();
}

int32_t KEIOMemRdStm::FillBuffer(bool markEnd) {
    if (count < 0) count = 0;
    if (markEnd) SetState(kEnd);
    return -1;
}

int32_t KEIOMemRdStm::FlushBuffer(int32_t) {
    SetState(kBad);
    return -1;
}

KEIOStmPtr KEIOMemRdStm::Unget() {
    if (positionLost || cur <= base || cur > end) return Failed();
    if (!(state & kEnd)) {
        --cur;
        count = int32_t(end - cur);
    }
    return Self();
}

int64_t KEIOMemRdStm::Tell() {
    if (positionLost) {
        SetState(kFail);
        return 0;
    }
    return cur - base;
}

KEIOStmPtr KEIOMemRdStm::Seek(int64_t offset, int32_t origin) {
    state &= ~kEnd;
    if (offset < INT32_MIN || offset > INT32_MAX) return Failed();
    const int64_t length = end - base;
    int64_t target;
    switch (origin) {
        case 1:
            target = offset;
            break;
        case 2:
            target = (cur - base) + offset;
            break;
        case 3:
            // In a 10-byte block, offset -2 gives target 8 and leaves count 2. Target 10 is still
            // good and leaves count 0.
            target = length + offset;
            break;
        default:
            target = -1;
            break;
    }
    if (target < 0 || target > length) {
        count = 0;
        positionLost = true;
        SetState(kFail);
        return Self();
    }
    // A good target ends the lost position of an earlier seek.
    positionLost = false;
    state &= ~kFail;
    cur = base + target;
    count = int32_t(length - target);
    return Self();
}

KEIOStmPtr KEIOMemRdStm::SeekTo(int64_t position) {
    if (position >= (int64_t(1) << 31)) return Failed();
    return Seek(position, 1);
}
