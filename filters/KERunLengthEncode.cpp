// RunLengthEncode: bytes that repeat become runs (two or more equal bytes),
// the others gather into literals of up to 128 bytes. Runs and literals
// carry over from one buffer to the next.
#include "filters/KEFilter.h"
#include "filters/KERunLength.h"

namespace {

// Compresses the bytes written to a filter stream into runs and literals, each led by a length
// byte. Drain hands the buffered bytes to EncodeByte, which counts equal bytes in runByte and
// runCount and moves lone ones to literal. A waiting literal precedes the pending run in the
// input, so it must be written first. RunLengthEncodeFinish drains the rest, writes what is
// pending and adds the end code.
constexpr int32_t kChunk = 256;
constexpr int32_t kMaxRun = 128;
constexpr int32_t kEndCode = 128;

struct RunLengthEncodeState {
    KEFilterCommon common;
    int64_t recordLength;  // 0: no records
    int64_t recordLeft;    // input bytes left in the current record
    int32_t literalCount;  // bytes waiting in literal
    int32_t runByte;
    int32_t runCount;      // equal bytes seen in a row, the last one included
    uint8_t literal[kMaxRun];
    uint8_t buffer[kChunk];
};

RunLengthEncodeState* State(KEStm filter) noexcept { return KEFilterState<RunLengthEncodeState>(filter); }

void EmitLiteral(RunLengthEncodeState* s, KEStm destination) {
    const int32_t n = s->literalCount;
    if (n == 0) return;
    KEStmPutc(n - 1, destination);
    if (n > 8) {
        KEStmWrite(s->literal, 1, n, destination);
    } else {
        for (int32_t k = 0; k < n; ++k) KEStmPutc(s->literal[k], destination);
    }
    s->literalCount = 0;
}

void EmitRun(RunLengthEncodeState* s, KEStm destination) {
    // runCount is 2 to 128 here, giving codes 255 down to 129, so a run's length byte cannot be
    // mistaken for the end code 128.
    KEStmPutc(257 - s->runCount, destination);
    KEStmPutc(s->runByte, destination);
    s->runCount = 0;
}

// A lone byte before a different one joins the literal.
void JoinLiteral(RunLengthEncodeState* s, KEStm destination) {
    s->literal[s->literalCount++] = uint8_t(s->runByte);
    s->runCount = 0;
    // Written as soon as it is full, so the store above has room on the next call.
    if (s->literalCount == kMaxRun) EmitLiteral(s, destination);
}

// Writes everything pending.
void EmitPending(RunLengthEncodeState* s, KEStm destination) {
    if (s->runCount >= 2) {
        EmitLiteral(s, destination);
        EmitRun(s, destination);
        return;
    }
    if (s->runCount == 1) JoinLiteral(s, destination);
    // If the lone byte filled the literal, JoinLiteral has already written it and this does
    // nothing.
    EmitLiteral(s, destination);
}

void EncodeByte(RunLengthEncodeState* s, KEStm destination, int32_t c) {
    if (s->runCount > 0 && c == s->runByte) {
        // EmitRun sets runCount to 0, so a further equal byte starts a new run: 300 equal bytes
        // become runs of 128, 128 and 44.
        if (++s->runCount == kMaxRun) {
            EmitLiteral(s, destination);
            EmitRun(s, destination);
        }
    } else {
        // For A A B C the pair goes out as a run when B arrives, and B joins the literal when C
        // arrives.
        if (s->runCount == 1) {
            JoinLiteral(s, destination);
        } else if (s->runCount >= 2) {
            EmitLiteral(s, destination);
            EmitRun(s, destination);
        }
        s->runByte = c;
        s->runCount = 1;
    }
    if (s->recordLength > 0 && --s->recordLeft == 0) {
        // Nothing may stay pending here, or a run or literal would reach into the next record.
        EmitPending(s, destination);
        s->recordLeft = s->recordLength;
    }
}

bool CannotWrite(KEStm filter, KEStm destination) {
    return !destination || KEFilterFailed(destination) || KEFilterEndedOrFailed(filter);
}

int32_t Drain(KEStm filter) {
    RunLengthEncodeState* s = State(filter);
    KEStm destination = s->common.source;
    if (CannotWrite(filter, destination)) {
        // On failure the buffered bytes are dropped.
        filter->base = filter->cur = s->buffer;
        KEFilterMarkError(filter);
        return -1;
    }
    const int32_t n = int32_t(filter->cur - s->buffer);
    for (int32_t i = 0; i < n; ++i) EncodeByte(s, destination, s->buffer[i]);
    filter->base = filter->cur = s->buffer;
    filter->count = kChunk;
    return 0;
}

int32_t RunLengthEncodeFlushByte(int32_t byte, KEStm filter) {
    if (Drain(filter) < 0) return -1;
    *filter->cur++ = uint8_t(byte);
    // The buffer was just emptied, and the byte passed in takes the first of its places.
    filter->count = kChunk - 1;
    return byte & 0xFF;
}

int32_t RunLengthEncodeFinish(KEStm filter) {
    // Once the end flag is set, a repeated call must not write a second end code.
    if (filter->flags & KE_STM_FLAG_EOF) return -1;
    RunLengthEncodeState* s = State(filter);
    KEStm destination = s->common.source;
    if (Drain(filter) == 0) {
        EmitPending(s, destination);
        KEStmPutc(kEndCode, destination);
    }
    KEFilterMarkEnd(filter);
    return (KEFilterFailed(filter) || !destination || KEFilterFailed(destination)) ? -1 : 0;
}

const KEStmProcs kRunLengthEncodeProcs = {
    KEStmFailNoArgs, RunLengthEncodeFlushByte, KEStmNoRead,     KEStmMemWrite,   KEStmFailByte,
    KEFilterFlush,   KEFilterClose,            KEStmFailNoArgs, KEStmFailNoArgs, RunLengthEncodeFinish,
    KEStmFailSeek,   KEStmFailNoArgs,          KEStmNoWindow,   "!RunLengthEncodeFilter",
};

}  // namespace

KEStm KEFilterOpenRunLengthEncode(KEStm destination, const KERunLengthEncodeParams* params) {
    KEStm filter = KEFilterAlloc(&kRunLengthEncodeProcs, sizeof(RunLengthEncodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_WRITE;
    RunLengthEncodeState* s = State(filter);
    filter->base = filter->cur = s->buffer;
    filter->count = kChunk;
    if (params && params->recordLength > 0) s->recordLength = s->recordLeft = params->recordLength;
    KEFilterAttachSource(destination, filter, params);
    return filter;
}
