// LZWDecode: reads codes, writes each code's string backwards along its
// prefix chain straight into a 2048-byte chunk, and splits only strings
// that do not fit (the rest comes out at the next fill). After each fill the
// whole unread bytes are handed back to the source, so the source stands
// right after the last code used.
#include "files/KEBitStream.h"
#include "filters/KELZW.h"
#include "filters/KEPredictor.h"

namespace {

constexpr int32_t kChunk = 2048;
// A chunk takes codes while this much room is left.
constexpr int32_t kMinRoom = 8;
// Spare bytes in front of the chunk: one for a predictor sample that
// straddles two chunks, one for the byte held back from the last chunk.
constexpr int32_t kSpare = 2;

// Length codes: the string length minus 1 up to 252, then these.
constexpr uint8_t kLengthLong = 253;     // 254 bytes or more
constexpr uint8_t kLengthControl = 254;  // the clear and end-of-data codes
constexpr uint8_t kLengthUndefined = 255;

struct LZWEntry {
    uint16_t prefix;
    uint8_t last;
    uint8_t lengthCode;
};

struct LZWDecodeState {
    KEFilterCommon common;
    KEBitStream bits;
    uint64_t produced;
    int16_t failed;
    KEPredictorState* predictor;
    int16_t earlyChange;
    int32_t literalBits;
    int32_t width;
    int32_t mask;
    int32_t limit;      // widening threshold; firstFree right after a clear code
    int32_t previous;   // the previous code
    int32_t pending;    // bytes of the previous code's string still to come
    int32_t next;       // the next free code
    LZWEntry* table;    // kKELZWMaxCodes + 1 entries
    uint8_t area[kSpare + kChunk];

    uint8_t* Buffer() noexcept { return area + kSpare; }
    int32_t Clear() const noexcept { return 1 << literalBits; }
    int32_t EndOfData() const noexcept { return Clear() + 1; }
    int32_t FirstFree() const noexcept { return Clear() + 2; }
};

LZWDecodeState* State(KEStm filter) noexcept { return KEFilterState<LZWDecodeState>(filter); }

uint8_t NextLengthCode(uint8_t lengthCode) { return lengthCode >= kLengthLong - 1 ? kLengthLong : uint8_t(lengthCode + 1); }

int32_t StringLength(const LZWDecodeState* s, int32_t code) {
    const LZWEntry& entry = s->table[code];
    if (entry.lengthCode < kLengthLong) return entry.lengthCode + 1;
    int32_t length = 0;
    const int32_t clear = s->Clear();
    for (;;) {
        ++length;
        if (code < clear) return length;
        code = s->table[code].prefix;
    }
}

int32_t FirstChar(const LZWDecodeState* s, int32_t code) {
    const int32_t clear = s->Clear();
    while (code >= clear) code = s->table[code].prefix;
    return s->table[code].last;
}

// Writes the n characters of code's string that come before the last skip
// ones, backwards, ending just before end.
void WriteBackwards(const LZWDecodeState* s, int32_t code, int32_t skip, int32_t n, uint8_t* end) {
    for (int32_t k = 0; k < skip; ++k) code = s->table[code].prefix;
    for (int32_t k = 0; k < n; ++k) {
        const LZWEntry& entry = s->table[code];
        *--end = entry.last;
        code = entry.prefix;
    }
}

void StartTable(LZWDecodeState* s) {
    s->next = s->limit = s->FirstFree();
    s->width = s->literalBits + 1;
    s->mask = (1 << s->width) - 1;
    s->table[s->next].lengthCode = kLengthUndefined;
    s->pending = 0;
}

void Widen(LZWDecodeState* s) {
    ++s->width;
    s->mask = (1 << s->width) - 1;
    s->limit = s->mask - s->earlyChange;
}

// Decodes codes into out from n on; returns the new n.
int32_t DecodeCodes(LZWDecodeState* s, uint8_t* out, int32_t n) {
    const int32_t clear = s->Clear();
    while (kChunk - n >= kMinRoom) {
        const int32_t code = KEBitReaderGetBits(s->width, &s->bits);
        if (code < 0 || code > s->next) {
            s->failed = 1;
            break;
        }
        if (code == s->EndOfData()) {
            s->common.lastBuffer = 1;
            break;
        }
        if (code == clear) {
            StartTable(s);
            s->previous = clear;
            continue;
        }
        const bool afterClear = s->previous == clear;
        if (s->table[code].lengthCode == kLengthUndefined) {
            // The code being defined: the previous string and its own first
            // character.
            if (afterClear) {
                s->failed = 1;
                break;
            }
            LZWEntry& entry = s->table[code];
            entry.prefix = uint16_t(s->previous);
            entry.last = uint8_t(FirstChar(s, s->previous));
            entry.lengthCode = NextLengthCode(s->table[s->previous].lengthCode);
        }
        const int32_t length = StringLength(s, code);
        const int32_t room = kChunk - n;
        int32_t written = length;
        if (length > room) {
            written = room;
            s->pending = length - room;
        }
        WriteBackwards(s, code, length - written, written, out + n + written);
        const uint8_t first = out[n];
        n += written;
        if (afterClear) {
            s->limit = s->mask - s->earlyChange;
        } else if (s->next < kKELZWMaxCodes) {
            const int32_t defined = s->next;
            LZWEntry& entry = s->table[defined];
            entry.prefix = uint16_t(s->previous);
            entry.last = first;
            entry.lengthCode = NextLengthCode(s->table[s->previous].lengthCode);
            s->table[defined + 1].lengthCode = kLengthUndefined;
            ++s->next;
            if (defined >= s->limit && s->width < kKELZWMaxWidth) Widen(s);
        }
        s->previous = code;
        if (s->pending) break;
    }
    return n;
}

// Continues the previous code's string where the last fill cut it.
int32_t WritePending(LZWDecodeState* s, uint8_t* out) {
    const int32_t n = s->pending < kChunk ? s->pending : kChunk;
    // The characters after these n are the ones that come later.
    WriteBackwards(s, s->previous, s->pending - n, n, out + n);
    s->pending -= n;
    return n;
}

int32_t LZWDecodeFill(KEStm filter) {
    LZWDecodeState* s = State(filter);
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
    uint8_t* data = s->Buffer();
    int32_t n = 0;
    if (s->pending) n = WritePending(s, data);
    if (!s->pending) {
        if (s->common.source)
            n = DecodeCodes(s, data, n);
        else
            s->failed = 1;
    }
    if (s->common.source) KEBitStreamUngetBytes(&s->bits);
    if (KEPredictorActive(s->predictor)) {
        const bool final = s->common.lastBuffer || s->failed;
        if (KEPredictorApply(&data, &n, s->predictor, final) < 0) s->failed = 1;
    }
    s->produced += uint64_t(n);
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

const KEStmProcs kLZWDecodeProcs = {
    LZWDecodeFill, KEStmFailByte,   KEStmMemRead,      KEStmNoWrite,    KEFilterUngetc,
    KEFilterFlush, KEFilterClose,   KEFilterAvailable, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek, KEStmFailNoArgs, KEStmNoWindow,     "!LZWDecodeFilter",
};

// Defines the preset dictionary's codes (already checked).
void LoadDictionary(LZWDecodeState* s, const uint8_t* dictionary, int32_t end) {
    const uint8_t* entry = dictionary + 2;
    for (int32_t code = s->next; code < end; ++code, entry += 3) {
        const int32_t prefix = (entry[0] << 8) | entry[1];
        LZWEntry& e = s->table[code];
        e.prefix = uint16_t(prefix);
        e.last = entry[2];
        e.lengthCode = NextLengthCode(s->table[prefix].lengthCode);
    }
    s->next = end;
    while (s->width < kKELZWMaxWidth && (1 << s->width) - 1 - s->earlyChange < s->next) ++s->width;
    s->mask = (1 << s->width) - 1;
    s->limit = s->next < kKELZWMaxCodes ? s->FirstFree() : s->mask - s->earlyChange;
    s->table[s->next].lengthCode = kLengthUndefined;
}

}  // namespace

KEStm KEFilterOpenLZWDecode(KEStm source, const KELZWParams* params) {
    const int32_t bits = KELZWLiteralBits(params);
    if (bits < 0) return nullptr;
    const uint8_t* dictionary = params ? params->dictionary : nullptr;
    const int32_t end = dictionary ? KELZWCheckDictionary(dictionary, bits) : 0;
    if (end < 0) return nullptr;

    KEStm filter = KEFilterAlloc(&kLZWDecodeProcs, sizeof(LZWDecodeState));
    if (!filter) return nullptr;
    KEFilterAttachSource(source, filter, params);
    filter->flags = KE_STM_FLAG_READ;
    LZWDecodeState* s = State(filter);
    s->table = static_cast<LZWEntry*>(KEFilterAllocBuffer(filter, sizeof(LZWEntry) * (kKELZWMaxCodes + 1)));
    s->predictor = KEPredictorNew(filter, params ? &params->predictor : nullptr, kChunk);
    if (!s->table || !s->predictor) return KEFilterFree(filter);
    s->earlyChange = params ? params->EarlyChange : 1;
    s->literalBits = bits;
    s->bits.stm = source;
    s->bits.lsbFirst = params && params->lsbFirst ? 1 : 0;
    const int32_t clear = s->Clear();
    for (int32_t i = 0; i < clear; ++i) s->table[i] = {0, uint8_t(i), 0};
    s->table[clear].lengthCode = kLengthControl;
    s->table[clear + 1].lengthCode = kLengthControl;
    StartTable(s);
    s->previous = clear;
    if (dictionary) LoadDictionary(s, dictionary, end);
    KEFilterEmptyAt(filter, s->Buffer());
    return filter;
}
