// The entropy bit reader and the Huffman decoding of 8x8 blocks: bytes with
// stuffing removed and markers detected, symbols through the 8-bit
// look-ahead or the per-length search, and the baseline block decoders.
#include <climits>
#include <cstring>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGFastBlock.h"

namespace VXJPEG::Impl {

namespace {

// 2^n, except that size 15 gives 32767 so the values stay in 16 bits.
const int16_t kExtend[16] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32767};

// An n-bit value whose top bit is 0 stands for a negative number: with n = 3, v = 2 is below 4 and
// gives 2 + 1 - 8 = -5, while v = 5 stays 5. n must be 1 to 15, as both n - 1 and n index kExtend.
inline JPEGInt16 Extend(uint32_t v, uint8_t n) {
    int32_t value = int32_t(v);
    if (value < kExtend[n - 1]) value = value + 1 - kExtend[n];
    return JPEGInt16(value);
}

// Fills the table from the per-length records; ac tells how symbols read
// (run and size, 0 ending the block) against DC (a size alone). Shorter
// codes are written last, as in the 8-bit look-ahead.
void BuildFastTable(JPEGHuffTable* table, bool ac) {
    std::memset(table->fFast, 0, sizeof table->fFast);
    // Records are indexed by code length minus one, so index 9 holds the ten-bit codes, the
    // longest that 1024 entries can resolve.
    const int last = table->fLastLength < 9 ? table->fLastLength : 9;
    for (int k = last; k >= 0; --k) {
        const JPEGHuffLength& record = table->fHuffTable[k];
        const uint32_t bits = uint32_t(k) + 1;
        const uint32_t span = 1u << (10 - bits);
        for (int j = 0; j < record.count; ++j) {
            const uint8_t s = record.symbols[j];
            // Codes are stored left-aligned in 16 bits, so the shift leaves the top ten. The
            // three-bit code 101 is 0xA000, prefix 640, and its span of 128 fills entries 640 to
            // 767.
            const uint32_t prefix = uint32_t(record.codes[j]) >> 6;
            // Stops an overfull set of codes from writing beyond the last entry.
            if (prefix + span > 1024) break;
            const uint32_t size = s & 15;
            for (uint32_t x = 0; x < span; ++x) {
                const uint32_t index = prefix + x;
                // An entry holds the number of bits to consume at the bottom, the symbol from bit
                // 8, the code's length from bit 16 and the signed value from bit 20, beside its
                // kind.
                uint32_t e = (uint32_t(s) << 8) | (bits << 16);
                if (ac && s == 0) {
                    e |= bits | (kFastEnd << kFastKindShift);
                } else if (bits + size <= 10) {
                    int32_t value = 0;
                    if (size) {
                        // The value bits follow the code inside the index. For the three-bit code
                        // 101 with size 2, index 672 shifted by 5 leaves 01, which is below 2 and
                        // becomes 1 - 4 + 1 = -2.
                        value = int32_t((index >> (10 - bits - size)) & ((1u << size) - 1));
                        if (value < (1 << (size - 1))) value = value - (1 << size) + 1;
                    }
                    e |= (bits + size) | (kFastCombined << kFastKindShift) | (uint32_t(value) << 20);
                } else {
                    e |= bits | (kFastPlain << kFastKindShift);
                }
                table->fFast[index] = e;
            }
        }
    }
    table->fFastKind = ac ? 2 : 1;
}

}  // namespace

// Builds on first use, and again when the table is asked for as the other kind. Both kinds share
// fFast, so a pointer from an earlier call then sees the new contents.
const uint32_t* JPEGFastTable(JPEGHuffTable* table, bool ac) {
    if (table->fFastKind != (ac ? 2 : 1)) BuildFastTable(table, ac);
    return table->fFast;
}

template <class T>
uint8_t JPEGDecoder<T>::GetNextEntropyByte() {
    // 0xFF means that no marker is pending. Once one is, zero bytes are returned without moving
    // the reader or counting in fBitsPastEnd.
    if (fPendingMarker != 0xFF) return 0;
    auto pastEnd = [this]() {
        // Counts the zero bits made up after the data ran out, stopping short of overflow.
        if (fBitsPastEnd <= INT32_MAX - 8) fBitsPastEnd += 8;
        return uint8_t(0);
    };
    if constexpr (kBuffered) {
        fReader.Ensure(3);
        if (fReader.Available() <= 0) return pastEnd();
        const uint8_t b = *fReader.Cursor();
        if (b != 0xFF) {
            fReader.Skip(1);
            return b;
        }
        fReader.Ensure(6);
        // A 0xFF that ends the source is the end of the data.
        if (fReader.Available() < 2) return pastEnd();
        const uint8_t c = fReader.Cursor()[1];
        if (c == 0x00) {
            fReader.Skip(2);
            return 0xFF;
        }
        // D0 to D7 are kept as 0 to 7. The reader stays on the 0xFF, so the marker itself is not
        // consumed.
        if ((c & 0xF8) == 0xD0) {
            fPendingMarker = uint8_t(c & 15);
            return 0;
        }
        fPendingMarker = 0;
        return c;
    } else {
        if (!fReader.TryPeek()) return pastEnd();
        const uint8_t b = fReader.Peek();
        if (b != 0xFF) {
            fReader.GetNextByte();
            return b;
        }
        const uint8_t c = fReader.PeekedSecond();
        if (c == 0x00) {
            fReader.GetNextByte();
            fReader.GetNextByte();
            return 0xFF;
        }
        if ((c & 0xF8) == 0xD0) {
            fPendingMarker = uint8_t(c & 15);
            return 0;
        }
        fPendingMarker = 0;
        return c;
    }
}

template <class T>
void JPEGDecoder<T>::AddEntropyByte() {
    // Unread bits sit at the top of the buffer and the new byte goes right below them: with 5 bits
    // held it is shifted by 19. No more than 24 bits may be held on entry, or the shift would be
    // negative.
    const uint32_t b = GetNextEntropyByte();
    fBitBuffer |= b << (24 - fBitCount);
    fBitCount = uint8_t(fBitCount + 8);
}

template <class T>
uint32_t JPEGDecoder<T>::TakeBits(uint8_t n) noexcept {
    // Without this, n = 0 would shift by 32, which is undefined. The caller must have loaded at
    // least n bits, since fBitCount would otherwise wrap round.
    if (n == 0) return 0;
    const uint32_t value = fBitBuffer >> (32 - n);
    fBitBuffer = n >= 32 ? 0 : fBitBuffer << n;
    fBitCount = uint8_t(fBitCount - n);
    return value;
}

template <class T>
uint32_t JPEGDecoder<T>::GetBits(uint8_t n) {
    if (n > 16) n = 16;
    while (fBitCount < n) AddEntropyByte();
    return TakeBits(n);
}

template <class T>
JPEGInt16 JPEGDecoder<T>::ReceiveExtend(uint8_t n) {
    if (n == 0) return 0;
    if (n > 15) n = 15;
    return Extend(GetBits(n), n);
}

template <class T>
uint8_t JPEGDecoder<T>::DecodeSymbol(JPEGHuffTable* table) {
    while (fBitCount < 8) AddEntropyByte();
    const uint8_t* e = table->fLookahead[fBitBuffer >> 24];
    if (e[1] >= 1 && e[1] <= 8) {
        TakeBits(e[1]);
        return e[0];
    }
    while (fBitCount < 16) AddEntropyByte();
    const uint32_t w = fBitBuffer >> 16;
    if (table->fLastLength > 7 && table->fLastLength <= 15) {
        for (int L = 8; L <= table->fLastLength; ++L) {
            const JPEGHuffLength& record = table->fHuffTable[L];
            if (w >= record.endCode) continue;
            TakeBits(uint8_t(L + 1));
            // Keeps the top L + 1 bits for comparison with the left-aligned codes; L = 9 gives the
            // mask 0xFFC0.
            const uint32_t code = w & (0xFFFFu << (15 - L)) & 0xFFFFu;
            for (int k = 0; k < record.count; ++k)
                if (record.codes[k] == code) return record.symbols[k];
        }
    }
    // 0 is also a valid symbol, so only the recorded error tells the failure apart.
    SetError(kVXJPEGErrHuffman);
    return 0;
}

template <class T>
uint8_t JPEGDecoder<T>::DecodeSymbolNoLookahead(JPEGHuffTable* table) {
    // One refill brings the buffer to between 24 and 31 bits, so several short symbols can pass
    // before the next; the longest code needs 16.
    if (fBitCount < 16)
        while (fBitCount <= 23) AddEntropyByte();
    // Codes of up to ten bits through the look-ahead (any kind holds the
    // symbol and the code's length).
    if (table->fFastKind == 0) BuildFastTable(table, true);
    const uint32_t e = table->fFast[fBitBuffer >> 22];
    if (FastKind(e) != kFastNone) {
        // Takes the code's own length even from a combined entry, leaving the value bits in the
        // buffer for the caller.
        TakeBits(uint8_t(FastCodeLength(e)));
        return FastSymbol(e);
    }
    const uint32_t w = fBitBuffer >> 16;
    const int last = table->fLastLength > 15 ? 15 : table->fLastLength;
    for (int L = table->fFirstLength; L <= last; ++L) {
        const JPEGHuffLength& record = table->fHuffTable[L];
        if (w >= record.endCode) continue;
        TakeBits(uint8_t(L + 1));
        const uint32_t code = w & (0xFFFFu << (15 - L)) & 0xFFFFu;
        // Codes of one length are consecutive: the place is computed, and
        // searched for only when the table breaks that rule.
        const int32_t guess = (int32_t(code) - int32_t(record.codes[0])) >> (15 - L);
        // Neighbouring codes differ by 1 << (15 - L). With L = 10 and a first code of 0xFE00, code
        // 0xFE40 gives 64 >> 5 = 2, which the comparison then confirms.
        if (record.count != 0 && guess >= 0 && guess < record.count && record.codes[guess] == code)
            return record.symbols[guess];
        for (int k = 0; k < record.count; ++k)
            if (record.codes[k] == code) return record.symbols[k];
    }
    return 0;
}

// Returns the position reached, 0 when an undecodable code ends the block early, or -1 on an
// error. Positions skipped by runs are not written and keep what the block held on entry.
template <class T>
int JPEGDecoder<T>::BuildOne8x8Block(JPEGInt16* block, int k) {
    JPEGScanComponent& c = fScan.comps[k & 3];
    const uint8_t size = DecodeSymbol(c.dcTable);
    const JPEGInt16 difference = ReceiveExtend(size & 15);
    // Added as unsigned 16-bit values and narrowed again, so a predictor driven out of range by
    // damaged data wraps.
    c.dcPredictor = JPEGInt16(uint16_t(c.dcPredictor) + uint16_t(difference));
    block[0] = c.dcPredictor;

    const JPEGHuffTable* ac = c.acTable;
    uint8_t i = 1;
    while (i <= 63) {
        if (fBitCount < 8) AddEntropyByte();
        const uint8_t* e = ac->fLookahead[fBitBuffer >> 24];
        const int8_t length = int8_t(e[1]);
        uint8_t s = 0;
        // A negative length means that the code and its value bits fit the look-ahead together:
        // -length covers both, e[0] is the run and e[2] the finished value.
        if (length < 0) {
            TakeBits(uint8_t(-length));
            // A run can carry the position past 63; the mask keeps the write inside the block, and
            // the loop then ends.
            const uint8_t p = uint8_t(i + e[0]);
            block[kJPEGZigzag[p & 63]] = JPEGInt16(int8_t(e[2]));
            i = p;
        } else {
            // 127 marks a code that eight bits cannot resolve, so the search needs a full 16-bit
            // window.
            if (length == 127) {
                while (fBitCount < 16) AddEntropyByte();
                int L = 0;
                if (!JPEGLongCode(ac, fBitBuffer >> 16, &L, &s)) {
                    // Undecodable: after a marker the block just ends there.
                    if (fPendingMarker != 0xFF) return 0;
                    if (!ReportWarning(kVXJPEGErrBadData)) return 0;
                    break;
                }
                TakeBits(uint8_t(L + 1));
            } else {
                TakeBits(uint8_t(length));
                s = e[0];
            }
            if (s == 0) break;
            // Symbol 0xF0 skips sixteen zeros this way: from i = 1 it writes 0 at 16 and goes on
            // at 17.
            i = uint8_t(i + (s >> 4));
            block[kJPEGZigzag[i & 63]] = (s & 15) ? ReceiveExtend(s & 15) : JPEGInt16(0);
        }
        i = uint8_t(i + 1);
    }
    // Made-up bits are the last in the buffer, so none was used while at least that many remain
    // unread. With 11 bits held and 16 made up, 5 were used.
    if (int32_t(fBitCount) - fBitsPastEnd < 0) {
        if (!ReportWarning(kVXJPEGErrDataEnded)) return -1;
    }
    if (fLastError != 0) return -1;
    return i;
}

template <class T>
int JPEGDecoder<T>::BuildOne8x8BlockFast(JPEGInt16* block, int k) {
    if constexpr (!kBuffered) {
        return BuildOne8x8Block(block, k);
    } else {
        JPEGScanComponent& c = fScan.comps[k & 3];
        const uint32_t* const dcFast = JPEGFastTable(c.dcTable, false);
        const uint32_t* const acFast = JPEGFastTable(c.acTable, true);
        // Bytes straight from the reader's memory. The caller made sure that
        // far more are buffered than one block can use.
        const uint8_t* const start = fReader.Cursor();
        // The unread bits move to the top half of a 64-bit buffer, which keeps them left-aligned.
        JPEGFastBits bits{uint64_t(fBitBuffer) << 32, fBitCount, start,
                          start + (fReader.Available() > 0 ? fReader.Available() : 0)};
        uint32_t stop = kFastBlockDone;
        const uint32_t i =
            JPEGDecodeFastBlock(bits, dcFast, acFast, c.dcTable, c.acTable, &c.dcPredictor, block, &stop);
        // Only the upper 32 bits come back, and the reader then advances by the bytes that were
        // loaded, so both must agree on what is still unread.
        fBitBuffer = uint32_t(bits.buffer >> 32);
        fBitCount = uint8_t(bits.count);
        fReader.Skip(uint32_t(bits.p - start));
        return FinishFastBlock(i, stop);
    }
}

// Turns the fast decoder's stop reason into the return values of BuildOne8x8Block, except that a
// missing DC code fails at once.
template <class T>
int JPEGDecoder<T>::FinishFastBlock(uint32_t i, uint32_t stop) {
    if (stop == kFastBlockNoDCCode) {
        SetError(kVXJPEGErrHuffman);
        return -1;
    }
    if (stop == kFastBlockNoACCode) {
        // After a marker the block just ends there.
        if (fPendingMarker != 0xFF) return 0;
        if (!ReportWarning(kVXJPEGErrBadData)) return 0;
        return fLastError != 0 ? -1 : int(i);
    }
    if (int32_t(fBitCount) - fBitsPastEnd < 0) {
        if (!ReportWarning(kVXJPEGErrDataEnded)) return -1;
    }
    if (fLastError != 0) return -1;
    return int(i);
}

// The members are defined in a source file, so each needs an explicit instantiation per reader
// type; a new one must be added here to link from elsewhere.
#define VXJPEG_ENTROPY_MEMBERS(R)                                            \
    template uint8_t JPEGDecoder<R>::GetNextEntropyByte();                   \
    template void JPEGDecoder<R>::AddEntropyByte();                          \
    template uint32_t JPEGDecoder<R>::TakeBits(uint8_t) noexcept;            \
    template uint32_t JPEGDecoder<R>::GetBits(uint8_t);                      \
    template JPEGInt16 JPEGDecoder<R>::ReceiveExtend(uint8_t);               \
    template uint8_t JPEGDecoder<R>::DecodeSymbol(JPEGHuffTable*);           \
    template uint8_t JPEGDecoder<R>::DecodeSymbolNoLookahead(JPEGHuffTable*); \
    template int JPEGDecoder<R>::BuildOne8x8Block(JPEGInt16*, int);          \
    template int JPEGDecoder<R>::BuildOne8x8BlockFast(JPEGInt16*, int);     \
    template int JPEGDecoder<R>::FinishFastBlock(uint32_t, uint32_t);

VXJPEG_ENTROPY_MEMBERS(JPEGStreamReaderCache)
VXJPEG_ENTROPY_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
