#include "jbig2/JBIG2Halftone.h"

#include <algorithm>
#include <memory>
#include <new>

#include "jbig2/JBIG2GenericRegion.h"
#include "jbig2/JBIG2MMRDecoder.h"
#include "jbig2/JBIG2PatternDict.h"

namespace {

// Cells of a region may overlap (rotated grids do a little), but drawing
// them costs their area: a region whose cells would draw more than this many
// times its own area, plus a small allowance, is refused rather than drawn.
constexpr uint64_t kMaxDrawLayers = 16;
constexpr uint64_t kDrawAllowance = uint64_t(1) << 20;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Narrows [*lo, *hi] (column numbers) to the columns n with n * step >= t
// (atLeast) or n * step <= t; step is never negative.
void Constrain(int64_t step, int64_t t, bool atLeast, int64_t* lo, int64_t* hi) {
    if (step == 0) {
        if (atLeast ? t > 0 : t < 0) *hi = *lo - 1;
        return;
    }
    if (atLeast)
        *lo = std::max(*lo, CeilDiv(t, step));
    else
        *hi = std::min(*hi, FloorDiv(t, step));
}

// Draws a pattern with its top-left corner at (x, y) into the region,
// clipped, a byte of the region at a time; returns the pixels it covers.
uint64_t DrawPattern(JBIG2Bitmap* region, const JBIG2Bitmap& pattern, int64_t x, int64_t y, uint32_t op) {
    const int64_t xs = x > 0 ? x : 0, ys = y > 0 ? y : 0;
    const int64_t xe = x + pattern.width < region->width ? x + pattern.width : region->width;
    const int64_t ye = y + pattern.height < region->height ? y + pattern.height : region->height;
    if (xs >= xe || ys >= ye) return 0;
    if (op <= kJBIG2Replace)
        for (int64_t row = ys; row < ye; ++row) {
            const uint8_t* src = pattern.Row(int32_t(row - y));
            uint8_t* dst = region->Row(int32_t(row));
            for (int64_t k = xs >> 3; k <= (xe - 1) >> 3; ++k) {
                const int64_t lo = xs > k * 8 ? xs - k * 8 : 0, hi = xe < k * 8 + 8 ? xe - k * 8 : 8;
                const uint8_t m = uint8_t((0xFFu >> lo) & (0xFFu << (8 - hi)));
                const uint8_t s = JBIG2RowByte(src, k * 8 - x, pattern.byteWidth);
                uint8_t& d = dst[k];
                switch (op) {
                    case kJBIG2Or: d = uint8_t(d | (s & m)); break;
                    case kJBIG2And: d = uint8_t(d & (s | ~m)); break;
                    case kJBIG2Xor: d = uint8_t(d ^ (s & m)); break;
                    case kJBIG2Xnor: d = uint8_t((d & ~m) | (~(d ^ s) & m)); break;
                    default: d = uint8_t((d & ~m) | (s & m)); break;
                }
            }
        }
    return uint64_t(xe - xs) * uint64_t(ye - ys);
}

// plane ^= other, both of the same size.
void XorPlane(JBIG2Bitmap* plane, const JBIG2Bitmap& other) {
    for (int32_t y = 0; y < plane->height; ++y) {
        uint8_t* d = plane->Row(y);
        const uint8_t* s = other.Row(y);
        for (uint32_t i = 0; i < plane->byteWidth; ++i) d[i] ^= s[i];
    }
}

}  // namespace

JBIG2DecodeStatus JBIG2ReadHalftoneRegionHeader(JBIG2ByteReader* reader, JBIG2HalftoneHeader* header) {
    const uint8_t flags = reader->ReadByte();
    header->HMMR = flags & 1;
    header->HTEMPLATE = (flags >> 1) & 3;
    header->HENABLESKIP = (flags >> 3) & 1;
    header->HCOMBOP = (flags >> 4) & 7;
    header->HDEFPIXEL = (flags >> 7) & 1;
    header->HGW = reader->ReadU32();
    header->HGH = reader->ReadU32();
    header->HGX = int32_t(reader->ReadU32());
    header->HGY = int32_t(reader->ReadU32());
    header->HRX = uint16_t(reader->ReadByte() << 8);
    header->HRX = uint16_t(header->HRX | reader->ReadByte());
    header->HRY = uint16_t(reader->ReadByte() << 8);
    header->HRY = uint16_t(header->HRY | reader->ReadByte());
    return header->HGH == 0 ? kJBIG2BadParams : kJBIG2Ok;
}

// Positions are exact in 64 bits: a grid of up to 2^32 cells a step of up
// to 2^16 / 256 pixels apart stays far from overflow.
void JBIG2HalftoneCellPosition(const JBIG2HalftoneHeader& h, uint32_t mg, uint32_t ng, int64_t* x, int64_t* y) {
    *x = (int64_t(h.HGX) + int64_t(mg) * h.HRY + int64_t(ng) * h.HRX) >> 8;
    *y = (int64_t(h.HGY) + int64_t(mg) * h.HRX - int64_t(ng) * h.HRY) >> 8;
}

// With X = HGX + mg * HRY and Y = HGY + mg * HRX, the cell of column n
// reaches into the region when floor((X + n * HRX) / 256) lies in
// [1 - HPW, width - 1] and floor((Y - n * HRY) / 256) in [1 - HPH,
// height - 1]; floor(v / 256) >= k is v >= 256k, and <= k is v < 256(k + 1).
void JBIG2HalftoneRowCells(const JBIG2HalftoneHeader& h, uint32_t mg, uint32_t HPW, uint32_t HPH, uint32_t width,
                           uint32_t height, uint32_t* first, uint32_t* end) {
    const int64_t X = int64_t(h.HGX) + int64_t(mg) * h.HRY, Y = int64_t(h.HGY) + int64_t(mg) * h.HRX;
    int64_t lo = 0, hi = int64_t(h.HGW) - 1;
    Constrain(h.HRX, 256 * (1 - int64_t(HPW)) - X, true, &lo, &hi);
    Constrain(h.HRX, 256 * int64_t(width) - 1 - X, false, &lo, &hi);
    Constrain(h.HRY, Y - 256 * (1 - int64_t(HPH)), false, &lo, &hi);
    Constrain(h.HRY, Y - 256 * int64_t(height) + 1, true, &lo, &hi);
    if (lo > hi) {
        lo = 0;
        hi = -1;
    }
    *first = uint32_t(lo);
    *end = uint32_t(hi + 1);
}

JBIG2DecodeStatus JBIG2DecodeHalftoneRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page,
                                                   const JBIG2PageInfo& info) {
    JBIG2ByteReader reader = segment->DataReader();
    JBIG2RegionInfo region;
    JBIG2ReadRegionInfo(&reader, &region);
    JBIG2HalftoneHeader h;
    JBIG2DecodeStatus status = JBIG2ReadHalftoneRegionHeader(&reader, &h);
    if (status != kJBIG2Ok) return status;
    if (region.width >= 0x80000000u || region.height >= 0x80000000u) return kJBIG2BadParams;
    auto bitmap = std::unique_ptr<JBIG2Bitmap>(new (std::nothrow) JBIG2Bitmap);
    if (!bitmap) return kJBIG2NoMemory;
    status = JBIG2BitmapCreate(bitmap.get(), int32_t(region.width), int32_t(region.height), h.HDEFPIXEL);
    if (status != kJBIG2Ok) return status;

    // The pattern dictionary: the first one referred to (a region that
    // refers to more segments draws with the first dictionary among them, as
    // other decoders do).
    if (segment->resolved.empty()) return kJBIG2BadParams;
    const auto dictionary = std::find_if(segment->resolved.begin(), segment->resolved.end(),
                                         [](const JBIG2Segment* s) { return s->type == 16; });
    if (dictionary == segment->resolved.end()) return 6;
    const JBIG2PatternList* patterns = (*dictionary)->patterns.get();
    if (!patterns || patterns->count < 1 || patterns->count != patterns->capacity) return kJBIG2BadParams;
    const uint32_t HNUMPATS = patterns->capacity, HPW = patterns->HDPW, HPH = patterns->HDPH;
    // A dictionary of one pattern still has one plane coded.
    uint32_t HBPP = 1;
    while ((uint64_t(1) << HBPP) < HNUMPATS) ++HBPP;

    // The grid and its bit planes: the planes together no larger than the
    // largest bitmap, and no more pixels than the coded bytes left can give
    // (every MMR row takes a bit).
    const uint64_t cells = uint64_t(h.HGW) * h.HGH;
    if (h.HGW >= 0x80000000u || h.HGH >= 0x80000000u || cells > kJBIG2MaxHalftoneCells ||
        cells * HBPP > kJBIG2MaxBitmapPixels)
        return kJBIG2NoMemory;
    if (h.HMMR ? uint64_t(HBPP) * h.HGH > uint64_t(reader.BytesLeft()) * 8
               : !JBIG2ArithPixelsFit(cells * HBPP, reader.BytesLeft()))
        return kJBIG2NoMemory;
    const int32_t gw = int32_t(h.HGW), gh = int32_t(h.HGH);
    // Every cell that reaches into the region draws at least a pixel.
    const uint64_t drawLimit = kMaxDrawLayers * uint64_t(region.width) * region.height + kDrawAllowance;
    uint64_t reaching = 0;
    for (uint32_t mg = 0; mg < h.HGH; ++mg) {
        uint32_t first, end;
        JBIG2HalftoneRowCells(h, mg, HPW, HPH, region.width, region.height, &first, &end);
        reaching += end - first;
    }
    if (reaching > drawLimit) return kJBIG2NoMemory;

    // The skip bitmap marks the cells wholly outside the region, which are
    // not coded.
    JBIG2Bitmap skip;
    const bool skipping = h.HENABLESKIP && !h.HMMR;
    if (skipping) {
        status = JBIG2BitmapCreate(&skip, gw, gh, gw ? 1 : 0);
        if (status != kJBIG2Ok) return status;
        for (uint32_t mg = 0; mg < h.HGH; ++mg) {
            uint32_t first, end;
            JBIG2HalftoneRowCells(h, mg, HPW, HPH, region.width, region.height, &first, &end);
            for (uint32_t ng = first; ng < end; ++ng) skip.SetPixel(int32_t(ng), int32_t(mg), 0);
        }
    }

    std::unique_ptr<JBIG2Bitmap[]> planes(new (std::nothrow) JBIG2Bitmap[HBPP]);
    if (!planes) return kJBIG2NoMemory;
    for (uint32_t j = 0; j < HBPP; ++j) {
        status = JBIG2BitmapCreate(&planes[j], gw, gh, 0);
        if (status != kJBIG2Ok) return status;
    }
    // Plane HBPP - 1 first; each lower plane is coded as its XOR with the
    // plane above it (Gray code).
    if (!h.HMMR) {
        JBIG2GenericRegionParams params;
        params.width = gw;
        params.height = gh;
        params.templateId = h.HTEMPLATE;
        params.USESKIP = skipping ? 1 : 0;
        params.skip = skipping ? &skip : nullptr;
        JBIG2NominalAT(h.HTEMPLATE, params.atX, params.atY);
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        decoder.maxFills = JBIG2ArithDecoder::kRegionFills;
        decoder.InitDec();
        status = decoder.NewContexts(16);
        if (status != kJBIG2Ok) return status;
        for (uint32_t j = HBPP; j-- > 0;) {
            status = decoder.DecodeGenericRegion(params, &planes[j]);
            if (status != kJBIG2Ok) return status;
            if (j + 1 < HBPP) XorPlane(&planes[j], planes[j + 1]);
        }
    } else {
        JBIG2MMRDecoder decoder(&reader);
        for (uint32_t j = HBPP; j-- > 0;) {
            reader.Align();
            status = decoder.DecodeBitmap(&planes[j], JBIG2MMRDecoder::kMMROptionalEOFB);
            if (status != kJBIG2Ok) return status;
            if (j + 1 < HBPP) XorPlane(&planes[j], planes[j + 1]);
        }
    }

    // Drawing: only the cells that reach into the region change it. Along a
    // row each cell is one grid step from the last.
    std::unique_ptr<const uint8_t*[]> rows(new (std::nothrow) const uint8_t*[HBPP]);
    if (!rows) return kJBIG2NoMemory;
    uint64_t drawn = 0;
    for (uint32_t mg = 0; mg < h.HGH; ++mg) {
        uint32_t first, end;
        JBIG2HalftoneRowCells(h, mg, HPW, HPH, region.width, region.height, &first, &end);
        if (first >= end) continue;
        for (uint32_t j = 0; j < HBPP; ++j) rows[j] = planes[j].Row(int32_t(mg));
        int64_t vx = int64_t(h.HGX) + int64_t(mg) * h.HRY + int64_t(first) * h.HRX;
        int64_t vy = int64_t(h.HGY) + int64_t(mg) * h.HRX - int64_t(first) * h.HRY;
        for (uint32_t ng = first; ng < end; ++ng, vx += h.HRX, vy -= h.HRY) {
            uint32_t gray = 0;
            for (uint32_t j = 0; j < HBPP; ++j) gray |= uint32_t((rows[j][ng >> 3] >> (7 - (ng & 7))) & 1) << j;
            // A gray value with no pattern draws the last pattern, as other
            // decoders draw it.
            if (gray >= HNUMPATS) gray = HNUMPATS - 1;
            drawn += DrawPattern(bitmap.get(), *patterns->patterns[gray], vx >> 8, vy >> 8, h.HCOMBOP);
            if (drawn > drawLimit) return kJBIG2NoMemory;
        }
    }

    if (segment->type == 20) {
        segment->bitmap = std::move(bitmap);
        return kJBIG2Ok;
    }
    if (!page) return kJBIG2BadData;
    return JBIG2ComposeOnPage(page, info, bitmap.get(), region.x, region.y, JBIG2RegionOperator(region, info));
}
