// The bit reader of progressive scans and the block decoders of their four
// pass kinds. The bits are held in locals for a whole scan instead of in
// the decoder's members: 64 of them, loaded eight bytes at a time from the
// buffered reader's memory while no 0xFF is among those bytes. Every other
// byte (stuffing, markers, the end of the data, the unbuffered reader)
// comes through the decoder's own byte reader one at a time, and only while
// at most 24 bits are held, so every bit past the first 32 held came from a
// plain bulk load and can be given back to the reader when the state is
// stored. The bits read, the symbols and the values are the same as the
// decoder's member bit reader gives; symbols that the 10-bit look-ahead
// does not hold are decoded by the members on the stored state.
//
// Included by JPEGProgressive.cpp only.
#pragma once

#include <cstring>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGNonZeroMask.h"

namespace VXJPEG::Impl {

// For each row of a block and each set of its eight coefficients (a bit
// per column), the zig-zag positions of those coefficients as bits; and
// for each byte, the place of its set bits in turn.
struct ProgressiveBitTables {
    uint64_t rows[8][256];
    uint8_t select[256][8];

    static const ProgressiveBitTables& Get() noexcept {
        static const ProgressiveBitTables tables;
        return tables;
    }

private:
    ProgressiveBitTables() noexcept {
        for (int byte = 0; byte < 256; ++byte)
            for (int bit = 0, n = 0; bit < 8; ++bit)
                if (byte & (1 << bit)) select[byte][n++] = uint8_t(bit);
        uint8_t position[64] = {};
        for (int k = 0; k < 64; ++k) position[kJPEGZigzag[k] & 63] = uint8_t(k);
        for (int row = 0; row < 8; ++row)
            for (int set = 0; set < 256; ++set) {
                uint64_t b = 0;
                for (int column = 0; column < 8; ++column)
                    if (set & (1 << column)) b |= uint64_t(1) << position[8 * row + column];
                rows[row][set] = b;
            }
    }
};

template <class T>
struct JPEGDecoder<T>::ProgressiveBits {
    JPEGDecoder& d;
    uint64_t buffer = 0;
    uint32_t count = 0;
    const uint8_t* start = nullptr;  // the reader's cursor when last stored
    const uint8_t* p = nullptr;      // next byte of a bulk load
    const uint8_t* end = nullptr;

    explicit ProgressiveBits(JPEGDecoder& decoder) : d(decoder) { Load(); }

    // Takes the decoder's bit state and the reader's buffered bytes.
    void Load() noexcept {
        buffer = uint64_t(d.fBitBuffer) << 32;
        count = d.fBitCount;
        LoadReader();
    }
    void LoadReader() noexcept {
        if constexpr (kBuffered) {
            start = p = d.fReader.Cursor();
            const int32_t available = d.fReader.Available();
            end = start + (available > 0 ? available : 0);
        }
    }
    // Gives the state back to the decoder: at most 32 bits held, the bytes
    // past them returned to the reader. The locals stay valid.
    void Store() noexcept {
        if (count > 32) {
            const uint32_t back = (count - 32 + 7) >> 3;
            p -= back;
            count -= 8 * back;
            buffer &= ~uint64_t(0) << (64 - count);
        }
        d.fBitBuffer = uint32_t(buffer >> 32);
        d.fBitCount = uint8_t(count);
        if constexpr (kBuffered) {
            d.fReader.Skip(uint32_t(p - start));
            start = p;
        }
    }

    // At least 25 bits held afterwards (zeros past a marker or the data's
    // end, as the member reader gives). Called with fewer than 25 held.
    void Fill() {
        if constexpr (kBuffered) {
            if (end - p >= 8 && d.fPendingMarker == 0xFF) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                // Bytes before the first 0xFF (the first zero byte of ~word;
                // the lowest flag of this test is exact).
                const uint64_t inverted = ~word;
                const uint64_t flags = (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
                uint32_t n = (64 - count) >> 3;
                if (flags != 0) {
                    const uint32_t plain = uint32_t(__builtin_ctzll(flags)) >> 3;
                    if (plain < n) n = plain;
                }
                if (n != 0) {
                    word = __builtin_bswap64(word) & (~uint64_t(0) << (64 - 8 * n));
                    buffer |= word >> count;
                    count += 8 * n;
                    p += n;
                    if (count > 24) return;
                }
            }
            d.fReader.Skip(uint32_t(p - start));
        }
        while (count <= 24) {
            const uint64_t b = d.GetNextEntropyByte();
            buffer |= b << (56 - count);
            count += 8;
        }
        LoadReader();
    }

    uint32_t Take(uint32_t n) noexcept {
        const uint32_t value = n ? uint32_t(buffer >> (64 - n)) : 0;
        buffer = n ? buffer << n : buffer;
        count -= n;
        return value;
    }
    // n bits, n at most 16.
    uint32_t Bits(uint32_t n) {
        if (count < n) Fill();
        return Take(n);
    }
    uint32_t Bit() {
        if (count == 0) Fill();
        const uint32_t value = uint32_t(buffer >> 63);
        buffer <<= 1;
        --count;
        return value;
    }
    // The extended value of n bits (n at most 15).
    JPEGInt16 Extended(uint32_t n) {
        if (n == 0) return 0;
        const int32_t value = int32_t(Bits(n));
        if (value >= (1 << (n - 1))) return JPEGInt16(value);
        return JPEGInt16(value + 1 - (n == 15 ? 32767 : 1 << n));
    }
    // The length of an end-of-band run announced by run bits r.
    uint16_t EndOfBand(uint32_t r) { return uint16_t((1u << r) + Bits(r) - 1u); }

    // A symbol the look-ahead does not hold, by the members.
    uint8_t SlowSymbol(JPEGHuffTable* table) {
        Store();
        const uint8_t symbol = d.DecodeSymbolNoLookahead(table);
        Load();
        return symbol;
    }
    uint8_t SlowDCSymbol(JPEGHuffTable* table) {
        Store();
        const uint8_t symbol = d.DecodeSymbol(table);
        Load();
        return symbol;
    }
    // The look-ahead entry of the next bits; kind none when the table has
    // no AC look-ahead yet or the code is longer than it holds.
    uint32_t Peek(const JPEGHuffTable* table) {
        if (count < 16) Fill();
        return table->fFastKind == 2 ? table->fFast[buffer >> 54] : 0;
    }
    uint8_t Symbol(JPEGHuffTable* table) {
        const uint32_t e = Peek(table);
        if (FastKind(e) == kFastNone) return SlowSymbol(table);
        Take(FastCodeLength(e));
        return FastSymbol(e);
    }

    // DC first pass: the difference from the predictor, scaled.
    void DCFirst(JPEGInt16* block, JPEGScanComponent& c, uint8_t al) {
        if (count < 16) Fill();
        const uint8_t* e = c.dcTable->fLookahead[buffer >> 56];
        uint8_t size;
        if (e[1] >= 1 && e[1] <= 8) {
            Take(e[1]);
            size = e[0];
        } else {
            size = SlowDCSymbol(c.dcTable);
        }
        c.dcPredictor = JPEGInt16(uint16_t(c.dcPredictor) + uint16_t(Extended(size & 15)));
        block[0] = JPEGInt16(uint32_t(uint16_t(c.dcPredictor)) << al);
    }
    // DC refinement: one bit.
    void DCRefine(JPEGInt16* block, uint8_t al) { block[0] = JPEGInt16(uint16_t(block[0]) + (Bit() << al)); }

    // AC first pass over the band ss..se of one block; answers the blocks
    // of an end-of-band run still to pass after this one.
    uint16_t ACFirst(JPEGInt16* block, JPEGHuffTable* table, uint32_t ss, uint32_t se, uint8_t al) {
        uint32_t k = ss;
        for (;;) {
            const uint32_t e = Peek(table);
            uint32_t symbol;
            JPEGInt16 value;
            const uint32_t kind = FastKind(e);
            if (kind == kFastCombined) {
                symbol = FastSymbol(e);
                const uint32_t r = symbol >> 4;
                if ((symbol & 15) == 0 && r != 15) {
                    Take(FastCodeLength(e));
                    return EndOfBand(r);
                }
                // A run past the band's end ends the block before the
                // value's bits (it never wraps back into the band).
                k += r;
                if (k > se) {
                    Take(FastCodeLength(e));
                    return 0;
                }
                Take(FastUsed(e));
                value = FastValue(e);
            } else {
                if (kind == kFastEnd) {
                    Take(FastUsed(e));
                    return 0;
                }
                if (kind == kFastPlain) {
                    Take(FastCodeLength(e));
                    symbol = FastSymbol(e);
                } else {
                    symbol = SlowSymbol(table);
                }
                if (symbol == 0) return 0;
                const uint32_t r = symbol >> 4, s = symbol & 15;
                if (s == 0 && r != 15) return EndOfBand(r);
                k += r;
                if (k > se) return 0;
                value = Extended(s);
            }
            block[kJPEGZigzag[k]] = JPEGInt16(uint32_t(uint16_t(value)) << al);
            if (++k > se) return 0;
        }
    }

    // The place of set bit n (from 0) of x; -1 when x has no more than n.
    // Counts per byte, summed up the bytes, find the byte; a table the bit.
    static int32_t Select(uint64_t x, uint32_t n) noexcept {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        uint64_t b = x - ((x >> 1) & 0x5555555555555555ull);
        b = (b & 0x3333333333333333ull) + ((b >> 2) & 0x3333333333333333ull);
        b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        const uint64_t sums = b * kOnes;  // byte i: bits in bytes 0..i
        const uint64_t reached = ((sums | (kOnes << 7)) - uint64_t(n + 1) * kOnes) & (kOnes << 7);
        if (reached == 0) return -1;
        const uint32_t byte = uint32_t(__builtin_ctzll(reached)) & ~7u;
        const uint32_t before = uint32_t((sums << 8) >> byte) & 255;
        return int32_t(byte + ProgressiveBitTables::Get().select[(x >> byte) & 255][(n - before) & 7]);
    }

    // The band's positions ss..se (zig-zag order) whose coefficient has
    // history, as bits.
    static uint64_t HistoryMask(const JPEGInt16* block, uint32_t ss, uint32_t se) noexcept {
        const uint64_t band = (se == 63 ? ~uint64_t(0) : (uint64_t(1) << (se + 1)) - 1) & (~uint64_t(0) << ss);
        // Non-zero coefficients in natural order, then each row's byte
        // turned into its zig-zag positions.
        const uint64_t natural = JPEGNonZeroMask(block);
        const ProgressiveBitTables& tables = ProgressiveBitTables::Get();
        uint64_t mask = 0;
        for (int row = 0; row < 8; ++row) mask |= tables.rows[row][(natural >> (8 * row)) & 255];
        return mask & band;
    }
    // Correction bits of the positions in mask, in zig-zag order.
    void CorrectMasked(JPEGInt16* block, uint64_t mask, uint8_t al) {
        while (mask != 0) {
            JPEGInt16& x = block[kJPEGZigzag[__builtin_ctzll(mask)]];
            x = Corrected(x, Bit(), al);
            mask &= mask - 1;
        }
    }

    // AC refinement of a block inside an end-of-band run: correction bits
    // of the coefficients that have history.
    void ACCorrect(JPEGInt16* block, uint32_t ss, uint32_t se, uint8_t al) {
        if (ss <= se) CorrectMasked(block, HistoryMask(block, ss, se), al);
    }

    // AC refinement of one block. After each symbol, z zero-history
    // positions are passed (the coefficients with history on the way take
    // their correction bits) and the new coefficient goes to the next one;
    // z of 255 means none follows in this block; a run of sixteen zeros
    // places nothing. A symbol follows a placed coefficient unless it was
    // the band's last position.
    uint16_t ACRefine(JPEGInt16* block, JPEGHuffTable* table, uint32_t ss, uint32_t se, uint8_t al) {
        uint16_t result = 0;
        uint32_t z = 0;
        JPEGInt16 value = 0;
        bool zrl = false;
        const JPEGInt16 positive = JPEGInt16(1 << al), negative = JPEGInt16(-(1 << al));
        auto setUp = [&]() {
            const uint32_t e = Peek(table);
            uint32_t symbol;
            if (FastKind(e) == kFastNone) {
                symbol = SlowSymbol(table);
            } else {
                Take(FastCodeLength(e));
                symbol = FastSymbol(e);
            }
            const uint32_t r = symbol >> 4, s = symbol & 15;
            if (s != 0) {
                value = Bit() ? positive : negative;
                z = r;
                zrl = false;
            } else if (r == 15) {
                zrl = true;
                z = 15;
            } else if (r != 0) {
                result = EndOfBand(r);
                z = 255;
            } else {
                result = 0;
                z = 255;
            }
        };
        setUp();
        if (se < ss) return result;
        const uint64_t history = HistoryMask(block, ss, se);
        const uint64_t band = (se == 63 ? ~uint64_t(0) : (uint64_t(1) << (se + 1)) - 1) & (~uint64_t(0) << ss);
        const uint64_t zeros = ~history & band;
        // Positions from here on.
        uint64_t ahead = band;
        for (;;) {
            const int32_t p = z == 255 ? -1 : Select(zeros & ahead, z);
            if (p < 0) {
                CorrectMasked(block, history & ahead, al);
                return result;
            }
            CorrectMasked(block, history & ahead & ((uint64_t(1) << p) - 1), al);
            if (!zrl) block[kJPEGZigzag[p]] = value;
            zrl = false;
            if (uint32_t(p) >= se) return result;
            ahead = ~uint64_t(0) << (p + 1);
            setUp();
        }
    }

    // Adds the correction bit to a coefficient that already has history.
    // The step takes the coefficient's sign without a branch (signs are
    // as good as random).
    static JPEGInt16 Corrected(JPEGInt16 x, uint32_t bit, uint8_t al) {
        const int32_t v = x, sign = v >> 31, step = int32_t(bit << al);
        return JPEGInt16(v + ((step ^ sign) - sign));
    }
};

}  // namespace VXJPEG::Impl
