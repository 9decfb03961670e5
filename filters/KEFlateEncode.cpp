// FlateEncode: collects up to 4096 bytes, runs the predictor over them and
// deflates them straight into the destination's buffer (or, when that
// buffer cannot take output, through a one-byte holding slot).
#include <zlib.h>

#include "filters/KEFilter.h"
#include "filters/KEFlate.h"
#include "filters/KEFlateZlib.h"
#include "filters/KEPredictor.h"

namespace {

// Effort selects zlib's window and memory sizes.
constexpr int kWindowBits[11] = {12, 10, 10, 10, 10, 10, 11, 12, 13, 14, 15};
// Both tables are indexed by Effort + 1, so entry 0 serves -1. It equals entry 7, for Effort 6,
// which is the level zlib uses for -1.
constexpr int kMemLevel[11] = {5, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8};

// Lies outside zlib's own result codes, so callers can tell a destination that refused output from
// a deflate error.
constexpr int kPutFailed = -100;

// zlib's internal state points back to z, so this record must not be moved or copied while
// deflateActive is set.
struct FlateEncodeState {
    KEFilterCommon common;
    z_stream z;
    KEPredictorState* predictor;
    int32_t level;
    int16_t deflateActive;
    uint8_t hold;
    // A spare byte in front for a predictor sample that straddles chunks.
    uint8_t area[1 + kKEFlateChunk];

    // The predictor may step back one byte from here, which still lies inside area.
    uint8_t* Buffer() noexcept { return area + 1; }
};

FlateEncodeState* State(KEStm filter) noexcept { return KEFilterState<FlateEncodeState>(filter); }

// One deflate call with output going into the destination's buffer, or into
// the holding byte when the destination has no room even after a flush.
int DeflateStep(FlateEncodeState* s, int flush) {
    KEStm destination = s->common.source;
    if (!destination) return kPutFailed;
    z_stream& z = s->z;
    // The flush result is not checked: if it made no room, the holding byte takes over, and an
    // error shows in the destination's flags, which DestinationFailed reads.
    if (destination->count <= 0) destination->procs->flush(destination);
    const bool direct = destination->count > 0 && destination->cur;
    if (direct) {
        z.next_out = destination->cur;
        z.avail_out = uInt(destination->count);
    } else {
        // With one byte of room, deflate yields at most one byte per call, and flushByte passes it
        // on. If the destination is itself a Flate encoder, that call empties its buffer and
        // leaves 4095 bytes free, so the next step writes directly again.
        z.next_out = &s->hold;
        z.avail_out = 1;
    }
    const uInt room = z.avail_out;
    const int result = deflate(&z, flush);
    const int32_t written = int32_t(room - z.avail_out);
    if (direct) {
        destination->cur += written;
        destination->count -= written;
    } else if (written == 1 && destination->procs->flushByte(s->hold, destination) < 0) {
        return kPutFailed;
    }
    return result;
}

// Deflates n bytes at data with Z_NO_FLUSH. False on failure.
bool DeflateInput(FlateEncodeState* s, const uint8_t* data, int32_t n) {
    z_stream& z = s->z;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(n);
    bool ok = true;
    // A step stops when its output room is full, so one chunk can need many steps. Each offers at
    // least one byte of room, so deflate can always progress.
    while (z.avail_in > 0) {
        if (DeflateStep(s, Z_NO_FLUSH) != Z_OK) {
            ok = false;
            break;
        }
    }
    // The input belongs to the filter's buffer or the predictor, so z must not keep pointing at it
    // once the call ends.
    z.next_in = Z_NULL;
    z.avail_in = 0;
    return ok;
}

// Runs the buffered bytes through the predictor and deflate and empties
// the buffer. final: no more bytes follow.
bool DeflateBuffered(KEStm filter, FlateEncodeState* s, bool final) {
    uint8_t* data = s->Buffer();
    // The cursor marks how much was written: a full buffer gives 4096, and an empty one gives 0,
    // which skips deflate.
    int32_t n = int32_t(filter->cur - data);
    bool ok = true;
    if (n < 0 || n > kKEFlateChunk) {
        ok = false;
    } else {
        // The predictor gets both by address: it may move data and change n, so deflate must use
        // the values it leaves.
        if (KEPredictorActive(s->predictor) && KEPredictorApply(&data, &n, s->predictor, final) < 0) ok = false;
        if (ok && n > 0) ok = DeflateInput(s, data, n);
    }
    // The buffer is reset even after a failure, so the same bytes are never deflated twice.
    filter->base = filter->cur = s->Buffer();
    filter->count = kKEFlateChunk;
    return ok;
}

// A missing destination counts as failed, so an encoder opened on null reports an error once it
// has to deflate.
bool DestinationFailed(FlateEncodeState* s) {
    KEStm destination = s->common.source;
    return !destination || (destination->flags & KE_STM_FLAG_ERROR);
}

// Called with the byte that no longer fits: the 4096 buffered bytes are deflated first, then this
// byte starts the next chunk.
int32_t FlateEncodeFlushByte(int32_t byte, KEStm filter) {
    FlateEncodeState* s = State(filter);
    if (KEFilterEndedOrFailed(filter) || !s->deflateActive || DestinationFailed(s) ||
        !DeflateBuffered(filter, s, false)) {
        filter->base = filter->cur = s->Buffer();
        KEFilterMarkError(filter);
        return -1;
    }
    *filter->cur++ = uint8_t(byte);
    filter->count = kKEFlateChunk - 1;
    // The mask keeps a byte of 0xFF at 255, distinct from the failure value -1.
    return byte & 0xFF;
}

int32_t FlateEncodeFinish(KEStm filter) {
    FlateEncodeState* s = State(filter);
    // A second call must stop here, because the first has already released the deflate state.
    if ((filter->flags & KE_STM_FLAG_EOF) || !s->deflateActive) return -1;
    // The order matters: after an earlier failure the buffered bytes are dropped, not deflated.
    bool ok = !KEFilterFailed(filter) && !DestinationFailed(s) && DeflateBuffered(filter, s, true);
    if (ok) {
        const int result = DeflateStep(s, Z_PARTIAL_FLUSH);
        // Z_BUF_ERROR only means that deflate could make no progress, which is harmless before
        // Z_FINISH.
        if (result != Z_OK && result != Z_BUF_ERROR) ok = false;
        for (;;) {
            // Z_OK here means the output room ran out with data still pending, so the loop offers
            // new room until Z_STREAM_END.
            const int r = DeflateStep(s, Z_FINISH);
            if (r == kPutFailed) {
                ok = false;
                break;
            }
            if (r != Z_OK) {
                if (r != Z_STREAM_END) ok = false;
                break;
            }
        }
    }
    deflateEnd(&s->z);
    s->deflateActive = 0;
    if (!ok) KEFilterMarkError(filter);
    filter->flags |= KE_STM_FLAG_EOF;
    // With no room left, a later byte goes to FlateEncodeFlushByte, which refuses it because
    // deflateActive is 0.
    filter->count = 0;
    if (KEFilterFailed(filter) || DestinationFailed(s)) return -1;
    return 0;
}

// Entries are matched by position; the reading entries refuse, as this stream is write-only.
const KEStmProcs kFlateEncodeProcs = {
    KEStmFailNoArgs, FlateEncodeFlushByte, KEStmNoRead,     KEStmMemWrite,   KEStmFailByte,
    KEFilterFlush,   KEFilterClose,        KEStmFailNoArgs, KEStmFailNoArgs, FlateEncodeFinish,
    KEStmFailSeek,   KEStmFailNoArgs,      KEStmNoWindow,   "!FlateEncodeFilter",
};

}  // namespace

KEStm KEFilterOpenFlateEncode(KEStm destination, const KEFlateParams* params) {
    KEStm filter = KEFilterAlloc(&kFlateEncodeProcs, sizeof(FlateEncodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_WRITE;
    KEFilterAttachSource(destination, filter, params);
    FlateEncodeState* s = State(filter);
    const int32_t effort = params ? params->Effort : -1;
    s->level = effort;
    // Only the table index is clamped. Effort 12 picks entry 10 but still reaches deflateInit2_ as
    // 12, which rejects it, so the open returns null.
    const int index = effort < -1 ? 0 : effort > 9 ? 10 : effort + 1;
    s->predictor = KEPredictorNew(filter, params ? &params->predictor : nullptr, kKEFlateChunk);
    if (!s->predictor) return KEFilterFree(filter);
    // Must precede deflateInit2_, which already allocates through the functions set here.
    KEFlateInstallAllocator(&s->z, filter);
    if (deflateInit2_(&s->z, effort, Z_DEFLATED, kWindowBits[index], kMemLevel[index], Z_DEFAULT_STRATEGY,
                      kKEFlateZlibVersion, int(sizeof(z_stream))) != Z_OK)
        return KEFilterFree(filter);
    s->deflateActive = 1;
    filter->base = filter->cur = s->Buffer();
    filter->count = kKEFlateChunk;
    return filter;
}

KEStm KEFilterOpenFlateEncodeDefault(KEStm destination, uint16_t options) {
    KEFlateParams params{};
    params.options = options;
    params.predictor = {1, 1, 1, 8, nullptr};
    // Effort 6 selects index 7: 12 window bits, a 4 KiB window, and memory level 5.
    params.Effort = 6;
    return KEFilterOpenFlateEncode(destination, &params);
}
