// Whole-stream FlateDecode. The first fill reads the source to its end and
// hands the compressed bytes to libdeflate in one call, with an output
// buffer that starts at 16 times the input and doubles up to a bound.
// A clean result (complete stream, Adler-32 checked, predictor rows good) is
// served from memory. Anything else goes to the incremental filter, opened
// with the whole-stream filter over a replay of the source: the bytes read
// so far, then the rest of the source, then the source's end or failure.
// That filter decides the bytes, the truncation flag and the error, exactly
// as it would over the source itself.
#include "filters/KEFlateWhole.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "files/KEIOStm.h"
#include "filters/KEFlate.h"
#include "filters/KEPredictor.h"
#include "support/KEMem.h"

namespace {

// Spare bytes in front of every buffer the filter serves from: the byte
// held back from the last chunk goes there, and a 16-bit TIFF sample's
// carried byte.
constexpr size_t kSpare = 2;
constexpr size_t kFirstInput = size_t(64) << 10;
constexpr int32_t kFallbackChunk = 64 << 10;
// The first output buffer: pages never written are never touched, so a
// generous guess costs little, and a guess too small costs a whole decode.
constexpr size_t kOutputPerInput = 16;
constexpr size_t kMinOutput = size_t(64) << 10;
// A buffer with more room than this left over is cut to its data.
constexpr size_t kSlack = size_t(64) << 10;

struct WholeState {
    KEFilterCommon common;
    KEStm source;            // the filter's source once the first fill has read it
    KEStm fallback;          // the incremental filter over the replay, or null
    KEPredictorState* predictor;
    uint8_t* input;          // the source's bytes (KEMem)
    size_t inputSize;
    size_t replayed;         // input bytes handed to the fallback so far
    uint8_t* block;          // KEMem: kSpare bytes, then the decoded data or the fallback's chunk
    size_t decodedSize;
    size_t served;
    size_t inputLimit;       // the most the first fill reads of the source
    int16_t started;
    int16_t whole;           // serving decoded data from block
    int16_t sourceDone;      // the replay has reached the source's end
    int16_t failed;          // the fallback's data ended in an error
    uint8_t* staging;        // KEMem: the replay's chunk of the source's rest
    KEFlateParams params;    // for the fallback, with a copy of the row-width schedule
    int16_t hasParams;
    uint8_t area[kSpare];    // where the cursor stands before the first fill
};

WholeState* State(KEStm filter) noexcept { return KEFilterState<WholeState>(filter); }

// The replay under the fallback: the bytes read by the first fill, then
// whatever the source still has, then the source's end (0) or failure (-1).
int32_t Replay(uint8_t** baseField, int32_t used, int32_t final, void* clientData) {
    auto* s = static_cast<WholeState*>(clientData);
    if (final) return 0;
    if (s->replayed < s->inputSize) {
        const size_t left = s->inputSize - s->replayed;
        const int32_t n = int32_t(std::min<size_t>(left, size_t(1) << 30));
        *baseField = s->input + s->replayed;
        s->replayed += size_t(n);
        return n;
    }
    if (!s->sourceDone) {
        if (!s->staging) s->staging = static_cast<uint8_t*>(KEMemAlloc(size_t(kFallbackChunk)));
        if (!s->staging) return -1;  // memory short: the data cannot be had
        const int32_t n = KEStmRead(s->staging, 1, kFallbackChunk, s->source);
        if (n > 0) {
            *baseField = s->staging;
            return n;
        }
        s->sourceDone = 1;
    }
    return KEStmDecodeFailed(s->source) ? -1 : 0;
}

// Reads the source up to its end or the input limit; true when its end
// came.
bool ReadSource(WholeState* s) {
    size_t capacity = 0;
    for (;;) {
        if (s->inputSize == capacity) {
            if (capacity >= s->inputLimit) return false;
            const size_t grown = std::min(capacity ? capacity * 2 : kFirstInput, s->inputLimit);
            auto* bigger = static_cast<uint8_t*>(KEMemRealloc(s->input, grown));
            if (!bigger) return false;
            s->input = bigger;
            capacity = grown;
        }
        const size_t room = std::min<size_t>(capacity - s->inputSize, 0x40000000);
        const int32_t n = KEStmRead(s->input + s->inputSize, 1, int32_t(room), s->source);
        if (n > 0) s->inputSize += size_t(n);
        if (size_t(n) < room) return true;
    }
}

void ReleaseInput(WholeState* s) {
    KEMemFree(s->input);
    s->input = nullptr;
    s->inputSize = 0;
}

// Opens the fallback over the replay; it closes the replay when it closes.
// Without memory for it the filter fails at its first fill.
void OpenFallback(WholeState* s) {
    KEStm replay = KEStmNewClientProc(Replay, 0, s);
    if (!replay) return;
    s->fallback = KEFilterOpenFlateDecode(replay, s->hasParams ? &s->params : nullptr);
    if (!s->fallback) {
        KEStmClose(replay);
        return;
    }
    KEFilterCommonOf(s->fallback)->options = 1;
}

// The first fill's work: whole decoding, or the switch to the fallback.
void Start(KEStm filter, WholeState* s) {
    s->started = 1;
    // The source is read here once; the fill's common tail must not take
    // its failure for the filter's own before the fallback has delivered
    // the bytes that came before it.
    s->source = s->common.source;
    s->common.source = nullptr;
    const bool ended = s->source && ReadSource(s);
    // Short of the source's end, a stream that ends within the bytes read
    // decodes the same: zlib would stop at its end mark there too.
    if (s->source && !KEStmDecodeFailed(s->source)) {
        uint8_t* block = nullptr;
        size_t size = 0;
        if (KEFlateInflateWhole(s->input, s->inputSize, KEFlateWholeOutputBound(s->inputSize), kSpare, &block,
                                &size)) {
            uint8_t* data = block + kSpare;
            int32_t n = int32_t(size);
            if (KEPredictorApply(&data, &n, s->predictor, true) == 0) {
                // In place: the data may now start one byte earlier.
                s->block = block;
                s->served = size_t(data - block);
                s->decodedSize = s->served + size_t(n);
                s->whole = 1;
                ReleaseInput(s);
                return;
            }
        }
        KEMemFree(block);
    }
    s->sourceDone = ended && !KEStmDecodeFailed(s->source);
    if (!s->source) s->sourceDone = 1;
    OpenFallback(s);
}

int32_t ServeWhole(KEStm filter, WholeState* s) {
    uint8_t* at = s->block + s->served;
    KEFilterEmptyAt(filter, at);
    if (s->common.lastBuffer) {
        KEFilterMarkEnd(filter);
        return KEFilterGetcHoldLast(filter);
    }
    const int32_t n = int32_t(std::min<size_t>(s->decodedSize - s->served, 0x40000000));
    s->served += size_t(n);
    if (s->served == s->decodedSize) s->common.lastBuffer = 1;
    filter->count = n;
    if (n == 0) KEFilterMarkEnd(filter);
    return KEFilterGetcHoldLast(filter);
}

int32_t ServeFallback(KEStm filter, WholeState* s) {
    if (!s->block) s->block = static_cast<uint8_t*>(KEFilterAllocBuffer(filter, kSpare + kFallbackChunk));
    if (!s->block || !s->fallback) {
        KEFilterMarkError(filter);
        return -1;
    }
    uint8_t* buffer = s->block + kSpare;
    KEFilterEmptyAt(filter, buffer);
    if (s->failed) {
        KEFilterMarkError(filter);
        return KEFilterGetcHoldLast(filter);
    }
    if (s->common.lastBuffer) {
        KEFilterMarkEnd(filter);
        return KEFilterGetcHoldLast(filter);
    }
    KEStm fallback = s->fallback;
    const int32_t n = KEStmRead(buffer, 1, kFallbackChunk, fallback);
    // An error flag with nothing left to read ends the data; the flag alone
    // can show while the bytes decoded before the fault are still there.
    const bool fault = (fallback->flags & KE_STM_FLAG_ERROR) && fallback->count <= 0;
    if (n < kFallbackChunk || fault) {
        s->common.lastBuffer = 1;
        if (KEFilterIsTruncated(fallback)) filter->flags2 |= kKEFilterFlag2Truncated;
        if (KEStmDecodeFailed(fallback)) s->failed = 1;
    }
    if (s->failed) filter->flags |= KE_STM_FLAG_ERROR;
    filter->count = n;
    if (n == 0) {
        if (s->failed)
            KEFilterMarkError(filter);
        else
            KEFilterMarkEnd(filter);
    }
    return KEFilterGetcHoldLast(filter);
}

int32_t WholeFill(KEStm filter) {
    WholeState* s = State(filter);
    if (!s->started) Start(filter, s);
    if (KEFilterFailed(filter)) {
        KEFilterEmptyAt(filter, s->block ? s->block + kSpare : s->area + kSpare);
        KEFilterMarkError(filter);
        return KEFilterGetcHoldLast(filter);
    }
    return s->whole ? ServeWhole(filter, s) : ServeFallback(filter, s);
}

int32_t WholeClose(KEStm filter) {
    WholeState* s = State(filter);
    if (s->fallback) KEStmClose(s->fallback);
    s->fallback = nullptr;
    ReleaseInput(s);
    KEMemFree(s->staging);
    s->staging = nullptr;
    if (s->whole) KEMemFree(s->block);
    s->block = nullptr;
    if (s->started) s->common.source = s->source;
    return KEFilterClose(filter);
}

const KEStmProcs kFlateWholeProcs = {
    WholeFill,     KEStmFailByte,    KEStmMemRead,      KEStmNoWrite,    KEFilterUngetc,
    KEFilterFlush, WholeClose,       KEFilterAvailable, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek, KEStmFailNoArgs,  KEStmNoWindow,     "!FlateDecodeFilter",
};

}  // namespace

size_t KEFlateWholeOutputBound(size_t inSize) noexcept {
    constexpr size_t kFloor = size_t(1) << 25;
    constexpr size_t kCeiling = size_t(1) << 30;
    if (inSize >= (kCeiling - kFloor) / 64) return kCeiling;
    return kFloor + inSize * 64;
}

bool KEFlateInflateWhole(const uint8_t* in, size_t inSize, size_t bound, size_t front, uint8_t** block,
                         size_t* size) {
    *block = nullptr;
    *size = 0;
    if (!in || inSize == 0 || bound == 0) return false;
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor) return false;
    size_t capacity = inSize <= bound / kOutputPerInput ? std::max(inSize * kOutputPerInput, kMinOutput) : bound;
    capacity = std::min(capacity, bound);
    bool done = false;
    for (;;) {
        auto* out = static_cast<uint8_t*>(KEMemAlloc(front + capacity));
        if (!out) break;
        size_t produced = 0;
        const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor, in, inSize, out + front,
                                                                       capacity, nullptr, &produced);
        if (result == LIBDEFLATE_SUCCESS) {
            if (capacity - produced > kSlack) {
                // Held until the reader is done: give back what is unused.
                if (auto* cut = static_cast<uint8_t*>(KEMemRealloc(out, front + produced + 1))) out = cut;
            }
            *block = out;
            *size = produced;
            done = true;
            break;
        }
        KEMemFree(out);
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= bound) break;
        capacity = capacity <= bound / 2 ? capacity * 2 : bound;
    }
    libdeflate_free_decompressor(decompressor);
    return done;
}

namespace {

// The calling thread's last compressor, kept for its next deflate (a
// whole stream, or an object-stream packer's): a compressor is hundreds of
// KB of tables, and a save deflates many small streams (object streams,
// cross-reference streams) one after another. It goes when the thread
// ends.
struct KeptCompressor {
    libdeflate_compressor* compressor = nullptr;
    int level = -1;
    ~KeptCompressor() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
};
thread_local KeptCompressor t_kept;

}  // namespace

libdeflate_compressor* KEFlateTakeCompressor(int level) {
    level = std::clamp(level, 0, 12);
    if (t_kept.compressor && t_kept.level == level) return std::exchange(t_kept.compressor, nullptr);
    return libdeflate_alloc_compressor(level);
}

void KEFlateKeepCompressor(libdeflate_compressor* compressor, int level) noexcept {
    if (!compressor) return;
    if (t_kept.compressor) libdeflate_free_compressor(t_kept.compressor);
    t_kept.compressor = compressor;
    t_kept.level = std::clamp(level, 0, 12);
}

bool KEFlateDeflateWhole(const uint8_t* in, size_t inSize, int level, uint8_t** block, size_t* size) {
    *block = nullptr;
    *size = 0;
    level = std::clamp(level, 0, 12);
    libdeflate_compressor* compressor = KEFlateTakeCompressor(level);
    if (!compressor) return false;
    const size_t capacity = libdeflate_zlib_compress_bound(compressor, inSize);
    auto* out = static_cast<uint8_t*>(KEMemAlloc(capacity));
    const size_t produced = out ? libdeflate_zlib_compress(compressor, inSize ? in : out, inSize, out, capacity) : 0;
    KEFlateKeepCompressor(compressor, level);
    // The bound always suffices: 0 only means no output block.
    if (produced == 0) {
        KEMemFree(out);
        return false;
    }
    *block = out;
    *size = produced;
    return true;
}

KEStm KEFilterOpenFlateDecodeWhole(KEStm source, const KEFlateParams* params) {
    return KEFilterOpenFlateDecodeWholeLimited(source, params, kKEFlateWholeMaxInput);
}

KEStm KEFilterOpenFlateDecodeWholeLimited(KEStm source, const KEFlateParams* params, size_t inputLimit) {
    KEStm filter = KEFilterAlloc(&kFlateWholeProcs, sizeof(WholeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_READ;
    KEFilterAttachSource(source, filter, params);
    WholeState* s = State(filter);
    s->inputLimit = std::min(inputLimit, kKEFlateWholeMaxInput);
    // The same parameters as the incremental filter refuses are refused.
    s->predictor = KEPredictorNew(filter, params ? &params->predictor : nullptr, kKEFlateChunk);
    if (!s->predictor) return KEFilterFree(filter);
    if (params) {
        // The fallback opens only when needed: it gets a copy of the
        // parameters, and of the row-width schedule (valid here, as the
        // predictor just read it; PNG rows use it, up to its 0).
        s->params = *params;
        s->params.predictor.schedule = nullptr;
        s->hasParams = 1;
        const int32_t* schedule = params->predictor.schedule;
        if (schedule && params->predictor.Predictor >= 10) {
            size_t n = 0;
            while (schedule[n] != 0) ++n;
            auto* copy = static_cast<int32_t*>(KEFilterAllocBuffer(filter, (n + 1) * sizeof(int32_t)));
            if (!copy) return KEFilterFree(filter);
            std::memcpy(copy, schedule, (n + 1) * sizeof(int32_t));
            s->params.predictor.schedule = copy;
        }
    }
    KEFilterEmptyAt(filter, s->area + kSpare);
    return filter;
}
