// Pattern dictionaries: the collective bitmap of a dictionary segment cut
// into its patterns, which halftone regions draw by gray value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2ByteReader.h"

struct JBIG2Segment;

// Most patterns a dictionary may hold. Every pattern is a bitmap of its own,
// so a few header bytes must not be able to ask for millions of them; 2^16
// gives halftones 16-bit gray levels.
constexpr uint32_t kJBIG2MaxPatterns = uint32_t(1) << 16;

// The patterns of one dictionary: pattern g at index g. Owns the patterns.
struct JBIG2PatternList {
    uint32_t capacity = 0;  // GRAYMAX + 1, the number of gray levels
    uint32_t count = 0;
    uint8_t HDPW = 0;
    uint8_t HDPH = 0;
    std::vector<std::unique_ptr<JBIG2Bitmap>> patterns;
};

// Whether the MQ decoder can make that many decisions (pixels) out of
// bytesLeft coded bytes. Each decision lowers the interval by at least 1 and a
// renormalisation, which takes one bit, comes at least every 2^15
// decisions; past the end the decoder takes a few fill bytes and then
// stops. Data that asks for more pixels than that is refused before any
// bitmap is made for them.
inline bool JBIG2ArithPixelsFit(uint64_t pixels, uint32_t bytesLeft) {
    return pixels <= (uint64_t(bytesLeft) + 32) << 18;
}

// 8 pixels of a bitmap row starting at pixel start (at least -7), the first
// in the top bit; pixels outside the row are 0.
inline uint8_t JBIG2RowByte(const uint8_t* row, int64_t start, uint32_t byteWidth) {
    if (start < 0) return uint8_t(row[0] >> (-start));
    const uint64_t i = uint64_t(start) >> 3;
    const unsigned s = unsigned(start & 7);
    const unsigned a = i < byteWidth ? row[i] : 0;
    const unsigned b = i + 1 < byteWidth ? row[i + 1] : 0;
    return uint8_t((a << s) | (b >> (8 - s)));
}

// The fields of a pattern dictionary segment's header.
struct JBIG2PatternDictHeader {
    uint16_t HDMMR = 0;
    uint8_t HDTEMPLATE = 0;
    uint8_t HDPW = 0;
    uint8_t HDPH = 0;
    uint32_t GRAYMAX = 0;
};

// Reads the header at the start of the segment's data: 0, or 14 for a zero
// pattern size. GRAYMAX 0 is a dictionary of one pattern, which other
// decoders draw.
JBIG2DecodeStatus JBIG2ReadPatternDictionaryHeader(JBIG2ByteReader* reader, JBIG2PatternDictHeader* header);

// Decodes a pattern dictionary segment (type 16) into segment->patterns:
// 0; 15 for a bad header; 3 for sizes above the limits (the pattern count,
// the collective bitmap, or more pixels than the coded bytes left can
// hold) or no memory; a failure status of the region procedures.
JBIG2DecodeStatus JBIG2DecodePatternDictionarySegment(JBIG2Segment* segment);
