// MMR (two-dimensional T.6 coding without end-of-line codes) decoding of a
// bitmap, as generic regions, pattern dictionaries, halftone bit planes and
// collective symbol bitmaps use it. Every change it records and every run it
// draws stays inside the row: malformed data gives a status or a raise,
// never a write outside the bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2ByteReader.h"

class JBIG2MMRDecoder {
public:
    // Mode code values.
    enum Mode : int32_t { kPass = 0, kHorizontal = 1, kVL3 = 2, kV0 = 5, kVR3 = 8, kEOFB = 9 };

    explicit JBIG2MMRDecoder(JBIG2ByteReader* reader);

    // What follows the last row: nothing looked at (0), an EOFB that must be
    // there (1), or an EOFB taken when it is there (2: halftone bit planes,
    // which other decoders also take without one).
    enum EOFBUse : uint16_t { kMMRNoEOFB = 0, kMMRRequireEOFB = 1, kMMROptionalEOFB = 2 };

    // Decodes a cleared bitmap (its width and height are the region's):
    // 0; 3 for a width above the limit or no memory; 15 for malformed
    // changes or runs; 13 when requireEOFB is kMMRRequireEOFB and no EOFB
    // follows the last row. A code in no table raises kJBIG2Malformed; data
    // running out raises kJBIG2OutOfData. On success the reader is at a byte
    // boundary.
    JBIG2DecodeStatus DecodeBitmap(JBIG2Bitmap* bitmap, uint16_t requireEOFB);

    // Reads one code of a tree: its value (a mode, or a run length).
    int32_t NextCode(int tree);
    enum Tree { kModes = 0, kWhite = 1, kBlack = 2 };

    // Sets pixels [start, start + length) of a row, clipped to the width.
    static void FillBlackRun(JBIG2Bitmap* bitmap, int32_t start, int32_t row, int32_t length);

    // A code of the fixed tables, as a string of bits, and its value.
    struct Code {
        const char* bits;
        int32_t value;
    };

private:
    struct Node {
        int32_t child[2];
        int32_t value;  // -1 for an inner node
    };
    void BuildTree(int tree, const Code* codes, size_t count);
    // A run of one colour: make-up codes then a terminating code; -1 when
    // the sum passes limit.
    int32_t ReadRun(int tree, int32_t limit);

    JBIG2ByteReader* reader_;
    std::vector<Node> nodes_[3];
};

// Decodes MMR data confined to the next size bytes of the reader, which then
// continues right after them whatever the MMR data used.
JBIG2DecodeStatus JBIG2MMRDecodeConfined(JBIG2ByteReader* reader, uint32_t size, JBIG2Bitmap* bitmap,
                                         uint16_t requireEOFB);
