// Test-only writer of pattern dictionaries and halftone regions: the
// collective bitmap of a set of patterns, gray values written as Gray-coded
// bit planes (arithmetic planes sharing one coder, or MMR planes from
// libtiff's T.6 coder), and a reference rendering of a halftone region
// computed cell by cell from the grid definitions.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

#include "tests/jbig2/JBIG2TestG4.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace jbig2test {

// Encodes img into an MQ coder that may already hold other data (contexts
// carry over), leaving out the pixels set in skip; no typical prediction.
inline void EncodeGenericInto(MQEncoder& mq, const Image& img, const GenericParams& p, const Image* skip) {
    Image partial(img.w, img.h);
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x) {
            if (skip && skip->Get(x, y)) continue;
            mq.Encode(GenericContext(partial, p, x, y), img.Get(x, y));
            partial.Set(x, y, img.Get(x, y));
        }
}

// Patterns side by side, pattern g at x = g * width.
inline Image Collective(const std::vector<Image>& patterns) {
    const int32_t pw = patterns[0].w, ph = patterns[0].h;
    Image out(pw * int32_t(patterns.size()), ph);
    for (size_t g = 0; g < patterns.size(); ++g)
        for (int32_t y = 0; y < ph; ++y)
            for (int32_t x = 0; x < pw; ++x) out.Set(int32_t(g) * pw + x, y, patterns[g].Get(x, y));
    return out;
}

// Random patterns, each with a different number of set pixels (the darker
// the higher the gray value).
inline std::vector<Image> MakePatterns(uint32_t seed, int32_t pw, int32_t ph, uint32_t count) {
    std::mt19937 rng(seed);
    std::vector<Image> out;
    for (uint32_t g = 0; g < count; ++g) {
        Image p(pw, ph);
        const uint32_t area = uint32_t(pw * ph), set = uint32_t(uint64_t(g) * area / std::max(1u, count - 1));
        std::vector<uint32_t> order(area);
        for (uint32_t i = 0; i < area; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (uint32_t i = 0; i < set; ++i) p.Set(int32_t(order[i] % uint32_t(pw)), int32_t(order[i] / uint32_t(pw)), 1);
        out.push_back(p);
    }
    return out;
}

struct PatternDictParams {
    bool mmr = false;
    int templateId = 0;
};

// The data of a pattern dictionary segment.
inline Bytes PatternDictData(const std::vector<Image>& patterns, const PatternDictParams& p) {
    const Image all = Collective(patterns);
    Bytes d;
    d.push_back(uint8_t((p.mmr ? 1 : 0) | p.templateId << 1));
    d.push_back(uint8_t(patterns[0].w));
    d.push_back(uint8_t(patterns[0].h));
    FileWriter::U32(d, uint32_t(patterns.size() - 1));
    Bytes coded;
    if (p.mmr) {
        coded = EncodeG4(all);
    } else {
        GenericParams gp = Nominal(p.templateId);
        const int32_t atX[4] = {-patterns[0].w, -3, 2, -2}, atY[4] = {0, -1, -2, -2};
        std::copy(atX, atX + 4, gp.atX);
        std::copy(atY, atY + 4, gp.atY);
        coded = EncodeGeneric(all, gp);
    }
    d.insert(d.end(), coded.begin(), coded.end());
    return d;
}

struct HalftoneParams {
    uint32_t w = 0, h = 0;  // the region
    uint32_t x = 0, y = 0;
    uint8_t externalOp = 0;
    bool mmr = false;
    int templateId = 0;
    bool skip = false;
    int combop = 0;
    int defpixel = 0;
    uint32_t gw = 0, gh = 0;
    int32_t gx = 0, gy = 0;
    uint16_t rx = 0, ry = 0;
};

// Top-left corner of the cell at grid row mg and column ng.
inline void CellCorner(const HalftoneParams& p, int64_t mg, int64_t ng, int64_t* x, int64_t* y) {
    const int64_t vx = int64_t(p.gx) + mg * p.ry + ng * p.rx, vy = int64_t(p.gy) + mg * p.rx - ng * p.ry;
    *x = vx >= 0 ? vx / 256 : -((-vx + 255) / 256);
    *y = vy >= 0 ? vy / 256 : -((-vy + 255) / 256);
}

// The cells whose pattern lies wholly outside the region.
inline Image SkipCells(const HalftoneParams& p, int32_t pw, int32_t ph) {
    Image skip(int32_t(p.gw), int32_t(p.gh));
    for (int32_t mg = 0; mg < skip.h; ++mg)
        for (int32_t ng = 0; ng < skip.w; ++ng) {
            int64_t x, y;
            CellCorner(p, mg, ng, &x, &y);
            skip.Set(ng, mg, x + pw <= 0 || x >= int64_t(p.w) || y + ph <= 0 || y >= int64_t(p.h) ? 1 : 0);
        }
    return skip;
}

inline uint32_t BitsPerPixel(uint32_t patterns) {
    uint32_t n = 1;
    while ((uint64_t(1) << n) < patterns) ++n;
    return n;
}

// Gray values (gh rows of gw) as Gray-coded planes, the top plane first;
// skipped cells are coded as 0 when skipping is on.
inline Bytes HalftoneCoded(const HalftoneParams& p, const std::vector<uint32_t>& gray, uint32_t patterns,
                           int32_t pw, int32_t ph) {
    const uint32_t bpp = BitsPerPixel(patterns);
    const Image skip = SkipCells(p, pw, ph);
    const bool skipping = p.skip && !p.mmr;
    MQEncoder mq;
    Bytes out;
    for (uint32_t j = bpp; j-- > 0;) {
        Image plane(int32_t(p.gw), int32_t(p.gh));
        for (int32_t mg = 0; mg < plane.h; ++mg)
            for (int32_t ng = 0; ng < plane.w; ++ng) {
                const uint32_t v = skipping && skip.Get(ng, mg) ? 0 : gray[size_t(mg) * p.gw + size_t(ng)];
                plane.Set(ng, mg, int((v >> j) & 1) ^ int((v >> (j + 1)) & 1));
            }
        if (p.mmr) {
            const Bytes coded = EncodeG4(plane);
            out.insert(out.end(), coded.begin(), coded.end());
        } else {
            EncodeGenericInto(mq, plane, Nominal(p.templateId), skipping ? &skip : nullptr);
        }
    }
    return p.mmr ? out : mq.Finish();
}

// The data of a halftone region segment.
inline Bytes HalftoneData(const HalftoneParams& p, const Bytes& coded) {
    Bytes d = FileWriter::RegionInfo(p.w, p.h, p.x, p.y, p.externalOp);
    d.push_back(uint8_t((p.mmr ? 1 : 0) | p.templateId << 1 | (p.skip ? 8 : 0) | p.combop << 4 | p.defpixel << 7));
    FileWriter::U32(d, p.gw);
    FileWriter::U32(d, p.gh);
    FileWriter::U32(d, uint32_t(p.gx));
    FileWriter::U32(d, uint32_t(p.gy));
    d.push_back(uint8_t(p.rx >> 8));
    d.push_back(uint8_t(p.rx));
    d.push_back(uint8_t(p.ry >> 8));
    d.push_back(uint8_t(p.ry));
    d.insert(d.end(), coded.begin(), coded.end());
    return d;
}

// The region a halftone draws: the default pixel (or the given start
// image), then every cell's pattern combined in grid order, a pixel at a time.
inline Image RenderHalftone(const HalftoneParams& p, const std::vector<uint32_t>& gray,
                            const std::vector<Image>& patterns, const Image* start = nullptr) {
    Image out(int32_t(p.w), int32_t(p.h));
    std::fill(out.px.begin(), out.px.end(), uint8_t(p.defpixel));
    if (start) out = *start;
    for (uint32_t mg = 0; mg < p.gh; ++mg)
        for (uint32_t ng = 0; ng < p.gw; ++ng) {
            int64_t x, y;
            CellCorner(p, mg, ng, &x, &y);
            const Image& pat = patterns[gray[size_t(mg) * p.gw + ng]];
            for (int32_t py = 0; py < pat.h; ++py)
                for (int32_t px = 0; px < pat.w; ++px) {
                    const int64_t dx = x + px, dy = y + py;
                    if (dx < 0 || dy < 0 || dx >= out.w || dy >= out.h) continue;
                    const int d = out.Get(dx, dy), s = pat.Get(px, py);
                    int v = d;
                    switch (p.combop) {
                        case 0: v = d | s; break;
                        case 1: v = d & s; break;
                        case 2: v = d ^ s; break;
                        case 3: v = 1 - (d ^ s); break;
                        case 4: v = s; break;
                    }
                    out.Set(int32_t(dx), int32_t(dy), v);
                }
        }
    return out;
}

// Composes a region image into a page image with an operator.
inline void ComposeInto(Image* page, const Image& region, int64_t x0, int64_t y0, int op) {
    for (int32_t y = 0; y < region.h; ++y)
        for (int32_t x = 0; x < region.w; ++x) {
            const int64_t dx = x0 + x, dy = y0 + y;
            if (dx < 0 || dy < 0 || dx >= page->w || dy >= page->h) continue;
            const int d = page->Get(dx, dy), s = region.Get(x, y);
            int v = s;
            switch (op) {
                case 0: v = d | s; break;
                case 1: v = d & s; break;
                case 2: v = d ^ s; break;
                case 3: v = 1 - (d ^ s); break;
            }
            page->Set(int32_t(dx), int32_t(dy), v);
        }
}

}  // namespace jbig2test
