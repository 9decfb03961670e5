// FlateDecode: inflates the source in chunks of up to 4096 bytes, and in
// chunks of up to 64 KiB once a stream has shown that it is longer: zlib
// copies every output smaller than its 32 KiB window into that window, which
// small chunks pay for on every byte. It reads the source's buffer in place
// and hands back whatever inflate did not consume, so the source stands
// right after the compressed data when the stream ends.
#include <zlib.h>

#include "filters/KEFilter.h"
#include "filters/KEFlate.h"
#include "filters/KEFlateZlib.h"
#include "filters/KEPredictor.h"

namespace {

// Two spare bytes in front of the chunk: one for a predictor sample that
// straddles two chunks, one for the byte held back from the last chunk.
constexpr int32_t kSpare = 2;
constexpr int32_t kLongChunk = 64 << 10;

struct FlateDecodeState {
    KEFilterCommon common;
    z_stream z;
    KEPredictorState* predictor;
    int16_t inflateActive;
    int16_t failed;          // the compressed data is corrupt
    int16_t holdPending;     // hold carries a source byte not yet inflated
    uint8_t hold;
    int16_t filledOnce;      // a chunk came out full: the stream is long
    uint8_t* longArea;       // an owned block of kSpare + kLongChunk bytes, or null
    uint8_t area[kSpare + kKEFlateChunk];

    uint8_t* Buffer() noexcept { return longArea ? longArea + kSpare : area + kSpare; }
    int32_t BufferSize() const noexcept { return longArea ? kLongChunk : kKEFlateChunk; }
};

FlateDecodeState* State(KEStm filter) noexcept { return KEFilterState<FlateDecodeState>(filter); }

void EndInflate(FlateDecodeState* s) {
    if (!s->inflateActive) return;
    if (inflateEnd(&s->z) != Z_OK) s->failed = 1;
    s->inflateActive = 0;
}

// Whether the byte a fill of source has just returned can be stepped back
// over, so that inflate reads it with the rest of the source's buffer.
bool CanStepBack(KEStm source, int32_t byte) {
    if (source->count <= 0 || source->cur <= source->base || source->cur[-1] != byte) return false;
    if (source->procs->unget == KEFilterUngetByte) return true;
    return source->procs->unget == KEFilterUngetc && !(source->flags & KE_STM_FLAG_EOF);
}

// Inflates until the chunk is full or the compressed data ends.
void Inflate(KEStm filter, FlateDecodeState* s) {
    KEFilterCommon& common = s->common;
    KEStm source = common.source;
    z_stream& z = s->z;
    z.next_out = s->Buffer();
    z.avail_out = uInt(s->BufferSize());
    while (z.avail_out > 0) {
        enum { kNone, kSourceBuffer, kHold } input = kNone;
        if (s->holdPending) {
            input = kHold;
        } else if (source && source->count > 0) {
            input = kSourceBuffer;
        } else if (source) {
            const int32_t c = source->procs->fill(source);
            if (c >= 0) {
                if (CanStepBack(source, c)) {
                    --source->cur;
                    ++source->count;
                    input = kSourceBuffer;
                } else {
                    s->hold = uint8_t(c);
                    s->holdPending = 1;
                    input = kHold;
                }
            }
        }
        if (input == kNone) {
            // The source ran dry before the end mark.
            common.lastBuffer = 1;
            filter->flags2 |= kKEFilterFlag2Truncated;
            EndInflate(s);
            return;
        }
        if (input == kHold) {
            z.next_in = &s->hold;
            z.avail_in = 1;
        } else {
            z.next_in = source->cur;
            z.avail_in = uInt(source->count);
        }
        const uInt offered = z.avail_in;
        const int result = inflate(&z, Z_NO_FLUSH);
        if (input == kSourceBuffer) {
            const int32_t consumed = int32_t(offered - z.avail_in);
            source->cur += consumed;
            source->count -= consumed;
        } else if (z.avail_in == 0) {
            s->holdPending = 0;
        } else if (source->procs->unget(s->hold, source) >= 0) {
            s->holdPending = 0;
        }
        z.avail_in = 0;
        z.next_in = Z_NULL;
        if (result == Z_STREAM_END) {
            common.lastBuffer = 1;
            EndInflate(s);
            return;
        }
        if (result != Z_OK) {
            s->failed = 1;
            EndInflate(s);
            return;
        }
    }
}

int32_t FlateDecodeFill(KEStm filter) {
    FlateDecodeState* s = State(filter);
    KEFilterEmptyAt(filter, s->Buffer());
    // A fault wins over the end: a bad row in the last chunk is an error.
    if (KEFilterFailed(filter) || s->failed) {
        KEFilterMarkError(filter);
        return KEFilterGetcHoldLast(filter);
    }
    if (s->common.lastBuffer) {
        KEFilterMarkEnd(filter);
        return KEFilterGetcHoldLast(filter);
    }
    if (s->filledOnce && !s->longArea) {
        // Stays with the short chunk when the block cannot be had.
        s->longArea = static_cast<uint8_t*>(KEFilterAllocBuffer(filter, kSpare + kLongChunk));
    }
    Inflate(filter, s);
    uint8_t* data = s->Buffer();
    int32_t n = s->BufferSize() - int32_t(s->z.avail_out);
    if (n == s->BufferSize()) s->filledOnce = 1;
    if (KEPredictorActive(s->predictor)) {
        const bool final = s->common.lastBuffer || s->failed;
        if (KEPredictorApply(&data, &n, s->predictor, final) < 0) s->failed = 1;
    }
    // A fault shows at once: closing before the rest is read still reports
    // it, and the bytes decoded before it are delivered all the same.
    if (s->failed) filter->flags |= KE_STM_FLAG_ERROR;
    filter->base = filter->cur = data;
    filter->count = n;
    if (n == 0) {
        if (s->failed)
            KEFilterMarkError(filter);
        else if (s->common.lastBuffer)
            KEFilterMarkEnd(filter);
    }
    return KEFilterGetcHoldLast(filter);
}

int32_t FlateDecodeClose(KEStm filter) {
    EndInflate(State(filter));
    return KEFilterClose(filter);
}

const KEStmProcs kFlateDecodeProcs = {
    FlateDecodeFill,   KEStmFailByte,    KEStmMemRead,      KEStmNoWrite,    KEFilterUngetc,
    KEFilterFlush,     FlateDecodeClose, KEFilterAvailable, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,     KEStmFailNoArgs,  KEStmNoWindow,     "!FlateDecodeFilter",
};

}  // namespace

KEStm KEFilterOpenFlateDecode(KEStm source, const KEFlateParams* params) {
    KEStm filter = KEFilterAlloc(&kFlateDecodeProcs, sizeof(FlateDecodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_READ;
    KEFilterAttachSource(source, filter, params);
    FlateDecodeState* s = State(filter);
    s->predictor = KEPredictorNew(filter, params ? &params->predictor : nullptr, kKEFlateChunk);
    if (!s->predictor) return KEFilterFree(filter);
    KEFlateInstallAllocator(&s->z, filter);
    if (inflateInit_(&s->z, kKEFlateZlibVersion, int(sizeof(z_stream))) != Z_OK) return KEFilterFree(filter);
    s->inflateActive = 1;
    KEFilterEmptyAt(filter, s->Buffer());
    return filter;
}

KEStm KEFilterOpenFlateDecodeDefault(KEStm source, uint16_t options) {
    KEFlateParams params{};
    params.options = options;
    params.predictor = {1, 1, 1, 8, nullptr};
    params.Effort = 6;
    return KEFilterOpenFlateDecode(source, &params);
}
