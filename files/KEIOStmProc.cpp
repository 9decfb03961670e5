// A buffered stream object over a client's read procedure, with optional
// release, seek and length procedures. The client's procedures may raise:
// a raise marks the stream bad and passes on when the exception mask has
// that bit.
#include "files/KEIOStmProc.h"

#include <cstddef>

#include "support/KEExceptions.h"

namespace {

// Reads a client's data through one buffer: FillBuffer calls the read procedure when the buffer
// has run out, and Seek empties the buffer and moves the client. nextPos is the client offset just
// past the buffered bytes, so the logical position is nextPos less count. done_ remembers a
// reported end, so that the read procedure is not called again until a seek clears it.
constexpr int32_t kDefaultBufferSize = 65536;
constexpr int32_t kSmallRecordBufferSize = 1024;

// The part of the client's record its size covers.
KEStmProcReaderRec Covered(const KEStmProcReaderRec& record) {
    // Fields beyond the client's stated size are not read, since its record may be shorter than
    // this one; they stay null or 0 here.
    KEStmProcReaderRec procs{};
    procs.size = record.size;
    procs.readProc = record.readProc;
    if (record.size > offsetof(KEStmProcReaderRec, releaseProc)) procs.releaseProc = record.releaseProc;
    if (record.size > offsetof(KEStmProcReaderRec, seekProc)) procs.seekProc = record.seekProc;
    // A length serves only seeks from the end, so it is dropped when there is no seek procedure.
    if (record.size > offsetof(KEStmProcReaderRec, lengthProc) && procs.seekProc) procs.lengthProc = record.lengthProc;
    if (record.size > offsetof(KEStmProcReaderRec, bufferSize)) procs.bufferSize = record.bufferSize;
    return procs;
}

}  // namespace

KEProcIStmRec::KEProcIStmRec(const KEStmProcReaderRec& procs, void* clientData, int32_t bufferSize)
    : KEIStmRec(bufferSize), procs_(Covered(procs)), clientData_(clientData) {}

KEProcIStmRec::~KEProcIStmRec() {
    if (!procs_.releaseProc) return;
    KEStmReleaseProc release = procs_.releaseProc;
    void* data = clientData_;
    // A raise from the release procedure is caught, as it must not leave the destructor.
    KECatchRaise([&] { release(data); });
}

int32_t KEProcIStmRec::FillBuffer(bool markEnd) {
    if (state & kEnd) return -1;
    if (!done_) {
        windowStart = nextPos;
        int32_t n = 0;
        const KEErrorCode code = KECatchRaise([&] { n = procs_.readProc(base, bufferSize, clientData_); });
        if (code != 0) {
            count = 0;
            // The bit is set directly, so that the raise below carries the client's own error
            // code.
            state |= kBad;
            if (exceptionMask & kBad) KERaiseFatal(code);
            return -1;
        }
        if (n > 0) {
            if (n > bufferSize) n = bufferSize;  // never past the buffer
            cur = base;
            count = n;
            // With nextPos 200 and n 100 the window is 200 to 300. Returning the first byte leaves
            // count 99, so the logical position is 300 - 99 = 201.
            windowEnd = nextPos = windowStart + n;
            --count;
            return *cur++;
        }
        count = 0;
        if (n < 0) {
            // A read error is not the end of the data.
            SetState(kBad);
            return -1;
        }
        // Only a result of 0 is remembered as the end; after an error a later call asks the
        // procedure again.
        done_ = 1;
    }
    if (markEnd) SetState(kEnd);
    return -1;
}

KEIOStmPtr KEProcIStmRec::Seek(int64_t offset, int32_t origin) {
    if (!procs_.seekProc) return Failed();
    state &= ~kEnd;
    int64_t target;
    switch (origin) {
        case 1:
            target = offset;
            break;
        case 2:
            // nextPos lies ahead of the reader by the unread bytes: with nextPos 300, count 99 and
            // offset 5 the target is 206.
            target = nextPos - (count > 0 ? count : 0) + offset;
            break;
        case 3: {
            if (!procs_.lengthProc) return Failed();
            // The length is asked for until one call succeeds, then reused for later seeks from
            // the end.
            if (lengthCache_ < 0) {
                int64_t length = -1;
                const KEErrorCode code = KECatchRaise([&] { length = procs_.lengthProc(clientData_); });
                if (code != 0) {
                    state |= kBad;
                    if (exceptionMask & kBad) KERaiseFatal(code);
                    return Self();
                }
                if (length < 0) return Failed();
                lengthCache_ = length;
            }
            target = lengthCache_ + offset;
            break;
        }
        default:
            return Failed();
    }
    if (target < 0) {
        SetState(kFail);
        return Self();
    }
    // The buffer is dropped and the position set before the client is called, even for a target
    // inside the buffer. If the seek procedure raises, no old bytes remain to be read at the new
    // position.
    count = 0;
    nextPos = windowStart = windowEnd = target;
    done_ = 0;
    cur = base;
    const KEErrorCode code = KECatchRaise([&] { procs_.seekProc(target, clientData_); });
    if (code != 0) {
        state |= kBad;
        if (exceptionMask & kBad) KERaiseFatal(code);
    }
    return Self();
}

KEIOStmPtr KEProcIStmRec::SeekTo(int64_t position) { return Seek(position, 1); }

KEIOStmPtr& KEIOStmNewProcReader(KEIOStmPtr& out, const KEStmProcReaderRec* procs, void* clientData) {
    if (!procs || !procs->readProc || procs->size < offsetof(KEStmProcReaderRec, releaseProc))
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    int32_t bufferSize = kSmallRecordBufferSize;
    // A record that covers bufferSize but holds 0 or less gets 65536; one too short to have the
    // field gets 1024.
    if (procs->size > offsetof(KEStmProcReaderRec, bufferSize))
        bufferSize = procs->bufferSize > 0 ? procs->bufferSize : kDefaultBufferSize;
    out = KEIOStmPtr(new KEProcIStmRec(*procs, clientData, bufferSize));
    return out;
}
