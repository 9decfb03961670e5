/*
 * Decodes generic and refinement region segments and either composes the result into the page or
 * leaves it in the segment. Each handler reads the region information, its own flags and any
 * adaptive pixel offsets, then starts the entropy decoder on the same reader, so these reads must
 * match the coded layout exactly. An intermediate result stays in segment->bitmap until a
 * refinement region that refers to it takes it as its reference and releases it. Immediate results
 * go through JBIG2ComposeOnPage, which may grow the page.
 */
#include "jbig2/JBIG2RegionSegments.h"

#include "jbig2/JBIG2GenericRegion.h"
#include "jbig2/JBIG2MMRDecoder.h"
#include "jbig2/JBIG2RefinementRegion.h"

namespace {

// Reads the region information and makes a bitmap of that size, filled with the value of flag bit
// 3. The size is checked first because the casts to int32_t would turn 2^31 and above negative.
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
    JBIG2ReadRegionInfo(&reader, &region);
    const uint8_t flags = reader.ReadByte();
    JBIG2GenericRegionParams params;
    params.MMR = flags & 1;
    params.templateId = (flags >> 1) & 3;
    params.TPGDON = (flags >> 3) & 1;
    // MMR data has no offset bytes. Otherwise template 0 has four pairs and the other templates
    // one; reading a wrong number would start the decoder at the wrong byte. The offsets are
    // signed, so 0xFD is -3.
    if (!params.MMR) {
        const int n = params.templateId == 0 ? 4 : 1;
        for (int i = 0; i < n; ++i) {
            params.atX[i] = int8_t(reader.ReadByte());
            params.atY[i] = int8_t(reader.ReadByte());
        }
    }
    // The rows decoded: a region of undeclared length ends at the row count
    // after its data (its height field may say 0xFFFFFFFF, or more rows than
    // were coded); an immediate region stops at the page, as other decoders
    // stop it.
    uint32_t rows = region.height;
    // With a height of 0xFFFFFFFF and a row count of 120, 120 rows are decoded.
    if (segment->undeclaredLength && segment->rowCount < rows) rows = segment->rowCount;
    const bool immediate = segment->type != 36;
    if (immediate) {
        if (!page) return kJBIG2BadData;
        // The cut comes before the size check and the allocation, so an immediate region with
        // height 0xFFFFFFFF can still be decoded at the size the page leaves for it.
        rows = JBIG2GenericRowsOnPage(info, region.y, rows);
        // A region with no rows to draw is a success and its coded data is left undecoded.
        if (rows == 0) return kJBIG2Ok;
    }
    if (region.width >= 0x80000000u || rows >= 0x80000000u) return kJBIG2BadParams;
    params.width = int32_t(region.width);
    params.height = int32_t(rows);
    // Every pixel is decoded, so the bitmap starts cleared whatever the
    // region flags say.
    auto bitmap = std::make_unique<JBIG2Bitmap>();
    JBIG2DecodeStatus status = JBIG2BitmapCreate(bitmap.get(), params.width, params.height, 0);
    if (status != kJBIG2Ok) return status;
    if (!params.MMR) {
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        decoder.maxFills = JBIG2ArithDecoder::kRegionFills;
        decoder.InitDec();
        status = decoder.NewContexts(16);
        if (status == kJBIG2Ok) status = decoder.DecodeGenericRegion(params, bitmap.get());
    } else {
        JBIG2MMRDecoder decoder(&reader);
        status = decoder.DecodeBitmap(bitmap.get(), 0);
    }
    if (status != kJBIG2Ok) return status;
    // An intermediate region does not touch the page; its bitmap waits in the segment for a later
    // refinement.
    if (!immediate) {
        segment->bitmap = std::move(bitmap);
        return kJBIG2Ok;
    }
    return JBIG2ComposeOnPage(page, info, bitmap.get(), region.x, region.y, JBIG2RegionOperator(region, info));
}

JBIG2DecodeStatus JBIG2DecodeRefinementRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page,
                                                     const JBIG2PageInfo& info) {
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
    // Only template 0 has adaptive pixels: the first pair is an offset in the region itself, the
    // second in the reference.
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
    // With no segment referred to, the page itself is refined. In both cases referenceDX and
    // referenceDY stay 0, so the region's top left pixel lines up with that of the reference.
    if (segment->resolved.empty()) {
        if (!page) return kJBIG2BadData;
        cut.reset(JBIG2BitmapExtractClipped(page, region.x, region.y, region.width, region.height));
        if (!cut) return kJBIG2NoMemory;
        params.reference = cut.get();
    } else {
        if (segment->resolved.size() != 1) return kJBIG2BadData;
        referred = segment->resolved[0];
        const uint8_t t = referred->type;
        // The referred segment must be decoded, be one of the four intermediate region types and
        // still hold its bitmap. One already used by another refinement has lost it and is refused
        // here.
        if (!referred->done || !(t == 4 || t == 20 || t == 36 || t == 40) || !referred->bitmap ||
            !referred->bitmap->HasStorage())
            return kJBIG2BadData;
        params.reference = referred->bitmap.get();
    }
    status = params.templateId == 0 ? decoder.DecodeRefinementT0(params, bitmap.get())
                                    : JBIG2DecodeRefinementT1(&decoder, params, bitmap.get());
    // Released before the status is tested, so a failed refinement uses the reference up as well.
    // params.reference must not be used after this point.
    if (referred) referred->bitmap.reset();
    if (status != kJBIG2Ok) return status;
    if (segment->type == 40) {
        segment->bitmap = std::move(bitmap);
    } else {
        if (!page) return kJBIG2BadData;
        // A refined cut of the page already contains the old page pixels, so it replaces them;
        // combining it with XOR, say, would mix the old pixels in twice. A refined intermediate
        // region has not been on the page yet and follows its own operator.
        uint32_t op = referred ? region.ExternalOperator() : uint32_t(kJBIG2Replace);
        // Operator values above REPLACE are drawn with OR here, unlike in generic regions, where
        // the value is passed on and the page stays unchanged.
        if (op > kJBIG2Replace) op = kJBIG2Or;
        return JBIG2ComposeOnPage(page, info, bitmap.get(), region.x, region.y, op);
    }
    return kJBIG2Ok;
}
