// The stream record, dispatch and the procedures shared by the kinds'
// tables: bulk reads and writes through the buffer, unget, the default
// flush and close, and the dead "Closed" table.
#include "files/KEStm.h"

#include <cstring>

#include "crypto/CryptoGlue.h"
#include "files/KEStmRegistry.h"
#include "support/KEMem.h"

namespace {

// The word in front of every plain record.
constexpr size_t kLeadingWord = sizeof(void*);

// Steps back from the record to the start of its allocation, so it fits only records made by
// KEStmAlloc.
uint8_t* BlockOf(KEStm stm) noexcept { return reinterpret_cast<uint8_t*>(stm) - kLeadingWord; }

int32_t ClosedClose(KEStm) { return -1; }

}  // namespace

int32_t KEStmFailNoArgs(KEStm) { return -1; }
int32_t KEStmFailByte(int32_t, KEStm) { return -1; }
int32_t KEStmNoRead(void*, int32_t, int32_t, KEStm) { return 0; }
int32_t KEStmNoWrite(const void*, int32_t, int32_t, KEStm) { return 0; }
int32_t KEStmFailSeek(KEStm, int64_t, int32_t) { return -1; }
uint8_t* KEStmNoWindow(KEStm, int32_t, int32_t) { return nullptr; }

// Every entry fails or moves nothing: reads and writes report 0 items, the window is null and the
// other calls give -1.
const KEStmProcs kKEStmClosedProcs = {
    KEStmFailNoArgs, KEStmFailByte,   KEStmNoRead,     KEStmNoWrite,    KEStmFailByte,
    KEStmFailNoArgs, ClosedClose,     KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,   KEStmFailNoArgs, KEStmNoWindow,   "Closed",
};

// One zeroed allocation holds the leading word, the record and then privateSize bytes for the
// kind's own data. Null means no memory or a refused registration.
KEStm KEStmAlloc(const KEStmProcs* procs, size_t privateSize) {
    void* block = KEMemCalloc(1, kLeadingWord + sizeof(_t_KEStmRec) + privateSize);
    if (!block) return nullptr;
    KEStm stm = reinterpret_cast<KEStm>(static_cast<uint8_t*>(block) + kLeadingWord);
    stm->procs = procs;
    if (!KEStmRegister(stm)) {
        // The record is not registered, so the block is freed directly and not through KEStmFree,
        // which would unregister it.
        KEMemFree(block);
        return nullptr;
    }
    return stm;
}

void KEStmFree(KEStm stm) noexcept {
    if (!stm) return;
    KEStmUnregister(stm);
    uint8_t* block = BlockOf(stm);
    std::memset(block, 0, kLeadingWord + sizeof(_t_KEStmRec));
    // Set after the wipe, which would otherwise clear it.
    stm->procs = &kKEStmClosedProcs;
    KEMemFree(block);
}

// This record has no leading word and is not registered. It must go to KEStmDisposeClosed;
// KEStmFree would step back to before the allocation.
KEStm KEStmNewClosed() {
    KEStm stm = static_cast<KEStm>(KEMemCalloc(1, sizeof(_t_KEStmRec)));
    if (!stm) return nullptr;
    stm->procs = &kKEStmClosedProcs;
    stm->flags = KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR;
    return stm;
}

void KEStmDisposeClosed(KEStm stm) noexcept { KEMemFree(stm); }

int32_t KEStmRead(void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm) {
    return stm->procs->readItems(buffer, itemSize, itemCount, stm);
}

int32_t KEStmWrite(const void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm) {
    return stm->procs->writeItems(buffer, itemSize, itemCount, stm);
}

int32_t KEStmClose(KEStm stm) { return stm->procs->close(stm); }

int32_t KEStmFlush(KEStm stm) { return stm->procs->flush(stm); }

// Zeroing count sends the next bulk read or write to the fill or flushByte procedure instead of
// the buffer. The -1 lets a procedure return this call's result as its own failure.
int32_t KEStmSetError(KEStm stm) noexcept {
    stm->flags |= KE_STM_FLAG_ERROR;
    stm->count = 0;
    return -1;
}

int32_t KEStmSetEOF(KEStm stm) noexcept {
    stm->flags |= KE_STM_FLAG_EOF;
    stm->count = 0;
    stm->cur = stm->base;
    return -1;
}

void KEStmClearEOFAndError(KEStm stm) noexcept { stm->flags &= ~(KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR); }

// Empties the buffer, then calls fill, which returns one byte and may leave more in the buffer,
// until the rest of the request is buffered. With 3 bytes buffered and 10 wanted, it copies 3,
// takes 1 from fill and, if at least 6 are then buffered, copies those.
int32_t KEStmMemRead(void* destination, int32_t itemSize, int32_t itemCount, KEStm stm) {
    if (itemSize < 0 || itemCount < 0 || int64_t(itemSize) * itemCount > 0x7FFFFFFF) {
        if (itemSize < 1 || itemCount < 1) return 0;
        // An oversized request is cut to the whole items that fit: 1000000 items of 4096 bytes
        // become 524287. Negative arguments have already returned 0.
        itemCount = 0x7FFFFFFF / itemSize;
    }
    int64_t need = int64_t(itemSize) * itemCount;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (stm->count < need) {
        if (stm->count <= 0) {
            const int32_t c = stm->procs->fill(stm);
            // Counts only whole items: for 3 items of 4 bytes ending after 5 bytes, need is 7,
            // which rounds up to 2 items missing and returns 1. The odd byte has still been
            // consumed.
            if (c < 0) return itemCount - int32_t((need + itemSize - 1) / itemSize);
            *out++ = uint8_t(c);
            if (--need == 0) return itemCount;
        } else {
            const int32_t run = stm->count;
            CryptoMemMove(out, stm->cur, uint64_t(run));
            out += run;
            need -= run;
            stm->cur += run;
            stm->count = 0;
        }
    }
    if (need > 0) {
        CryptoMemMove(out, stm->cur, uint64_t(need));
        stm->cur += need;
        stm->count -= int32_t(need);
    }
    return itemCount;
}

// For a writer, count is the room left in the buffer. Unlike KEStmMemRead, an oversized request is
// refused whole with 0.
int32_t KEStmMemWrite(const void* source, int32_t itemSize, int32_t itemCount, KEStm stm) {
    if (itemSize < 0 || itemCount < 0 || int64_t(itemSize) * itemCount > 0x7FFFFFFF) return 0;
    int64_t remaining = int64_t(itemSize) * itemCount;
    if (remaining == 0) return itemCount;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    while (remaining > 0) {
        if (stm->count > 0) {
            const int32_t run = int32_t(remaining < stm->count ? remaining : stm->count);
            CryptoMemMove(stm->cur, in, uint64_t(run));
            stm->cur += run;
            stm->count -= run;
            in += run;
            remaining -= run;
        } else {
            // With no room left, flushByte takes the next byte itself and may make room for the
            // following run. On failure an item written in part is not counted: 2 items of 8 bytes
            // stopped after 10 bytes return 1.
            if (stm->procs->flushByte(*in, stm) < 0)
                return itemCount - int32_t((remaining + itemSize - 1) / itemSize);
            ++in;
            --remaining;
        }
    }
    return itemCount;
}

// Steps back over a byte already read or, in an empty buffer still at its start, stores the byte
// as the only one. Anything else gives -1, such as unread data with cur at base.
int32_t KEFilterUngetByte(int32_t byte, KEStm stm) {
    if (byte < 0) return -1;
    const uint8_t value = uint8_t(byte);
    if ((stm->flags & KE_STM_FLAG_READ) && stm->cur > stm->base) {
        --stm->cur;
        ++stm->count;
        // Memory that already holds the byte is left untouched, so that a
        // reader over read-only data can step back.
        if (*stm->cur != value) *stm->cur = value;
        stm->flags &= ~KE_STM_FLAG_EOF;
        return value;
    }
    // A stream that has not been given a buffer yet has nowhere to keep it.
    if (stm->cur == stm->base && stm->count == 0 && stm->base) {
        *stm->base = value;
        stm->count = 1;
        stm->flags &= ~KE_STM_FLAG_EOF;
        return value;
    }
    return -1;
}

// A writer is emptied by pushing a placeholder zero through flushByte, which must leave that byte
// last in the buffer for the undo to be right. A reader is run to its end, discarding what is
// left. Do not pair this with KEStmFlushThenPut in one table: each would call the other without
// end.
int32_t KEStmFlushDefault(KEStm stm) {
    if (stm->flags & KE_STM_FLAG_WRITE) {
        if (stm->procs->flushByte(0, stm) < 0) return -1;
        // Take the placeholder byte back out of the emptied buffer.
        ++stm->count;
        --stm->cur;
        return 0;
    }
    if (stm->flags & KE_STM_FLAG_READ) {
        if (stm->count > 0) stm->cur += stm->count;
        stm->count = 0;
        while (stm->procs->fill(stm) >= 0) {
            if (stm->count > 0) stm->cur += stm->count;
            stm->count = 0;
        }
        // fill fails both at the end and on an error; only the flag tells them apart.
        return (stm->flags & KE_STM_FLAG_ERROR) ? -1 : 0;
    }
    return -1;
}

int32_t KEStmCloseDefault(KEStm stm) {
    int32_t result = 0;
    if (stm->flags & KE_STM_FLAG_WRITE) {
        const int32_t flushed = stm->procs->flush(stm);
        // finish runs even when the flush failed, and its -1 takes precedence over the flush
        // result. The record is freed in either case, so stm is invalid after the call.
        result = stm->procs->finish(stm) == -1 ? -1 : flushed;
    }
    KEStmFree(stm);
    return result;
}

// Reports only what is buffered and does not call fill, so 0 does not mean the end of the stream.
int32_t KEStmAvailableDefault(KEStm stm) { return stm->count > 0 ? stm->count : 0; }

int32_t KEStmFlushThenPut(int32_t byte, KEStm stm) {
    // A flush that succeeds but leaves no room is also a failure, since the byte has nowhere to
    // go.
    if (stm->procs->flush(stm) == -1 || stm->count <= 0) return -1;
    *stm->cur++ = uint8_t(byte);
    --stm->count;
    // Masked so that byte 0xFF returns 255 and cannot be taken for the failure value -1.
    return byte & 0xFF;
}

int64_t KEStmTell64(KEStm stm) { return stm->procs->tell(stm); }

int32_t KEStmSeekVia(KEStm stm, int64_t offset, int32_t whence) { return stm->procs->seek(stm, offset, whence); }

int32_t KEStmUngetVia(int32_t byte, KEStm stm) { return stm->procs->unget(byte, stm); }

int32_t KEStmFlushB(KEStm stm) { return KEStmFlush(stm); }
