// The fax code tables, written out as bit strings and turned into lookup
// tables and code words once.
#include "filters/KECCITTTables.h"

#include <cstring>

namespace {

// Terminating codes for runs 0 to 63.
constexpr const char* kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

// Indexed by the run itself, like the white table, so the order of the strings is the data: moving
// one changes the run it stands for in both directions, encoding and decoding.
constexpr const char* kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};

// Make-up codes for 64 to 1728, in steps of 64.
constexpr const char* kWhiteMakeUp[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};

// Entry i stands for a run of 64 * (i + 1). The longest codes here have 13 bits, which is why the
// black lookup is indexed by 13 bits while 12 are enough for white.
constexpr const char* kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101",
};

// Make-up codes for 1792 to 2560, the same for both colours.
constexpr const char* kSharedMakeUp[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

// Vertical codes for a1 - b1 = -3 .. 3.
constexpr const char* kVertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};

// The one-dimensional uncompressed-mode extension.
constexpr const char* kExtension1D = "000000001111";

// Turns a string of '0' and '1' into a right-aligned code word. Leading zeros vanish from bits, so
// length is what tells codes apart: "0111" and "00111" both give bits 7, with lengths 4 and 5.
// Codes may have at most 16 digits, the width of bits.
constexpr KECCITTCode Parse(const char* text) {
    KECCITTCode code{0, 0};
    for (; *text; ++text) {
        code.bits = uint16_t((code.bits << 1) | (*text == '1' ? 1 : 0));
        ++code.length;
    }
    return code;
}

// The encoder's side of the strings above: the first index is the colour, 0 white and 1 black. It
// is filled from the same strings as the decoder's tables, so the two directions cannot drift
// apart.
struct EncodeTables {
    KECCITTCode terminating[2][64];
    KECCITTCode makeUp[2][41];  // index run / 64; 0 unused
    KECCITTCode vertical[7];

    EncodeTables() {
        for (int32_t i = 0; i < 64; ++i) {
            terminating[0][i] = Parse(kWhiteTerminating[i]);
            terminating[1][i] = Parse(kBlackTerminating[i]);
        }
        makeUp[0][0] = makeUp[1][0] = {0, 0};
        for (int32_t i = 0; i < 27; ++i) {
            makeUp[0][i + 1] = Parse(kWhiteMakeUp[i]);
            makeUp[1][i + 1] = Parse(kBlackMakeUp[i]);
        }
        // The shared codes continue right after the 27 coloured ones: i = 0 lands on index 28, and
        // 28 * 64 = 1792. Both colours receive the same code word.
        for (int32_t i = 0; i < 13; ++i) makeUp[0][i + 28] = makeUp[1][i + 28] = Parse(kSharedMakeUp[i]);
        for (int32_t i = 0; i < 7; ++i) vertical[i] = Parse(kVertical[i]);
    }
};

// The function-local static is built on the first call and lives until the program ends, so
// references into it stay valid.
const EncodeTables& Encode() {
    static const EncodeTables tables;
    return tables;
}

// Stores entry under every index whose leading bits are the code.
template <class Entry>
bool Claim(Entry* table, int32_t width, const char* text, Entry entry, bool* taken) {
    // The code must not be longer than width, or the shift below would be negative. For example,
    // "0111" in a 12-bit table has shift 8 and first 7 << 8 = 1792, so it fills the 256 slots 1792
    // to 2047: whatever bits follow the code, the lookup finds it.
    const KECCITTCode code = Parse(text);
    const int32_t shift = width - code.length;
    const int32_t first = int32_t(code.bits) << shift;
    bool ok = true;
    for (int32_t i = 0; i < (1 << shift); ++i) {
        // A slot claimed twice means that one code is a prefix of another or equal to it. The
        // later entry still overwrites the earlier one; the clash shows only in the result.
        if (taken[first + i]) ok = false;
        taken[first + i] = true;
        table[first + i] = entry;
    }
    return ok;
}

// Fills one colour's run table. taken is scratch space for at least 1 << width flags and is
// cleared here, so one array can serve several tables in turn. ok is only ever lowered, which lets
// the caller collect the verdict over more than one table.
void BuildRunTable(KECCITTRunEntry* table, int32_t width, const char* const* terminating,
                   const char* const* makeUp, bool* taken, bool& ok) {
    const int32_t size = 1 << width;
    std::memset(taken, 0, size_t(size));
    // Slots that no code claims keep this entry. Its length of 0 means that a lookup landing there
    // consumes no bits.
    for (int32_t i = 0; i < size; ++i) table[i] = {0, 0, kKECCITTInvalid};
    // Eleven leading zeros: an end-of-line, possibly after fill bits.
    const int32_t zeros = 1 << (width - 11);
    // These are the indexes 0 and 1 for width 12, and 0 to 3 for width 13. Marking them as taken
    // makes a run code that strays into the end-of-line range count as a clash.
    for (int32_t i = 0; i < zeros; ++i) {
        table[i] = {0, 0, kKECCITTEndOfLine};
        taken[i] = true;
    }
    // The length is parsed from the same string that Claim places, so the bits a decoder skips
    // match the bits that selected the slot.
    auto entry = [](int32_t run, const char* text, uint8_t kind) {
        return KECCITTRunEntry{uint16_t(run), Parse(text).length, kind};
    };
    for (int32_t i = 0; i < 64; ++i)
        ok &= Claim(table, width, terminating[i], entry(i, terminating[i], kKECCITTTerminating), taken);
    for (int32_t i = 0; i < 27; ++i)
        ok &= Claim(table, width, makeUp[i], entry(64 * (i + 1), makeUp[i], kKECCITTMakeUp), taken);
    // i + 28 gives runs from 64 * 28 = 1792 to 64 * 40 = 2560, in step with the encoder's indexes.
    for (int32_t i = 0; i < 13; ++i)
        ok &= Claim(table, width, kSharedMakeUp[i], entry(64 * (i + 28), kSharedMakeUp[i], kKECCITTMakeUp), taken);
    ok &= Claim(table, width, kExtension1D, entry(0, kExtension1D, kKECCITTExtension), taken);
}

// Builds the decoder's tables together with the flags needed to check them. taken has the size of
// the largest table, the black one, and is reused for the white and mode tables.
struct DecodeTablesHolder {
    KECCITTDecodeTables tables;
    bool taken[1 << kKECCITTBlackBits];

    DecodeTablesHolder() {
        bool ok = true;
        BuildRunTable(tables.white, kKECCITTWhiteBits, kWhiteTerminating, kWhiteMakeUp, taken, ok);
        BuildRunTable(tables.black, kKECCITTBlackBits, kBlackTerminating, kBlackMakeUp, taken, ok);
        KECCITTModeEntry* modes = tables.modes;
        std::memset(taken, 0, sizeof(taken));
        // Each slot starts as end-of-line, and the claims below replace all but slot 0, the prefix
        // 0000000.
        for (auto& m : tables.modes) m = {0, 0, kKECCITTModeEndOfLine};
        // The seven vertical codes fill 1 + 2 + 16 + 64 + 16 + 2 + 1 = 102 slots. Horizontal adds
        // 16, pass 8 and the extension 1, which makes 127 of the 128.
        for (int32_t d = -3; d <= 3; ++d)
            ok &= Claim(modes, kKECCITTModeBits, kVertical[d + 3],
                        KECCITTModeEntry{int8_t(d), Parse(kVertical[d + 3]).length, kKECCITTVertical}, taken);
        ok &= Claim(modes, kKECCITTModeBits, "001", KECCITTModeEntry{0, 3, kKECCITTHorizontal}, taken);
        ok &= Claim(modes, kKECCITTModeBits, "0001", KECCITTModeEntry{0, 4, kKECCITTPass}, taken);
        ok &= Claim(modes, kKECCITTModeBits, "0000001", KECCITTModeEntry{0, 7, kKECCITTModeExtension}, taken);
        // Every 7-bit prefix but 0000000 is claimed by exactly one mode.
        for (int32_t i = 1; i < (1 << kKECCITTModeBits); ++i) ok &= taken[i];
        // The run tables are checked for clashes only, since they may have unclaimed slots; the
        // mode table is checked for gaps as well.
        tables.consistent = ok;
    }
};

}  // namespace

const KECCITTDecodeTables& KECCITTGetDecodeTables() {
    static const DecodeTablesHolder holder;
    return holder.tables;
}

// The masks keep both indexes in range and also split off the remainder of a long run: for 200,
// 200 & 63 = 8, to follow the make-up code for 192.
const KECCITTCode& KECCITTTerminatingCode(int32_t colour, int32_t run) noexcept {
    return Encode().terminating[colour & 1][run & 63];
}

// Rounds run down to a multiple of 64: 200 gives index 3, the code for 192. Runs under 64 get the
// code for 64, so callers should ask only from 64 up. Runs above 2623 get the code for 2560, so a
// longer run takes several make-up codes, with the caller subtracting what each one covers.
const KECCITTCode& KECCITTMakeUpCode(int32_t colour, int32_t run) noexcept {
    const int32_t index = run / 64;
    return Encode().makeUp[colour & 1][index < 1 ? 1 : (index > 40 ? 40 : index)];
}

// Values outside -3 to 3 are clamped to the nearest code, not refused, so the caller must first
// make sure that vertical mode applies. For example, -2 picks index 1, "000010".
const KECCITTCode& KECCITTVerticalCode(int32_t delta) noexcept {
    return Encode().vertical[(delta < -3 ? -3 : (delta > 3 ? 3 : delta)) + 3];
}
