// Huffman tables of the JBIG2 decoder: tables built from their lines
// (prefix lengths, range lengths, range lows) with canonical prefix codes,
// the decoding of one value or one index entry, the fifteen standard tables
// (per thread, while in use) and custom tables read from a tables segment.
// Codes are matched length by length, so no table needs an array as large as
// 2^(longest code).
#pragma once

#include <cstdint>
#include <vector>

#include "jbig2/JBIG2ByteReader.h"
#include "jbig2/JBIG2Common.h"

struct JBIG2HuffmanEntry {
    uint16_t valid = 0;
    uint32_t RANGELEN = 0;
    int32_t RANGELOW = 0;
    uint16_t lowerRange = 0;
    uint16_t outOfBand = 0;
    uint32_t lineIndex = 0;
    uint32_t value = 0;  // the line index again, for index tables
    uint32_t PREFLEN = 0;
};

// Longest prefix code a table may have.
constexpr uint32_t kJBIG2MaxPrefixLength = 32;

struct JBIG2HuffmanTable {
    // Lines with a code, in code order (by length, then line order).
    std::vector<JBIG2HuffmanEntry> entries;
    // Per code length: first code, number of codes, their first entry.
    uint64_t firstCode[kJBIG2MaxPrefixLength + 1] = {};
    uint32_t count[kJBIG2MaxPrefixLength + 1] = {};
    uint32_t firstEntry[kJBIG2MaxPrefixLength + 1] = {};
    uint8_t LENMAX = 0;
    int32_t HTLOW = 0;
    uint16_t returnsIndex = 0;
    uint16_t reserved = 0;
};

// Canonical prefix codes: codes[i] for each line with PREFLEN > 0. Returns
// 0; 15 for a prefix length above kJBIG2MaxPrefixLength; raises
// kJBIG2Malformed when the lengths ask for more codes than exist.
JBIG2DecodeStatus JBIG2AssignPrefixCodes(const uint8_t* PREFLEN, uint32_t* codes, uint32_t count, uint8_t* LENMAX);
// A table of count lines; null when memory fails or a prefix or range
// length is beyond 32. Free with JBIG2FreeTable.
JBIG2HuffmanTable* JBIG2BuildHuffmanTable(const uint8_t* PREFLEN, const uint8_t* RANGELEN, const int32_t* RANGELOW,
                                          int32_t HTLOW, int32_t HTHIGH, uint16_t HTOOB, uint16_t returnsIndex,
                                          uint32_t count);
// A table whose entries carry their line index as value.
JBIG2HuffmanTable* JBIG2BuildIndexTable(const uint8_t* PREFLEN, uint32_t count);
void JBIG2FreeTable(JBIG2HuffmanTable* table) noexcept;

class JBIG2HuffmanDecoder {
public:
    JBIG2HuffmanDecoder(JBIG2ByteReader* reader, const JBIG2HuffmanTable* table) : reader_(reader), table_(table) {}
    // One value; out of band sets *oob to 1 and returns 0. Bits matching no
    // line raise kJBIG2Malformed.
    int32_t DecodeValue(uint16_t* oob);
    // The entry of an index table, or null when no code matches.
    const JBIG2HuffmanEntry* DecodeEntry();

private:
    const JBIG2HuffmanEntry* Match(bool raise);

    JBIG2ByteReader* reader_;
    const JBIG2HuffmanTable* table_;
};

// The calling thread's standard tables B.1 to B.15, built at the first
// acquire and freed at the last release.
void JBIG2StandardTablesAcquire();
void JBIG2StandardTablesRelease();
// Standard table n (1 to 15) while acquired, else null.
const JBIG2HuffmanTable* JBIG2StandardTable(uint32_t n);

// Reads a custom table from a tables segment's data: 0 with *table set (it
// stays null when the table cannot be built, for example codes longer than
// kJBIG2MaxPrefixLength); 3 when memory fails; 15 for lines whose ranges
// leave 32 bits. Data running out raises kJBIG2OutOfData.
JBIG2DecodeStatus JBIG2ReadTablesSegment(JBIG2ByteReader* reader, JBIG2HuffmanTable** table);
