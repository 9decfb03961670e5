// The fast baseline block decoder over bytes in memory: the bit state it
// keeps in registers across blocks, and one block decoded through the 10-bit
// look-ahead. The one-block entry and the MCU-run decoder share it, so that
// both leave exactly the same bits held and bytes taken after every block.
#pragma once

#include <cstdint>
#include <cstring>

#include "jpeg/include/JPEGDecoderTypes.h"

namespace VXJPEG::Impl {

// The 10-bit look-ahead of a table for DC (ac false) or AC symbols, built on
// first use.
const uint32_t* JPEGFastTable(JPEGHuffTable* table, bool ac);

// The long code starting the 16-bit window w: the first length index L >= 8
// whose end code lies above w. The code's place among that length's codes is
// computed directly; a table whose codes leave w outside it answers false.
inline bool JPEGLongCode(const JPEGHuffTable* table, uint32_t w, int* length, uint8_t* symbol) {
    if (table->fLastLength <= 7 || table->fLastLength > 15) return false;
    for (int L = 8; L <= table->fLastLength; ++L) {
        const JPEGHuffLength& record = table->fHuffTable[L];
        if (w >= record.endCode) continue;
        const int shift = 15 - L;
        const int32_t k = int32_t(w >> shift) - int32_t(uint32_t(record.codes[0]) >> shift);
        if (record.count == 0 || k < 0 || k >= record.count) return false;
        *length = L;
        *symbol = record.symbols[k];
        return true;
    }
    return false;
}

// v, the n extra bits of a symbol (1 <= n <= 15), as a signed value; size
// 15 reaches 32767 at most so that the values stay in 16 bits.
inline JPEGInt16 JPEGExtendBits(uint32_t v, uint32_t n) {
    static constexpr int16_t kPower[16] = {1,   2,    4,    8,    16,   32,    64,    128,
                                           256, 512, 1024, 2048, 4096, 8192, 16384, 32767};
    int32_t value = int32_t(v);
    if (value < kPower[n - 1]) value = value + 1 - kPower[n];
    return JPEGInt16(value);
}

// Bits of the entropy-coded data read straight from the reader's memory.
// Eight bytes come at a time when none of them is 0xFF; stuffing and
// markers go one byte at a time, and only while at most 24 bits are held.
// Every byte held past the first 32 bits therefore came plainly from a bulk
// load, and Settle can hand such bytes back. A marker yields 1-bits without
// being passed; past the end come 0-bits. The members are plain values so
// that a decoder copying them into locals keeps them in registers.
struct JPEGFastBits {
    uint64_t buffer;
    uint32_t count;
    const uint8_t* p;
    const uint8_t* end;

    __attribute__((always_inline)) inline void Fill() {
        if (count <= 56 && end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            // No 0xFF among the eight bytes: no byte of ~word is zero.
            const uint64_t inverted = ~word;
            if (__builtin_expect(((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0, 1)) {
                const uint32_t n = (64 - count) >> 3;
                word = __builtin_bswap64(word) & (~uint64_t(0) << (64 - 8 * n));
                buffer |= word >> count;
                count += 8 * n;
                p += n;
                return;
            }
        }
        *this = FillBytes(*this);
    }
    // Stuffing, markers and the end of the data, one byte at a time.
    __attribute__((noinline)) static JPEGFastBits FillBytes(JPEGFastBits s) {
        while (s.count <= 24) {
            uint64_t b = 0;
            if (s.p < s.end) {
                b = *s.p;
                if (b != 0xFF) {
                    ++s.p;
                } else if (s.p + 1 < s.end && s.p[1] == 0x00) {
                    s.p += 2;
                }
            }
            s.buffer |= b << (56 - s.count);
            s.count += 8;
        }
        return s;
    }
    __attribute__((always_inline)) inline uint32_t Take(uint32_t n) {
        const uint32_t value = uint32_t(buffer >> (64 - n));
        buffer <<= n;
        count -= n;
        return value;
    }
    // Drops the bits a look-ahead entry used. Its low six bits are the count
    // (bit 5 is clear), so the shift takes the entry as it is and the
    // symbol-to-symbol chain has no masking step.
    __attribute__((always_inline)) inline void Drop(uint32_t e) {
        buffer <<= (e & 63);
        count -= e & 31;
    }
    // Hands back the whole bytes held past the first 32 bits: the state
    // every block ends in.
    __attribute__((always_inline)) inline void Settle() {
        if (count > 32) {
            const uint32_t back = (count - 32 + 7) >> 3;
            p -= back;
            count -= 8 * back;
            buffer &= ~uint64_t(0) << (64 - count);
        }
    }
    // The extra bits of a symbol decoded on its own.
    __attribute__((always_inline)) inline JPEGInt16 Extra(uint32_t n) {
        if (n == 0) return 0;
        if (n > 15) n = 15;
        if (count < n) Fill();
        return JPEGExtendBits(Take(n), n);
    }
};

// Why a fast block stopped short.
enum : uint32_t { kFastBlockDone = 0, kFastBlockNoDCCode = 1, kFastBlockNoACCode = 2 };

// One block: the DC difference added to *predictor, the AC coefficients
// written in natural order (block holds zeros where none is coded). Answers
// the position after the last coefficient (1..64 normally; more on bad
// runs, whose coefficient was written at the position modulo 64), and in
// *stop why the block stopped short. The bit state is settled afterwards.
__attribute__((always_inline)) inline uint32_t JPEGDecodeFastBlock(JPEGFastBits& state, const uint32_t* dcFast,
                                                                   const uint32_t* acFast, const JPEGHuffTable* dcTable,
                                                                   const JPEGHuffTable* acTable, int16_t* predictor,
                                                                   JPEGInt16* block, uint32_t* stop) {
    JPEGFastBits s = state;
    *stop = kFastBlockDone;
    if (s.count < 16) s.Fill();
    JPEGInt16 difference = 0;
    {
        const uint32_t e = dcFast[s.buffer >> 54];
        const uint32_t kind = FastKind(e);
        if (__builtin_expect(kind == kFastCombined, 1)) {
            s.Drop(e);
            difference = FastValue(e);
        } else if (kind != kFastNone) {
            s.Take(FastUsed(e));
            difference = s.Extra(FastSymbol(e) & 15);
        } else {
            int L = 0;
            uint8_t symbol = 0;
            if (!JPEGLongCode(dcTable, uint32_t(s.buffer >> 48), &L, &symbol)) {
                s.Settle();
                state = s;
                *stop = kFastBlockNoDCCode;
                return 0;
            }
            s.Take(uint32_t(L + 1));
            difference = s.Extra(symbol & 15);
        }
    }
    *predictor = JPEGInt16(uint16_t(*predictor) + uint16_t(difference));
    block[0] = *predictor;

    uint32_t i = 1;
    while (i <= 63) {
        if (s.count < 16) s.Fill();
        const uint32_t e = acFast[s.buffer >> 54];
        if (__builtin_expect((e & kFastKindMask) == (kFastCombined << kFastKindShift), 1)) {
            s.Drop(e);
            const uint32_t q = i + (FastSymbol(e) >> 4);
            block[kJPEGZigzag[q & 63]] = FastValue(e);
            i = q + 1;
            continue;
        }
        const uint32_t kind = FastKind(e);
        if (kind == kFastEnd) {
            s.Take(FastUsed(e));
            break;
        }
        uint8_t symbol = 0;
        if (kind == kFastPlain) {
            s.Take(FastUsed(e));
            symbol = FastSymbol(e);
        } else {
            int L = 0;
            if (!JPEGLongCode(acTable, uint32_t(s.buffer >> 48), &L, &symbol)) {
                *stop = kFastBlockNoACCode;
                break;
            }
            s.Take(uint32_t(L + 1));
            if (symbol == 0) break;
        }
        i += symbol >> 4;
        block[kJPEGZigzag[i & 63]] = s.Extra(symbol & 15);
        i += 1;
    }
    s.Settle();
    state = s;
    return i;
}

}  // namespace VXJPEG::Impl
