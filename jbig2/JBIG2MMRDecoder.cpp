/*
 * Decodes MMR (T.6) coded bitmaps, in which each row is described by how its colour changes differ
 * from those of the row above. The constructor turns the code tables into three binary trees;
 * NextCode walks one of them bit by bit, and ReadRun adds up run lengths from it. DecodeBitmap
 * keeps the change positions of two rows, paints black runs through FillBlackRun and swaps the
 * lists after each row. JBIG2MMRDecodeConfined runs all this on a limited stretch of a larger
 * reader.
 */
#include "jbig2/JBIG2MMRDecoder.h"

#include "support/KEExceptions.h"

namespace {

using Code = JBIG2MMRDecoder::Code;

// Mode codes. Values 2 to 8 run in order from three columns left of b1 to three columns right of
// it, with the one-bit code for no shift in the middle; DecodeBitmap gets the shift by
// subtraction, so the order matters. The last entry is the whole 24-bit EOFB, matched as one code.
const Code kModeCodes[] = {
    {"0001", 0},    {"001", 1},    {"0000010", 2}, {"000010", 3}, {"010", 4}, {"1", 5},
    {"011", 6},     {"000011", 7}, {"0000011", 8}, {"000000000001000000000001", 9},
};

// Values below 64 end a run; multiples of 64 are make-up codes that another code must follow.
// ReadRun tells them apart by value alone.
const Code kWhiteCodes[] = {
    {"00110101", 0},    {"000111", 1},      {"0111", 2},        {"1000", 3},        {"1011", 4},
    {"1100", 5},        {"1110", 6},        {"1111", 7},        {"10011", 8},       {"10100", 9},
    {"00111", 10},      {"01000", 11},      {"001000", 12},     {"000011", 13},     {"110100", 14},
    {"110101", 15},     {"101010", 16},     {"101011", 17},     {"0100111", 18},    {"0001100", 19},
    {"0001000", 20},    {"0010111", 21},    {"0000011", 22},    {"0000100", 23},    {"0101000", 24},
    {"0101011", 25},    {"0010011", 26},    {"0100100", 27},    {"0011000", 28},    {"00000010", 29},
    {"00000011", 30},   {"00011010", 31},   {"00011011", 32},   {"00010010", 33},   {"00010011", 34},
    {"00010100", 35},   {"00010101", 36},   {"00010110", 37},   {"00010111", 38},   {"00101000", 39},
    {"00101001", 40},   {"00101010", 41},   {"00101011", 42},   {"00101100", 43},   {"00101101", 44},
    {"00000100", 45},   {"00000101", 46},   {"00001010", 47},   {"00001011", 48},   {"01010010", 49},
    {"01010011", 50},   {"01010100", 51},   {"01010101", 52},   {"00100100", 53},   {"00100101", 54},
    {"01011000", 55},   {"01011001", 56},   {"01011010", 57},   {"01011011", 58},   {"01001010", 59},
    {"01001011", 60},   {"00110010", 61},   {"00110011", 62},   {"00110100", 63},   {"11011", 64},
    {"10010", 128},     {"010111", 192},    {"0110111", 256},   {"00110110", 320},  {"00110111", 384},
    {"01100100", 448},  {"01100101", 512},  {"01101000", 576},  {"01100111", 640},  {"011001100", 704},
    {"011001101", 768}, {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

// Black has its own tree because the same bits mean other things: 11 is a finished run of 2 here,
// but only the start of longer codes in white.
const Code kBlackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},             {"011", 4},
    {"0011", 5},           {"0010", 6},           {"00011", 7},          {"000101", 8},         {"000100", 9},
    {"0000100", 10},       {"0000101", 11},       {"0000111", 12},       {"00000100", 13},      {"00000111", 14},
    {"000011000", 15},     {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},   {"00000010111", 24},
    {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},  {"000011001100", 28},  {"000011001101", 29},
    {"000001101000", 30},  {"000001101001", 31},  {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},
    {"000011010011", 35},  {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},  {"000001010100", 44},
    {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},  {"000001100100", 48},  {"000001100101", 49},
    {"000001010010", 50},  {"000001010011", 51},  {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},
    {"000000100111", 55},  {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},  {"0000001111", 64},
    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256}, {"000000110011", 320}, {"000000110100", 384},
    {"000000110101", 448}, {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832}, {"0000001110010", 896},
    {"0000001110011", 960}, {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600}, {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes of 1792 to 2560, shared by both colours.
const Code kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

template <size_t N>
constexpr size_t Count(const Code (&)[N]) {
    return N;
}

}  // namespace

// BuildTree goes on from a root that is already there, which lets the shared make-up codes join
// each colour's own codes in one tree.
JBIG2MMRDecoder::JBIG2MMRDecoder(JBIG2ByteReader* reader) : reader_(reader) {
    BuildTree(kModes, kModeCodes, Count(kModeCodes));
    BuildTree(kWhite, kWhiteCodes, Count(kWhiteCodes));
    BuildTree(kWhite, kExtendedCodes, Count(kExtendedCodes));
    BuildTree(kBlack, kBlackCodes, Count(kBlackCodes));
    BuildTree(kBlack, kExtendedCodes, Count(kExtendedCodes));
}

// Adds codes to a tree. The tables are fixed and prefix-free; a conflict
// (a code ending on an inner node or passing through a leaf) is a fault of
// this file, not of any input.
void JBIG2MMRDecoder::BuildTree(int tree, const Code* codes, size_t count) {
    std::vector<Node>& nodes = nodes_[tree];
    // Index 0 is the root. A child of -1 is a branch no code takes, and a value of -1 marks a node
    // that is not a leaf.
    if (nodes.empty()) nodes.push_back({{-1, -1}, -1});
    for (size_t i = 0; i < count; ++i) {
        int32_t at = 0;
        for (const char* b = codes[i].bits; *b; ++b) {
            if (nodes[size_t(at)].value >= 0) KEAssertFailTrap();
            const int bit = *b == '1';
            if (nodes[size_t(at)].child[bit] < 0) {
                // The size before push_back is the new node's index. Nodes are addressed by index
                // throughout the walk, since push_back may move them.
                nodes[size_t(at)].child[bit] = int32_t(nodes.size());
                nodes.push_back({{-1, -1}, -1});
            }
            at = nodes[size_t(at)].child[bit];
        }
        Node& leaf = nodes[size_t(at)];
        if (leaf.value >= 0 || leaf.child[0] >= 0 || leaf.child[1] >= 0) KEAssertFailTrap();
        leaf.value = codes[i].value;
    }
}

// Follows one bit per step from the root to a leaf and returns its value, so no bit beyond the
// code is consumed. In the mode tree, 0, 0, 1 ends at value 1, horizontal mode.
int32_t JBIG2MMRDecoder::NextCode(int tree) {
    const std::vector<Node>& nodes = nodes_[tree];
    int32_t at = 0;
    while (nodes[size_t(at)].value < 0) {
        at = nodes[size_t(at)].child[reader_->ReadBit()];
        // The bits read so far begin no code of this tree, so there is no place from which to go
        // on.
        if (at < 0) KERaiseFatal(kJBIG2Malformed);
    }
    return nodes[size_t(at)].value;
}

// Adds make-up codes until a code below 64 ends the run: white 010111 and 10011 give 192 + 8 =
// 200. A run of exactly 64 still needs the code for 0 after it.
int32_t JBIG2MMRDecoder::ReadRun(int tree, int32_t limit) {
    int32_t total = 0;
    for (;;) {
        const int32_t run = NextCode(tree);
        total += run;
        // Checking after each code also bounds the total: it never exceeds limit by more than one
        // code, at most 2560, however many make-up codes follow one another.
        if (total > limit) return -1;
        if (run < 64) return total;
    }
}

// Sets the pixels from start up to but not including start + length, clipped to the bitmap, with
// the leftmost pixel in the top bit of a byte. A run of 14 from column 5 sets 0x07, 0xFF and 0xE0
// in three bytes. Pixels are only ever set, so white areas rely on the bitmap being blank
// beforehand.
void JBIG2MMRDecoder::FillBlackRun(JBIG2Bitmap* bitmap, int32_t start, int32_t row, int32_t length) {
    int32_t end = start + length;
    if (start < 0) start = 0;
    if (end > bitmap->width) end = bitmap->width;
    if (row < 0 || row >= bitmap->height || start >= end) return;
    uint8_t* bytes = bitmap->Row(row);
    int32_t x = start;
    while (x < end && (x & 7)) {
        bytes[x >> 3] |= uint8_t(0x80 >> (x & 7));
        ++x;
    }
    // Whole bytes can be overwritten, since all eight of their pixels belong to the run.
    while (x + 8 <= end) {
        bytes[x >> 3] = 0xFF;
        x += 8;
    }
    while (x < end) {
        bytes[x >> 3] |= uint8_t(0x80 >> (x & 7));
        ++x;
    }
}

// Decodes row by row, with a0 as the current position and b1 and b2 as the next changes in the row
// above. In a first row of width 8, the bits 001 1000 11 1 mean horizontal mode, white 3, black 2,
// then a change at the edge, so columns 3 and 4 turn black. A second row like it takes just 111,
// three changes straight below those above.
JBIG2DecodeStatus JBIG2MMRDecoder::DecodeBitmap(JBIG2Bitmap* bitmap, uint16_t requireEOFB) {
    if (!bitmap || !bitmap->HasStorage()) return kJBIG2BadParams;
    const int32_t width = bitmap->width;
    if (width > 0x3FFFFFFB) return kJBIG2NoMemory;
    // Changing elements of the reference line and of the line being decoded:
    // positions where a black run starts (even indices) and where a white
    // run starts (odd indices), ending in copies of the width.
    const size_t capacity = size_t(width) + 4;
    std::vector<int32_t> reference, current;
    reference.reserve(capacity + 3);
    current.reserve(capacity + 3);
    // The row above the first counts as all white, so its only changes are at the width.
    reference.assign(3, width);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        current.clear();
        // Starting left of column 0 lets a change at column 0 of the row above count as b1; later
        // changes must lie strictly right of a0.
        int32_t a0 = -1;
        int colour = 0;
        // It need not go back within a row, because a0 never moves left.
        size_t search = 0;  // first reference entry not left of a0
        auto record = [&](int32_t at) {
            // This limit also ends the loop on bad data: two zero runs in horizontal mode, or a
            // change at a0 itself, leave a0 in place but still add entries.
            if (current.size() >= capacity) return false;
            current.push_back(at);
            return true;
        };
        while (a0 < width) {
            while (search < reference.size() && reference[search] <= a0 && reference[search] < width) ++search;
            if (search >= reference.size()) return kJBIG2BadData;
            size_t b1i = search;
            // b1 must be a change to the colour opposite the current one: an even index while in
            // white, an odd one while in black.
            if ((b1i & 1) != size_t(colour)) ++b1i;
            if (b1i + 1 >= reference.size()) return kJBIG2BadData;
            const int32_t b1 = reference[b1i], b2 = reference[b1i + 1];
            const int32_t mode = NextCode(kModes);
            // Painting and run lengths count from column 0, not from the starting position of -1.
            const int32_t start = a0 < 0 ? 0 : a0;
            // An early EOFB ends the bitmap with success; rows not reached keep what they held.
            if (mode == kEOFB) {
                reader_->Align();
                return kJBIG2Ok;
            }
            if (mode == kPass) {
                if (b2 < start) return kJBIG2BadData;
                // Pass mode carries the current colour on to b2 without a change, so nothing is
                // recorded and the colour stays.
                if (colour) FillBlackRun(bitmap, start, y, b2 - start);
                a0 = b2;
            } else if (mode == kHorizontal) {
                const int32_t run1 = ReadRun(colour ? kBlack : kWhite, width - start);
                if (run1 < 0) return kJBIG2BadData;
                const int32_t a1 = start + run1;
                // The second run has only the room the first one left, so together they cannot
                // pass the right edge.
                const int32_t run2 = ReadRun(colour ? kWhite : kBlack, width - a1);
                if (run2 < 0) return kJBIG2BadData;
                const int32_t a2 = a1 + run2;
                if (colour)
                    FillBlackRun(bitmap, start, y, run1);
                else
                    FillBlackRun(bitmap, a1, y, run2);
                // Both changes are recorded even for runs of length 0, which keeps even entries as
                // starts of black and odd ones as starts of white. As two changes cancel out, the
                // colour stays the same.
                if (!record(a1) || !record(a2)) return kJBIG2BadData;
                a0 = a2;
            } else {
                const int32_t a1 = b1 + (mode - kV0);
                // A shift to the left may not go behind the current position, or the recorded
                // changes would no longer be in ascending order.
                if (a1 < start || a1 > width) return kJBIG2BadData;
                if (colour) FillBlackRun(bitmap, start, y, a1 - start);
                if (!record(a1)) return kJBIG2BadData;
                colour ^= 1;
                a0 = a1;
            }
        }
        // Copies of the width end the list (a pending colour change at the
        // width included), so that b1 and b2 are always found.
        current.insert(current.end(), 3, width);
        // The finished row becomes the reference, and the old list's storage is used again for the
        // next row.
        reference.swap(current);
    }
    if (requireEOFB) {
        // The 24 bits of EOFB (two EOL codes), taken when they follow; without
        // them the reader stays where the last row ended.
        const uint64_t bitsLeft = uint64_t(reader_->BytesLeft()) * 8 + (reader_->bitPosition < 8 ? 8 - reader_->bitPosition : 0);
        const JBIG2ByteReader lastRow = *reader_;
        // The length is tested first, so that short data counts as no EOFB instead of being read
        // past its end.
        const bool found = bitsLeft >= 24 && reader_->ReadBits(24) == 0x001001;
        // Only this one setting makes a missing EOFB an error; other nonzero values merely take it
        // when it is there.
        if (!found && requireEOFB == kMMRRequireEOFB) return kJBIG2BadParams;
        if (!found) *reader_ = lastRow;
    }
    reader_->Align();
    return kJBIG2Ok;
}

// Decodes a bitmap whose coded size is known, as when other data follows it in the same segment.
JBIG2DecodeStatus JBIG2MMRDecodeConfined(JBIG2ByteReader* reader, uint32_t size, JBIG2Bitmap* bitmap,
                                         uint16_t requireEOFB) {
    if (size > reader->BytesLeft()) return kJBIG2BadData;
    // The second reader covers the same bytes but ends after size of them, so faulty codes cannot
    // read into the data that follows.
    JBIG2ByteReader part(reader->data, reader->position + size);
    part.position = reader->position;
    JBIG2MMRDecoder decoder(&part);
    const JBIG2DecodeStatus status = decoder.DecodeBitmap(bitmap, requireEOFB);
    // The caller's reader moves by the stated size, not by what was consumed, so it stands at the
    // next item even when the decoder stopped early or returned a failure.
    reader->position += size;
    reader->Align();
    return status;
}
