/*
 * Serialises segment headers and the small fixed segments into a growing buffer. Each segment
 * starts through JBIG2WriteSegmentHeader, which leaves a zero data length and reports its
 * position; once the data has been appended, JBIG2EndSegment patches the real length in. Segments
 * without data need no patch. A failed append stops the ones after it, but fields already appended
 * stay in the buffer.
 */
#include "jbig2/JBIG2SegmentWriter.h"

namespace {

const uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// Runs the appends in order and stops at the first failure.
struct Writer {
    JBIG2EncBuffer* out;
    JBIG2DecodeStatus status = kJBIG2Ok;
    void U(uint32_t value, uint32_t count) {
        if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, value, count);
    }
};

}  // namespace

JBIG2DecodeStatus JBIG2WriteSegmentHeader(JBIG2EncBuffer* out, const JBIG2EncSegmentHeader& header,
                                          uint32_t* lengthAt) {
    // The top three bits hold the count: 0x23 gives one referred-to segment with retention bits 0
    // and 1 set. Only counts up to 4 fit this one-byte form.
    const uint32_t count = header.countAndRetention >> 5;
    if (!out || count > 4 || (count && !header.referred)) return kJBIG2BadParams;
    const bool longPage = header.page > 255;
    // Referred-to numbers are as wide as this segment's own number needs.
    const uint32_t refSize = header.number <= 256 ? 1 : header.number <= 65536 ? 2 : 4;
    Writer w{out};
    // The order of these appends is the layout of the header. Segment 300 with one reference on
    // page 1 takes 4 + 1 + 1 + 2 + 1 bytes before the length field.
    w.U(header.number, 4);
    w.U(uint32_t(header.type & 0x3F) | (longPage ? 0x40u : 0u), 1);
    w.U(header.countAndRetention, 1);
    for (uint32_t i = 0; i < count; ++i) w.U(header.referred[i], refSize);
    w.U(header.page, longPage ? 4 : 1);
    if (w.status == kJBIG2Ok && lengthAt) *lengthAt = out->length;
    w.U(0, 4);
    return w.status;
}

void JBIG2EndSegment(JBIG2EncBuffer* out, uint32_t lengthAt) {
    // The sum is taken in 64 bits so that a large lengthAt cannot wrap past the check. A position
    // without room for the four-byte field changes nothing.
    if (uint64_t(lengthAt) + 4 <= out->length) JBIG2EncBufferPatchU32(out, lengthAt, out->length - lengthAt - 4);
}

JBIG2DecodeStatus JBIG2WriteSymbolDictionaryHeader(JBIG2EncBuffer* out, uint32_t number, uint32_t page,
                                                   uint32_t previousDictionary, bool first, bool global,
                                                   uint32_t* lengthAt) {
    JBIG2EncSegmentHeader header;
    header.number = number;
    header.type = kJBIG2SegSymbolDictionary;
    header.countAndRetention = first ? 0x01 : 0x23;
    // Points at this call's own parameter, which is enough because the header is used up before
    // the return. With first set the count is 0 and the pointer is not read.
    header.referred = &previousDictionary;
    header.page = global ? 0 : page;
    return JBIG2WriteSegmentHeader(out, header, lengthAt);
}

JBIG2DecodeStatus JBIG2WriteRegionHeader(JBIG2EncBuffer* out, uint8_t type, uint32_t number, uint32_t page,
                                         uint32_t dictionary, uint32_t* lengthAt) {
    JBIG2EncSegmentHeader header;
    header.number = number;
    header.type = type;
    header.countAndRetention = 0x20;
    header.referred = &dictionary;
    header.page = page;
    return JBIG2WriteSegmentHeader(out, header, lengthAt);
}

JBIG2DecodeStatus JBIG2WriteFileHeader(JBIG2EncBuffer* out, bool openPageCount, uint32_t pageCount) {
    JBIG2DecodeStatus status = JBIG2EncBufferPutBytes(out, kFileId, 8);
    // Bit 0 marks sequential organisation and bit 1 an unknown page count, so the header takes 9
    // bytes with an open count and 13 otherwise.
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutByte(out, openPageCount ? 0x03 : 0x01);
    if (status == kJBIG2Ok && !openPageCount) status = JBIG2EncBufferPutU32(out, pageCount, 4);
    return status;
}

JBIG2DecodeStatus JBIG2WritePageInformation(JBIG2EncBuffer* out, uint32_t number, uint32_t page, uint32_t width,
                                            uint32_t height) {
    JBIG2EncSegmentHeader header;
    header.number = number;
    header.type = kJBIG2SegPageInformation;
    header.page = page;
    uint32_t lengthAt = 0;
    // Starting from the header's status makes every append below a no-op when the header failed.
    Writer w{out, JBIG2WriteSegmentHeader(out, header, &lengthAt)};
    w.U(width, 4);
    w.U(height, 4);
    w.U(0, 4);  // resolutions unknown
    w.U(0, 4);
    w.U(0x40, 1);  // the regions' combination operators override the page's
    w.U(0, 2);     // not striped
    // In an empty buffer the length field sits at 7 and the segment ends at 30, so the patched
    // length is 30 - 7 - 4 = 19.
    if (w.status == kJBIG2Ok) JBIG2EndSegment(out, lengthAt);
    return w.status;
}

JBIG2DecodeStatus JBIG2WriteEndOfPage(JBIG2EncBuffer* out, uint32_t number, uint32_t page) {
    JBIG2EncSegmentHeader header;
    header.number = number;
    header.type = kJBIG2SegEndOfPage;
    header.page = page;
    return JBIG2WriteSegmentHeader(out, header, nullptr);
}

JBIG2DecodeStatus JBIG2WriteEndOfFile(JBIG2SegmentStreamWriter* writer) {
    if (!writer) return kJBIG2BadParams;
    JBIG2EncSegmentHeader header;
    header.number = writer->nextSegment;
    header.type = kJBIG2SegEndOfFile;
    header.countAndRetention = 0x01;
    header.page = 0;
    // A growth of 0 is taken to mean that the buffer has not been created yet.
    if (writer->buffer.growth == 0) {
        const JBIG2DecodeStatus status = JBIG2EncBufferCreate(&writer->buffer, 64);
        if (status != kJBIG2Ok) return status;
    }
    const JBIG2DecodeStatus status = JBIG2WriteSegmentHeader(&writer->buffer, header, nullptr);
    // The number is used up only on success, so a failed call leaves the counter as it was.
    if (status == kJBIG2Ok) ++writer->nextSegment;
    return status;
}
