// Test-only bi-level images and their coders: plain pixel images, region
// encoders for generic and refinement regions written straight from the
// context definitions (one pixel at a time, no shortcuts), a writer of
// complete JBIG2 files around region segments, and the outside decoder
// (jbig2dec) run on such files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "jbig2/JBIG2Bitmap.h"
#include "tests/jbig2/JBIG2TestWriter.h"

namespace jbig2test {

struct Image {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;  // one byte per pixel

    Image() = default;
    Image(int32_t width, int32_t height) : w(width), h(height), px(size_t(width) * size_t(height), 0) {}
    // Reads outside the image give 0, which lets the context functions reach past every edge
    // without checks. The 64-bit coordinates keep sums of position and offset from overflowing.
    int Get(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return px[size_t(y) * size_t(w) + size_t(x)];
    }
    // Unlike Get, this does no bounds check, so callers must clip first.
    void Set(int32_t x, int32_t y, int v) { px[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v); }
    bool operator==(const Image& o) const { return w == o.w && h == o.h && px == o.px; }
};

inline Image FromBitmap(const JBIG2Bitmap& b) {
    Image out(b.width, b.height);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) out.Set(x, y, b.GetPixel(x, y));
    return out;
}

inline void ToBitmap(const Image& img, JBIG2Bitmap* b) {
    // ASSERT_EQ needs a function returning void, hence the output pointer. On failure it leaves
    // only this function, and the caller carries on.
    ASSERT_EQ(0, JBIG2BitmapCreate(b, img.w, img.h, 0));
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            if (img.Get(x, y)) b->SetPixel(x, y, 1);
}

// Blobs, lines and noise, with repeated rows so typical prediction matters.
inline Image RandomImage(uint32_t seed, int32_t w, int32_t h, double noise = 0.02) {
    std::mt19937 rng(seed);
    Image img(w, h);
    // The lower bound of 0 keeps the distributions valid for an empty image, where w - 1 would
    // fall below the minimum.
    std::uniform_int_distribution<int32_t> px(0, std::max(0, w - 1)), py(0, std::max(0, h - 1)), len(1, 12);
    std::uniform_real_distribution<double> unit(0, 1);
    // About one blob per 60 pixels and at least one: 100 x 60 gives 101. In an empty image the
    // clipped loops below run no steps.
    const int blobs = int(size_t(w) * size_t(h) / 60) + 1;
    for (int i = 0; i < blobs; ++i) {
        const int32_t x0 = px(rng), y0 = py(rng), bw = len(rng), bh = len(rng);
        for (int32_t y = y0; y < std::min(h, y0 + bh); ++y)
            for (int32_t x = x0; x < std::min(w, x0 + bw); ++x) img.Set(x, y, 1);
    }
    // About a quarter of the rows copy the row above after its noise was applied, so the two match
    // exactly at this point. The other rows get their own noise.
    for (int32_t y = 0; y < h; ++y) {
        if (y > 0 && unit(rng) < 0.25) {
            for (int32_t x = 0; x < w; ++x) img.Set(x, y, img.Get(x, y - 1));
            continue;
        }
        for (int32_t x = 0; x < w; ++x)
            if (unit(rng) < noise) img.Set(x, y, 1 - img.Get(x, y));
    }
    // Blanking comes last so that no noise lands on the cleared rows. It can also undo a match
    // made by the copying above.
    for (int32_t y = 0; y < h; ++y)
        if (unit(rng) < 0.1)
            for (int32_t x = 0; x < w; ++x) img.Set(x, y, 0);
    return img;
}

// The defaults are the template 0 adaptive positions. The other templates read only entry 0, which
// Nominal sets for them. The skip image is borrowed and must outlive the encoding.
struct GenericParams {
    int templateId = 0;
    bool tpgdon = false;
    int32_t atX[4] = {3, -3, 2, -2};
    int32_t atY[4] = {-1, -1, -2, -2};
    const Image* skip = nullptr;
};

inline GenericParams Nominal(int templateId, bool tpgdon = false) {
    GenericParams p;
    p.templateId = templateId;
    p.tpgdon = tpgdon;
    if (templateId) {
        p.atX[0] = templateId == 1 ? 3 : 2;
        p.atY[0] = -1;
    }
    return p;
}

// The context of pixel (x, y) of a generic region, one neighbour at a time.
inline uint32_t GenericContext(const Image& img, const GenericParams& p, int32_t x, int32_t y) {
    // Offsets are relative to the current pixel, and a neighbour beyond the border counts as 0.
    auto g = [&](int64_t dx, int64_t dy) { return uint32_t(img.Get(x + dx, y + dy)); };
    auto a = [&](int i) { return g(p.atX[i], p.atY[i]); };
    switch (p.templateId) {
        case 0:
            // Bit 0 is the left neighbour, and the adaptive pixels sit at bits 4, 10, 11 and 15.
            // If only the left pixel and the one straight above are set, the context is 0x01 |
            // 0x80 = 0x81.
            return g(-1, 0) | g(-2, 0) << 1 | g(-3, 0) << 2 | g(-4, 0) << 3 | a(0) << 4 | g(2, -1) << 5 |
                   g(1, -1) << 6 | g(0, -1) << 7 | g(-1, -1) << 8 | g(-2, -1) << 9 | a(1) << 10 | a(2) << 11 |
                   g(1, -2) << 12 | g(0, -2) << 13 | g(-1, -2) << 14 | a(3) << 15;
        case 1:
            return g(-1, 0) | g(-2, 0) << 1 | g(-3, 0) << 2 | a(0) << 3 | g(2, -1) << 4 | g(1, -1) << 5 |
                   g(0, -1) << 6 | g(-1, -1) << 7 | g(-2, -1) << 8 | g(2, -2) << 9 | g(1, -2) << 10 | g(0, -2) << 11 |
                   g(-1, -2) << 12;
        case 2:
            return g(-1, 0) | g(-2, 0) << 1 | a(0) << 2 | g(1, -1) << 3 | g(0, -1) << 4 | g(-1, -1) << 5 |
                   g(-2, -1) << 6 | g(1, -2) << 7 | g(0, -2) << 8 | g(-1, -2) << 9;
        default:
            return g(-1, 0) | g(-2, 0) << 1 | g(-3, 0) << 2 | g(-4, 0) << 3 | a(0) << 4 | g(1, -1) << 5 |
                   g(0, -1) << 6 | g(-1, -1) << 7 | g(-2, -1) << 8 | g(-3, -1) << 9;
    }
}

// Encodes img as a generic region. Pixels under the skip image must be 0.
// A pixel to the right on the current row reads as 0 (not decoded yet).
inline Bytes EncodeGeneric(const Image& img, const GenericParams& p, bool marker = true) {
    // Contexts for the per-row typical flag, indexed by template, so templateId must be 0 to 3
    // when tpgdon is set.
    static const uint32_t kSLTP[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    MQEncoder mq;
    Image partial(img.w, img.h);  // what the decoder has at each point
    int ltp = 0;
    for (int32_t y = 0; y < img.h; ++y) {
        if (p.tpgdon) {
            bool same = true;
            // Row 0 is compared with row -1, which reads as 0, so a blank first row counts as
            // typical.
            for (int32_t x = 0; x < img.w && same; ++x) same = img.Get(x, y) == img.Get(x, y - 1);
            const int next = same ? 1 : 0;
            // What is coded is whether the flag changed, not the flag itself: rows with flags 0,
            // 1, 1, 0 code 0, 1, 0, 1.
            mq.Encode(kSLTP[p.templateId], next ^ ltp);
            ltp = next;
            if (ltp) {
                // A typical row codes no pixels, but they must still enter partial because the
                // contexts of later rows read them.
                for (int32_t x = 0; x < img.w; ++x) partial.Set(x, y, img.Get(x, y));
                continue;
            }
        }
        for (int32_t x = 0; x < img.w; ++x) {
            // A skipped pixel stays 0 in partial, so later contexts see it as 0 whatever img
            // holds.
            if (p.skip && p.skip->Get(x, y)) continue;
            // The context comes from partial rather than img, so it cannot depend on pixels not
            // yet coded. The pixel is stored only after it is coded.
            mq.Encode(GenericContext(partial, p, x, y), img.Get(x, y));
            partial.Set(x, y, img.Get(x, y));
        }
    }
    return mq.Finish(marker);
}

// Pixel x of the region is matched with reference pixel x - dx: with dx = 2, x = 5 looks at 3.
// Adaptive entry 0 addresses the image being coded and entry 1 the reference. Only template 0 uses
// them.
struct RefineParams {
    int templateId = 0;
    bool tpgron = false;
    int32_t dx = 0, dy = 0;
    int32_t atX[2] = {-1, -1};
    int32_t atY[2] = {-1, -1};
};

inline uint32_t RefineContext(const Image& cur, const Image& ref, const RefineParams& p, int32_t x, int32_t y) {
    auto c = [&](int64_t dx, int64_t dy) { return uint32_t(cur.Get(x + dx, y + dy)); };
    auto r = [&](int64_t dx, int64_t dy) { return uint32_t(ref.Get(int64_t(x) - p.dx + dx, int64_t(y) - p.dy + dy)); };
    if (p.templateId == 0)
        return c(-1, 0) | c(1, -1) << 1 | c(0, -1) << 2 | c(p.atX[0], p.atY[0]) << 3 | r(1, 1) << 4 | r(0, 1) << 5 |
               r(-1, 1) << 6 | r(1, 0) << 7 | r(0, 0) << 8 | r(-1, 0) << 9 | r(1, -1) << 10 | r(0, -1) << 11 |
               r(p.atX[1], p.atY[1]) << 12;
    // The other template has no adaptive pixels. It keeps the bit places used above and leaves
    // bits 6, 10 and 12 at 0.
    return c(-1, 0) | c(1, -1) << 1 | c(0, -1) << 2 | c(-1, -1) << 3 | r(1, 1) << 4 | r(0, 1) << 5 | r(1, 0) << 7 |
           r(0, 0) << 8 | r(-1, 0) << 9 | r(0, -1) << 11;
}

// -1 when the 3 x 3 reference neighbourhood of (x, y) is mixed, else its value.
inline int Uniform(const Image& ref, const RefineParams& p, int32_t x, int32_t y) {
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += ref.Get(int64_t(x) - p.dx + dx, int64_t(y) - p.dy + dy);
    // Positions outside the reference add 0, so a pixel on the border of an all-black reference
    // sums to less than 9 and counts as mixed.
    return sum == 0 ? 0 : sum == 9 ? 1 : -1;
}

inline Bytes EncodeRefinement(const Image& img, const Image& ref, const RefineParams& p) {
    MQEncoder mq;
    Image partial(img.w, img.h);
    int ltp = 0;
    for (int32_t y = 0; y < img.h; ++y) {
        int next = 0;
        if (p.tpgron) {
            // A row is typical when every pixel with a uniform neighbourhood equals that
            // neighbourhood's value. Pixels with a mixed one may hold anything, since they are
            // coded anyway.
            bool typical = true;
            for (int32_t x = 0; x < img.w && typical; ++x) {
                const int u = Uniform(ref, p, x, y);
                typical = u < 0 || u == img.Get(x, y);
            }
            next = typical ? 1 : 0;
            mq.Encode(p.templateId == 0 ? 0x0100 : 0x0080, next ^ ltp);
            ltp = next;
        }
        for (int32_t x = 0; x < img.w; ++x) {
            // In a typical row only the mixed pixels are coded. Without tpgron, ltp stays 0 and
            // every pixel is coded.
            if (!(ltp && Uniform(ref, p, x, y) >= 0)) mq.Encode(RefineContext(partial, ref, p, x, y), img.Get(x, y));
            // Pixels left out of the code are stored too, because later contexts need them.
            partial.Set(x, y, img.Get(x, y));
        }
    }
    return mq.Finish();
}

// Segments of a JBIG2 file (sequential organisation, one page).
class FileWriter {
public:
    // The header is 13 bytes: an 8-byte signature, a flag byte and a 4-byte page count of 1.
    // Embedded cuts off exactly this many, so the two must change together.
    FileWriter() { out_ = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1}; }

    // Segments are written in call order, so call this before adding regions. The page data is 19
    // bytes: four 32-bit fields and three single bytes.
    void Page(uint32_t w, uint32_t h, uint8_t flags = 0) {
        Bytes d;
        U32(d, w);
        U32(d, h);
        U32(d, 0);
        U32(d, 0);
        d.push_back(flags);
        d.push_back(0);
        d.push_back(0);
        Segment(48, {}, d);
    }
    // Region segment information: size, place, external operator.
    static Bytes RegionInfo(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op = 0) {
        Bytes d;
        U32(d, w);
        U32(d, h);
        U32(d, x);
        U32(d, y);
        d.push_back(op);
        return d;
    }
    // An immediate (type 38) or intermediate (36) generic region.
    uint32_t Generic(const Image& img, const GenericParams& p, uint32_t x, uint32_t y, const Bytes& coded,
                     uint8_t type = 38, bool mmr = false) {
        // The size comes from img, while coded is taken as it is, so it must have been made from
        // the same image and parameters.
        Bytes d = RegionInfo(uint32_t(img.w), uint32_t(img.h), x, y);
        // The template sits in bits 1 and 2 and typical prediction in bit 3: template 2 with
        // tpgdon gives 4 | 8 = 12.
        d.push_back(uint8_t((mmr ? 1 : 0) | p.templateId << 1 | (p.tpgdon ? 8 : 0)));
        if (!mmr) {
            // Template 0 stores four adaptive pairs and the others one. MMR data has no contexts
            // and so stores none.
            const int n = p.templateId == 0 ? 4 : 1;
            for (int i = 0; i < n; ++i) {
                // Each offset is one signed byte, so -3 becomes 0xFD. Values outside -128 to 127
                // would not survive.
                d.push_back(uint8_t(int8_t(p.atX[i])));
                d.push_back(uint8_t(int8_t(p.atY[i])));
            }
        }
        d.insert(d.end(), coded.begin(), coded.end());
        return Segment(type, {}, d);
    }
    // An immediate refinement region (type 42) of the given segment, or of
    // the page area under it when refs is empty.
    uint32_t Refinement(const Image& img, const RefineParams& p, uint32_t x, uint32_t y, const Bytes& coded,
                        std::vector<uint32_t> refs, uint8_t op = 4) {
        // The offset p.dx, p.dy has no field in this segment; it shows only in how coded was made.
        Bytes d = RegionInfo(uint32_t(img.w), uint32_t(img.h), x, y, op);
        d.push_back(uint8_t(p.templateId | (p.tpgron ? 2 : 0)));
        if (p.templateId == 0) {
            d.push_back(uint8_t(int8_t(p.atX[0])));
            d.push_back(uint8_t(int8_t(p.atY[0])));
            d.push_back(uint8_t(int8_t(p.atX[1])));
            d.push_back(uint8_t(int8_t(p.atY[1])));
        }
        d.insert(d.end(), coded.begin(), coded.end());
        return Segment(42, refs, d);
    }
    // Each call appends the closing segments again, so finish a writer once, with either this or
    // Embedded. The end-of-file segment belongs to no page and therefore carries page 0.
    Bytes Finish() {
        Segment(49, {}, {});
        Segment(51, {}, {}, 0);
        return out_;
    }
    // The segments as a PDF embeds them: no file header, no end of file.
    Bytes Embedded() {
        Segment(49, {}, {});
        return Bytes(out_.begin() + 13, out_.end());
    }

    // Numbers count up from 0 in call order. The returned number is what a later segment passes in
    // refs.
    uint32_t Segment(uint8_t type, const std::vector<uint32_t>& refs, const Bytes& data, uint8_t page = 1) {
        const uint32_t number = next_++;
        U32(out_, number);
        out_.push_back(type);
        // The reference count fills the top three bits, so two references give 0x40. This short
        // form is meant for at most four, and each number is then written as one byte.
        out_.push_back(uint8_t(refs.size() << 5));
        for (uint32_t r : refs) out_.push_back(uint8_t(r));
        out_.push_back(page);
        U32(out_, uint32_t(data.size()));
        out_.insert(out_.end(), data.begin(), data.end());
        return number;
    }
    // Most significant byte first: 0x01020304 is stored as 01 02 03 04.
    static void U32(Bytes& d, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
    }

private:
    Bytes out_;
    uint32_t next_ = 0;
};

// Raw segment bytes: number, type, referred-to numbers (1 byte), page, data.
inline Bytes Seg(uint32_t number, uint8_t type, const Bytes& data, uint8_t page = 1, std::vector<uint8_t> refs = {}) {
    // The caller chooses the number here, so segments can be put together in any order or with
    // repeated numbers, which FileWriter does not allow.
    Bytes out;
    FileWriter::U32(out, number);
    out.push_back(type);
    out.push_back(uint8_t(refs.size() << 5));
    out.insert(out.end(), refs.begin(), refs.end());
    out.push_back(page);
    FileWriter::U32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A P4 (raw) PBM image.
inline bool ReadPbm(const std::string& path, Image* out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0;
    in >> magic;
    // Comment lines may stand before the width and before the height. Whitespace is skipped again
    // after each one, so several in a row are handled.
    auto skipComments = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string line;
            std::getline(in, line);
            in >> std::ws;
        }
    };
    skipComments();
    in >> w;
    skipComments();
    in >> h;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes that happen to equal a space or newline.
    in.get();
    // A bad header returns before *out is touched, whereas a short read further down leaves it
    // partly filled.
    if (magic != "P4" || !in) return false;
    *out = Image(w, h);
    const int32_t rowBytes = (w + 7) / 8;
    std::vector<char> row(static_cast<size_t>(rowBytes));
    for (int32_t y = 0; y < h; ++y) {
        if (!in.read(row.data(), rowBytes)) return false;
        // The leftmost pixel is the top bit: x = 9 is read from byte 1, shifted right by 6.
        for (int32_t x = 0; x < w; ++x) out->Set(x, y, (uint8_t(row[size_t(x / 8)]) >> (7 - x % 8)) & 1);
    }
    return true;
}

// Decodes a JBIG2 file with jbig2dec; false when it fails or is missing.
inline bool OutsideDecode(const Bytes& file, Image* page) {
    char dir[] = "/tmp/jbig2testXXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string in = std::string(dir) + "/in.jb2", out = std::string(dir) + "/out.pbm";
    {
        // The inner scope closes the stream, so the whole file is on disk before the decoder
        // starts.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const std::string cmd = "jbig2dec -q -t pbm -o " + out + " " + in + " >/dev/null 2>&1";
    // A missing program also gives a nonzero status through the shell, and the output is then not
    // read.
    const bool ok = std::system(cmd.c_str()) == 0 && ReadPbm(out, page);
    // rmdir removes only an empty directory, so both files go first. Removing an output that was
    // never written just fails, and the result is ignored.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return ok;
}

}  // namespace jbig2test
