#include "jbig2/JBIG2Segment.h"

#include "support/KEExceptions.h"

void JBIG2SegmentListFree(JBIG2SegmentList* list) noexcept { delete list; }

bool JBIG2KnownSegmentType(uint8_t type) {
    switch (type) {
        case 0: case 4: case 6: case 7: case 16: case 20: case 22: case 23: case 36: case 38: case 39:
        case 40: case 42: case 43: case 48: case 49: case 50: case 51: case 52: case 53: case 62:
            return true;
        default:
            return false;
    }
}

bool JBIG2IsRegionType(uint8_t type) {
    switch (type) {
        case 4: case 6: case 7: case 20: case 22: case 23: case 36: case 38: case 39: case 40: case 42: case 43:
            return true;
        default:
            return false;
    }
}

bool JBIG2SegmentHeaderAhead(const JBIG2ByteReader& reader) {
    const uint64_t left = reader.BytesLeft();
    const uint8_t* p = reader.data + reader.position;
    if (left < 6) return false;
    const uint32_t number = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    uint64_t count = p[5] >> 5, at = 6;
    if (count == 5 || count == 6) return true;
    if (count == 7) {
        if (left < 9) return false;
        count = uint64_t(p[5] & 0x1F) << 24 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 8 | p[8];
        at = 9 + (count + 8) / 8;  // the retention bits of this segment and of each one referred to
    }
    const uint64_t numberSize = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    at += count * numberSize + ((p[4] & 0x40) ? 4 : 1);
    return at + 4 <= left;
}

namespace {

// The length of an immediate generic region's data given as 0xFFFFFFFF: the
// coded data ends with 0xFF 0xAC (0x00 0x00 for MMR) and a 4-byte row count.
JBIG2DecodeStatus ScanUndeclaredLength(JBIG2ByteReader* reader, JBIG2Segment* segment) {
    const uint32_t start = reader->position;
    for (int i = 0; i < 17; ++i) reader->ReadByte();
    const uint8_t flags = reader->ReadByte();
    const bool mmr = flags & 1;
    if (!mmr) {
        const int at = ((flags >> 1) & 3) == 0 ? 8 : 2;
        for (int i = 0; i < at; ++i) reader->ReadByte();
    }
    const uint8_t first = mmr ? 0x00 : 0xFF, second = mmr ? 0x00 : 0xAC;
    uint8_t previous = reader->ReadByte();
    for (;;) {
        const uint8_t b = reader->ReadByte();
        if (previous == first && b == second) break;
        previous = b;
    }
    segment->rowCount = reader->ReadU32();
    segment->undeclaredLength = 1;
    segment->dataLength = reader->position - start;
    segment->data = reader->data + start;
    return kJBIG2Ok;
}

// anyPage: a page association above 1 is read like any other (a file's
// later pages), instead of refused.
JBIG2DecodeStatus ParseHeader(JBIG2ByteReader* reader, JBIG2Segment* segment, bool anyPage) {
    segment->number = reader->ReadU32();
    const uint8_t flags = reader->ReadByte();
    segment->type = flags & 0x3F;
    segment->pageAssociationSize = (flags >> 6) & 1;
    segment->deferredNonRetain = (flags >> 7) & 1;
    const uint8_t countByte = reader->ReadByte();
    uint32_t count = countByte >> 5;
    if (count == 5 || count == 6) return 7;
    const uint32_t numberSize = segment->number <= 256 ? 1 : segment->number <= 65536 ? 2 : 4;
    if (count == 7) {
        count = uint32_t(countByte & 0x1F) << 24;
        for (int i = 0; i < 3; ++i) count |= uint32_t(reader->ReadByte()) << (16 - 8 * i);
        // The retention field and the numbers must fit in the bytes left:
        // a few header bytes never size an array beyond the data.
        const uint64_t need = (uint64_t(count) + 8) / 8 + uint64_t(count) * numberSize;
        if (need > reader->BytesLeft()) KERaiseFatal(kJBIG2OutOfData);
        segment->referredRetain.resize(count);
        uint8_t bits = reader->ReadByte();
        segment->retain = bits & 1;
        for (uint32_t i = 1; i <= count; ++i) {
            if (i % 8 == 0) bits = reader->ReadByte();
            segment->referredRetain[i - 1] = (bits >> (i % 8)) & 1;
        }
    } else {
        segment->retain = countByte & 1;
        segment->referredRetain.resize(count);
        for (uint32_t i = 1; i <= count; ++i) segment->referredRetain[i - 1] = (countByte >> i) & 1;
    }
    if (uint64_t(count) * numberSize > reader->BytesLeft()) KERaiseFatal(kJBIG2OutOfData);
    segment->referred.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        for (uint32_t k = 0; k < numberSize; ++k) n = n << 8 | reader->ReadByte();
        segment->referred[i] = n;
    }
    segment->resolved.reserve(count);
    segment->pageAssociation = segment->pageAssociationSize ? reader->ReadU32() : reader->ReadByte();
    if (segment->pageAssociation > 1 && !anyPage) return 10;
    segment->dataLength = reader->ReadU32();
    if (segment->dataLength == 0xFFFFFFFF) {
        // Only an immediate generic region may leave its length open; its
        // lossless form (39) is read the same way.
        if (segment->type != 38 && segment->type != 39) return 8;
        return ScanUndeclaredLength(reader, segment);
    }
    if (segment->dataLength > reader->BytesLeft()) return 10;
    segment->data = reader->data + reader->position;
    reader->position += segment->dataLength;
    return kJBIG2Ok;
}

}  // namespace

JBIG2DecodeStatus JBIG2ParseSegmentHeader(JBIG2ByteReader* reader, JBIG2Segment* segment) {
    return ParseHeader(reader, segment, false);
}

JBIG2DecodeStatus JBIG2ParseSegmentHeaderAnyPage(JBIG2ByteReader* reader, JBIG2Segment* segment) {
    return ParseHeader(reader, segment, true);
}
