// File reader and writer stream objects.
#include "files/KEFileStream.h"

#include "files/KEFileAPI.h"
#include "files/KEFileDesc.h"
#include "support/KEExceptions.h"

namespace {

// Runs inside the constructors' initializer lists, so a null file raises before the client base is
// built and before a constructor body registers on the file or asks for its size.
KEFile Checked(KEFile file) {
    if (!file) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    return file;
}

}  // namespace

// Reader.

KEFileIStmRec::KEFileIStmRec(KEFile file, int32_t size, bool close)
    : KEIStmRec(size), KEFileReadClient(Checked(file)), closeOnDestroy(close ? 1 : 0) {
    KEFileAddReadClient(file, this);
}

KEFileIStmRec::~KEFileIStmRec() {
    KEFile file = file_;
    // Each call has its own KECatchRaise, so a raise while closing neither leaves the destructor
    // nor skips removing this client.
    if (closeOnDestroy) KECatchRaise([&] { KEFileClose(file); });
    KECatchRaise([&] { KEFileRemoveReadClient(file, this); });
}

// Returns the next byte, or -1 when there is none. The window [windowStart, windowEnd) is the file
// range held at base, and nextPos is the file position just past the bytes still to be read. With
// a 4096-byte buffer over a 5000-byte file, the first fill loads 0 to 4096, the second 4096 to
// 5000, and the third reads 0 bytes and returns -1.
int32_t KEFileIStmRec::FillBuffer(bool markEnd) {
    if ((state & kEnd) || bufferMode == kBufferedOutput) return -1;
    if (nextPos >= windowStart && nextPos < windowEnd) {
        // The buffer still holds the data at this position.
        cur = base + (nextPos - windowStart);
        // After a seek to 100 in a window of 0 to 4096, this leaves 3996 bytes and puts nextPos
        // back at 4096 without touching the file.
        count = int32_t(windowEnd - nextPos);
        nextPos = windowEnd;
    } else {
        uint64_t n = 0;
        const KEErrorCode code =
            KECatchRaise([&] { n = KEFileReadAt(file_, uint64_t(nextPos), base, uint64_t(bufferSize), 0); });
        // Not ready is kept apart from a real error: the bad bit stays clear and nextPos does not
        // move, so the same fill can be tried again. It raises on any nonzero exception mask,
        // while other errors need kBad in the mask.
        if (code == kKEErrFileNotReady) {
            state |= kNotReady;
            count = 0;
            if (exceptionMask != 0) KERaiseFatal(code);
            return -1;
        }
        if (code != 0) {
            state |= kBad;
            count = 0;
            if (exceptionMask & kBad) KERaiseFatal(code);
            return -1;
        }
        state &= ~kNotReady;
        // Keeps the window within the buffer and the count within int32_t, whatever the read
        // reported.
        if (n > uint64_t(bufferSize)) n = uint64_t(bufferSize);
        windowStart = nextPos;
        windowEnd = nextPos = nextPos + int64_t(n);
        cur = base;
        count = int32_t(n);
    }
    if (count > 0) {
        --count;
        return *cur++;
    }
    count = 0;
    if (markEnd) SetState(kEnd);
    return -1;
}

// Origin 2 counts from the current position, 3 from the end of the file, and other values from the
// start. The window is left alone, so FillBuffer can serve a nearby target from the buffer.
KEIOStmPtr KEFileIStmRec::Seek(int64_t offset, int32_t origin) {
    state &= ~kEnd;
    int64_t target = offset;
    if (origin == 2) {
        // nextPos lies past the buffered bytes, so the unread ones are taken off: with nextPos
        // 4096 and count 3996 the reader stands at 100, and an offset of 10 gives 110.
        target += nextPos - (count > 0 ? count : 0);
    } else if (origin == 3) {
        int64_t size = 0;
        const KEErrorCode code = KECatchRaise([&] { size = KEFileGetEOF64(file_); });
        if (code != 0) {
            state |= kBad;
            if (exceptionMask & kBad) KERaiseFatal(code);
            return Self();
        }
        target += size;
    }
    // A target before the start of the file only sets the fail bit; the position and the buffered
    // bytes stay as they were.
    if (target < 0) {
        SetState(kFail);
        return Self();
    }
    count = 0;
    nextPos = target;
    return Self();
}

KEIOStmPtr KEFileIStmRec::SeekTo(int64_t position) { return Seek(position, 1); }

// Both ranges exclude their end. With a window of 0 to 4096, a change at 4096 keeps the buffer,
// while a change at 4090 drops it; if 96 bytes were unread, nextPos goes back from 4096 to 4000.
void KEFileIStmRec::DataChanged(int64_t offset, int64_t length) {
    if (offset < windowEnd && offset + length > windowStart) {
        // Give up the buffered copy but keep the position: the next read
        // fetches fresh bytes from the file.
        windowStart = windowEnd = 0;
        if (count > 0) nextPos -= count;
        count = 0;
    }
}

void KEFileIStmRec::FileClosing() { state |= kEnd; }

// Writer.

KEFileOStmRec::KEFileOStmRec(KEFile file, int32_t size, bool close)
    : KEOStmRec(size), KEFileWriteClient(Checked(file)), closeOnDestroy(close ? 1 : 0) {
    // A new writer appends at the end of the file.
    nextPos = KEFileGetEOF64(file);
    // Registers only once the size is known, so a raise from KEFileGetEOF64 leaves no half-built
    // writer on the file.
    KEFileSetWriteClient(file, this);
}

KEFileOStmRec::~KEFileOStmRec() {
    KEFile file = KEFileWriteClient::file_;
    // Nothing can be reported from here: callers that need to know flush
    // first.
    if (bufferMode == kBufferedOutput && !(state & kBad) && cur > base) WriteBuffered(false);
    // The buffered bytes went out above, while the file was still open. As in the reader, each
    // step catches its own raise.
    if (closeOnDestroy) KECatchRaise([&] { KEFileClose(file); });
    KECatchRaise([&] { KEFileRemoveWriteClient(file, this); });
}

// Here nextPos is the file position of the first buffered byte, unlike in the reader. With nextPos
// 100 and 50 bytes buffered, a full write moves it to 150 and empties the buffer; if only 30 bytes
// are written, it moves to 130 and the other 20 are dropped.
bool KEFileOStmRec::WriteBuffered(bool mayRaise) {
    const int64_t used = cur - base;
    if (used <= 0) return true;
    uint64_t written = 0;
    KEFile file = KEFileWriteClient::file_;
    const KEErrorCode code =
        KECatchRaise([&] { written = KEFileWriteAt(file, uint64_t(nextPos), base, uint64_t(used)); });
    if (written > uint64_t(used)) written = uint64_t(used);
    nextPos += int64_t(written);
    cur = base;
    count = bufferSize;
    if (code == 0 && written == uint64_t(used)) return true;
    // The bytes that did not reach the file are lost: say so.
    state |= kBad;
    count = 0;
    if (failCode == 0) failCode = code != 0 ? code : kKEErrStmFailed;
    if (mayRaise && (exceptionMask & kBad)) KERaiseFatal(code != 0 ? code : kKEErrStmFailed);
    return false;
}

// Writes out the buffer, then stores byte as the first one of the emptied buffer, which is why
// count becomes bufferSize - 1. The result is masked to 0 to 255, so a stored 0xFF returns 255 and
// cannot be mistaken for the -1 of a failure.
int32_t KEFileOStmRec::FlushBuffer(int32_t byte) {
    if (bufferMode == kBufferedInput) return -1;
    if (state & kBad) {
        count = 0;
        cur = base;
        return -1;
    }
    if (!WriteBuffered(true)) return -1;
    *cur++ = uint8_t(byte);
    count = bufferSize - 1;
    return byte & 0xFF;
}

KEIOStmPtr KEFileOStmRec::Write(const void* source, int32_t n) {
    // Readers of the file drop what they hold of the range. While the handle
    // is open (a registered client keeps it alive; closing the file sets
    // kEnd) a file with no readers needs no call; otherwise the call also
    // reports a closed handle.
    KEFile file = KEFileWriteClient::file_;
    if (n > 0 && ((state & kEnd) || !file->isOpen || !file->desc ||
                  file->desc->readClientCount.load(std::memory_order_acquire) != 0))
        KEFileWriteNotify(file, uint64_t(Tell()), uint64_t(n));
    return KEOStmRec::Write(source, n);
}

KEIOStmPtr KEFileOStmRec::Flush() {
    if (bufferMode != kBufferedOutput) return Failed();
    if (state & kBad) {
        count = 0;
        cur = base;
        if (failCode != 0 && (exceptionMask & kBad)) KERaiseFatal(failCode);
        return Failed();
    }
    // The result can be ignored, because a failed write sets the bad bit tested next.
    WriteBuffered(true);
    if (state & kBad) return Failed();
    return Self();
}

KEIOStmPtr KEFileOStmRec::Seek(int64_t offset, int32_t origin) {
    state &= ~kEnd;
    int64_t target = offset;
    if (origin == 2) {
        target += Tell();
    } else if (origin == 3) {
        int64_t size = 0;
        KEFile file = KEFileWriteClient::file_;
        const KEErrorCode code = KECatchRaise([&] { size = KEFileGetEOF64(file); });
        if (code != 0) {
            state |= kBad;
            if (exceptionMask & kBad) KERaiseFatal(code);
            return Self();
        }
        target += size;
    }
    if (target < 0) {
        SetState(kFail);
        return Self();
    }
    // Must come before nextPos changes: the buffered bytes belong at the old nextPos and would
    // otherwise be written at the target.
    Flush();
    nextPos = target;
    return Self();
}

KEIOStmPtr KEFileOStmRec::SeekTo(int64_t position) { return Seek(position, 1); }

// Writes the buffer only if the range touches unwritten bytes. With nextPos 100 and 50 bytes
// buffered, a range starting at 149 forces the write and one starting at 150 does not. It does not
// raise by the mask here; the failure is kept in failCode for a later Flush.
void KEFileOStmRec::DataChanged(int64_t offset, int64_t length) {
    const int64_t used = cur - base;
    if (used > 0 && offset < nextPos + used && offset + length > nextPos && !(state & kBad)) WriteBuffered(false);
}

void KEFileOStmRec::FileClosing() { state |= kEnd; }

// Factories and openers.

namespace {

constexpr int32_t kDefaultFileBuffer = 4096;

// Applied by the KEStm openers only; the KEIOStm factories pass their size on as given.
int32_t BufferSize(uint16_t size) { return size == 0 ? kDefaultFileBuffer : size; }

// The handle has to be taken before Reset, which gives up the caller's reference to the stream.
KEStm HandOut(KEIOStmPtr& stream) {
    KEStm stm = KEIOStmGetKEStm(stream);
    stream.Reset();
    return stm;
}

}  // namespace

// The record is built before out is assigned, so a raise from the constructor leaves out as it
// was.
KEIOStmPtr& KEIOStmNewFileReader(KEIOStmPtr& out, KEFile file, int32_t bufferSize) {
    out = KEIOStmPtr(new KEFileIStmRec(file, bufferSize, false));
    return out;
}

KEIOStmPtr& KEIOStmNewFileReaderOf(KEIOStmPtr& out, KEFile file, int32_t bufferSize) {
    out = KEIOStmPtr(new KEFileIStmRec(file, bufferSize, true));
    return out;
}

KEIOStmPtr& KEIOStmNewFileWriter(KEIOStmPtr& out, KEFile file, int32_t bufferSize) {
    out = KEIOStmPtr(new KEFileOStmRec(file, bufferSize, false));
    return out;
}

KEIOStmPtr& KEIOStmNewFileWriterOwning(KEIOStmPtr& out, KEFile file, int32_t bufferSize) {
    out = KEIOStmPtr(new KEFileOStmRec(file, bufferSize, true));
    return out;
}

// The factory returns a reference to the local stream, so HandOut resets that same local before it
// goes out of scope.
KEStm KEStmNewFileReader(KEFile file, uint16_t bufferSize) {
    KEIOStmPtr stream;
    return HandOut(KEIOStmNewFileReader(stream, file, BufferSize(bufferSize)));
}

KEStm KEStmNewFileWriter(KEFile file, uint16_t bufferSize) {
    KEIOStmPtr stream;
    return HandOut(KEIOStmNewFileWriter(stream, file, BufferSize(bufferSize)));
}

KEStm KEStmNewFileReaderOwning(KEFile file, uint16_t bufferSize) {
    KEIOStmPtr stream;
    return HandOut(KEIOStmNewFileReaderOf(stream, file, BufferSize(bufferSize)));
}

KEStm KEStmNewFileWriterOwning(KEFile file, uint16_t bufferSize) {
    KEIOStmPtr stream;
    return HandOut(KEIOStmNewFileWriterOwning(stream, file, BufferSize(bufferSize)));
}
