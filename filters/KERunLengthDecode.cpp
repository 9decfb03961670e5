// RunLengthDecode: whole runs only, up to 256 bytes a chunk. A source that
// ends without the end code ends the data cleanly; one that ends inside a
// run, or fails, ends it with an error after the bytes decoded before.
#include "filters/KEFilter.h"
#include "filters/KERunLength.h"

namespace {

constexpr int32_t kChunk = 256;
constexpr int32_t kEndCode = 128;

struct RunLengthDecodeState {
    KEFilterCommon common;
    int32_t errorBits;  // bit 0: the data ended inside a run, or the source failed
    uint8_t area[1 + kChunk];

    uint8_t* Buffer() noexcept { return area + 1; }
};

RunLengthDecodeState* State(KEStm filter) noexcept { return KEFilterState<RunLengthDecodeState>(filter); }

// The source's next byte; -1 at its end or on its failure.
int32_t NextByte(KEStm source) { return source ? KEStmGetc(source) : -1; }

bool SourceFailed(KEStm source) { return source && (source->flags & KE_STM_FLAG_ERROR); }

int32_t RunLengthDecodeFill(KEStm filter) {
    RunLengthDecodeState* s = State(filter);
    KEFilterCommon& common = s->common;
    uint8_t* out = s->Buffer();
    KEFilterEmptyAt(filter, out);
    if (common.lastBuffer) {
        if (s->errorBits & 1) filter->flags |= KE_STM_FLAG_ERROR;
        KEFilterMarkEnd(filter);
        return KEFilterGetcHoldLast(filter);
    }
    KEStm source = common.source;
    int32_t n = 0;
    while (n < kChunk) {
        const int32_t length = NextByte(source);
        if (length < 0 || length == kEndCode) {
            if (length < 0 && SourceFailed(source)) s->errorBits |= 1;
            common.lastBuffer = 1;
            break;
        }
        const int32_t run = length < kEndCode ? length + 1 : 257 - length;
        if (run > kChunk - n) {
            // Whole runs only: the length byte waits for the next chunk.
            if (source->procs->unget(length, source) < 0) {
                s->errorBits |= 1;
                common.lastBuffer = 1;
            }
            break;
        }
        if (length > kEndCode) {
            const int32_t byte = NextByte(source);
            if (byte < 0) {
                s->errorBits |= 1;
                common.lastBuffer = 1;
                break;
            }
            for (int32_t k = 0; k < run; ++k) out[n + k] = uint8_t(byte);
            n += run;
        } else {
            const int32_t copied = KEStmRead(out + n, 1, run, source);
            n += copied > 0 ? copied : 0;
            if (copied < run) {
                s->errorBits |= 1;
                common.lastBuffer = 1;
                break;
            }
        }
    }
    // A fault shows at once: closing before the rest is read still reports
    // it, and the bytes decoded before it are delivered all the same.
    if (s->errorBits & 1) filter->flags |= KE_STM_FLAG_ERROR;
    filter->count = n;
    return KEFilterGetcHoldLast(filter);
}

const KEStmProcs kRunLengthDecodeProcs = {
    RunLengthDecodeFill, KEStmFailByte,   KEStmMemRead,      KEStmNoWrite,    KEFilterUngetc,
    KEFilterFlush,       KEFilterClose,   KEFilterAvailable, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,       KEStmFailNoArgs, KEStmNoWindow,     "!RunLengthDecodeFilter",
};

}  // namespace

KEStm KEFilterOpenRunLengthDecode(KEStm source, const KEFilterParams* params) {
    KEStm filter = KEFilterAlloc(&kRunLengthDecodeProcs, sizeof(RunLengthDecodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_READ;
    KEFilterAttachSource(source, filter, params);
    KEFilterEmptyAt(filter, State(filter)->Buffer());
    return filter;
}
