// CCITTFaxEncode: whole rows of packed pixels in, Group 3 or Group 4 codes
// out. Each row is coded into a list of code words first (both ways in
// mixed mode, where the shorter wins), then written.
#include <cstring>

#include "filters/KECCITT.h"
#include "filters/KECCITTRows.h"
#include "filters/KECCITTTables.h"

namespace {

// The longest run one make-up code can state; PutRun repeats it for longer runs.
constexpr int32_t kLongestMakeUp = 2560;

// A list of code words, each the code in the high bits and its length in
// the low byte.
struct CodeList {
    uint32_t* words;
    int32_t size;
    int32_t capacity;
    int64_t bits;
    // Set once a word was dropped, so the list is incomplete and must not be written.
    bool overflow;

    void Clear() {
        size = 0;
        bits = 0;
        overflow = false;
    }
    // A full list drops the word and only notes it, so callers can code a whole row and test
    // overflow once at the end.
    void Put(const KECCITTCode& code) {
        if (size >= capacity) {
            overflow = true;
            return;
        }
        words[size++] = (uint32_t(code.bits) << 8) | code.length;
        bits += code.length;
    }
    // Ends with a terminating code even for a remainder of 0, since the decoder reads on until it
    // meets one. A run of 200 gives a make-up code and the terminating code for 200 & 63 = 8; 2623
    // gives the 2560 code, then the terminating code for 63 alone.
    void PutRun(int32_t colour, int32_t run) {
        while (run > kLongestMakeUp) {
            Put(KECCITTMakeUpCode(colour, kLongestMakeUp));
            run -= kLongestMakeUp;
        }
        if (run >= 64) Put(KECCITTMakeUpCode(colour, run));
        Put(KECCITTTerminatingCode(colour, run & 63));
    }
};

// Pixels collect in row through the stream's cursor. CodeRow turns a full row into a change list,
// that into code words in oneD or twoD, and those into bytes by way of pending.
struct CCITTEncodeState {
    KEFilterCommon common;
    KECCITTParams params;
    int32_t bytesPerRow;
    int32_t rowCount;
    // Rows that may still be two-dimensional before a one-dimensional one is forced; used only
    // with K > 0.
    int32_t rowsUntil1D;
    int32_t* lists[2];
    int32_t counts[2];
    int32_t current;
    CodeList oneD;
    CodeList twoD;
    // Only the low pendingBits bits count; bits already written stay above them until they are
    // shifted out.
    uint64_t pending;      // output bits not yet written, right-aligned
    int32_t pendingBits;   // fewer than 8 between rows
    uint8_t* row;

    int32_t* Changes() noexcept { return lists[current]; }
    int32_t* Reference() noexcept { return lists[current ^ 1]; }
};

CCITTEncodeState* State(KEStm filter) noexcept { return KEFilterState<CCITTEncodeState>(filter); }

// Runs alternate from white, so the parity of i is the colour. With 8 columns, changes {3, 5} give
// white 3, black 2, white 3; a row that starts black has its first change at 0 and so a white run
// of 0.
void OneDimensional(const int32_t* changes, int32_t count, int32_t columns, CodeList& out) {
    int32_t position = 0;
    for (int32_t i = 0; i <= count; ++i) {
        const int32_t end = i < count ? changes[i] : columns;
        out.PutRun(i & 1, end - position);
        position = end;
    }
}

// Needs the sentinels equal to columns behind both lists: the searches have no index checks and
// stop only there.
void TwoDimensional(const int32_t* changes, const int32_t* reference, int32_t columns, CodeList& out) {
    int32_t a0 = -1;
    int32_t colour = 0;
    int32_t ci = 0;  // index of a1 in the coding row
    int32_t bi = 0;  // index of b1 in the reference row
    while (a0 < columns) {
        while (changes[ci] <= a0) ++ci;
        const int32_t a1 = changes[ci];
        // Even entries turn to black and odd ones to white, so b1's index must have the parity of
        // colour; the search then moves in twos to keep it.
        if ((bi & 1) != colour) ++bi;
        while (reference[bi] <= a0) bi += 2;
        // Passes while b2 lies before a1.
        int32_t passes = 0;
        // Looks ahead on a copy, because horizontal mode drops the passes and goes on from the
        // unmoved a0.
        int32_t b = bi;
        while (reference[b + 1] < a1) {
            ++passes;
            b += 2;
        }
        const int32_t delta = a1 - reference[b];
        // Vertical codes reach three pixels either way: a1 = 10 against 12 is delta -2 and fits,
        // against 20 it does not.
        if (passes > 5 || delta > 3 || delta < -3) {
            const int32_t start = a0 < 0 ? 0 : a0;
            // When a1 is the last change or the row's end, this reads a sentinel, and the second
            // run goes up to columns.
            const int32_t a2 = changes[ci + 1];
            out.Put(kKECCITTHorizontalCode);
            out.PutRun(colour, a1 - start);
            out.PutRun(colour ^ 1, a2 - a1);
            a0 = a2;
            continue;
        }
        for (int32_t i = 0; i < passes; ++i) out.Put(kKECCITTPassCode);
        out.Put(KECCITTVerticalCode(delta));
        // The colour flips, and a1 may lie left of b1, so the entry before b can be the next b1.
        // With reference {4, 6} and a1 = 3 coded against 6, the next b1 is 4.
        bi = b > 0 ? b - 1 : 0;
        a0 = a1;
        colour ^= 1;
    }
}

// bits must have nothing set above length. With 5 bits pending, a 13-bit code makes 18: two bytes
// go out and 2 bits stay. Write failures are not seen here; callers look at the destination
// afterwards.
void PutBits(CCITTEncodeState* s, KEStm destination, uint32_t bits, int32_t length) {
    s->pending = (s->pending << length) | bits;
    s->pendingBits += length;
    while (s->pendingBits >= 8) {
        s->pendingBits -= 8;
        KEStmPutc(int32_t((s->pending >> s->pendingBits) & 0xFF), destination);
    }
}

void PutCode(CCITTEncodeState* s, KEStm destination, const KECCITTCode& code) {
    PutBits(s, destination, code.bits, code.length);
}

// Zero bits that put the next end-of-line's end, or the next row's start,
// on a byte boundary.
void PutFill(CCITTEncodeState* s, KEStm destination) {
    if (!s->params.EncodedByteAlign) return;
    // With 6 bits pending, an end-of-line needs 6 zeros: 6 + 6 + 12 = 24. Without one, 3 pending
    // bits need 5.
    const int32_t fill = s->params.EndOfLine ? (12 - s->pendingBits) % 8 : (8 - s->pendingBits) % 8;
    PutBits(s, destination, 0, fill);
}

bool CannotWrite(KEStm filter, KEStm destination) {
    return !destination || KEFilterFailed(destination) || KEFilterEndedOrFailed(filter);
}

// Codes the row in the buffer when it is complete. -1 on failure.
int32_t CodeRow(KEStm filter) {
    CCITTEncodeState* s = State(filter);
    KEStm destination = s->common.source;
    // A full row stays in the buffer until the next byte or the finish call arrives.
    if (filter->cur - s->row != s->bytesPerRow) return 0;
    if (CannotWrite(filter, destination)) {
        KEFilterMarkError(filter);
        return -1;
    }
    const KECCITTParams& p = s->params;
    // Only the cursor is rewound; the pixels stay in place and are coded below before new ones
    // overwrite them.
    filter->base = filter->cur = s->row;
    filter->count = s->bytesPerRow;
    // Rows beyond Rows are accepted and dropped without output.
    if (p.Rows > 0 && s->rowCount >= p.Rows) return 0;
    PutFill(s, destination);
    const int32_t columns = p.Columns;
    const int32_t count = KECCITTRowChanges(s->row, columns, p.BlackIs1 != 0, s->Changes());
    CodeList* chosen = &s->oneD;
    // oneD also carries the Group 4 codes when K < 0.
    s->oneD.Clear();
    if (p.EndOfLine) s->oneD.Put(kKECCITTEndOfLineCode);
    if (p.K < 0) {
        TwoDimensional(s->Changes(), s->Reference(), columns, s->oneD);
    } else {
        // The tag bit follows the end-of-line: 1 announces a one-dimensional row, 0 a
        // two-dimensional one.
        if (p.K > 0) s->oneD.Put({1, 1});
        OneDimensional(s->Changes(), count, columns, s->oneD);
        if (p.K > 0 && s->rowsUntil1D > 0) {
            s->twoD.Clear();
            if (p.EndOfLine) s->twoD.Put(kKECCITTEndOfLineCode);
            s->twoD.Put({0, 1});
            TwoDimensional(s->Changes(), s->Reference(), columns, s->twoD);
        }
        if (p.K > 0) {
            // rowsUntil1D is tested first because twoD is stale when it is 0. A tie goes to the
            // one-dimensional row, which renews the allowance: with K = 4, up to three
            // two-dimensional rows may follow.
            if (s->rowsUntil1D > 0 && !s->twoD.overflow && s->twoD.bits < s->oneD.bits) {
                chosen = &s->twoD;
                --s->rowsUntil1D;
            } else {
                s->rowsUntil1D = p.K - 1;
            }
        }
    }
    if (chosen->overflow) {
        KEFilterMarkError(filter);
        return -1;
    }
    for (int32_t i = 0; i < chosen->size; ++i) {
        const uint32_t word = chosen->words[i];
        PutBits(s, destination, word >> 8, int32_t(word & 0xFF));
    }
    s->counts[s->current] = count;
    // The row just coded becomes the reference of the next.
    s->current ^= 1;
    ++s->rowCount;
    return KEFilterFailed(destination) ? (KEFilterMarkError(filter), -1) : 0;
}

int32_t CCITTEncodeFlushByte(int32_t byte, KEStm filter) {
    if (CodeRow(filter) < 0) return -1;
    CCITTEncodeState* s = State(filter);
    if (filter->cur - s->row >= s->bytesPerRow) {
        KEFilterMarkError(filter);
        return -1;
    }
    *filter->cur++ = uint8_t(byte);
    filter->count = int32_t(s->bytesPerRow - (filter->cur - s->row));
    // Masked so that a byte of 0xFF is not taken for the -1 of a failure.
    return byte & 0xFF;
}

int32_t CCITTEncodeReset(KEStm filter) {
    CCITTEncodeState* s = State(filter);
    s->rowCount = 0;
    s->rowsUntil1D = 0;
    s->current = 0;
    s->counts[0] = s->counts[1] = 0;
    // With no changes, both lists describe a white row, the reference the first row is coded
    // against.
    KECCITTCloseChanges(s->lists[0], 0, s->params.Columns);
    KECCITTCloseChanges(s->lists[1], 0, s->params.Columns);
    s->pending = 0;
    s->pendingBits = 0;
    filter->base = filter->cur = s->row;
    filter->count = s->bytesPerRow;
    return 0;
}

int32_t CCITTEncodeFinish(KEStm filter) {
    if (filter->flags & KE_STM_FLAG_EOF) return -1;
    CCITTEncodeState* s = State(filter);
    const KECCITTParams& p = s->params;
    KEStm destination = s->common.source;
    // Codes a last full row still waiting. A failure marks the filter, which CannotWrite then
    // sees.
    CodeRow(filter);
    // Pixels left now are an incomplete row: they are not coded, and the call ends in an error
    // although the end marks are still written.
    const bool partial = filter->cur != s->row;
    if (!CannotWrite(filter, destination)) {
        PutFill(s, destination);
        if (p.EndOfBlock) {
            // Group 4 ends with two end-of-line codes, Group 3 with six, each followed by a 1 tag
            // in mixed mode.
            const int32_t marks = p.K < 0 ? 2 : 6;
            for (int32_t i = 0; i < marks; ++i) {
                PutCode(s, destination, kKECCITTEndOfLineCode);
                if (p.K > 0) PutBits(s, destination, 1, 1);
            }
        }
        if (s->pendingBits > 0) PutBits(s, destination, 0, 8 - s->pendingBits);
    }
    filter->flags |= KE_STM_FLAG_EOF;
    filter->count = 0;
    if (partial || !destination || KEFilterFailed(destination)) filter->flags |= KE_STM_FLAG_ERROR;
    return KEFilterFailed(filter) ? -1 : 0;
}

const KEStmProcs kCCITTEncodeProcs = {
    KEStmFailNoArgs, CCITTEncodeFlushByte, KEStmNoRead,     KEStmMemWrite,    KEStmFailByte,
    KEFilterFlush,   KEFilterClose,        KEStmFailNoArgs, CCITTEncodeReset, CCITTEncodeFinish,
    KEStmFailSeek,   KEStmFailNoArgs,      KEStmNoWindow,   "!CCITTFaxEncodeFilter",
};

}  // namespace

KEStm KEFilterOpenCCITTFaxEncode(KEStm destination, const KECCITTParams* params) {
    const KECCITTParams p = params ? *params : KECCITTDefaultParams(false);
    if (!KECCITTParamsUsable(p)) return nullptr;
    KEStm filter = KEFilterAlloc(&kCCITTEncodeProcs, sizeof(CCITTEncodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_WRITE;
    CCITTEncodeState* s = State(filter);
    s->params = p;
    s->bytesPerRow = (p.Columns + 7) / 8;
    const int64_t entries = KECCITTChangeCapacity(p.Columns);
    const int64_t words = entries * 4;
    s->lists[0] = static_cast<int32_t*>(KEFilterAllocBuffer(filter, size_t(entries) * sizeof(int32_t)));
    s->lists[1] = static_cast<int32_t*>(KEFilterAllocBuffer(filter, size_t(entries) * sizeof(int32_t)));
    s->oneD.words = static_cast<uint32_t*>(KEFilterAllocBuffer(filter, size_t(words) * sizeof(uint32_t)));
    s->twoD.words = static_cast<uint32_t*>(KEFilterAllocBuffer(filter, size_t(words) * sizeof(uint32_t)));
    s->row = static_cast<uint8_t*>(KEFilterAllocBuffer(filter, size_t(s->bytesPerRow) + 1));
    if (!s->lists[0] || !s->lists[1] || !s->oneD.words || !s->twoD.words || !s->row) return KEFilterFree(filter);
    s->oneD.capacity = s->twoD.capacity = int32_t(words);
    // Attached only once every buffer exists, so the failure returns above come before the
    // destination is involved.
    KEFilterAttachSource(destination, filter, params);
    CCITTEncodeReset(filter);
    return filter;
}
