/*
 * Collects output in a buffer whose first byte belongs at file position nextPos, and writes it out
 * when the buffer fills, on a flush, before a seek and before overlapping bytes are read.
 * WriteBuffered does the writing in these cases; FlushToFile adds the file's own flush and raises
 * a failure if the exception mask asks for it. A failed write sets kBad and discards the buffered
 * bytes. Positions are absolute inside; Tell subtracts baseOffset, and Seek adds it for origin 1.
 */
#include "cosfile/read/CosFileOStm.h"

#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEStm.h"
#include "support/KEExceptions.h"

namespace {

constexpr int32_t kWriterBufferSize = 32768;

KEFile Checked(KEFile file) {
    if (!file) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    return file;
}

}  // namespace

CosFileOStmRec::CosFileOStmRec(KEFile file, uint64_t offset)
    : KEOStmRec(kWriterBufferSize), KEFileWriteClient(Checked(file)), baseOffset(offset) {
    nextPos = KEFileGetEOF64(file);
    KEFileSetWriteClient(file, this);
}

CosFileOStmRec::~CosFileOStmRec() {
    if (!(state & kBad) && cur > base) {
        // Nothing can be reported from here; writers that must know call
        // Flush first.
        exceptionMask = 0;
        KECatchRaise([&] { FlushToFile(); });
    }
    KEFile file = file_;
    KECatchRaise([&] { KEFileRemoveWriteClient(file, this); });
}

KEErrorCode CosFileOStmRec::WriteBuffered() noexcept {
    const int64_t used = cur - base;
    if (used <= 0) return 0;
    uint64_t written = 0;
    const KEErrorCode code =
        KECatchRaise([&] { written = KEFileWriteAt(file_, uint64_t(nextPos), base, uint64_t(used)); });
    // A short write counts as a failure even without an error code, and nextPos then does not
    // advance.
    if (code == 0 && written == uint64_t(used)) {
        nextPos += used;
        cur = base;
        count = bufferSize;
        return 0;
    }
    // Bytes that did not reach the file are lost for good: the writer
    // stays in error.
    state |= kBad;
    cur = base;
    count = 0;
    return code != 0 ? code : KE_ERR_FILE_SHORT_WRITE;
}

void CosFileOStmRec::FlushToFile() {
    if (state & kBad) {
        cur = base;
        count = 0;
        SetState(kBad);
        return;
    }
    KEErrorCode code = WriteBuffered();
    // Runs even when nothing was buffered, since WriteBuffered returns 0 for an empty buffer.
    if (code == 0) code = KECatchRaise([&] { KEFileFlush(file_); });
    if (code != 0) {
        state |= kBad;
        if (state & exceptionMask) KERaiseFatal(code);
    }
}

int32_t CosFileOStmRec::FlushBuffer(int32_t byte) {
    if (state & kBad) {
        cur = base;
        count = 0;
        return -1;
    }
    if (const KEErrorCode code = WriteBuffered()) {
        if (state & exceptionMask) KERaiseFatal(code);
        return -1;
    }
    *cur++ = uint8_t(byte);
    count = bufferSize - 1;
    // The mask keeps a stored byte distinct from the failure result: a byte passed as -1 comes
    // back as 255.
    return byte & 0xFF;
}

KEIOStmPtr CosFileOStmRec::Write(const void* source, int32_t n) {
    // The range is worked out before the base class moves cur: with nextPos 1000 and 24 bytes
    // buffered, 10 new bytes are announced at 1024.
    if (n > 0) KEFileWriteNotify(file_, uint64_t(nextPos + (cur - base)), uint64_t(n));
    return KEOStmRec::Write(source, n);
}

KEIOStmPtr CosFileOStmRec::Flush() {
    FlushToFile();
    if (state & kBad) return Failed();
    return Self();
}

int64_t CosFileOStmRec::Tell() { return KEOStmRec::Tell() - int64_t(baseOffset); }

KEIOStmPtr CosFileOStmRec::SeekTo(int64_t position) { return Seek(position, 1); }

KEIOStmPtr CosFileOStmRec::Seek(int64_t offset, int32_t origin) {
    state &= ~kEnd;
    if (state & exceptionMask) KERaiseFatal(kKEErrStmFailed);
    int64_t from;
    if (origin == 1) {
        from = int64_t(baseOffset);
    } else if (origin == 3) {
        from = KEFileGetEOF64(file_);
    } else {
        from = nextPos + (cur - base);
    }
    if ((offset < 0 && from + offset < 0) || (offset > 0 && offset > INT64_MAX - from)) {
        SetState(kFail);
        return Self();
    }
    // Must come before nextPos changes, because the buffered bytes are written at nextPos. A
    // current position taken above stays right: nextPos 1000 with 24 bytes buffered is 1024 before
    // and after the flush.
    FlushToFile();
    if (state & kBad) return Failed();
    nextPos = from + offset;
    return Self();
}

void CosFileOStmRec::DataChanged(int64_t offset, int64_t length) {
    const int64_t used = cur - base;
    // Both ranges exclude their end: with 24 bytes buffered at 1000, a read starting at 1023
    // forces a flush and one starting at 1024 does not.
    if (used > 0 && offset < nextPos + used && offset + length > nextPos) FlushToFile();
}

void CosFileOStmRec::FileClosing() { SetState(kEnd); }

KEIOStmPtr& CosFileOStmOpen(KEIOStmPtr& out, KEFile file, uint64_t baseOffset) {
    if (baseOffset == 0) return KEIOStmNewFileWriter(out, file, kWriterBufferSize);
    out = KEIOStmPtr(new CosFileOStmRec(file, baseOffset));
    return out;
}
