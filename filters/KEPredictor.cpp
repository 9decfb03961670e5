// The TIFF and PNG row predictors.
#include "filters/KEPredictor.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// Undoes or applies row prediction on image bytes, chunk by chunk, so a row may begin in one call
// and end in a later one. KEPredictorNew checks the parameters and lays out the state, the output
// area, two row buffers and the row-width schedule in one block; KEPredictorApply then sends each
// chunk down the TIFF or the PNG path. The state carries what must survive between chunks: the
// position in the row, the last sample of each colour, the PNG tag and the two rows. Chunks must
// therefore arrive in order, and a chunk to be PNG encoded may not exceed the extra given at
// creation.
struct KEPredictorState {
    int16_t encoding;      // 1 for a write filter
    int32_t predictor;
    int32_t columns;       // of the current row (the schedule may change it)
    int32_t colors;
    int32_t bitsPerComponent;
    int32_t bytesPerPixel;
    int32_t bytesPerRow;
    int32_t bitsPerPixel;
    int32_t position;      // TIFF: samples done in the row; PNG: bytes done
    int32_t rowTag;        // PNG: the current row's filter type, -1 at a row start
    // Pairs of a row width and the number of rows that use it; StartPngRow counts them down in
    // place.
    int32_t* schedule;     // PNG: the rest of the row-width schedule, or null
    uint8_t* output;       // PNG encoding: output area
    int32_t extra;         // the largest chunk the output area takes
    uint8_t* rows[2];      // PNG: current row, previous row
    int16_t hasCarry;      // TIFF 16 bits: a sample's first byte waits
    uint8_t carry;
    int32_t accumulators[kKEPredictorMaxColors];  // TIFF: last sample of each colour
};

namespace {

// Adding 7 to it gives 0x7fffffff, so a bit count within it can be rounded up to bytes without
// leaving 32 bits.
constexpr int64_t kMaxBits = 0x7ffffff8;

size_t RoundUp4(size_t n) { return (n + 3) & ~size_t(3); }
size_t RoundUp8(size_t n) { return (n + 7) & ~size_t(7); }

bool ValidTiffDepth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16; }

// Bits that only partly fill the last byte still take a whole one: 10 columns of 1 colour at 1 bit
// give (10 + 7) / 8 = 2 bytes.
int64_t RowBytes(int64_t columns, int64_t colors, int64_t bits) { return (columns * colors * bits + 7) / 8; }

// The schedule's length with its terminating 0, or -1 when it is malformed:
// widths must fit the caps and counts must be positive.
int32_t ScheduleLength(const int32_t* schedule, int32_t colors, int32_t bits, int32_t* widest, int32_t* narrowest) {
    int32_t n = 0;
    int32_t nonZero = 0;
    while (schedule[n] != 0) {
        const int32_t value = schedule[n];
        if (value < 0) return -1;
        // Even entries are widths, odd entries the row count of the width before.
        if (n % 2 == 0) {
            if (value > kKEPredictorMaxColumns || RowBytes(value, colors, bits) > kKEPredictorMaxRowBytes) return -1;
            // The caller seeds both with Columns, so they cover that width as well as the
            // scheduled ones.
            if (value > *widest) *widest = value;
            if (value < *narrowest) *narrowest = value;
        }
        ++nonZero;
        if (++n > (1 << 20)) return -1;
    }
    // The 0 must stand where a row count would, so the last width has no count and holds for all
    // remaining rows: 5, 2, 3, 0 is accepted, 5, 2, 0 is not.
    if (nonZero % 2 == 0) return -1;
    return n + 1;
}

// With p = left + up - upLeft, the distances |p - left|, |p - up| and
// |p - upLeft| simplify as below; written without branches, as image data
// makes the choice unpredictable.
inline int32_t Paeth(int32_t left, int32_t up, int32_t upLeft) {
    // For left 10, up 20, upLeft 12 the distances are 8, 2 and 6, so up is chosen.
    const int32_t toLeft = std::abs(up - upLeft);
    const int32_t toUp = std::abs(left - upLeft);
    const int32_t toUpLeft = std::abs(left + up - 2 * upLeft);
    // Negating a comparison gives a mask of no bits or all bits, and the XOR form picks one of two
    // values with it. Ties must go to left first, then up, or decoded rows would differ from what
    // PNG encoders predicted.
    const int32_t notLeft = up ^ ((up ^ upLeft) & -int32_t(toUp > toUpLeft));
    const int32_t useLeft = -int32_t((toLeft <= toUp) & (toLeft <= toUpLeft));
    return notLeft ^ ((notLeft ^ left) & useLeft);
}

void StartPngRow(KEPredictorState* s) {
    int32_t* schedule = s->schedule;
    if (!schedule) return;
    s->columns = schedule[0];
    s->bytesPerRow = int32_t(RowBytes(s->columns, s->colors, s->bitsPerComponent));
    // A count that reaches 0 moves on to the next pair for the row after this one. With 5, 2, 3, 0
    // two rows are 5 wide and the third takes 3; its count is the terminating 0, which is not
    // decremented, so that width stays.
    if (schedule[1] != 0 && --schedule[1] == 0) s->schedule = schedule + 2;
}

// Paeth decoding keeps each channel's left and upper-left neighbours in
// locals: the chain through memory would make every byte wait for the
// store of the byte one pixel before.
template <int32_t kBpp>
void PaethDecode(const uint8_t* __restrict in, uint8_t* __restrict cur, const uint8_t* __restrict prev, int32_t n) {
    int32_t left[kBpp], upLeft[kBpp];
    for (int32_t j = 0; j < kBpp; ++j) {
        left[j] = cur[j - kBpp];
        upLeft[j] = prev[j - kBpp];
    }
    int32_t k = 0;
    for (; k + kBpp <= n; k += kBpp) {
        for (int32_t j = 0; j < kBpp; ++j) {
            const int32_t up = prev[k + j];
            const int32_t value = (in[k + j] + Paeth(left[j], up, upLeft[j])) & 0xFF;
            cur[k + j] = uint8_t(value);
            left[j] = value;
            upLeft[j] = up;
        }
    }
    // A segment may end inside a pixel. The bytes left over are that pixel's first ones, and left
    // and upLeft still hold the whole pixel before it.
    for (int32_t j = 0; k < n; ++k, ++j) cur[k] = uint8_t(in[k] + Paeth(left[j], prev[k], upLeft[j]));
}

void PaethDecodeAny(const uint8_t* __restrict in, uint8_t* __restrict cur, const uint8_t* __restrict prev, int32_t n,
                    int32_t bpp) {
    switch (bpp) {
        case 1: return PaethDecode<1>(in, cur, prev, n);
        case 2: return PaethDecode<2>(in, cur, prev, n);
        case 3: return PaethDecode<3>(in, cur, prev, n);
        case 4: return PaethDecode<4>(in, cur, prev, n);
        case 6: return PaethDecode<6>(in, cur, prev, n);
        case 8: return PaethDecode<8>(in, cur, prev, n);
        // Other pixel sizes, such as 5 or 12 bytes, get the same result through memory.
        default:
            for (int32_t k = 0; k < n; ++k) cur[k] = uint8_t(in[k] + Paeth(cur[k - bpp], prev[k], prev[k - bpp]));
    }
}

// Runs bytes [position, position + n) of the current row through the PNG
// predictor of the row's tag. in and out may be the same memory; the row
// buffers are the state's own.
void PngSegment(KEPredictorState* s, const uint8_t* in, uint8_t* out, int32_t n) {
    // Both pointers start at the same offset in their rows, so an index of k - bpp below 0 reaches
    // bytes of earlier segments or, at a row start, the padding in front of the row.
    uint8_t* __restrict cur = s->rows[0] + s->position;
    const uint8_t* __restrict prev = s->rows[1] + s->position;
    const int32_t bpp = s->bytesPerPixel;
    if (s->encoding) {
        // The row buffer keeps the input bytes, which the next bytes and
        // the next row are predicted from.
        for (int32_t k = 0; k < n; ++k) {
            const int32_t b = in[k];
            int32_t prediction;
            switch (s->rowTag) {
                case 1: prediction = cur[k - bpp]; break;
                case 2: prediction = prev[k]; break;
                // The sum is taken as an int, so 200 and 100 average to 150 instead of wrapping at
                // 256 first.
                case 3: prediction = (cur[k - bpp] + prev[k]) >> 1; break;
                case 4: prediction = Paeth(cur[k - bpp], prev[k], prev[k - bpp]); break;
                default: prediction = 0; break;
            }
            cur[k] = uint8_t(b);
            // The difference wraps modulo 256 and decoding adds it back the same way: 3 - 250 is
            // stored as 9, and 9 + 250 gives 3 again.
            out[k] = uint8_t(b - prediction);
        }
        return;
    }
    // Decoded into the row buffer, then copied out.
    switch (s->rowTag) {
        case 0: std::memcpy(cur, in, size_t(n)); break;
        case 1:
            for (int32_t k = 0; k < n; ++k) cur[k] = uint8_t(in[k] + cur[k - bpp]);
            break;
        case 2:
            for (int32_t k = 0; k < n; ++k) cur[k] = uint8_t(in[k] + prev[k]);
            break;
        case 3:
            for (int32_t k = 0; k < n; ++k) cur[k] = uint8_t(in[k] + ((cur[k - bpp] + prev[k]) >> 1));
            break;
        default: PaethDecodeAny(in, cur, prev, n, bpp); break;
    }
    // When ApplyPng decodes, out trails in by one byte for each tag dropped from the chunk, so the
    // copy lands only on bytes already read.
    std::memmove(out, cur, size_t(n));
}

int32_t ApplyPng(uint8_t** data, int32_t* count, KEPredictorState* s) {
    const uint8_t* in = *data;
    const int32_t n = *count;
    // Decoding drops tags and so fits in place; encoding adds a tag to each row and would overrun
    // its own input.
    uint8_t* out = s->encoding ? s->output : *data;
    if (s->encoding && n > s->extra) {
        // More than the output area was sized for.
        *count = 0;
        return -1;
    }
    int32_t i = 0;
    int32_t o = 0;
    // Each pass either handles a tag, when rowTag is -1, or runs one segment, cut at the end of
    // the row or of the chunk, whichever comes first. A chunk that ends exactly with a row leaves
    // the next tag to the next call, so encoding writes no tag for a row that never comes.
    while (i < n) {
        if (s->rowTag < 0) {
            StartPngRow(s);
            if (s->encoding) {
                // Predictors 10 to 14 map to the tags 0 to 4; 15 uses tag 1 for every row.
                s->rowTag = s->predictor == 15 ? 1 : s->predictor - 10;
                out[o++] = uint8_t(s->rowTag);
            } else {
                const int32_t tag = in[i++];
                if (tag > 4) {
                    *count = o;
                    return -1;
                }
                s->rowTag = tag;
            }
            continue;
        }
        int32_t segment = s->bytesPerRow - s->position;
        if (segment > n - i) segment = n - i;
        PngSegment(s, in + i, out + o, segment);
        i += segment;
        o += segment;
        s->position += segment;
        if (s->position == s->bytesPerRow) {
            // Swapping the pointers makes the finished row the previous one without a copy. The
            // older row is then overwritten, and the padding in front of both is left untouched.
            uint8_t* previous = s->rows[1];
            s->rows[1] = s->rows[0];
            s->rows[0] = previous;
            s->position = 0;
            s->rowTag = -1;
        }
    }
    if (s->encoding) *data = out;
    *count = o;
    return 0;
}

// Samples of fewer than 8 bits, packed from the most significant bit; the
// padding samples that fill a row's last byte are left alone.
void ApplyTiffPacked(uint8_t* data, int32_t n, KEPredictorState* s) {
    const int32_t bits = s->bitsPerComponent;
    const int32_t mask = (1 << bits) - 1;
    const int32_t perByte = 8 / bits;
    const int32_t samplesPerRow = s->columns * s->colors;
    int32_t position = s->position;
    // Each row starts at colour 0, so the colour follows from the position and need not be kept in
    // the state.
    int32_t color = position % s->colors;
    for (int32_t i = 0; i < n; ++i) {
        int32_t byte = data[i];
        for (int32_t slot = 0; slot < perByte && position < samplesPerRow; ++slot) {
            // The first sample is the topmost: at 2 bits the shifts run 6, 4, 2, 0.
            const int32_t shift = 8 - bits * (slot + 1);
            const int32_t sample = (byte >> shift) & mask;
            int32_t value;
            if (s->encoding) {
                // The mask wraps the difference to the sample's width: at 4 bits 2 - 5 becomes 13,
                // and decoding turns 13 + 5 = 18 back into 2.
                value = (sample - s->accumulators[color]) & mask;
                s->accumulators[color] = sample;
            } else {
                value = (sample + s->accumulators[color]) & mask;
                s->accumulators[color] = value;
            }
            byte = (byte & ~(mask << shift)) | (value << shift);
            ++position;
            if (++color == s->colors) color = 0;
        }
        data[i] = uint8_t(byte);
        if (position == samplesPerRow) {
            position = 0;
            color = 0;
            // Rows are independent: the first sample of each colour is predicted from 0.
            std::memset(s->accumulators, 0, sizeof(int32_t) * size_t(s->colors));
        }
    }
    s->position = position;
}

void ApplyTiffBytes(uint8_t* data, int32_t n, KEPredictorState* s) {
    const int32_t samplesPerRow = s->columns * s->colors;
    int32_t position = s->position;
    int32_t color = position % s->colors;
    int32_t* acc = s->accumulators;
    for (int32_t i = 0; i < n; ++i) {
        // Kept aside because encoding overwrites data[i] while the accumulator needs the original
        // byte.
        const uint8_t b = data[i];
        if (s->encoding) {
            data[i] = uint8_t(b - acc[color]);
            acc[color] = b;
        } else {
            const uint8_t v = uint8_t(b + acc[color]);
            data[i] = v;
            acc[color] = v;
        }
        if (++color == s->colors) color = 0;
        if (++position == samplesPerRow) {
            position = 0;
            color = 0;
            std::memset(acc, 0, sizeof(int32_t) * size_t(s->colors));
        }
    }
    s->position = position;
}

// Big-endian 16-bit samples; n is even.
void ApplyTiffWords(uint8_t* data, int32_t n, KEPredictorState* s) {
    const int32_t samplesPerRow = s->columns * s->colors;
    int32_t position = s->position;
    int32_t color = position % s->colors;
    int32_t* acc = s->accumulators;
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const int32_t sample = (data[i] << 8) | data[i + 1];
        int32_t value;
        // Both branches remember the sample without prediction: the encoder's input is what the
        // decoder rebuilds, so the two stay in step.
        if (s->encoding) {
            value = (sample - acc[color]) & 0xFFFF;
            acc[color] = sample;
        } else {
            value = (sample + acc[color]) & 0xFFFF;
            acc[color] = value;
        }
        data[i] = uint8_t(value >> 8);
        data[i + 1] = uint8_t(value);
        if (++color == s->colors) color = 0;
        if (++position == samplesPerRow) {
            position = 0;
            color = 0;
            std::memset(acc, 0, sizeof(int32_t) * size_t(s->colors));
        }
    }
    s->position = position;
}

int32_t ApplyTiff(uint8_t** data, int32_t* count, KEPredictorState* s, bool final) {
    if (s->bitsPerComponent < 8) {
        ApplyTiffPacked(*data, *count, s);
        return 0;
    }
    if (s->bitsPerComponent == 8) {
        ApplyTiffBytes(*data, *count, s);
        return 0;
    }
    uint8_t* p = *data;
    int32_t n = *count;
    if (s->hasCarry) {
        // The first byte of a sample that began in the previous chunk.
        --p;
        *p = s->carry;
        // The carried byte counts as input: a carry and 4 new bytes make 5, of which 4 are
        // processed and the last is carried again unless final is set. A single byte without a
        // carry yields a count of 0, and a final call with no new bytes still releases a waiting
        // one.
        ++n;
        s->hasCarry = 0;
    }
    int32_t whole = n & ~1;
    ApplyTiffWords(p, whole, s);
    if (whole < n && !final) {
        s->carry = p[whole];
        s->hasCarry = 1;
        n = whole;
    }
    *data = p;
    *count = n;
    return 0;
}

}  // namespace

KEPredictorState* KEPredictorNew(KEStm filter, const KEPredictorParams* params, int32_t extra) {
    const bool encoding = filter && (filter->flags & KE_STM_FLAG_WRITE) != 0;
    // Predictor 1 makes KEPredictorApply return at once with data and count untouched, so a null
    // result can stand for failure alone.
    if (!params) {
        auto* s = static_cast<KEPredictorState*>(KEFilterAllocBuffer(filter, sizeof(KEPredictorState)));
        if (!s) return nullptr;
        s->encoding = encoding ? 1 : 0;
        s->predictor = 1;
        s->rowTag = -1;
        return s;
    }
    const int32_t predictor = params->Predictor;
    const int32_t columns = params->Columns;
    const int32_t colors = params->Colors;
    const int32_t bits = params->BitsPerComponent;
    if (bits < 0 || colors < 0 || columns < 0 || extra < 0) return nullptr;
    const int64_t bitsPerPixel = int64_t(colors) * bits;
    // The first test bounds bitsPerPixel before it is multiplied by columns, which keeps the
    // second product within 64 bits.
    if (bitsPerPixel > kMaxBits || bitsPerPixel * columns > kMaxBits) return nullptr;
    const bool tiff = predictor == 2;
    const bool png = predictor >= 10 && predictor <= 15;
    if (!tiff && !png && predictor != 0 && predictor != 1) return nullptr;
    // Predictors 0 and 1 skip these limits, since KEPredictorApply does not use the row layout for
    // them; 3 to 9 were refused above.
    if (tiff || png) {
        if (columns < 1 || colors < 1 || bits < 1) return nullptr;
        if (colors > kKEPredictorMaxColors || columns > kKEPredictorMaxColumns || bits > 16) return nullptr;
        if (RowBytes(columns, colors, bits) > kKEPredictorMaxRowBytes) return nullptr;
        if (tiff && !ValidTiffDepth(bits)) return nullptr;
    }

    int32_t widest = columns;
    int32_t narrowest = columns;
    int32_t scheduleLength = 0;
    if (png && params->schedule) {
        if (params->schedule[0] == 0) return nullptr;
        scheduleLength = ScheduleLength(params->schedule, colors, bits, &widest, &narrowest);
        if (scheduleLength < 0) return nullptr;
    }

    // Rounded up, so pixels smaller than a byte are predicted from the byte before: 3 colours at 1
    // bit give 1.
    const int32_t bytesPerPixel = int32_t((bitsPerPixel + 7) / 8);
    const int32_t bytesPerRow = int32_t(RowBytes(columns, colors, bits));
    // All offsets are worked out before the one allocation. Rounding each part up to 8 keeps the
    // schedule's int32_t entries aligned within the block.
    size_t size = RoundUp8(sizeof(KEPredictorState));
    size_t outputOffset = 0, rowsOffset = 0, scheduleOffset = 0;
    size_t pad = 0, rowSpacing = 0, outputSize = 0;
    if (png) {
        if (encoding) {
            // One tag for every row that starts within a chunk.
            const int64_t shortestRow = RowBytes(narrowest, colors, bits);
            // With extra 100 and a shortest row of 10 bytes this is 100 + 10 + 2 = 112. The
            // narrowest width gives the most row starts, and the 2 covers rows cut by the chunk's
            // ends.
            outputSize = size_t(extra) + size_t(extra) / size_t(shortestRow > 0 ? shortestRow : 1) + 2;
            outputOffset = size;
            size = RoundUp8(size + outputSize);
        }
        // Room for a whole pixel in front of each row keeps k - bpp inside the block for the first
        // pixel.
        pad = RoundUp4(size_t(bytesPerPixel));
        // Sized for the widest row, so a change of width needs no new block.
        rowSpacing = RoundUp4(pad + size_t(RowBytes(widest, colors, bits)));
        rowsOffset = size;
        size = RoundUp8(size + 2 * rowSpacing);
        scheduleOffset = size;
        size += sizeof(int32_t) * size_t(scheduleLength);
    }
    if (size > 0x7FFFFFFF) return nullptr;

    auto* block = static_cast<uint8_t*>(KEFilterAllocBuffer(filter, size));
    if (!block) return nullptr;
    auto* s = reinterpret_cast<KEPredictorState*>(block);
    // The position, the carry flag, the accumulators and both rows are not set here: the code
    // relies on the block arriving zero-filled, so that the first row is predicted from zeros.
    s->encoding = encoding ? 1 : 0;
    s->predictor = (tiff || png) ? predictor : 1;
    s->columns = columns;
    s->colors = colors;
    s->bitsPerComponent = bits;
    s->bytesPerPixel = bytesPerPixel;
    s->bytesPerRow = bytesPerRow;
    s->bitsPerPixel = int32_t(bitsPerPixel);
    s->rowTag = -1;
    if (png) {
        if (encoding) {
            s->output = block + outputOffset;
            s->extra = extra;
        }
        s->rows[0] = block + rowsOffset + pad;
        s->rows[1] = block + rowsOffset + rowSpacing + pad;
        if (scheduleLength > 0) {
            s->schedule = reinterpret_cast<int32_t*>(block + scheduleOffset);
            // A copy, because counting down in place would otherwise change the caller's schedule.
            std::memcpy(s->schedule, params->schedule, sizeof(int32_t) * size_t(scheduleLength));
        }
    }
    return s;
}

bool KEPredictorActive(const KEPredictorState* state) noexcept { return state && state->predictor > 1; }

int32_t KEPredictorApply(uint8_t** data, int32_t* count, KEPredictorState* state, bool final) {
    if (!state || state->predictor <= 1 || *count < 0) return 0;
    if (state->predictor == 2) return ApplyTiff(data, count, state, final);
    return ApplyPng(data, count, state);
}
