// Buffered input and output stream objects: the embedded record is the
// buffer, so bytes move through the inline operations until it runs empty
// or full.
#include <cstring>

#include "crypto/CryptoGlue.h"
#include "files/KEIOStm.h"
#include "support/KEMem.h"

namespace {

constexpr int32_t kMinimumBufferSize = 1024;

// Writes the size actually used back through the pointer, so the constructors' bufferSize matches
// the allocation: a request for 100 gives 1024 in both places.
uint8_t* NewBuffer(int32_t* size) {
    if (*size < kMinimumBufferSize) *size = kMinimumBufferSize;
    return static_cast<uint8_t*>(KEMemAllocOrRaise(size_t(*size)));
}

}  // namespace

KEIStmRec::KEIStmRec(int32_t size) {
    bufferSize = size;
    base = cur = NewBuffer(&bufferSize);
    count = 0;
    bufferMode = kBufferedInput;
}

KEIStmRec::~KEIStmRec() { KEMemFree(base); }

// Drains the buffer first, then lets FillBuffer bring more, until n bytes are delivered or the
// data ends. A short read shows only in lastCount, since the return value is the object itself.
KEIOStmPtr KEIStmRec::Read(void* destination, int32_t n) {
    lastCount = 0;
    if (bufferMode == kBufferedOutput) return Failed();
    uint8_t* out = static_cast<uint8_t*>(destination);
    int32_t delivered = 0;
    while (delivered < n) {
        const int32_t want = n - delivered;
        if (count >= want) {
            CryptoMemMove(out + delivered, cur, uint64_t(want));
            cur += want;
            count -= want;
            delivered = n;
            break;
        }
        if (count > 0) {
            CryptoMemMove(out + delivered, cur, uint64_t(count));
            cur += count;
            delivered += count;
            count = 0;
            continue;
        }
        count = 0;
        // FillBuffer consumes the byte it returns, so that byte is stored here and the loop takes
        // the rest from the buffer. The end-of-data bit is asked for only while nothing has been
        // delivered; a partial read leaves it to the next call.
        const int32_t c = FillBuffer(delivered == 0);
        if (c >= 0) {
            out[delivered++] = uint8_t(c);
        } else {
            if (count < 0) count = 0;
            // -1 is the plain end of data; any other negative result counts as a failure.
            if (c != -1) SetState(kBad);
            break;
        }
    }
    lastCount = delivered;
    return Self();
}

KEIOStmPtr KEIStmRec::Unget() {
    if (bufferMode != kBufferedInput) return Failed();
    if (cur > base) {
        // At end of data the call succeeds without moving the cursor.
        if (!(state & kEnd)) {
            --cur;
            ++count;
        }
        return Self();
    }
    // Nothing before the cursor: the byte cannot be put back.
    return Failed();
}

int32_t KEIStmRec::FlushBuffer(int32_t) {
    SetState(kBad);
    return -1;
}

KEOStmRec::KEOStmRec(int32_t size) {
    bufferSize = size;
    base = cur = NewBuffer(&bufferSize);
    count = bufferSize;
    bufferMode = kBufferedOutput;
}

KEOStmRec::~KEOStmRec() { KEMemFree(base); }

KEIOStmPtr KEOStmRec::Write(const void* source, int32_t n) {
    if (bufferMode == kBufferedInput) return Failed();
    const uint8_t* in = static_cast<const uint8_t*>(source);
    while (n > 0) {
        if (count > 0) {
            const int32_t run = n < count ? n : count;
            CryptoMemMove(cur, in, uint64_t(run));
            cur += run;
            count -= run;
            in += run;
            n -= run;
            continue;
        }
        // The buffer is full: FlushBuffer takes this byte too, so the input moves on by one.
        if (FlushBuffer(*in) < 0) return Failed();
        ++in;
        --n;
    }
    return Self();
}

// count is the room left: with nextPos 100, bufferSize 1024 and count 1000, 24 bytes are buffered
// and the position is 124.
int64_t KEOStmRec::Tell() { return nextPos + bufferSize - count; }

int32_t KEOStmRec::FillBuffer(bool) {
    SetState(kBad);
    return -1;
}
