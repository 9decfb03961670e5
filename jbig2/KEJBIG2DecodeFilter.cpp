// The JBIG2Decode filter: at its first read it gathers the JBIG2Globals data
// and the whole encoded page, decodes the page in one call and then hands
// out the rows (0 for a black pixel) from one plain buffer.
#include <cstring>
#include <utility>

#include "jbig2/JBIG2DecodePage.h"
#include "jbig2/KEJBIG2Filters.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Growth step of a block read to the end of its stream, and the spare room
// above which a finished block is shrunk to its content.
constexpr size_t kReadStep = 204800;
constexpr size_t kShrinkAbove = 51200;
// A declared data length is read into a block of at most this size first,
// which grows as the data comes in, so that a huge declared length costs
// nothing unless the bytes are really there.
constexpr size_t kFirstDeclaredBlock = size_t(4) << 20;
// The decoder takes 32-bit lengths; no JBIG2 page needs more than this.
constexpr size_t kMaxGathered = size_t(1) << 30;

struct DecodeState {
    KEFilterCommon common;
    KEJBIG2DecodeParams params;
    uint16_t options;
    int32_t decoded;
    uint8_t* block;  // the rows handed out (or the assembled file), owned
};

DecodeState* State(KEStm filter) { return KEFilterState<DecodeState>(filter); }

struct Gathered {
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    ~Gathered() { KEMemFree(data); }
    bool Reserve(size_t capacity_) {
        if (capacity_ <= capacity) return true;
        if (capacity_ > kMaxGathered) return false;
        auto* grown = static_cast<uint8_t*>(KEMemRealloc(data, capacity_));
        if (!grown) return false;
        data = grown;
        capacity = capacity_;
        return true;
    }
    void Shrink() {
        if (capacity - length <= kShrinkAbove || length == 0) return;
        // A failed shrink keeps the larger block.
        if (auto* shrunk = static_cast<uint8_t*>(KEMemRealloc(data, length))) {
            data = shrunk;
            capacity = length;
        }
    }
};

// Reads stm to its end, or until limit bytes are in (limit 0: no limit).
// False when the stream failed or memory ran out.
bool Gather(KEStm stm, size_t limit, Gathered* out) {
    if (stm->flags & KE_STM_FLAG_ERROR) return false;
    while (!(stm->flags & KE_STM_FLAG_EOF) && (limit == 0 || out->length < limit)) {
        size_t want = kReadStep;
        if (limit) {
            if (out->capacity == 0) {
                if (!out->Reserve(limit < kFirstDeclaredBlock ? limit : kFirstDeclaredBlock)) return false;
            } else if (out->length == out->capacity) {
                const size_t doubled = out->capacity * 2;
                if (!out->Reserve(doubled < limit ? doubled : limit)) return false;
            }
            want = out->capacity - out->length;
        } else if (!out->Reserve(out->length + kReadStep)) {
            return false;
        }
        const int32_t got = KEStmRead(out->data + out->length, 1, int32_t(want), stm);
        if (got > 0) out->length += size_t(got);
        if (stm->flags & KE_STM_FLAG_ERROR) return false;
        if (got <= 0) break;
    }
    out->Shrink();
    return true;
}

// Hands out n bytes of the state's block: the count is one larger, and the
// filter layer keeps that last byte back, so it is never delivered.
int32_t HandOut(KEStm filter, DecodeState* s, size_t n) {
    filter->base = filter->cur = s->block;
    filter->count = int32_t(n + 1);
    return KEFilterGetcHoldLast(filter);
}

int32_t Fail(KEStm filter) {
    filter->flags |= KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR;
    filter->count = 0;
    return KEFilterGetcHoldLast(filter);
}

// The JBIG2 file header of a sequential file of one page.
constexpr uint8_t kFileHeader[13] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1};

int32_t AssembleFile(KEStm filter, DecodeState* s, const uint8_t* globals, size_t globalsLength,
                     const Gathered& page) {
    const size_t total = sizeof kFileHeader + globalsLength + page.length;
    if (total >= kMaxGathered) return Fail(filter);
    s->block = static_cast<uint8_t*>(KEMemAlloc(total + 1));
    if (!s->block) return Fail(filter);
    std::memcpy(s->block, kFileHeader, sizeof kFileHeader);
    if (globalsLength) std::memcpy(s->block + sizeof kFileHeader, globals, globalsLength);
    if (page.length) std::memcpy(s->block + sizeof kFileHeader + globalsLength, page.data, page.length);
    s->block[total] = 0;
    return HandOut(filter, s, total);
}

void CloseGlobals(DecodeState* s) {
    if (KEStm globals = s->params.globals) {
        s->params.globals = nullptr;
        KEStmClose(globals);
    }
}

void ReleaseKeeperEntry(KEJBIG2DecodeParams* params) {
    if (params->keeper && params->keeperEntry) params->keeper->release(params->keeperEntry);
    params->keeper = nullptr;
    params->keeperEntry = nullptr;
}

thread_local uint32_t tGlobalsParsed = 0;

int32_t DecodeFill(KEStm filter) {
    DecodeState* s = State(filter);
    if (s->decoded) {
        KEStmSetEOF(filter);
        return -1;
    }
    s->decoded = 1;
    KEFilterEmptyAt(filter, nullptr);

    // The globals: segments decoded before from the same globals, else the
    // stream's data to its end, or the bytes given.
    JBIG2SegmentList* kept = nullptr;
    uint32_t keptCount = 0;
    const uint8_t* keptBytes = nullptr;
    uint32_t keptLength = 0;
    const KEJBIG2GlobalsKeeper* keeper = s->params.keeper;
    if (keeper && keeper->find(s->params.keeperEntry, &kept, &keptCount, &keptBytes, &keptLength)) CloseGlobals(s);
    Gathered globals;
    const uint8_t* globalsBytes = s->params.globalsBytes;
    size_t globalsLength = globalsBytes && s->params.globalsBytesLength > 0 ? size_t(s->params.globalsBytesLength) : 0;
    if (kept) {
        globalsBytes = keptBytes;
        globalsLength = keptLength;
    } else if (KEStm stream = s->params.globals) {
        s->params.globals = nullptr;
        const bool ok = Gather(stream, 0, &globals);
        KEStmClose(stream);
        if (!ok) return Fail(filter);
        globalsBytes = globals.data;
        globalsLength = globals.length;
    }

    Gathered page;
    KEStm source = s->common.source;
    const size_t declared = s->params.dataLength > 0 ? size_t(s->params.dataLength) : 0;
    if (!source || !Gather(source, declared, &page)) return Fail(filter);

    if (s->params.assembleFile) return AssembleFile(filter, s, globalsBytes, globalsLength, page);
    if (globalsLength >= kMaxGathered || page.length >= kMaxGathered) return Fail(filter);

    // Kept segments and supplied ones are decoded again only where the page
    // needs what they have not decoded yet; they stay their owner's.
    const uint16_t reuse = kept || s->params.useSuppliedSegments ? 1 : 0;
    JBIG2SegmentList* segments = kept ? kept : (reuse ? s->params.segmentList : nullptr);
    uint32_t segmentCount = kept ? keptCount : s->params.segmentCount;
    if (!reuse && globalsLength) ++tGlobalsParsed;
    uint8_t* rows = nullptr;
    uint32_t width = 0, height = 0;
    int32_t result = -1;
    const KEErrorCode raised = KECatchRaise([&] {
        result = JBIG2DecodePage(globalsBytes, uint32_t(globalsLength), page.data, uint32_t(page.length), reuse,
                                 &segments, &segmentCount, &rows, &width, &height);
    });
    const bool decoded = !raised && result == 0 && rows;
    // A list the decoder made is ours: the keeper takes it, with the bytes
    // it was parsed from, when the page decoded; otherwise it is freed.
    // (Globals bytes of the caller's stay the caller's: those segments are
    // not kept.)
    const bool ownBytes = globalsLength == 0 || globalsBytes == globals.data;
    if (!reuse && segments) {
        if (decoded && keeper && ownBytes) {
            uint8_t* bytes = globalsLength ? std::exchange(globals.data, nullptr) : nullptr;
            keeper->keep(s->params.keeperEntry, segments, segmentCount, bytes, uint32_t(globalsLength));
        } else {
            JBIG2SegmentListFree(segments);
        }
    }
    if (!decoded) {
        JBIG2Free(rows);
        return Fail(filter);
    }
    if (s->params.sizeRecord) {
        s->params.sizeRecord[2] = width;
        s->params.sizeRecord[3] = height;
    }
    s->block = rows;
    return HandOut(filter, s, size_t(height) * ((size_t(width) + 7) / 8));
}

int32_t DecodeClose(KEStm filter) {
    DecodeState* s = State(filter);
    JBIG2Free(s->block);
    s->block = nullptr;
    CloseGlobals(s);
    ReleaseKeeperEntry(&s->params);
    return KEFilterClose(filter);
}

const KEStmProcs kJBIG2DecodeProcs = {
    DecodeFill,    KEStmFailByte, KEStmMemRead,      KEStmNoWrite,    KEFilterUngetc,
    KEFilterFlush, DecodeClose,   KEFilterAvailable, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek, KEStmFailNoArgs, KEStmNoWindow,   "!JBIG2DecodeFilter",
};

}  // namespace

KEStm KEFilterOpenJBIG2Decode(KEStm source, const KEJBIG2DecodeParams* params) {
    // The globals stream and the keeper's entry belong to the filter from
    // here on, also when no filter can be made.
    auto dropGlobals = [params]() -> KEStm {
        if (!params) return nullptr;
        if (params->globals) KEStmClose(params->globals);
        if (params->keeper && params->keeperEntry) params->keeper->release(params->keeperEntry);
        return nullptr;
    };
    if (!source || !params) return dropGlobals();
    KEStm filter = KEFilterAlloc(&kJBIG2DecodeProcs, sizeof(DecodeState));
    if (!filter) return dropGlobals();
    filter->flags = KE_STM_FLAG_READ;
    DecodeState* s = State(filter);
    s->params = *params;
    s->options = params->options;
    s->decoded = 0;
    s->block = nullptr;
    KEFilterAttachSource(source, filter, params);
    KEFilterEmptyAt(filter, nullptr);
    return filter;
}

uint32_t KEJBIG2GlobalsParseCount() noexcept { return tGlobalsParsed; }
