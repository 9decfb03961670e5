#include "jbig2/JBIG2RegionSegments.h"

#include "jbig2/JBIG2GenericRegion.h"
#include "jbig2/JBIG2MMRDecoder.h"
#include "jbig2/JBIG2RefinementRegion.h"

JBIG2DecodeStatus JBIG2ReadPageInformation(const JBIG2Segment* segment, JBIG2PageInfo* info) {
    JBIG2ByteReader reader = segment->DataReader();
    info->width = reader.ReadU32();
    info->height = reader.ReadU32();
    reader.ReadU32();
    reader.ReadU32();
    info->flags = reader.ReadByte();
    info->striping = uint16_t(reader.ReadByte() << 8);
    info->striping = uint16_t(info->striping | reader.ReadByte());
    if (info->height == 0xFFFFFFFF && !info->Striped()) return 12;
    return kJBIG2Ok;
}

void JBIG2ReadRegionInfo(JBIG2ByteReader* reader, JBIG2RegionInfo* info) {
    info->width = reader->ReadU32();
    info->height = reader->ReadU32();
    info->x = reader->ReadU32();
    info->y = reader->ReadU32();
    info->flags = reader->ReadByte();
}

uint32_t JBIG2RegionOperator(const JBIG2RegionInfo& region, const JBIG2PageInfo& page) {
    const uint32_t op = page.OperatorOverridden() ? region.ExternalOperator() : page.DefaultOperator();
    return op > kJBIG2Replace ? kJBIG2Or : op;
}

namespace {

JBIG2DecodeStatus ReadRegionInfo(JBIG2ByteReader* reader, JBIG2RegionInfo* info, std::unique_ptr<JBIG2Bitmap>* bitmap) {
    JBIG2ReadRegionInfo(reader, info);
    if (!info->SizeUsable()) return kJBIG2BadParams;
    bitmap->reset(new JBIG2Bitmap);
    return JBIG2BitmapCreate(bitmap->get(), int32_t(info->width), int32_t(info->height), (info->flags >> 3) & 1);
}

}  // namespace

JBIG2DecodeStatus JBIG2DecodeGenericRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page, const JBIG2PageInfo& info) {
    JBIG2ByteReader reader = segment->DataReader();
    JBIG2RegionInfo region;
    std::unique_ptr<JBIG2Bitmap> bitmap;
    JBIG2DecodeStatus status = ReadRegionInfo(&reader, &region, &bitmap);
    if (status != kJBIG2Ok) return status;
    const uint8_t flags = reader.ReadByte();
    JBIG2GenericRegionParams params;
    params.MMR = flags & 1;
    params.templateId = (flags >> 1) & 3;
    params.TPGDON = (flags >> 3) & 1;
    params.width = int32_t(region.width);
    params.height = int32_t(region.height);
    if (!params.MMR) {
        const int n = params.templateId == 0 ? 4 : 1;
        for (int i = 0; i < n; ++i) {
            params.atX[i] = int8_t(reader.ReadByte());
            params.atY[i] = int8_t(reader.ReadByte());
        }
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        decoder.InitDec();
        status = decoder.NewContexts(16);
        if (status == kJBIG2Ok) status = decoder.DecodeGenericRegion(params, bitmap.get());
    } else {
        // MMR data is decoded into a cleared bitmap.
        if (bitmap->fillValue) {
            status = JBIG2BitmapCreate(bitmap.get(), params.width, params.height, 0);
            if (status != kJBIG2Ok) return status;
        }
        JBIG2MMRDecoder decoder(&reader);
        status = decoder.DecodeBitmap(bitmap.get(), 0);
    }
    if (status != kJBIG2Ok) return status;
    if (segment->type == 36) {
        segment->bitmap = std::move(bitmap);
    } else {
        if (!page) return kJBIG2BadData;
        JBIG2BitmapCompose(page, bitmap.get(), region.x, region.y, JBIG2RegionOperator(region, info));
    }
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2DecodeRefinementRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page,
                                                     const JBIG2PageInfo&) {
    JBIG2ByteReader reader = segment->DataReader();
    JBIG2RegionInfo region;
    std::unique_ptr<JBIG2Bitmap> bitmap;
    JBIG2DecodeStatus status = ReadRegionInfo(&reader, &region, &bitmap);
    if (status != kJBIG2Ok) return status;
    const uint8_t flags = reader.ReadByte();
    JBIG2RefinementRegionParams params;
    params.templateId = flags & 1;
    params.TPGRON = (flags >> 1) & 1;
    params.width = int32_t(region.width);
    params.height = int32_t(region.height);
    if (params.templateId == 0)
        for (int i = 0; i < 2; ++i) {
            params.atX[i] = int8_t(reader.ReadByte());
            params.atY[i] = int8_t(reader.ReadByte());
        }
    JBIG2ArithDecoder decoder;
    decoder.reader = &reader;
    decoder.InitDec();
    status = decoder.NewContexts(16);
    if (status != kJBIG2Ok) return status;

    // The reference: the page area under the region (pixels outside the
    // page are 0), or the one intermediate region referred to, which the
    // refinement uses up.
    std::unique_ptr<JBIG2Bitmap> cut;
    JBIG2Segment* referred = nullptr;
    if (segment->resolved.empty()) {
        if (!page) return kJBIG2BadData;
        cut.reset(JBIG2BitmapExtractClipped(page, region.x, region.y, region.width, region.height));
        if (!cut) return kJBIG2NoMemory;
        params.reference = cut.get();
    } else {
        if (segment->resolved.size() != 1) return kJBIG2BadData;
        referred = segment->resolved[0];
        const uint8_t t = referred->type;
        if (!referred->done || !(t == 4 || t == 20 || t == 36 || t == 40) || !referred->bitmap ||
            !referred->bitmap->HasStorage())
            return kJBIG2BadData;
        params.reference = referred->bitmap.get();
    }
    status = params.templateId == 0 ? decoder.DecodeRefinementT0(params, bitmap.get())
                                    : JBIG2DecodeRefinementT1(&decoder, params, bitmap.get());
    if (referred) referred->bitmap.reset();
    if (status != kJBIG2Ok) return status;
    if (segment->type == 40) {
        segment->bitmap = std::move(bitmap);
    } else {
        if (!page) return kJBIG2BadData;
        uint32_t op = referred ? region.ExternalOperator() : uint32_t(kJBIG2Replace);
        if (op > kJBIG2Replace) op = kJBIG2Or;
        JBIG2BitmapCompose(page, bitmap.get(), region.x, region.y, op);
    }
    return kJBIG2Ok;
}
