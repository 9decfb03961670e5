/*
 * Decodes the single wide bitmap that holds all patterns of a dictionary, then cuts it into one
 * bitmap per gray value. The header is read first, and its sizes are checked against the limits
 * before anything is allocated from them. Arithmetic or MMR decoding then fills the collective
 * bitmap from the same reader, which by then stands just past the header. The finished list is
 * handed to the segment as the last step, so a failure on the way leaves segment->patterns as it
 * was.
 */
#include "jbig2/JBIG2PatternDict.h"

#include <new>

#include "jbig2/JBIG2GenericRegion.h"
#include "jbig2/JBIG2MMRDecoder.h"
#include "jbig2/JBIG2Segment.h"

JBIG2DecodeStatus JBIG2ReadPatternDictionaryHeader(JBIG2ByteReader* reader, JBIG2PatternDictHeader* header) {
    // Bit 0 picks MMR and bits 1 and 2 the template: flags 0x04 mean arithmetic coding with
    // template 2.
    const uint8_t flags = reader->ReadByte();
    header->HDMMR = flags & 1;
    header->HDTEMPLATE = (flags >> 1) & 3;
    header->HDPW = reader->ReadByte();
    header->HDPH = reader->ReadByte();
    if (header->HDPW == 0 || header->HDPH == 0) return 14;
    header->GRAYMAX = reader->ReadU32();
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2DecodePatternDictionarySegment(JBIG2Segment* segment) {
    JBIG2ByteReader reader = segment->DataReader();
    JBIG2PatternDictHeader header;
    // The reader's own status 14 is not passed on; callers see kJBIG2BadData for a bad header.
    if (JBIG2ReadPatternDictionaryHeader(&reader, &header) != kJBIG2Ok) return kJBIG2BadData;

    // The patterns side by side in one bitmap, pattern g at x = g * HDPW.
    const uint64_t count = uint64_t(header.GRAYMAX) + 1;
    // The count is formed in 64 bits, so GRAYMAX 0xFFFFFFFF gives 2^32 here and is refused instead
    // of wrapping to 0.
    if (count > kJBIG2MaxPatterns) return kJBIG2NoMemory;
    const uint64_t width = count * header.HDPW;
    if (width >= 0x80000000u || width * header.HDPH > kJBIG2MaxBitmapPixels) return kJBIG2NoMemory;
    // The bound rests on how many decisions the MQ decoder can make, so MMR data is not held to
    // it. With 10 bytes left it allows 42 << 18 = 11010048 pixels.
    if (!header.HDMMR && !JBIG2ArithPixelsFit(width * header.HDPH, reader.BytesLeft())) return kJBIG2NoMemory;
    JBIG2Bitmap collective;
    JBIG2DecodeStatus status = JBIG2BitmapCreate(&collective, int32_t(width), header.HDPH, 0);
    if (status != kJBIG2Ok) return status;
    if (!header.HDMMR) {
        JBIG2GenericRegionParams params;
        params.width = int32_t(width);
        params.height = header.HDPH;
        params.templateId = header.HDTEMPLATE;
        // The first AT pixel sits on the previous pattern's same pixel.
        const int32_t atX[4] = {-int32_t(header.HDPW), -3, 2, -2}, atY[4] = {0, -1, -2, -2};
        for (int i = 0; i < 4; ++i) {
            params.atX[i] = atX[i];
            params.atY[i] = atY[i];
        }
        JBIG2ArithDecoder decoder;
        // The reader has to be set before InitDec, which starts on the coded bytes at its
        // position.
        decoder.reader = &reader;
        decoder.maxFills = JBIG2ArithDecoder::kRegionFills;
        decoder.InitDec();
        status = decoder.NewContexts(16);
        if (status == kJBIG2Ok) status = decoder.DecodeGenericRegion(params, &collective);
    } else {
        reader.Align();
        JBIG2MMRDecoder decoder(&reader);
        status = decoder.DecodeBitmap(&collective, 0);
    }
    if (status != kJBIG2Ok) return status;

    // The list and each pattern are held by unique_ptr, so every early return below frees what was
    // made so far.
    auto list = std::unique_ptr<JBIG2PatternList>(new (std::nothrow) JBIG2PatternList);
    if (!list) return kJBIG2NoMemory;
    list->capacity = uint32_t(count);
    list->HDPW = header.HDPW;
    list->HDPH = header.HDPH;
    list->patterns.reserve(size_t(count));
    // Each pattern's rows are copied a byte at a time; the bits past its
    // width are cleared, as a bitmap's padding must be.
    const uint8_t lastMask = uint8_t(0xFF00 >> (((header.HDPW - 1) & 7) + 1));
    for (uint32_t g = 0; g < list->capacity; ++g) {
        auto pattern = std::unique_ptr<JBIG2Bitmap>(new (std::nothrow) JBIG2Bitmap);
        if (!pattern) return kJBIG2NoMemory;
        status = JBIG2BitmapCreate(pattern.get(), header.HDPW, header.HDPH, 0);
        if (status != kJBIG2Ok) return status;
        const int64_t x = int64_t(g) * header.HDPW;
        for (int32_t y = 0; y < header.HDPH; ++y) {
            const uint8_t* src = collective.Row(y);
            uint8_t* dst = pattern->Row(y);
            // A pattern seldom starts on a byte boundary, so each byte is put together from two
            // source bytes. With HDPW 5, pattern 3 starts at x = 15 and its first byte takes
            // pixels 15 to 22, the last three of which belong to pattern 4.
            for (uint32_t k = 0; k < pattern->byteWidth; ++k) dst[k] = JBIG2RowByte(src, x + 8 * k, collective.byteWidth);
            // For HDPW 5 the mask is 0xF8, which drops those three foreign pixels; for HDPW 8 it
            // is 0xFF and keeps the whole byte.
            dst[pattern->byteWidth - 1] &= lastMask;
        }
        list->patterns.push_back(std::move(pattern));
        ++list->count;
    }
    segment->patterns = std::move(list);
    return kJBIG2Ok;
}
