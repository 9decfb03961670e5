// Filters: procedure-table streams that decode or encode one encoding. A
// decode filter reads encoded bytes from its source stream and offers the
// decoded bytes to its reader; an encode filter accepts bytes from its
// writer and writes the encoded bytes to its destination. Filters stack.
//
// Every filter is a KEStm record followed by the common fields below and
// then the filter's own state. Filters never raise: they report failure by
// the stream flags. A decode filter delivers every byte it decoded before a
// fault, then returns -1 with the error flag set.
//
// Decode filters hand their bytes out one chunk behind: the last byte of
// each chunk is held back and delivered at the start of the next one,
// through a spare byte in front of the decode buffer, so that the byte in
// front of the cursor is always the one delivered last and one byte can
// always be pushed back.
#pragma once

#include <cstdint>

#include "files/KEStm.h"

// Owned blocks per filter.
inline constexpr int32_t kKEFilterBufferSlots = 8;

// The fields every filter has, right behind the stream record.
struct KEFilterCommon {
    int32_t putback;     // the byte held back from the last chunk, -1 when empty
    int16_t lastBuffer;  // the chunk just decoded is the last one
    uint16_t options;    // non-zero: closing the filter closes its source
    void* buffers[kKEFilterBufferSlots];
    KEStm source;        // source (decode) or destination (encode)
};

// A filter's private part starts with the common fields; State is the
// filter's record, whose first member is a KEFilterCommon.
inline KEFilterCommon* KEFilterCommonOf(KEStm filter) noexcept { return KEStmPrivate<KEFilterCommon>(filter); }
template <class State>
inline State* KEFilterState(KEStm filter) noexcept {
    return KEStmPrivate<State>(filter);
}

// Bit of the record's flags2 byte that a decoder sets when its data stopped
// before the end mark of its encoding and it reported an ordinary end of
// data anyway (damaged files need that leniency).
inline constexpr uint8_t kKEFilterFlag2Truncated = 0x02;
// Whether the filter's data ended early without that being reported as an
// error.
bool KEFilterIsTruncated(KEStm filter) noexcept;

// Parameter records. Every opener takes a record whose first field is the
// options word (or null where the opener allows it).
struct KEFilterParams {
    uint16_t options;
};

struct KEFilterEndMarkerParams {
    uint16_t options;
    int16_t omitEndMarker;  // non-zero: no end marker is written
};

// An optional row-width schedule: pairs (columns, rows), then a last columns
// value for all remaining rows, ended by 0.
struct KEPredictorParams {
    int32_t Predictor;
    int32_t Columns;
    int32_t Colors;
    int32_t BitsPerComponent;
    const int32_t* schedule;
};

struct KEFlateParams {
    uint16_t options;
    KEPredictorParams predictor;
    int32_t Effort;
};

struct KELZWParams {
    uint16_t options;
    KEPredictorParams predictor;
    int16_t EarlyChange;
    uint16_t lsbFirst;
    int32_t literalBits;     // 0 means 8
    uint16_t keepFullTable;  // encoder: keep coding with a full table
    const uint8_t* dictionary;
};

struct KERunLengthEncodeParams {
    uint16_t options;
    int32_t recordLength;  // 0 or less: none
};

// Record management.
// KEStmAlloc with the table and a private part of privateSize bytes (the
// common fields included); putback starts empty for the filter tables,
// whose names begin with '!'. Null when memory is short.
KEStm KEFilterAlloc(const KEStmProcs* procs, size_t privateSize);
// Stores the source and ORs the params' options word into the filter's
// options. 0 when either stream is null, else 1.
int16_t KEFilterAttachSource(KEStm source, KEStm filter, const void* params);
// Closes the source through its close procedure when the options ask for
// it (-1 when that close failed) and forgets it. 0 for a null filter.
int32_t KEFilterCloseSource(KEStm filter);
// A zeroed block owned by the filter, in the first free slot; null when the
// filter is null, all slots are used or memory runs out.
void* KEFilterAllocBuffer(KEStm filter, size_t size);
// Frees one of the filter's blocks; other pointers are ignored.
void KEFilterFreeBuffer(KEStm filter, void* block);
// Frees the owned blocks and the record. Returns null.
KEStm KEFilterFree(KEStm filter);

// Shared procedures of the filters' tables.
int32_t KEFilterUngetc(int32_t byte, KEStm filter);
int32_t KEFilterAvailable(KEStm filter);
int32_t KEFilterFlush(KEStm filter);
int32_t KEFilterClose(KEStm filter);

// The common tail of every decode fill: the fill has set count, cursor and
// base to the n bytes it decoded at the start of its buffer (which has a
// spare byte in front). A decoder whose source failed (KEStmDecodeFailed)
// takes the error flag here. Returns the next byte or -1.
int32_t KEFilterGetcHoldLast(KEStm filter);

// Helpers of the fills: put the cursor and base at the buffer start with
// nothing to read, and mark the end of the data or an error there.
inline void KEFilterEmptyAt(KEStm filter, uint8_t* buffer) noexcept {
    filter->base = filter->cur = buffer;
    filter->count = 0;
}
inline void KEFilterMarkEnd(KEStm filter) noexcept {
    filter->flags |= KE_STM_FLAG_EOF;
    filter->count = 0;
}
inline void KEFilterMarkError(KEStm filter) noexcept {
    filter->flags |= KE_STM_FLAG_ERROR;
    filter->count = 0;
}
inline bool KEFilterEndedOrFailed(KEStm stm) noexcept {
    return (stm->flags & (KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR)) != 0;
}
inline bool KEFilterFailed(KEStm stm) noexcept { return (stm->flags & KE_STM_FLAG_ERROR) != 0; }
