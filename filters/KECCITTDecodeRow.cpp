// Row decoding. The reader is copied into a local for the length of a row
// so that its fields stay in registers while the change list is written.
// Past the end of the data the reader supplies zero bits, which no code
// but the end-of-line prefix begins with, so every loop stops there; the
// row is checked once at its end for bits used beyond the data.
#include "filters/KECCITTDecodeRow.h"

#include "filters/KECCITTRows.h"

namespace {

constexpr int32_t kEndOfLine = -1;
constexpr int32_t kInvalid = -2;
constexpr int32_t kExtension = -3;

// One run: make-up codes, then a terminating code. Negative results are the
// codes above; a run longer than room is invalid.
inline int32_t DecodeRun(KECCITTBitReader& r, const KECCITTRunEntry* table, int32_t width, int32_t room) {
    int32_t run = 0;
    for (;;) {
        r.Ensure();
        const KECCITTRunEntry& e = table[r.Peek(width)];
        if (e.kind == kKECCITTTerminating) {
            r.Skip(e.length);
            run += e.run;
            return run <= room ? run : kInvalid;
        }
        if (e.kind == kKECCITTMakeUp) {
            r.Skip(e.length);
            run += e.run;
            if (run > room) return kInvalid;
            continue;
        }
        if (e.kind == kKECCITTEndOfLine) return kEndOfLine;
        if (e.kind != kKECCITTExtension) return kInvalid;
        r.Skip(e.length);
        return kExtension;
    }
}

// Pixels of uncompressed mode, after its extension code. Each code gives up
// to five white pixels and one black one; the exit code gives up to four
// white pixels and the colour the coded data goes on with.
bool DecodeUncompressed(KECCITTBitReader& r, int32_t columns, int32_t& position, int32_t& colour,
                        int32_t* changes, int32_t& count) {
    auto emit = [&](int32_t n, int32_t pixelColour) {
        if (n <= 0) return true;
        if (n > columns - position) return false;
        if (pixelColour != colour) {
            KECCITTAddChange(changes, count, position);
            colour = pixelColour;
        }
        position += n;
        return true;
    };
    for (;;) {
        r.Ensure();
        const int32_t zeros = r.LeadingZeros();
        if (zeros <= 4) {
            r.Skip(zeros + 1);
            if (!emit(zeros, 0) || !emit(1, 1)) return false;
        } else if (zeros == 5) {
            r.Skip(6);
            if (!emit(5, 0)) return false;
        } else if (zeros <= 10) {
            r.Skip(zeros + 1);
            if (!emit(zeros - 6, 0)) return false;
            const int32_t next = int32_t(r.Peek(1));
            r.Skip(1);
            if (position < columns && next != colour) {
                KECCITTAddChange(changes, count, position);
                colour = next;
            }
            return !r.Overrun();
        } else {
            return false;
        }
        if (r.Overrun()) return false;
    }
}

KECCITTRowResult Failure(int32_t code) {
    if (code == kEndOfLine) return kKECCITTRowEndOfLine;
    if (code == kExtension) return kKECCITTRowUncompressed;
    return kKECCITTRowBad;
}

}  // namespace

KECCITTRowResult KECCITTDecodeRow1D(KECCITTBitReader& in, const KECCITTRowCoding& coding, int32_t* changes,
                                    int32_t& count) {
    KECCITTBitReader r = in;
    const int32_t columns = coding.columns;
    const KECCITTDecodeTables& t = *coding.tables;
    int32_t n = 0;
    int32_t position = 0;
    int32_t colour = 0;
    KECCITTRowResult result = kKECCITTRowGood;
    while (position < columns) {
        const int32_t run = colour ? DecodeRun(r, t.black, kKECCITTBlackBits, columns - position)
                                   : DecodeRun(r, t.white, kKECCITTWhiteBits, columns - position);
        if (run < 0) {
            if (run == kExtension && coding.uncompressed) {
                if (!DecodeUncompressed(r, columns, position, colour, changes, n)) {
                    result = kKECCITTRowBad;
                    break;
                }
                continue;
            }
            result = Failure(run);
            break;
        }
        position += run;
        if (position < columns) KECCITTAddChange(changes, n, position);
        colour ^= 1;
    }
    if (result == kKECCITTRowGood && r.Overrun()) result = kKECCITTRowBad;
    KECCITTCloseChanges(changes, n, columns);
    count = n;
    in = r;
    return result;
}

KECCITTRowResult KECCITTDecodeRow2D(KECCITTBitReader& in, const KECCITTRowCoding& coding, const int32_t* reference,
                                    int32_t* changes, int32_t& count) {
    KECCITTBitReader r = in;
    const int32_t columns = coding.columns;
    const KECCITTDecodeTables& t = *coding.tables;
    int32_t n = 0;
    int32_t a0 = -1;  // before the first pixel
    int32_t colour = 0;
    int32_t bi = 0;  // index of b1 in the reference list
    KECCITTRowResult result = kKECCITTRowGood;
    while (a0 < columns) {
        // b1: the first change of the reference row right of a0 that turns
        // to the colour opposite a0's; its index has the parity of colour.
        if ((bi & 1) != colour) ++bi;
        while (reference[bi] <= a0) bi += 2;
        const int32_t b1 = reference[bi];
        const int32_t start = a0 < 0 ? 0 : a0;
        r.Ensure();
        const KECCITTModeEntry& m = t.modes[r.Peek(kKECCITTModeBits)];
        if (m.mode == kKECCITTVertical) {
            r.Skip(m.length);
            const int32_t a1 = b1 + m.delta;
            if (a1 < start || a1 > columns) {
                result = kKECCITTRowBad;
                break;
            }
            if (a1 < columns) KECCITTAddChange(changes, n, a1);
            a0 = a1;
            colour ^= 1;
            if (bi > 0) --bi;
        } else if (m.mode == kKECCITTHorizontal) {
            r.Skip(3);
            const KECCITTRunEntry* first = colour ? t.black : t.white;
            const KECCITTRunEntry* second = colour ? t.white : t.black;
            const int32_t firstBits = colour ? kKECCITTBlackBits : kKECCITTWhiteBits;
            const int32_t secondBits = colour ? kKECCITTWhiteBits : kKECCITTBlackBits;
            const int32_t run1 = DecodeRun(r, first, firstBits, columns - start);
            if (run1 < 0) {
                result = Failure(run1 == kExtension ? kInvalid : run1);
                break;
            }
            const int32_t a1 = start + run1;
            const int32_t run2 = DecodeRun(r, second, secondBits, columns - a1);
            if (run2 < 0) {
                result = Failure(run2 == kExtension ? kInvalid : run2);
                break;
            }
            const int32_t a2 = a1 + run2;
            if (a1 < columns) KECCITTAddChange(changes, n, a1);
            if (a2 < columns) KECCITTAddChange(changes, n, a2);
            a0 = a2;
        } else if (m.mode == kKECCITTPass) {
            r.Skip(4);
            a0 = reference[bi + 1];
            bi += 2;
        } else if (m.mode == kKECCITTModeExtension && coding.uncompressed && r.Peek(10) == 0x0F) {
            r.Skip(10);
            int32_t position = start;
            if (!DecodeUncompressed(r, columns, position, colour, changes, n)) {
                result = kKECCITTRowBad;
                break;
            }
            a0 = position > 0 ? position : -1;
            bi = 0;
        } else if (m.mode == kKECCITTModeExtension) {
            result = r.Peek(10) == 0x0F ? kKECCITTRowUncompressed : kKECCITTRowBad;
            break;
        } else {
            result = r.Peek(11) == 0 ? kKECCITTRowEndOfLine : kKECCITTRowBad;
            break;
        }
    }
    if (result == kKECCITTRowGood && r.Overrun()) result = kKECCITTRowBad;
    KECCITTCloseChanges(changes, n, columns);
    count = n;
    in = r;
    return result;
}
