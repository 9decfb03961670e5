// The Identity filters: 64-byte chunks copied from the source, or to the
// destination, unchanged.
#include "filters/KEIdentityFilter.h"

namespace {

// Passes bytes through a 64-byte buffer inside the filter's own state, in either direction. The
// decoder refills the buffer from the source until a short read, and reports the end or the
// source's error only at a later fill, after the bytes already read. The encoder collects bytes
// until a drain writes them on, and finishing drains what is left before it marks the end. Both
// directions keep their partner stream in common.source, which for the encoder is the destination.
constexpr int32_t kChunk = 64;

struct IdentityState {
    KEFilterCommon common;
    int16_t sourceFailed;  // decoder: the source ended with an error
    // The byte in front of the chunk leaves room for the one held back from the chunk before.
    uint8_t area[1 + kChunk];

    uint8_t* Buffer() noexcept { return area + 1; }
};

IdentityState* State(KEStm filter) noexcept { return KEFilterState<IdentityState>(filter); }

int32_t IdentityDecodeFill(KEStm filter) {
    IdentityState* s = State(filter);
    KEFilterEmptyAt(filter, s->Buffer());
    if (KEFilterFailed(filter) || (s->common.lastBuffer && s->sourceFailed)) {
        KEFilterMarkError(filter);
    } else if ((filter->flags & KE_STM_FLAG_EOF) || s->common.lastBuffer) {
        KEFilterMarkEnd(filter);
    } else {
        KEStm source = s->common.source;
        // A null source reads as an empty stream: it ends without an error.
        const int32_t n = source ? KEStmRead(s->Buffer(), 1, kChunk, source) : 0;
        filter->count = n > 0 ? n : 0;
        // A short read is the last one. A source of 100 bytes gives 64, then 36, and the fill
        // after that marks the end, or the error if sourceFailed was set here.
        if (n < kChunk) {
            s->common.lastBuffer = 1;
            if (source && (source->flags & KE_STM_FLAG_ERROR)) s->sourceFailed = 1;
        }
    }
    return KEFilterGetcHoldLast(filter);
}

const KEStmProcs kIdentityDecodeProcs = {
    IdentityDecodeFill, KEStmFailByte,   KEStmMemRead,      KEStmNoWrite,    KEFilterUngetc,
    KEFilterFlush,      KEFilterClose,   KEFilterAvailable, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,      KEStmFailNoArgs, KEStmNoWindow,     "!IdentityDecodeFilter",
};

bool CannotWrite(KEStm filter) {
    KEStm destination = State(filter)->common.source;
    return !destination || KEFilterFailed(destination) || KEFilterEndedOrFailed(filter);
}

// An empty buffer counts as 64 bytes of room, so count is the space left, not the data held.
int32_t IdentityEncodeReset(KEStm filter) {
    filter->base = filter->cur = State(filter)->Buffer();
    filter->count = kChunk;
    return 0;
}

int32_t IdentityEncodeDrain(KEStm filter) {
    IdentityState* s = State(filter);
    if (CannotWrite(filter)) {
        KEFilterMarkError(filter);
        return -1;
    }
    const int32_t n = int32_t(filter->cur - s->Buffer());
    if (n > 0) KEStmWrite(s->Buffer(), 1, n, s->common.source);
    return IdentityEncodeReset(filter);
}

// The drain comes before the end mark because CannotWrite refuses an ended filter. Its result is
// not needed: a failure stays in the flags tested last. A second finish returns -1.
int32_t IdentityEncodeFinish(KEStm filter) {
    if (filter->flags & KE_STM_FLAG_EOF) return -1;
    IdentityEncodeDrain(filter);
    KEFilterMarkEnd(filter);
    KEStm destination = State(filter)->common.source;
    return (KEFilterFailed(filter) || !destination || KEFilterFailed(destination)) ? -1 : 0;
}

const KEStmProcs kIdentityEncodeProcs = {
    KEStmFailNoArgs,     KEStmFlushThenPut, KEStmNoRead,     KEStmMemWrite,       KEStmFailByte,
    IdentityEncodeDrain, KEFilterClose,     KEStmFailNoArgs, IdentityEncodeReset, IdentityEncodeFinish,
    KEStmFailSeek,       KEStmFailNoArgs,   KEStmNoWindow,   "!IdentityEncodeFilter",
};

}  // namespace

KEStm KEFilterOpenIdentityDecode(KEStm source, const KEFilterParams* params) {
    KEStm filter = KEFilterAlloc(&kIdentityDecodeProcs, sizeof(IdentityState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_READ;
    KEFilterAttachSource(source, filter, params);
    KEFilterEmptyAt(filter, State(filter)->Buffer());
    return filter;
}

KEStm KEFilterOpenIdentityEncode(KEStm destination, const KEFilterParams* params) {
    KEStm filter = KEFilterAlloc(&kIdentityEncodeProcs, sizeof(IdentityState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_WRITE;
    // The filter is returned even when attaching fails; with a null destination the failure shows
    // at the first drain.
    if (KEFilterAttachSource(destination, filter, params)) IdentityEncodeReset(filter);
    return filter;
}
