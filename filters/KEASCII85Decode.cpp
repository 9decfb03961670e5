// ASCII85Decode: groups of five digits become four bytes, a final group of
// two to four digits one to three bytes. Reading stops right after "~>", so
// what follows the marker stays in the source. A group whose value does not
// fit 32 bits, a lone final digit, a byte outside the alphabet and a failing
// source are errors, reported after the bytes decoded before them; a source
// that ends without "~>" is an ordinary end.
#include "filters/KEASCII85.h"

namespace {

constexpr int32_t kChunk = 64;

enum Class : uint8_t { kInvalid, kDigit, kSkip, kZero, kTilde };

struct DigitClasses {
    uint8_t of[256];
    constexpr DigitClasses() : of() {
        for (int c = '!'; c <= 'u'; ++c) of[c] = kDigit;
        for (int c = 0x08; c <= 0x0D; ++c) of[c] = kSkip;
        of[uint8_t(' ')] = kSkip;
        of[uint8_t('z')] = kZero;
        of[uint8_t('~')] = kTilde;
    }
};
constexpr DigitClasses kClasses;

constexpr uint64_t kPow85[6] = {1, 85, 85 * 85, 85 * 85 * 85, 85ull * 85 * 85 * 85, 85ull * 85 * 85 * 85 * 85};

struct ASCII85DecodeState {
    KEFilterCommon common;
    int16_t badData;
    uint8_t area[1 + kChunk];

    uint8_t* Buffer() noexcept { return area + 1; }
};

ASCII85DecodeState* State(KEStm filter) noexcept { return KEFilterState<ASCII85DecodeState>(filter); }

bool SourceFailed(KEStm source) { return source && (source->flags & KE_STM_FLAG_ERROR); }

// Appends the top bytes of value; false (nothing appended) when the value
// does not fit 32 bits.
bool Append(uint8_t* out, int32_t* n, uint64_t value, int32_t bytes) {
    if (value > 0xFFFFFFFFull) return false;
    for (int32_t k = 0; k < bytes; ++k) out[(*n)++] = uint8_t(value >> (24 - 8 * k));
    return true;
}

// A final group of n digits stands for n - 1 bytes.
void FinishGroup(ASCII85DecodeState* s, const uint8_t* digits, int32_t pending, uint8_t* out, int32_t* n) {
    if (pending == 0) return;
    if (pending == 1) {
        s->badData = 1;
        return;
    }
    uint64_t value = 0;
    for (int32_t k = 0; k < pending; ++k) value = value * 85 + digits[k];
    if (!Append(out, n, (value + 1) * kPow85[5 - pending], pending - 1)) s->badData = 1;
}

// Decodes one group (or the end of the data) into out.
void DecodeGroup(ASCII85DecodeState* s, KEStm source, uint8_t* out, int32_t* n) {
    uint8_t digits[5];
    int32_t pending = 0;
    for (;;) {
        int32_t c = source ? KEStmGetc(source) : -1;
        const uint8_t kind = c < 0 ? uint8_t(kInvalid) : kClasses.of[c];
        if (kind == kDigit) {
            digits[pending++] = uint8_t(c - '!');
            if (pending < 5) continue;
            uint64_t value = 0;
            for (int32_t k = 0; k < 5; ++k) value += digits[k] * kPow85[4 - k];
            if (!Append(out, n, value, 4)) s->badData = 1;
            return;
        }
        if (kind == kSkip) continue;
        if (kind == kZero && pending == 0) {
            for (int32_t k = 0; k < 4; ++k) out[(*n)++] = 0;
            return;
        }
        if (kind == kTilde) {
            c = KEStmGetc(source);
            if (c == '>') {
                s->common.lastBuffer = 1;
                if (SourceFailed(source)) s->badData = 1;
                FinishGroup(s, digits, pending, out, n);
                return;
            }
        }
        // Anything else ends the data: an error unless it is the source's
        // plain end.
        s->common.lastBuffer = 1;
        if (c >= 0 || SourceFailed(source)) s->badData = 1;
        FinishGroup(s, digits, pending, out, n);
        return;
    }
}

int32_t ASCII85DecodeFill(KEStm filter) {
    ASCII85DecodeState* s = State(filter);
    uint8_t* out = s->Buffer();
    KEFilterEmptyAt(filter, out);
    if (KEFilterFailed(filter) || s->badData) {
        KEFilterMarkError(filter);
        return KEFilterGetcHoldLast(filter);
    }
    if ((filter->flags & KE_STM_FLAG_EOF) || s->common.lastBuffer) {
        KEFilterMarkEnd(filter);
        return KEFilterGetcHoldLast(filter);
    }
    int32_t n = 0;
    while (n <= kChunk - 4 && !s->common.lastBuffer && !s->badData) DecodeGroup(s, s->common.source, out, &n);
    // A fault shows at once: closing before the rest is read still reports
    // it, and the bytes decoded before it are delivered all the same.
    if (s->badData) filter->flags |= KE_STM_FLAG_ERROR;
    filter->count = n;
    if (n == 0) {
        if (s->badData || !s->common.lastBuffer)
            KEFilterMarkError(filter);
        else
            KEFilterMarkEnd(filter);
    }
    return KEFilterGetcHoldLast(filter);
}

const KEStmProcs kASCII85DecodeProcs = {
    ASCII85DecodeFill, KEStmFailByte,   KEStmMemRead,    KEStmNoWrite,    KEFilterUngetc,
    KEFilterFlush,     KEFilterClose,   KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,     KEStmFailNoArgs, KEStmNoWindow,   "!ASCII85DecodeFilter",
};

}  // namespace

KEStm KEFilterOpenASCII85Decode(KEStm source, const KEFilterParams* params) {
    KEStm filter = KEFilterAlloc(&kASCII85DecodeProcs, sizeof(ASCII85DecodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_READ;
    KEFilterAttachSource(source, filter, params);
    KEFilterEmptyAt(filter, State(filter)->Buffer());
    return filter;
}

KEStm KEFilterOpenASCII85DecodeSimple(KEStm source, uint16_t options) {
    const KEFilterParams params{options};
    return KEFilterOpenASCII85Decode(source, &params);
}
