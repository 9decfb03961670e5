// A stream object over a plain KEStm: reads and writes pass straight to the
// wrapped stream's procedures; the object's own buffer stays empty.
#include "files/KEIOStmOnStm.h"

#include "support/KEExceptions.h"

// Forwards each operation to the wrapped KEStm and turns its results into state bits. Because no
// bytes are buffered here, the object itself keeps position_ for Tell and the last byte read for
// Unget; reads update both, and a successful seek resets them. The destructor closes the wrapped
// stream unless leaveOpen was given. A dead stream made in place of a null one is disposed of by
// its own call instead, whatever leaveOpen says.
KEIOStmOnAnKEStm::KEIOStmOnAnKEStm(KEStm stm, bool leaveOpen) : stm_(stm), leaveOpen_(leaveOpen ? 1 : 0) {
    exceptionMask = 0;
    if (!stm_) {
        stm_ = KEStmNewClosed();
        if (!stm_) KERaiseFatal(KE_ERR_NO_MEMORY);
        ownsDeadStream_ = true;
    }
}

KEIOStmOnAnKEStm::~KEIOStmOnAnKEStm() {
    if (ownsDeadStream_) {
        KEStmDisposeClosed(stm_);
        return;
    }
    if (leaveOpen_) return;
    KEStm stm = stm_;
    // A client's procedure may raise while the stream finishes; nothing can
    // pass out of a destructor, and the stream is gone either way.
    KECatchRaise([&] { KEStmClose(stm); });
}

int32_t KEIOStmOnAnKEStm::FillBuffer(bool markEnd) {
    count = 0;
    const int32_t c = KEStmGetc(stm_);
    if (c < 0) {
        if (markEnd) SetState(kEnd);
        return -1;
    }
    lastByte_ = c;
    ++position_;
    return c;
}

int32_t KEIOStmOnAnKEStm::FlushBuffer(int32_t byte) {
    count = 0;
    if (KEStmPutc(byte, stm_) < 0) {
        SetState(kBad);
        return -1;
    }
    return byte & 0xFF;
}

KEIOStmPtr KEIOStmOnAnKEStm::Read(void* destination, int32_t n) {
    const int32_t r = n > 0 ? KEStmRead(destination, 1, n, stm_) : 0;
    lastCount = r;
    position_ += r;
    if (r < n) {
        // Running out of data is told from an error by the wrapped stream's flags. If 10 bytes are
        // asked for and 4 arrive with the EOF flag, no bit is set; the next read gets 0 and sets
        // kEnd. A short read without the EOF flag counts as bad.
        if ((stm_->flags & KE_STM_FLAG_ERROR) || !(stm_->flags & KE_STM_FLAG_EOF)) SetState(kBad);
        if (r == 0) SetState(kEnd);
    }
    if (r > 0) lastByte_ = static_cast<uint8_t*>(destination)[r - 1];
    return Self();
}

KEIOStmPtr KEIOStmOnAnKEStm::Write(const void* source, int32_t n) {
    if (n > 0 && KEStmWrite(source, 1, n, stm_) < n) return Failed();
    return Self();
}

KEIOStmPtr KEIOStmOnAnKEStm::Flush() {
    if (KEStmFlush(stm_) == -1) return Failed();
    return Self();
}

KEIOStmPtr KEIOStmOnAnKEStm::Unget() {
    if (lastByte_ < 0) return Failed();
    if (stm_->procs->unget(lastByte_, stm_) == -1) return Failed();
    // Only one byte is remembered, so a second Unget fails until another byte has been read.
    lastByte_ = -1;
    --position_;
    return Self();
}

int64_t KEIOStmOnAnKEStm::Tell() { return position_ - (count > 0 ? count : 0); }

KEIOStmPtr KEIOStmOnAnKEStm::SeekTo(int64_t position) {
    state &= ~kEnd;
    if (position < 0 || position > 0x7FFFFFFF) return Failed();
    if (stm_->procs->seek(stm_, position, 0) != 0) return Failed();
    position_ = position;
    // The remembered byte no longer precedes the new position, so it must not be put back there.
    lastByte_ = -1;
    count = 0;
    return Self();
}

KEIOStmPtr KEIOStmOnAnKEStm::Seek(int64_t offset, int32_t origin) {
    state &= ~kEnd;
    if (offset < INT32_MIN || offset > INT32_MAX) return Failed();
    // Origins 1, 2 and 3 (start, current, end) become 0, 1 and 2 for the wrapped stream; other
    // values count from the start.
    const int32_t whence = origin == 2 ? 1 : origin == 3 ? 2 : 0;
    if (stm_->procs->seek(stm_, offset, whence) == -1) return Failed();
    // For the current and end origins the offset alone does not give the new position, so the
    // wrapped stream is asked for it.
    const int32_t position = stm_->procs->tell(stm_);
    if (position == -1) return Failed();
    position_ = position;
    lastByte_ = -1;
    count = 0;
    return Self();
}

int32_t KEIOStmOnAnKEStm::Mode() {
    int32_t mode = 0;
    if (stm_->flags & KE_STM_FLAG_READ) mode |= kModeRead;
    if (stm_->flags & KE_STM_FLAG_WRITE) mode |= kModeWrite;
    if (stm_->flags & KE_STM_FLAG_SEEKABLE) mode |= kModeSeek;
    return mode;
}

bool KEIOStmOnAnKEStm::DecodeFailed() {
    // The dead stream and streams not open for reading answer false without being asked.
    return !ownsDeadStream_ && (stm_->flags & KE_STM_FLAG_READ) && KEStmDecodeFailed(stm_);
}
