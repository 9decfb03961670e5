// ASCII85Encode: every four bytes become five digits ("z" for four zero
// bytes), in lines of about 64 characters; finishing writes the last one to
// three bytes as two to four digits and, unless omitted, "~>".
#include "filters/KEASCII85.h"

namespace {

// Written bytes gather in the filter's buffer; ASCII85EncodeFlushByte turns the whole groups there
// into digits for the destination and moves the remaining bytes to the front. ASCII85EncodeFinish
// runs that same pass first, then writes the short last group and the marker. Both go through
// CannotWrite, which refuses a filter that has ended or failed, so the end is marked only after
// the last write.
constexpr int32_t kChunk = 64;
constexpr int32_t kLineLength = 64;

struct ASCII85EncodeState {
    // For an encoder, common.source holds the destination.
    KEFilterCommon common;
    int16_t omitEndMarker;
    // Characters on the current line, kept across flushes so that line breaks do not depend on
    // where the buffer fills.
    int32_t lineLength;
    uint8_t buffer[kChunk];
};

ASCII85EncodeState* State(KEStm filter) noexcept { return KEFilterState<ASCII85EncodeState>(filter); }

void Digits(uint32_t value, char* out) {
    // Works from the last digit back, as each remainder is the lowest digit still to come:
    // 0x4D616E20 gives 24, 73, 80, 78, 61, written "9jqo^".
    for (int k = 4; k >= 0; --k) {
        out[k] = char('!' + value % 85);
        value /= 85;
    }
}

uint32_t GroupValue(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

bool CannotWrite(KEStm filter) {
    KEStm destination = State(filter)->common.source;
    return !destination || KEFilterFailed(destination) || KEFilterEndedOrFailed(filter);
}

int32_t ASCII85EncodeReset(KEStm filter) {
    ASCII85EncodeState* s = State(filter);
    filter->base = filter->cur = s->buffer;
    filter->count = kChunk;
    s->lineLength = 0;
    return 0;
}

int32_t ASCII85EncodeFlushByte(int32_t byte, KEStm filter) {
    ASCII85EncodeState* s = State(filter);
    if (CannotWrite(filter)) {
        filter->cur = filter->base;
        KEFilterMarkError(filter);
        return -1;
    }
    KEStm destination = s->common.source;
    const int32_t n = int32_t(filter->cur - s->buffer);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Tested before a group, so no group is split; a line at 63 characters can still grow to
        // 68.
        if (s->lineLength >= kLineLength) {
            KEStmPutc('\n', destination);
            s->lineLength = 0;
        }
        const uint32_t value = GroupValue(s->buffer + i);
        if (value == 0) {
            KEStmPutc('z', destination);
            s->lineLength += 1;
        } else {
            char digits[5];
            Digits(value, digits);
            KEStmWrite(digits, 1, 5, destination);
            s->lineLength += 5;
        }
    }
    const int32_t left = n - i;
    // Up to three bytes wait here for the next call, because a short group can stand only at the
    // end of the data.
    for (int32_t k = 0; k < left; ++k) s->buffer[k] = s->buffer[i + k];
    s->buffer[left] = uint8_t(byte);
    filter->base = s->buffer;
    filter->cur = s->buffer + left + 1;
    filter->count = kChunk - (left + 1);
    return byte & 0xFF;
}

int32_t ASCII85EncodeFinish(KEStm filter) {
    ASCII85EncodeState* s = State(filter);
    if (filter->flags & KE_STM_FLAG_EOF) {
        KEFilterMarkEnd(filter);
        return -1;
    }
    KEStm destination = s->common.source;
    // The zero byte is there only because the call has to store one; what matters is that the
    // whole groups go out.
    if (ASCII85EncodeFlushByte(0, filter) >= 0) {
        // Take the placeholder back.
        --filter->cur;
        ++filter->count;
        const int32_t left = int32_t(filter->cur - s->buffer);
        if (left > 0) {
            uint8_t group[4] = {0, 0, 0, 0};
            for (int32_t k = 0; k < left; ++k) group[k] = s->buffer[k];
            // Zero padding fills the group, and left + 1 digits are enough to recover left bytes:
            // a lone 0x01 becomes 0x01000000 and goes out as "!<". A zero tail is written as "!"
            // digits, since "z" would decode to four bytes.
            char digits[5];
            Digits(GroupValue(group), digits);
            KEStmWrite(digits, 1, left + 1, destination);
        }
        if (!s->omitEndMarker) KEStmWrite("~>", 1, 2, destination);
    }
    filter->cur = filter->base;
    KEFilterMarkEnd(filter);
    return (KEFilterFailed(filter) || !destination || KEFilterFailed(destination)) ? -1 : 0;
}

const KEStmProcs kASCII85EncodeProcs = {
    KEStmFailNoArgs, ASCII85EncodeFlushByte, KEStmNoRead,     KEStmMemWrite,      KEStmFailByte,
    KEFilterFlush,   KEFilterClose,          KEStmFailNoArgs, ASCII85EncodeReset, ASCII85EncodeFinish,
    KEStmFailSeek,   KEStmFailNoArgs,        KEStmNoWindow,   "!ASCII85EncodeFilter",
};

}  // namespace

KEStm KEFilterOpenASCII85Encode(KEStm destination, const KEFilterEndMarkerParams* params) {
    if (!params) return nullptr;
    KEStm filter = KEFilterAlloc(&kASCII85EncodeProcs, sizeof(ASCII85EncodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_WRITE;
    ASCII85EncodeState* s = State(filter);
    s->omitEndMarker = params->omitEndMarker;
    filter->base = filter->cur = s->buffer;
    // The filter is returned even when attaching fails, but then without the reset that opens the
    // buffer for writing.
    if (KEFilterAttachSource(destination, filter, params)) ASCII85EncodeReset(filter);
    return filter;
}
