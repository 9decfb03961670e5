/*
 * Builds canonical Huffman tables from line descriptions and decodes values with them bit by bit.
 * JBIG2AssignPrefixCodes gives the lines their codes and Build sorts the coded lines by length, so
 * that a code's distance from the first code of its length is also its distance in the entry list.
 * JBIG2HuffmanDecoder::Match relies on that order, and DecodeValue and DecodeEntry both go through
 * it. JBIG2ReadTablesSegment parses a custom table into the same line arrays and hands them to the
 * common builder.
 */
#include "jbig2/JBIG2Huffman.h"

#include <new>

#include "support/KEExceptions.h"

// Counts the codes of each length, then derives the first code of a length from the one before it.
// Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for lengths 1 to 3, so the lines get 10, 0, 110
// and 111. Lines of length 0 have no code and get 0.
JBIG2DecodeStatus JBIG2AssignPrefixCodes(const uint8_t* PREFLEN, uint32_t* codes, uint32_t count, uint8_t* LENMAX) {
    uint32_t lenMax = 0;
    for (uint32_t i = 0; i < count; ++i) lenMax = PREFLEN[i] > lenMax ? PREFLEN[i] : lenMax;
    *LENMAX = uint8_t(lenMax);
    if (lenMax > kJBIG2MaxPrefixLength) return kJBIG2BadData;
    uint64_t lenCount[kJBIG2MaxPrefixLength + 1] = {};
    for (uint32_t i = 0; i < count; ++i) ++lenCount[PREFLEN[i]];
    // Lines without a code must not push up the first code of length 1.
    lenCount[0] = 0;
    uint64_t next[kJBIG2MaxPrefixLength + 1] = {};
    uint64_t first = 0;
    for (uint32_t l = 1; l <= lenMax; ++l) {
        first = (first + lenCount[l - 1]) * 2;
        // More codes than this length holds: no prefix code exists.
        if (first + lenCount[l] > (uint64_t(1) << l)) KERaiseFatal(kJBIG2Malformed);
        next[l] = first;
    }
    for (uint32_t i = 0; i < count; ++i)
        codes[i] = PREFLEN[i] ? uint32_t(next[PREFLEN[i]]++) : 0;
    return kJBIG2Ok;
}

namespace {

// Makes a table the caller owns, or null. The lengths are checked before the allocation, so those
// early returns have nothing to free.
JBIG2HuffmanTable* Build(const uint8_t* PREFLEN, const uint8_t* RANGELEN, const int32_t* RANGELOW, int32_t HTLOW,
                         uint16_t HTOOB, uint16_t returnsIndex, uint32_t count) {
    std::vector<uint32_t> codes(count);
    uint8_t lenMax = 0;
    if (JBIG2AssignPrefixCodes(PREFLEN, codes.data(), count, &lenMax) != kJBIG2Ok) return nullptr;
    if (RANGELEN)
        for (uint32_t i = 0; i < count; ++i)
            if (RANGELEN[i] > 32) return nullptr;
    auto* table = new (std::nothrow) JBIG2HuffmanTable;
    if (!table) return nullptr;
    table->LENMAX = lenMax;
    table->HTLOW = HTLOW;
    table->returnsIndex = returnsIndex;
    for (uint32_t i = 0; i < count; ++i) table->count[PREFLEN[i]] += PREFLEN[i] ? 1 : 0;
    uint32_t at = 0;
    for (uint32_t l = 1; l <= lenMax; ++l) {
        table->firstEntry[l] = at;
        at += table->count[l];
    }
    table->entries.resize(at);
    uint32_t fill[kJBIG2MaxPrefixLength + 1] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t l = PREFLEN[i];
        if (!l) continue;
        // Entries of one length sit together in line order, the order in which their codes were
        // handed out, so code minus firstCode[l] finds the slot.
        const uint32_t slot = table->firstEntry[l] + fill[l]++;
        if (fill[l] == 1) table->firstCode[l] = codes[i];
        JBIG2HuffmanEntry& e = table->entries[slot];
        e.valid = 1;
        e.PREFLEN = l;
        e.lineIndex = e.value = i;
        if (RANGELEN) {
            e.RANGELEN = RANGELEN[i];
            e.RANGELOW = RANGELOW[i];
            e.lowerRange = RANGELOW[i] < HTLOW;
            // Out of band is a property of the last line only, so callers must put that line at
            // the end.
            e.outOfBand = HTOOB && i + 1 == count;
        }
    }
    return table;
}

}  // namespace

// The unnamed parameter is HTHIGH. It is not used here: an upper bound reaches the table only
// through the range lows.
JBIG2HuffmanTable* JBIG2BuildHuffmanTable(const uint8_t* PREFLEN, const uint8_t* RANGELEN, const int32_t* RANGELOW,
                                          int32_t HTLOW, int32_t, uint16_t HTOOB, uint16_t returnsIndex,
                                          uint32_t count) {
    return Build(PREFLEN, RANGELEN, RANGELOW, HTLOW, HTOOB, returnsIndex, count);
}

// With returnsIndex at 0 and no ranges, DecodeValue would give 0 for every line; callers take the
// line index from the value of the entry DecodeEntry returns.
JBIG2HuffmanTable* JBIG2BuildIndexTable(const uint8_t* PREFLEN, uint32_t count) {
    return Build(PREFLEN, nullptr, nullptr, 0, 0, 0, count);
}

void JBIG2FreeTable(JBIG2HuffmanTable* table) noexcept { delete table; }

const JBIG2HuffmanEntry* JBIG2HuffmanDecoder::Match(bool raise) {
    if (!table_) KERaiseFatal(kJBIG2Malformed);
    if (table_->LENMAX == 0) {
        if (!table_->entries.empty()) return &table_->entries[0];
        if (raise) KERaiseFatal(kJBIG2Malformed);
        return nullptr;
    }
    uint64_t code = 0;
    for (uint32_t l = 1; l <= table_->LENMAX; ++l) {
        code = code * 2 + reader_->ReadBit();
        if (table_->count[l] && code >= table_->firstCode[l] && code - table_->firstCode[l] < table_->count[l])
            return &table_->entries[table_->firstEntry[l] + uint32_t(code - table_->firstCode[l])];
    }
    if (raise) KERaiseFatal(kJBIG2Malformed);
    return nullptr;
}

// The caller must clear *oob beforehand, as it is only ever set here.
int32_t JBIG2HuffmanDecoder::DecodeValue(uint16_t* oob) {
    const JBIG2HuffmanEntry* e = Match(true);
    if (table_->returnsIndex) return int32_t(e->value);
    if (e->outOfBand) {
        if (oob) *oob = 1;
        return 0;
    }
    const uint32_t offset = reader_->ReadBits(e->RANGELEN);
    // The lower range line counts downwards: with a low of -1, an offset of 4 gives -5. Unsigned
    // arithmetic lets a 32-bit offset wrap instead of overflowing a signed value.
    return e->lowerRange ? int32_t(uint32_t(e->RANGELOW) - offset) : int32_t(uint32_t(e->RANGELOW) + offset);
}

const JBIG2HuffmanEntry* JBIG2HuffmanDecoder::DecodeEntry() { return Match(false); }

JBIG2DecodeStatus JBIG2ReadTablesSegment(JBIG2ByteReader* reader, JBIG2HuffmanTable** table) {
    *table = nullptr;
    const uint8_t flags = reader->ReadByte();
    const uint16_t htoob = flags & 1;
    // Widths are stored less one: flags 0x23 mean an out-of-band line, 2-bit prefix lengths and
    // 3-bit range lengths.
    const uint32_t htps = ((flags >> 1) & 7) + 1;
    const uint32_t htrs = ((flags >> 4) & 7) + 1;
    const int32_t htlow = int32_t(reader->ReadU32());
    const int32_t hthigh = int32_t(reader->ReadU32());
    reader->Align();
    std::vector<uint8_t> preflen, rangelen;
    std::vector<int32_t> rangelow;
    // Every line takes at least two bits, so the data bounds the count.
    int64_t current = htlow;
    do {
        const uint8_t p = uint8_t(reader->ReadBits(htps));
        const uint8_t r = uint8_t(reader->ReadBits(htrs));
        if (r > 32) return kJBIG2BadData;
        preflen.push_back(p);
        rangelen.push_back(r);
        rangelow.push_back(int32_t(current));
        // Each line starts where the last one ended: from 0, range lengths 3 and 1 cover 0 to 7
        // and 8 to 9, and the next low is 10. The sum is 64-bit because a range length of 32 would
        // overflow int32.
        current += int64_t(1) << r;
        // Exactly 2^31 is allowed, since that line's last value is still INT32_MAX.
        if (current > int64_t(INT32_MAX) + 1) return kJBIG2BadData;
    } while (current < hthigh);
    preflen.push_back(uint8_t(reader->ReadBits(htps)));  // lower range line
    rangelen.push_back(32);
    rangelow.push_back(int32_t(int64_t(htlow) - 1));
    preflen.push_back(uint8_t(reader->ReadBits(htps)));  // upper range line
    rangelen.push_back(32);
    rangelow.push_back(hthigh);
    if (htoob) {
        preflen.push_back(uint8_t(reader->ReadBits(htps)));
        rangelen.push_back(0);
        rangelow.push_back(0);
    }
    // The lower range line starts at HTLOW - 1, which int32 cannot hold for this value.
    if (htlow == INT32_MIN) return kJBIG2BadData;
    *table = JBIG2BuildHuffmanTable(preflen.data(), rangelen.data(), rangelow.data(), htlow, hthigh, htoob, 0,
                                    uint32_t(preflen.size()));
    return kJBIG2Ok;
}
