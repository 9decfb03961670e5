// LZWEncode: finds (prefix, character) pairs in an open-addressed hash of
// 8191 slots and writes the codes through a bit writer over the
// destination. A full table is followed by the current byte as a code and
// a clear code, or, on request, kept as it is.
#include <cstring>

#include "files/KEBitStream.h"
#include "filters/KELZW.h"
#include "filters/KEPredictor.h"

namespace {

// Collects bytes in a chunk, runs them through the optional predictor and turns them into LZW
// codes of growing width. Each byte either extends the current string, when the hash knows the
// longer one, or makes the string's code go out and defines a new code. The current string lives
// in the state, so chunk boundaries leave no trace in the output. A reset must come before the
// first byte, and finishing writes the last string, the end-of-data code and the padding.
constexpr int32_t kChunk = 2048;
constexpr int32_t kHashSlots = 8191;  // prime
// No string has this prefix, so code 0 (an empty slot) never matches.
constexpr uint16_t kNoPrefix = 4097;

struct LZWCode {
    uint16_t prefix;
    uint8_t character;
    uint8_t unused;
};

struct LZWEncodeState {
    KEFilterCommon common;
    KEBitStream bits;
    uint64_t consumed;
    KEPredictorState* predictor;
    int16_t earlyChange;    // 0 or 1
    int16_t keepFullTable;
    int32_t literalBits;
    int32_t literalMask;
    int32_t width;
    int32_t prefix;         // the current string's code, -1 for none
    int32_t next;           // the next free code; -1 before the first clear code
    // The value of next at which codes must widen: 2^width - earlyChange, so at 9 bits 511 with
    // the early change and 512 without.
    int32_t limit;
    uint16_t* hash;         // kHashSlots codes, 0 for empty
    LZWCode* codes;         // kKELZWMaxCodes entries
    const uint8_t* dictionary;  // an owned copy, or null
    int32_t dictionaryEnd;
    // A spare byte in front for a predictor sample that straddles chunks.
    uint8_t area[1 + kChunk];

    uint8_t* Buffer() noexcept { return area + 1; }
    int32_t Clear() const noexcept { return 1 << literalBits; }
    int32_t FirstFree() const noexcept { return Clear() + 2; }
};

LZWEncodeState* State(KEStm filter) noexcept { return KEFilterState<LZWEncodeState>(filter); }

void PutCode(LZWEncodeState* s, int32_t code) { KEBitStreamPutBits(uint32_t(code), s->width, &s->bits); }

void StartTable(LZWEncodeState* s) {
    s->width = s->literalBits + 1;
    s->limit = (1 << s->width) - s->earlyChange;
    s->next = s->FirstFree();
    s->prefix = -1;
    s->codes[0].prefix = kNoPrefix;
    std::memset(s->hash, 0, sizeof(uint16_t) * kHashSlots);
}

// The slot of (prefix, c): the one holding its code, or the empty one where
// it belongs.
int32_t FindSlot(const LZWEncodeState* s, int32_t prefix, int32_t c) {
    // The first slot is at most 4095 + 8 * 255 = 6135 and the step lies between 1701 and 8091, so
    // one subtraction is enough to wrap. As the slot count is prime, the probe reaches every slot,
    // and fewer than 4096 codes always leave an empty one to stop at. Prefix 65 with character 66
    // starts at 593 and steps by 7432, to 8025 and then 7266.
    int32_t slot = prefix + 8 * c;
    const int32_t step = 8091 - c - slot;
    for (;;) {
        const uint16_t code = s->hash[slot];
        if (code == 0) return slot;
        const LZWCode& entry = s->codes[code];
        if (entry.prefix == prefix && entry.character == c) return slot;
        slot += step;
        if (slot >= kHashSlots) slot -= kHashSlots;
    }
}

void Enter(LZWEncodeState* s, int32_t slot, int32_t prefix, int32_t c) {
    s->codes[s->next] = {uint16_t(prefix), uint8_t(c), 0};
    s->hash[slot] = uint16_t(s->next);
    ++s->next;
}

void GrowWidth(LZWEncodeState* s) {
    while (s->next >= s->limit && s->width < kKELZWMaxWidth) {
        ++s->width;
        // Keeps limit at 2^width - earlyChange: 511 becomes 1023 with the early change, 512
        // becomes 1024 without. The loop matters after a preset dictionary, which can pass several
        // widths at once.
        s->limit = 2 * s->limit + s->earlyChange;
    }
}

void EncodeByte(LZWEncodeState* s, int32_t c) {
    if (s->prefix < 0) {
        s->prefix = c;
        return;
    }
    const int32_t slot = FindSlot(s, s->prefix, c);
    if (s->hash[slot] != 0) {
        s->prefix = s->hash[slot];
        return;
    }
    // Written before any widening, since the reader still expects this code at the old width.
    PutCode(s, s->prefix);
    if (s->next >= s->limit) {
        if (s->next >= kKELZWMaxCodes - s->earlyChange) {
            // The table stays as it is and coding goes on with the codes it has, at 12 bits.
            if (s->keepFullTable) {
                s->prefix = c;
                return;
            }
            // The current byte goes out as its own code, so the new table starts with no string
            // pending. Both codes still have the old 12-bit width; StartTable then returns to the
            // narrowest and drops any preset dictionary codes too.
            PutCode(s, c);
            PutCode(s, s->Clear());
            StartTable(s);
            return;
        }
        GrowWidth(s);
    }
    Enter(s, slot, s->prefix, c);
    s->prefix = c;
}

bool CannotWrite(KEStm filter) {
    KEStm destination = State(filter)->common.source;
    return !destination || KEFilterFailed(destination) || KEFilterEndedOrFailed(filter);
}

// Encodes the buffered bytes. final: no more bytes follow.
int32_t Drain(KEStm filter, bool final) {
    LZWEncodeState* s = State(filter);
    if (CannotWrite(filter)) {
        filter->base = filter->cur = s->Buffer();
        KEFilterMarkError(filter);
        return -1;
    }
    uint8_t* data = s->Buffer();
    int32_t n = int32_t(filter->cur - data);
    if (KEPredictorActive(s->predictor) && KEPredictorApply(&data, &n, s->predictor, final) < 0) {
        KEFilterMarkError(filter);
        return -1;
    }
    // The clear code waits for the first data, so empty input yields just the end-of-data code.
    // With a preset dictionary next is already at or past the first free code, and no clear code
    // is written that would wipe the dictionary out.
    if (s->next < s->FirstFree() && n > 0) {
        PutCode(s, s->Clear());
        StartTable(s);
    }
    // Bits above the literal width are cut off, or the byte could be taken for a control code or a
    // string's code.
    for (int32_t i = 0; i < n; ++i) EncodeByte(s, data[i] & s->literalMask);
    s->consumed += uint64_t(n);
    filter->base = filter->cur = s->Buffer();
    filter->count = kChunk;
    return 0;
}

// Takes the byte that finds no room left. A reset leaves count at 0, so the first byte also comes
// here, drains nothing and opens the chunk.
int32_t LZWEncodeFlushByte(int32_t byte, KEStm filter) {
    if (Drain(filter, false) < 0) return -1;
    *filter->cur++ = uint8_t(byte);
    filter->count = kChunk - 1;
    return byte & 0xFF;
}

int32_t LZWEncodeReset(KEStm filter) {
    LZWEncodeState* s = State(filter);
    filter->base = filter->cur = s->Buffer();
    filter->count = 0;
    s->consumed = 0;
    s->bits.bits = 0;
    s->bits.count = 0;
    StartTable(s);
    // StartTable has set the width the first clear code needs; -1 makes Drain write that code.
    s->next = -1;
    if (s->dictionary) {
        // Checked at opening.
        const uint8_t* entry = s->dictionary + 2;
        s->next = s->FirstFree();
        for (int32_t code = s->next; code < s->dictionaryEnd; ++code, entry += 3) {
            const int32_t prefix = (entry[0] << 8) | entry[1];
            // A pair the dictionary defines twice lands in the same slot, and the later code is
            // the one used.
            Enter(s, FindSlot(s, prefix, entry[2]), prefix, entry[2]);
        }
        GrowWidth(s);
    }
    return 0;
}

int32_t LZWEncodeFinish(KEStm filter) {
    if (filter->flags & KE_STM_FLAG_EOF) return -1;
    LZWEncodeState* s = State(filter);
    if (Drain(filter, true) == 0) {
        if (s->prefix >= 0) {
            PutCode(s, s->prefix);
            // The reader defines one more code on reading this last one and may widen, so the
            // end-of-data code must follow the same rule. With the early change and next at 511,
            // it goes out in 10 bits, not 9.
            if (s->next >= s->limit) GrowWidth(s);
            s->prefix = -1;
        }
        PutCode(s, s->Clear() + 1);
        // Zero bits fill the last byte. One data byte at literal width 8 makes three 9-bit codes,
        // 27 bits, so 5 more complete the fourth byte.
        const int32_t partial = s->bits.count % 8;
        if (partial) KEBitStreamPutBits(0, 8 - partial, &s->bits);
        KEBitWriterFlushBytes(&s->bits);
    }
    KEFilterMarkEnd(filter);
    s->next = -1;
    KEStm destination = s->common.source;
    return (KEFilterFailed(filter) || !destination || KEFilterFailed(destination)) ? -1 : 0;
}

const KEStmProcs kLZWEncodeProcs = {
    KEStmFailNoArgs, LZWEncodeFlushByte, KEStmNoRead,     KEStmMemWrite,  KEStmFailByte,
    KEFilterFlush,   KEFilterClose,      KEStmFailNoArgs, LZWEncodeReset, LZWEncodeFinish,
    KEStmFailSeek,   KEStmFailNoArgs,    KEStmNoWindow,   "!LZWEncodeFilter",
};

}  // namespace

KEStm KEFilterOpenLZWEncode(KEStm destination, const KELZWParams* params) {
    const int32_t bits = KELZWLiteralBits(params);
    if (bits < 0) return nullptr;
    const uint8_t* dictionary = params ? params->dictionary : nullptr;
    const int32_t end = dictionary ? KELZWCheckDictionary(dictionary, bits) : 0;
    if (end < 0) return nullptr;

    KEStm filter = KEFilterAlloc(&kLZWEncodeProcs, sizeof(LZWEncodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_WRITE;
    LZWEncodeState* s = State(filter);
    s->codes = static_cast<LZWCode*>(KEFilterAllocBuffer(filter, sizeof(LZWCode) * kKELZWMaxCodes));
    s->hash = static_cast<uint16_t*>(KEFilterAllocBuffer(filter, sizeof(uint16_t) * kHashSlots));
    s->predictor = KEPredictorNew(filter, params ? &params->predictor : nullptr, kChunk);
    if (!s->codes || !s->hash || !s->predictor) return KEFilterFree(filter);
    // Any nonzero value becomes 1, as the limit arithmetic holds only for 0 and 1.
    s->earlyChange = (!params || params->EarlyChange != 0) ? 1 : 0;
    s->keepFullTable = params && params->keepFullTable ? 1 : 0;
    s->literalBits = bits;
    s->literalMask = (1 << bits) - 1;
    if (dictionary) {
        const size_t size = 2 + 3 * size_t(end - s->FirstFree());
        // Each reset reads the dictionary again, so the filter keeps its own copy. With literal
        // width 8 and end code 300 that is 2 + 3 * 42 = 128 bytes.
        auto* copy = static_cast<uint8_t*>(KEFilterAllocBuffer(filter, size));
        if (!copy) return KEFilterFree(filter);
        std::memcpy(copy, dictionary, size);
        s->dictionary = copy;
        s->dictionaryEnd = end;
    }
    s->bits.lsbFirst = params && params->lsbFirst ? 1 : 0;
    if (KEFilterAttachSource(destination, filter, params)) {
        s->bits.stm = destination;
        LZWEncodeReset(filter);
    }
    return filter;
}

// Null params would give the same coding but could not carry options. The fields left at zero mean
// most significant bit first, no dictionary and a clear code when the table is full.
KEStm KEFilterOpenLZWEncodeDefault(KEStm destination, uint16_t options) {
    KELZWParams params{};
    params.options = options;
    params.predictor = {1, 1, 1, 8, nullptr};
    params.EarlyChange = 1;
    params.literalBits = 8;
    return KEFilterOpenLZWEncode(destination, &params);
}
