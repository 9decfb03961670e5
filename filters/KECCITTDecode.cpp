// CCITTFaxDecode: one row of packed pixels per fill. End-of-line codes,
// the end-of-block and return-to-control marks, byte alignment and damaged
// rows are handled here; the rows themselves are decoded in
// KECCITTDecodeRow.cpp.
#include <cstring>

#include "filters/KECCITT.h"
#include "filters/KECCITTDecodeRow.h"
#include "filters/KECCITTRows.h"

namespace {

// Spare bytes behind the row (the reader's direct-read margin) and the one
// in front of it for the byte held back.
constexpr int32_t kRowSlack = 21;

struct CCITTDecodeState {
    KEFilterCommon common;
    KECCITTParams params;
    KECCITTBitReader in;
    KECCITTRowCoding coding;
    int32_t bytesPerRow;
    int32_t rowCount;
    int32_t damagedTotal;
    int32_t damagedRun;
    int32_t* lists[2];
    int32_t counts[2];
    int32_t current;  // index of the list being decoded; the other is the reference row
    bool started;     // the first row (or its end-of-line) has been looked for
    bool failed;
    bool handedBack;
    uint8_t* rowArea;  // spare byte, then the row

    uint8_t* Row() noexcept { return rowArea + 1; }
    int32_t* Reference() noexcept { return lists[current ^ 1]; }
    int32_t ReferenceCount() const noexcept { return counts[current ^ 1]; }
};

CCITTDecodeState* State(KEStm filter) noexcept { return KEFilterState<CCITTDecodeState>(filter); }

enum class Step { kNothing, kRow };

// Skips to the next end-of-line code, leaving the reader in front of it
// with no more than eleven zero bits before its 1 and the bit after it in
// the window. False when the data ends first.
bool SeekEndOfLine(KECCITTBitReader& in) {
    for (;;) {
        in.Ensure();
        if (in.ended && in.RealBits() < 12) return false;
        const int32_t zeros = in.LeadingZeros();
        if (zeros >= 11) {
            if (zeros < in.count) {
                in.Skip(zeros - 11);
                in.Ensure();
                return true;
            }
            in.Skip(zeros - 11);  // a long fill: keep eleven zeros in front
            continue;
        }
        in.Skip(zeros + 1);
    }
}

// Consumes fill bits and an end-of-line code (the reader is at eleven zero
// bits). False when the data ends in the zeros.
bool ConsumeEndOfLine(KECCITTBitReader& in) {
    for (;;) {
        in.Ensure();
        const int32_t zeros = in.LeadingZeros();
        if (zeros < in.count) {
            if (zeros >= in.RealBits()) return false;
            in.Skip(zeros);
            in.Skip(1);
            return true;
        }
        if (in.ended) return false;
        in.Skip(in.count > 48 ? 48 : in.count);
    }
}

// A row that cannot be decoded. Tolerated only with end-of-line codes to
// resynchronise on, in one-dimensional or mixed data, and up to the
// allowed number; the first damaged row of a run repeats the previous row,
// later ones are white.
Step Damaged(CCITTDecodeState* s) {
    const KECCITTParams& p = s->params;
    ++s->damagedTotal;
    ++s->damagedRun;
    if (s->damagedTotal > p.DamagedRowsBeforeError || p.K < 0 || !p.EndOfLine) {
        s->failed = true;
        return Step::kNothing;
    }
    const int32_t columns = p.Columns;
    if (s->damagedRun == 1)
        KECCITTRenderRow(s->Reference(), s->ReferenceCount(), columns, p.BlackIs1 != 0, s->Row());
    else
        KECCITTRenderRow(nullptr, 0, columns, p.BlackIs1 != 0, s->Row());
    ++s->rowCount;
    return Step::kRow;
}

// What a run of end-of-line codes means.
enum class Marks { kRow, kEnd, kDamaged };

// The data stopped: an ordinary end, unless an end mark was promised and
// no damaged rows are allowed.
Marks AtDataEnd(const KECCITTParams& p) {
    return (p.EndOfBlock && p.DamagedRowsBeforeError <= 0) ? Marks::kDamaged : Marks::kEnd;
}

// The reader is at eleven zero bits: consumes the end-of-line and those
// that follow it directly, and says what they mean.
Marks EndOfLines(CCITTDecodeState* s) {
    KECCITTBitReader& in = s->in;
    const KECCITTParams& p = s->params;
    if (!ConsumeEndOfLine(in)) return AtDataEnd(p);
    const int32_t most = p.K < 0 ? 2 : 6;
    int32_t n = 1;
    while (n < most) {
        in.Ensure();
        int32_t tag = 1;
        if (p.K > 0) {
            if ((in.Peek(12) & 0x7FF) != 0) break;
            tag = int32_t(in.Peek(1));
            in.Skip(1);
        } else if (in.Peek(11) != 0) {
            break;
        }
        if (!ConsumeEndOfLine(in)) return AtDataEnd(p);
        if (tag == 1) ++n;
    }
    if (n == 1) return Marks::kRow;
    if (p.K < 0 || n >= 6) return Marks::kEnd;
    if (n >= 3 && p.DamagedRowsBeforeError > 0) return Marks::kEnd;
    if (in.DataEnded()) return AtDataEnd(p);
    return Marks::kDamaged;
}

// One step of the fill: a row, a substitute row, or nothing (the data
// ended or failed).
Step DecodeStep(CCITTDecodeState* s) {
    KECCITTBitReader& in = s->in;
    const KECCITTParams& p = s->params;
    KEFilterCommon& common = s->common;
    if (p.Rows > 0 && s->rowCount >= p.Rows && !p.EndOfBlock) {
        common.lastBuffer = 1;
        return Step::kNothing;
    }
    if (p.EncodedByteAlign && !p.EndOfLine) in.Align();
    if (s->damagedRun > 0) {
        if (p.K < 0) {
            s->failed = true;
            return Step::kNothing;
        }
        if (!SeekEndOfLine(in)) {
            common.lastBuffer = 1;
            return Step::kNothing;
        }
        if (p.K > 0 && (in.Peek(13) & 1) == 0) {
            // The row after the end-of-line must be one-dimensional; this
            // end-of-line is passed over.
            in.Skip(13);
            return Damaged(s);
        }
    } else if (p.EndOfLine && !s->started) {
        if (!SeekEndOfLine(in)) {
            common.lastBuffer = 1;
            return Step::kNothing;
        }
    }
    s->started = true;
    in.Ensure();
    if (in.Peek(11) == 0) {
        const Marks marks = EndOfLines(s);
        if (marks == Marks::kEnd) {
            common.lastBuffer = 1;
            return Step::kNothing;
        }
        if (marks == Marks::kDamaged) return Damaged(s);
    } else if (p.EndOfLine) {
        return Damaged(s);
    }
    bool twoDimensional = p.K < 0;
    if (p.K > 0) {
        in.Ensure();
        twoDimensional = in.Peek(1) == 0;
        in.Skip(1);
    }
    int32_t* changes = s->lists[s->current];
    int32_t& count = s->counts[s->current];
    const KECCITTRowResult result = twoDimensional
                                        ? KECCITTDecodeRow2D(in, s->coding, s->Reference(), changes, count)
                                        : KECCITTDecodeRow1D(in, s->coding, changes, count);
    if (result == kKECCITTRowGood) {
        s->damagedRun = 0;
        KECCITTRenderRow(changes, count, p.Columns, p.BlackIs1 != 0, s->Row());
        ++s->rowCount;
        s->current ^= 1;
        return Step::kRow;
    }
    if (result == kKECCITTRowUncompressed) return Damaged(s);
    if (p.Rows == 0) {
        common.lastBuffer = 1;
        return Step::kNothing;
    }
    return Damaged(s);
}

int32_t CCITTDecodeFill(KEStm filter) {
    CCITTDecodeState* s = State(filter);
    KEFilterEmptyAt(filter, s->Row());
    bool produced = false;
    if (!KEFilterFailed(filter))
        while (!produced && !s->common.lastBuffer && !s->failed) produced = DecodeStep(s) == Step::kRow;
    if (s->in.source && (s->in.source->flags & KE_STM_FLAG_ERROR)) s->failed = true;
    if ((s->common.lastBuffer || s->failed) && !s->handedBack) {
        s->handedBack = true;
        s->in.HandBackBytes();
    }
    if (produced && !s->failed) {
        filter->count = s->bytesPerRow;
    } else if (s->failed) {
        KEFilterMarkError(filter);
    } else {
        KEFilterMarkEnd(filter);
    }
    return KEFilterGetcHoldLast(filter);
}

int32_t CCITTDecodeReset(KEStm filter) {
    CCITTDecodeState* s = State(filter);
    s->common.lastBuffer = 0;
    s->rowCount = s->damagedTotal = s->damagedRun = 0;
    s->started = s->failed = s->handedBack = false;
    s->current = 0;
    s->counts[0] = s->counts[1] = 0;
    KECCITTCloseChanges(s->lists[0], 0, s->params.Columns);
    KECCITTCloseChanges(s->lists[1], 0, s->params.Columns);
    s->in.Reset(s->common.source);
    KEFilterEmptyAt(filter, s->Row());
    return 0;
}

int32_t CCITTDecodeClose(KEStm filter) {
    CCITTDecodeState* s = State(filter);
    if (!s->handedBack && s->common.source) {
        s->handedBack = true;
        s->in.HandBackBytes();
    }
    return KEFilterClose(filter);
}

const KEStmProcs kCCITTDecodeProcs = {
    CCITTDecodeFill, KEStmFailByte,    KEStmMemRead,      KEStmNoWrite,     KEFilterUngetc,
    KEFilterFlush,   CCITTDecodeClose, KEFilterAvailable, CCITTDecodeReset, KEStmFailNoArgs,
    KEStmFailSeek,   KEStmFailNoArgs,  KEStmNoWindow,     "!CCITTFaxDecodeFilter",
};

}  // namespace

KECCITTParams KECCITTDefaultParams(bool forDecoding) noexcept {
    KECCITTParams p{};
    p.Columns = 1728;
    p.EndOfBlock = 1;
    p.Uncompressed = forDecoding ? 1 : 0;
    return p;
}

KEStm KEFilterOpenCCITTFaxDecode(KEStm source, const KECCITTParams* params) {
    const KECCITTParams p = params ? *params : KECCITTDefaultParams(true);
    if (!KECCITTParamsUsable(p)) return nullptr;
    const KECCITTDecodeTables& tables = KECCITTGetDecodeTables();
    KEStm filter = KEFilterAlloc(&kCCITTDecodeProcs, sizeof(CCITTDecodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_READ;
    CCITTDecodeState* s = State(filter);
    s->params = p;
    s->bytesPerRow = (p.Columns + 7) / 8;
    const size_t listBytes = size_t(KECCITTChangeCapacity(p.Columns)) * sizeof(int32_t);
    s->lists[0] = static_cast<int32_t*>(KEFilterAllocBuffer(filter, listBytes));
    s->lists[1] = static_cast<int32_t*>(KEFilterAllocBuffer(filter, listBytes));
    s->rowArea = static_cast<uint8_t*>(KEFilterAllocBuffer(filter, size_t(s->bytesPerRow) + 1 + kRowSlack));
    if (!s->lists[0] || !s->lists[1] || !s->rowArea) return KEFilterFree(filter);
    s->coding = {&tables, p.Columns, p.Uncompressed != 0};
    KEFilterAttachSource(source, filter, params);
    CCITTDecodeReset(filter);
    return filter;
}
