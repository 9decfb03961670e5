// The filter record: allocation, the source, the owned blocks, and the
// procedures that every filter's table shares.
#include "filters/KEFilter.h"

#include "files/KEIOStm.h"
#include "support/KEMem.h"

namespace {

// The leading '!' in the table's name marks a stream whose private part starts with
// KEFilterCommon; it is tested before those fields are used on a stream that might be of another
// kind.
bool IsFilterTable(const KEStmProcs* procs) noexcept { return procs && procs->name && procs->name[0] == '!'; }

}  // namespace

KEStm KEFilterAlloc(const KEStmProcs* procs, size_t privateSize) {
    if (privateSize < sizeof(KEFilterCommon)) privateSize = sizeof(KEFilterCommon);
    KEStm filter = KEStmAlloc(procs, privateSize);
    if (!filter) return nullptr;
    // Zero is a valid data byte, so an empty putback has to be marked with -1 explicitly.
    if (IsFilterTable(procs)) KEFilterCommonOf(filter)->putback = -1;
    return filter;
}

int16_t KEFilterAttachSource(KEStm source, KEStm filter, const void* params) {
    if (!source || !filter) return 0;
    KEFilterCommon* common = KEFilterCommonOf(filter);
    common->source = source;
    // params is read through its first field only, so every parameter record must begin with the
    // options word. ORing keeps bits that were set before.
    if (params) common->options |= static_cast<const KEFilterParams*>(params)->options;
    return 1;
}

int32_t KEFilterCloseSource(KEStm filter) {
    if (!filter) return 0;
    KEFilterCommon* common = KEFilterCommonOf(filter);
    int32_t result = 0;
    if (common->options != 0 && common->source) {
        if (common->source->procs->close(common->source) != 0) result = -1;
    }
    // Forgotten even when its close failed or was not asked for, so a second call cannot close it
    // again. Without the option the source stays open and remains the caller's.
    common->source = nullptr;
    return result;
}

void* KEFilterAllocBuffer(KEStm filter, size_t size) {
    if (!filter) return nullptr;
    KEFilterCommon* common = KEFilterCommonOf(filter);
    for (void*& slot : common->buffers) {
        if (slot) continue;
        // If the allocation fails the slot stays null and can be used by a later call.
        slot = KEMemCalloc(1, size);
        return slot;
    }
    return nullptr;
}

void KEFilterFreeBuffer(KEStm filter, void* block) {
    if (!filter || !block) return;
    KEFilterCommon* common = KEFilterCommonOf(filter);
    for (void*& slot : common->buffers) {
        if (slot != block) continue;
        KEMemFree(slot);
        slot = nullptr;
        return;
    }
}

// Does not touch the source, so KEFilterCloseSource has to run first, while the record that holds
// the pointer still exists.
KEStm KEFilterFree(KEStm filter) {
    if (!filter) return nullptr;
    KEFilterCommon* common = KEFilterCommonOf(filter);
    for (void*& slot : common->buffers) {
        KEMemFree(slot);
        slot = nullptr;
    }
    KEStmFree(filter);
    return nullptr;
}

bool KEFilterIsTruncated(KEStm filter) noexcept {
    return filter && IsFilterTable(filter->procs) && (filter->flags2 & kKEFilterFlag2Truncated) != 0;
}

int32_t KEFilterUngetc(int32_t byte, KEStm filter) {
    if (byte < 0) return KEFilterUngetByte(byte, filter);
    const uint8_t atEnd = KE_STM_FLAG_READ | KE_STM_FLAG_EOF;
    if ((filter->flags & atEnd) == atEnd) {
        // At the end the buffer may be gone; the byte waits in putback and
        // the next fill hands it out again.
        KEFilterCommon* common = KEFilterCommonOf(filter);
        // There is room for one byte only; a second push-back at the end is refused.
        if (common->putback >= 0) return -1;
        common->putback = byte & 0xFF;
        // With the end flag cleared and count at 0, the next read goes to the fill procedure
        // instead of reporting the end at once.
        filter->flags &= ~KE_STM_FLAG_EOF;
        filter->count = 0;
        return byte & 0xFF;
    }
    return KEFilterUngetByte(byte, filter);
}

// The byte held in putback is not counted.
int32_t KEFilterAvailable(KEStm filter) { return filter->count > 0 ? filter->count : -1; }

// Flushes this filter first and then passes the flush down to the destination, so a chain of
// encoders is flushed from top to bottom. The first failure stops it.
int32_t KEFilterFlush(KEStm filter) {
    const int32_t result = KEStmFlushDefault(filter);
    if (result != 0) return result;
    KEStm destination = KEFilterCommonOf(filter)->source;
    if ((filter->flags & KE_STM_FLAG_WRITE) && IsFilterTable(filter->procs) && destination)
        return destination->procs->flush(destination);
    return 0;
}

int32_t KEFilterClose(KEStm filter) {
    int32_t result = 0;
    if ((filter->flags & KE_STM_FLAG_WRITE) && !(filter->flags & KE_STM_FLAG_EOF))
        result = filter->procs->finish(filter);
    // Read after finish, which may still set the error flag, and before KEFilterFree releases the
    // record.
    const bool failed = (filter->flags & KE_STM_FLAG_ERROR) != 0;
    const int32_t closed = KEFilterCloseSource(filter);
    KEFilterFree(filter);
    if (closed != 0 || failed) return -1;
    return result;
}

int32_t KEFilterGetcHoldLast(KEStm filter) {
    KEFilterCommon* common = KEFilterCommonOf(filter);
    // A decoder whose source failed decoded from incomplete data: it fails
    // too, so that a failure anywhere in a chain shows at its top.
    if ((filter->flags & (KE_STM_FLAG_READ | KE_STM_FLAG_ERROR)) == KE_STM_FLAG_READ && common->source &&
        KEStmDecodeFailed(common->source))
        filter->flags |= KE_STM_FLAG_ERROR;
    // Example: a first chunk A B C returns A, leaves B to read and holds C. If the next chunk is D
    // E, C goes in front of it, C is returned, D is left and E is held.
    if (common->putback >= 0) {
        // The byte held back from the previous chunk goes in front of this
        // one, into the spare byte before the buffer.
        --filter->base;
        *filter->base = uint8_t(common->putback);
        ++filter->count;
    }
    common->putback = -1;
    filter->cur = filter->base;
    int32_t n = filter->count;
    for (;;) {
        if (n <= 0) {
            filter->count = 0;
            // With nothing decoded, another fill is tried only while the stream is neither ended
            // nor failed; that fill comes back through this function, so putback carries over.
            if (KEFilterEndedOrFailed(filter)) return -1;
            return filter->procs->fill(filter);
        }
        // No later chunk will come, so nothing is held back: all n bytes are handed out, and the
        // end or error shows only once they have been read.
        if (KEFilterEndedOrFailed(filter)) break;
        if (n == 1 && common->lastBuffer) {
            filter->flags |= KE_STM_FLAG_EOF;
            filter->count = 0;
            ++filter->cur;
            return filter->base[0];
        }
        // Hold the last byte back.
        common->putback = filter->base[n - 1];
        n -= 2;
        // The chunk was a single byte, now in putback, and nothing is left to return. The loop
        // goes round with n = -1 and asks for another chunk.
        if (n < 0) continue;
        filter->count = n;
        ++filter->cur;
        return filter->base[0];
    }
    filter->count = n - 1;
    ++filter->cur;
    return filter->base[0];
}
