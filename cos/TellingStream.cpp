/*
 * Reads a byte range of a shared stream through a buffer of its own. Seek only moves nextPos and
 * empties the buffer; the source is touched when FillBuffer runs, which borrows its position and
 * state for one read and then puts both back. Positions count from the range's start, and start_
 * is added only when seeking the source.
 */
#include "cos/TellingStream.h"

#include <algorithm>
#include <cstdint>

#include "files/KEStm.h"
#include "support/KEExceptions.h"

namespace {

constexpr int32_t kBlock = 32768;

int32_t BlockFor(uint64_t length) { return int32_t(std::min<uint64_t>(length ? length : 1, kBlock)); }

}  // namespace

TellingStreamRec::TellingStreamRec(const KEIOStmPtr& source, uint64_t start, uint64_t length)
    : KEIStmRec(BlockFor(length)), source_(source), start_(start), length_(length) {
    exceptionMask = source->exceptionMask;
}

TellingStreamRec::~TellingStreamRec() = default;

KEIOStmPtr TellingStreamRec::SeekTo(int64_t position) { return Seek(position, 1); }

KEIOStmPtr TellingStreamRec::Seek(int64_t offset, int32_t origin) {
    state &= ~kEnd;
    const int64_t from = origin == 1 ? 0 : origin == 3 ? int64_t(length_) : Tell();
    // With length 100, origin 3 and offset -10 give 90, while -101 fails and leaves nextPos alone.
    // Past the end is allowed: FillBuffer then finds nothing to read.
    if ((offset < 0 && from + offset < 0) || (offset > 0 && offset > INT64_MAX - from)) {
        SetState(kFail);
        return Self();
    }
    nextPos = from + offset;
    count = 0;
    cur = base;
    return Self();
}

int32_t TellingStreamRec::FillBuffer(bool markEnd) {
    if (state & kEnd) return -1;
    cur = base;
    count = 0;
    const uint64_t p = uint64_t(nextPos);
    const uint64_t want = p < length_ ? std::min<uint64_t>(length_ - p, uint64_t(bufferSize)) : 0;
    int32_t got = 0;
    int32_t sourceState = 0;
    if (want > 0) {
        KEIOStmRec* s = source_.get();
        const int32_t oldState = s->state;
        int64_t saved = -1;
        // The shared stream goes back where it was, also when it raises.
        const KEErrorCode code = KECatchRaise([&] {
            // Bits left by another reader would otherwise count as a failure of this read.
            s->state = 0;
            saved = s->Tell();
            s->SeekTo(int64_t(start_ + p));
            if (!(s->state & (kBad | kFail))) {
                s->Read(base, int32_t(want));
                got = std::max(0, s->GetLastCount());
            }
            sourceState = s->state & (kBad | kFail);
        });
        // A catch of its own keeps a raise here from leaving FillBuffer; saved is still -1 if Tell
        // raised.
        KECatchRaise([&] {
            if (saved >= 0) s->SeekTo(saved);
            s->state = oldState;
        });
        if (code) sourceState |= kBad;
    }
    if (got > 0) {
        windowStart = int64_t(p);
        windowEnd = nextPos = int64_t(p) + got;
        // The byte returned now is already taken off the count.
        count = got - 1;
        return *cur++;
    }
    // Reached only when no byte came: bytes read before a failure are handed out first.
    if (sourceState) {
        SetState(kBad);
        return -1;
    }
    if (markEnd) SetState(kEnd);
    return -1;
}

KEIOStmPtr& CosTellingStreamOpen(KEIOStmPtr& out, const KEIOStmPtr& source, uint64_t start, uint64_t length) {
    out = KEIOStmPtr(new TellingStreamRec(source, start, length));
    return out;
}
