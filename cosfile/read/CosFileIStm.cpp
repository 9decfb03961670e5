/*
 * Reads a byte range of a file through one buffer and remembers which file positions that buffer
 * holds. Seek only sets nextPos; the next FillBuffer decides whether the bytes come from that
 * window, from a kept block, from another reader's blocks or from the file. The position fields
 * are absolute: Seek adds the range start and Tell takes it off. Once EnableBlockCache has set up
 * blocks, fills go through BlockAt, which CopyKept also uses to serve other readers of the file.
 * DataChanged and FileClosing drop kept bytes that no longer hold.
 */
#include "cosfile/read/CosFileIStm.h"

#include <algorithm>
#include <cstring>

#include "files/KEFileAPI.h"
#include "files/KEStm.h"
#include "support/KEExceptions.h"

namespace {

constexpr int32_t kErrNotReady = 0x400A0013;
constexpr int32_t kErrNotAvailable = 0x300A0014;
// The most a fill copies out of a kept block (see FillBuffer): after a
// move, and when reading on.
constexpr int64_t kKeptFirstWindow = 512;
constexpr int64_t kKeptBlockWindow = 4096;

KEFile Checked(KEFile file) {
    if (!file) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    return file;
}

// The end must fit a signed 64-bit position and the sum must not wrap: a start of UINT64_MAX with
// length 2 gives 1, which is below the start and raises.
uint64_t EndOf(uint64_t start, uint64_t length) {
    const uint64_t end = start + length;
    if (end < start || end > uint64_t(INT64_MAX)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return end;
}

KEFile OpenTemp(const StreamDataInTempPtr& data) {
    if (!data) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return data->OpenFile();
}

}  // namespace

CosFileIStmRec::CosFileIStmRec(KEFile file, int32_t size, uint64_t rangeStart, uint64_t length, uint32_t rangeFlags)
    : KEIStmRec(size),
      KEFileReadClient(Checked(file)),
      start(rangeStart),
      end(EndOf(rangeStart, length)),
      flags(rangeFlags),
      blockSize(size) {
    KEFileAddReadClient(file_, this);
    nextPos = int64_t(start);
    count = 0;
}

// The end is summed unchecked in the initializer list and checked in the body. A raise from the
// list would bypass the handler below, and the destructor does not run for a half-built object, so
// the opening would never be given back.
CosFileIStmRec::CosFileIStmRec(const StreamDataInTempPtr& data, int32_t size, uint64_t rangeStart, uint64_t length)
    : KEIStmRec(size),
      KEFileReadClient(OpenTemp(data)),
      start(rangeStart),
      end(rangeStart + length),
      flags(0),
      blockSize(size),
      tempData(data) {
    // The opening is this reader's from here on; give it back if the
    // reader cannot be completed.
    if (const KEErrorCode code = KECatchRaise([&] {
            (void)EndOf(rangeStart, length);
            KEFileAddReadClient(file_, this);
        })) {
        tempData->CloseFile();
        KERaiseFatal(code);
    }
    nextPos = int64_t(start);
    count = 0;
}

CosFileIStmRec::~CosFileIStmRec() {
    KEFile file = file_;
    // Deregistering uses the handle, so it comes before the temporary file is closed. A raise is
    // caught here so that it does not leave the destructor.
    KECatchRaise([&] { KEFileRemoveReadClient(file, this); });
    if (tempData) {
        tempData->CloseFile();
        tempData.Reset();
    }
}

KEIOStmPtr CosFileIStmRec::SeekTo(int64_t position) { return Seek(position, 1); }

KEIOStmPtr CosFileIStmRec::Seek(int64_t offset, int32_t origin) {
    state &= ~kEnd;
    if (state & exceptionMask) KERaiseFatal(kKEErrStmFailed);
    const int64_t from = origin == 1 ? int64_t(start) : origin == 3 ? int64_t(end) : int64_t(start) + Tell();
    // Positions before the range are outside the stream.
    if ((offset < 0 && from + offset < int64_t(start)) || (offset > 0 && offset > INT64_MAX - from)) {
        SetState(kFail);
        return Self();
    }
    // The window fields stay as they are, so a move back into the buffered bytes costs no read:
    // with a window from 1000 to 1512, a seek to 1200 lets the next fill continue at base + 200.
    nextPos = from + offset;
    count = 0;
    cur = base;
    return Self();
}

int32_t CosFileIStmRec::FillBuffer(bool markEnd) {
    if (state & kEnd) return -1;
    const int64_t p = nextPos;
    if (p >= windowStart && p < windowEnd) {
        // Served from the bytes already buffered.
        cur = base + (p - windowStart);
        nextPos = windowEnd;
        // The byte returned below is not counted: position 1200 in a window ending at 1512 leaves
        // 311.
        count = int32_t(windowEnd - p - 1);
        return *cur++;
    }
    cur = base;
    count = 0;
    if (uint64_t(p) >= end) {
        windowStart = windowEnd = nextPos = int64_t(end);
        return EndOfRange(markEnd);
    }
    if (!blocks_.empty()) {
        CachedBlock* block = BlockAt(p);
        if (!block) return -1;
        const int64_t stop = block->position + block->length;
        // p is inside the range here, so a block that stops at or before it means the file gave
        // fewer bytes than were asked for.
        if (p >= stop) {
            windowStart = windowEnd = nextPos = p;
            return EndOfRange(markEnd);
        }
        // Readers of kept blocks mostly take a few bytes and move on (most
        // objects are a few hundred bytes): the first fill after a move
        // copies a small window of the block, fills that read on a larger
        // one.
        const int64_t window = p == windowEnd ? kKeptBlockWindow : kKeptFirstWindow;
        // The copy also stops at the block's end: with p at 8000 in a block ending at 8192, n is
        // 192 rather than 512. A block is no longer than the buffer, so n fits at base.
        const int64_t n = std::min<int64_t>(stop - p, window);
        std::memcpy(base, block->bytes.data() + (p - block->position), size_t(n));
        windowStart = p;
        windowEnd = nextPos = p + n;
        count = int32_t(n) - 1;
        return *cur++;
    }
    const uint64_t want = end - uint64_t(p) < uint64_t(bufferSize) ? end - uint64_t(p) : uint64_t(bufferSize);
    uint64_t got = 0;
    const KEErrorCode code = KECatchRaise([&] {
        // A stream's data is mostly a few hundred bytes near objects the
        // document's reader has just read: take them from its blocks
        // rather than with a read of the file apiece.
        got = !tempData && KEFileCopyFromKeepingClient(file_, this, readFlags, uint64_t(p), base, want)
                  ? want
                  : KEFileReadAt(file_, uint64_t(p), base, want, readFlags);
    });
    if (code != 0) {
        // These two codes are raised whatever the exception mask says. kBad stays clear and
        // nextPos is still p, so a later fill asks for the same bytes again.
        if (code == kErrNotReady || code == kErrNotAvailable) KERaiseFatal(code);
        state |= kBad;
        if (state & exceptionMask) KERaiseFatal(code);
        return -1;
    }
    if (got > want) got = want;
    windowStart = p;
    windowEnd = nextPos = p + int64_t(got);
    if (got > 0) {
        count = int32_t(got) - 1;
        return *cur++;
    }
    return EndOfRange(markEnd);
}

int32_t CosFileIStmRec::EndOfRange(bool markEnd) {
    // Without markEnd the caller still gets -1, but kEnd stays clear and the next fill looks again
    // instead of returning at once.
    if (markEnd) SetState(kEnd);
    return -1;
}

void CosFileIStmRec::EnableBlockCache(int32_t blocks) {
    // A second call changes nothing while blocks exist. The slots start empty; BlockAt gives one
    // its memory when it first fills it.
    if (blocks <= 0 || bufferSize <= 0 || tempData || !blocks_.empty()) return;
    blocks_.assign(size_t(blocks), CachedBlock());
    KEFileAddKeepingClient(file_, this, readFlags);
}

uint64_t CosFileIStmRec::CopyKept(int64_t p, uint8_t* out, uint64_t n) noexcept {
    if (blocks_.empty() || p < 0) return 0;
    const int32_t kept = state;
    const int32_t mask = exceptionMask;
    // With the mask at 0, an ordinary read failure in BlockAt sets kBad and returns null instead
    // of raising. State and mask are both put back below, so a failure while serving another
    // reader leaves no mark on this one.
    exceptionMask = 0;
    uint64_t done = 0;
    KEErrorCode code = 0;
    try {
        code = KECatchRaise([&] {
            while (done < n && uint64_t(p) + done < end) {
                const int64_t at = p + int64_t(done);
                CachedBlock* block = BlockAt(at);
                if (!block) break;
                const int64_t stop = block->position + block->length;
                if (at >= stop) break;
                const uint64_t take = std::min<uint64_t>(n - done, uint64_t(stop - at));
                std::memcpy(out + done, block->bytes.data() + (at - block->position), size_t(take));
                done += take;
            }
        });
    } catch (...) {
        code = KE_ERR_GENERAL;
    }
    state = kept;
    exceptionMask = mask;
    // A partial copy counts only if the end of the range cut it short: with end 1000, p 900 and n
    // 200 the result is 100, but if the file's bytes stop at 950 it is 0.
    return code != 0 || (done < n && uint64_t(p) + done < end) ? 0 : done;
}

// p must be non-negative and below end, which both callers check first; otherwise the subtraction
// from end could wrap. Blocks align on file positions, not on the range start: with a buffer of
// 4096, p 10000 belongs to the block at 8192.
CosFileIStmRec::CachedBlock* CosFileIStmRec::BlockAt(int64_t p) {
    const int64_t position = p - p % bufferSize;
    CachedBlock* victim = &blocks_[0];
    for (CachedBlock& block : blocks_) {
        if (block.position == position) {
            block.lastUse = ++uses_;
            return &block;
        }
        // An empty slot is preferred, then the one with the smallest lastUse. The scan goes on
        // after finding a candidate because a later slot may hold the wanted block.
        if (block.position < 0 || (victim->position >= 0 && block.lastUse < victim->lastUse)) victim = &block;
    }
    // Never past the end of the range.
    const uint64_t want = std::min<uint64_t>(uint64_t(bufferSize), end - uint64_t(position));
    // The slot is emptied before the read, so a read that fails after overwriting some bytes
    // cannot leave it matching its old position.
    victim->position = -1;
    victim->bytes.resize(size_t(bufferSize));
    uint64_t got = 0;
    const KEErrorCode code =
        KECatchRaise([&] { got = KEFileReadAt(file_, uint64_t(position), victim->bytes.data(), want, readFlags); });
    if (code != 0) {
        if (code == kErrNotReady || code == kErrNotAvailable) KERaiseFatal(code);
        state |= kBad;
        if (state & exceptionMask) KERaiseFatal(code);
        return nullptr;
    }
    victim->position = position;
    victim->length = int64_t(std::min(got, want));
    victim->lastUse = ++uses_;
    return victim;
}

void CosFileIStmRec::DataChanged(int64_t offset, int64_t length) {
    for (CachedBlock& block : blocks_)
        if (block.position >= 0 && block.position < offset + length && offset < block.position + block.length)
            block.position = -1;
    if (windowStart < offset + length && offset < windowEnd) {
        // Steps back over the unread bytes so that the next fill rereads from where the reader
        // stands: nextPos 1512 with 300 unread becomes 1212. After a Seek count is 0 and nextPos
        // is already the target.
        if (count > 0) nextPos -= count;
        windowStart = windowEnd = 0;
        count = 0;
        cur = base;
    }
}

void CosFileIStmRec::FileClosing() {
    for (CachedBlock& block : blocks_) block.position = -1;
    SetState(kEnd);
}

KEIOStmPtr& CosFileIStmOpen(KEIOStmPtr& out, KEFile file, int32_t blockSize, uint64_t start, uint64_t length,
                            uint32_t flags) {
    // A short range needs no more buffer than it holds: a save opens a
    // reader for every stream's data, most of which are small.
    if (length < uint64_t(blockSize)) blockSize = std::max<int32_t>(int32_t(length), 1);
    out = KEIOStmPtr(new CosFileIStmRec(file, blockSize, start, length, flags & ~0x2u));
    return out;
}

KEIOStmPtr& CosStreamOpenTempData(KEIOStmPtr& out, const StreamDataInTempPtr& data, int32_t blockSize,
                                  uint64_t start, uint64_t length) {
    out = KEIOStmPtr(new CosFileIStmRec(data, blockSize, start, length));
    return out;
}
