/*
 * Reads the page and region header fields, makes the page bitmap from them and composes decoded
 * regions into it. Whether the page height is known steers the rest: a known height gives a bitmap
 * that keeps its size, while an unknown one starts at a single stripe and grows as regions reach
 * below it. JBIG2PageInfo carries this state between the calls, so the page information has to be
 * read before a bitmap is made or a region placed.
 */
#include "jbig2/JBIG2PagePlacement.h"

#include <algorithm>

#include "jbig2/JBIG2Segment.h"
#include "support/KEExceptions.h"

JBIG2DecodeStatus JBIG2ReadPageInformation(const JBIG2Segment* segment, JBIG2PageInfo* info) {
    JBIG2ByteReader reader = segment->DataReader();
    info->width = reader.ReadU32();
    info->height = reader.ReadU32();
    // These two 32-bit fields are not kept; reading them moves the reader on to the flags byte.
    reader.ReadU32();
    reader.ReadU32();
    info->flags = reader.ReadByte();
    // The high byte comes first: bytes 0x80 0x20 give 0x8020, a striped page with stripes of at
    // most 32 rows.
    info->striping = uint16_t(reader.ReadByte() << 8);
    info->striping = uint16_t(info->striping | reader.ReadByte());
    info->endRow = 0;
    if (info->HeightUnknown() && !info->Striped()) return 12;
    return kJBIG2Ok;
}

void JBIG2ReadRegionInfo(JBIG2ByteReader* reader, JBIG2RegionInfo* info) {
    info->width = reader->ReadU32();
    info->height = reader->ReadU32();
    info->x = reader->ReadU32();
    info->y = reader->ReadU32();
    info->flags = reader->ReadByte();
}

uint32_t JBIG2RegionOperator(const JBIG2RegionInfo& region, const JBIG2PageInfo&) { return region.ExternalOperator(); }

uint32_t JBIG2GenericRowsOnPage(const JBIG2PageInfo& page, uint32_t y, uint32_t height) {
    // Summed in 64 bits so that a large end row cannot wrap. With known height 200, y 150 and
    // height 100, 50 rows remain; with end row 100 and stripe size 50, y 120 passes and up to 150
    // rows are let through.
    const uint64_t limit = page.HeightUnknown() ? uint64_t(page.endRow) + page.MaxStripeSize() : page.height;
    if (y >= limit) return 0;
    const uint64_t rows = page.HeightUnknown() ? limit : limit - y;
    return uint32_t(std::min<uint64_t>(height, rows));
}

JBIG2DecodeStatus JBIG2CreatePageBitmap(const JBIG2PageInfo& info, JBIG2Bitmap* page) {
    const uint32_t height = info.HeightUnknown() ? info.MaxStripeSize() : info.height;
    if (info.HeightUnknown() && height == 0) return kJBIG2BadParams;
    // Bitmap sizes are int32_t, so larger values must be refused before the casts below turn them
    // negative.
    if (info.width >= 0x80000000u || height >= 0x80000000u) return kJBIG2NoMemory;
    return JBIG2BitmapCreate(page, int32_t(info.width), int32_t(height), info.DefaultPixel());
}

JBIG2DecodeStatus JBIG2ComposeOnPage(JBIG2Bitmap* page, const JBIG2PageInfo& info, const JBIG2Bitmap* region,
                                     uint32_t x, uint32_t y, uint32_t op) {
    if (!region || !region->HasStorage()) KERaiseFatal(kJBIG2Malformed);
    if (info.HeightUnknown()) {
        // In 32 bits, y 0xFFFFFFF0 plus 32 rows would wrap to 16 and the page would seem tall
        // enough.
        const uint64_t bottom = uint64_t(y) + uint32_t(region->height);
        if (bottom > uint64_t(uint32_t(page->height))) {
            if (bottom >= 0x80000000u) return kJBIG2NoMemory;
            const JBIG2DecodeStatus status = JBIG2BitmapGrowRows(page, int32_t(bottom), info.DefaultPixel());
            if (status != kJBIG2Ok) return status;
        }
    }
    JBIG2BitmapCompose(page, region, x, y, op);
    return kJBIG2Ok;
}
