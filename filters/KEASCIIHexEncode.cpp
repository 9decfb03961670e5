// ASCIIHexEncode: two digits per byte, lines of 64 digits, ">" at the end.
#include "filters/KEASCIIHex.h"

namespace {

// Written bytes collect in the filter's buffer, and ASCIIHexEncodeDrain sends them to the
// destination as digit pairs, breaking lines as it goes. Each byte is encoded on its own, so a
// drain always empties the buffer and carries nothing over. ASCIIHexEncodeFinish drains once more,
// adds the marker and only then marks the end, because a drain on an ended filter is refused.
constexpr int32_t kChunk = 64;
constexpr int32_t kLineLength = 64;
constexpr char kHexDigits[] = "0123456789ABCDEF";

struct ASCIIHexEncodeState {
    KEFilterCommon common;
    int16_t omitEndMarker;
    // Digits on the current line; it outlives a drain, so flushing in the middle of a line does
    // not break it.
    int32_t lineLength;
    uint8_t buffer[kChunk];
};

ASCIIHexEncodeState* State(KEStm filter) noexcept { return KEFilterState<ASCIIHexEncodeState>(filter); }

bool CannotWrite(KEStm filter) {
    KEStm destination = State(filter)->common.source;
    return !destination || KEFilterFailed(destination) || KEFilterEndedOrFailed(filter);
}

int32_t ASCIIHexEncodeReset(KEStm filter) {
    ASCIIHexEncodeState* s = State(filter);
    filter->base = filter->cur = s->buffer;
    filter->count = kChunk;
    s->lineLength = 0;
    return 0;
}

// Writes the buffered bytes out; does not flush the destination.
int32_t ASCIIHexEncodeDrain(KEStm filter) {
    ASCIIHexEncodeState* s = State(filter);
    if (CannotWrite(filter)) {
        KEFilterMarkError(filter);
        return -1;
    }
    KEStm destination = s->common.source;
    const int32_t n = int32_t(filter->cur - s->buffer);
    for (int32_t i = 0; i < n; ++i) {
        // High half first: 0x3F goes out as "3F".
        KEStmPutc(kHexDigits[s->buffer[i] >> 4], destination);
        KEStmPutc(kHexDigits[s->buffer[i] & 0x0F], destination);
        s->lineLength += 2;
        // Steps of two reach 64 exactly, so a line holds 32 bytes and a full buffer makes two
        // lines. The break follows the digits, so after exactly 32 bytes the end marker stands on
        // a line of its own.
        if (s->lineLength >= kLineLength) {
            KEStmPutc('\n', destination);
            s->lineLength = 0;
        }
    }
    filter->base = filter->cur = s->buffer;
    filter->count = kChunk;
    return 0;
}

int32_t ASCIIHexEncodeFinish(KEStm filter) {
    // A second finish stops here, before it could drain an ended filter or write another marker.
    if (filter->flags & KE_STM_FLAG_EOF) return -1;
    ASCIIHexEncodeState* s = State(filter);
    KEStm destination = s->common.source;
    // A failed drain leaves the marker out; this also keeps a null destination from being written
    // to.
    if (ASCIIHexEncodeDrain(filter) == 0 && !s->omitEndMarker) KEStmPutc('>', destination);
    KEFilterMarkEnd(filter);
    // Results of single writes are not looked at, so a failure shows through the state of the
    // filter or the destination.
    return (KEFilterFailed(filter) || !destination || KEFilterFailed(destination)) ? -1 : 0;
}

const KEStmProcs kASCIIHexEncodeProcs = {
    KEStmFailNoArgs,     KEStmFlushThenPut, KEStmNoRead,     KEStmMemWrite,       KEStmFailByte,
    ASCIIHexEncodeDrain, KEFilterClose,     KEStmFailNoArgs, ASCIIHexEncodeReset, ASCIIHexEncodeFinish,
    KEStmFailSeek,       KEStmFailNoArgs,   KEStmNoWindow,   "!ASCIIHexEncodeFilter",
};

}  // namespace

KEStm KEFilterOpenASCIIHexEncode(KEStm destination, const KEFilterEndMarkerParams* params) {
    if (!params) return nullptr;
    KEStm filter = KEFilterAlloc(&kASCIIHexEncodeProcs, sizeof(ASCIIHexEncodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_WRITE;
    ASCIIHexEncodeState* s = State(filter);
    s->omitEndMarker = params->omitEndMarker;
    filter->base = filter->cur = s->buffer;
    // The reset gives the buffer its room only once the destination is attached; the filter is
    // returned in either case.
    if (KEFilterAttachSource(destination, filter, params)) ASCIIHexEncodeReset(filter);
    return filter;
}
