// Kit of the colour converter tests: converters set up as the encoder sets
// them, band records over exactly the valid rows (so a read below them is a
// heap overflow), sentinel-filled planes, and a per-sample reference model
// of every conversion path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "jpeg/include/JPEGColorConverter.h"
#include "jpeg/include/JPEGColorTables.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace convtest {

using namespace VXJPEG::Impl;
using Plane = std::vector<int16_t>;
constexpr int16_t kSentinel = 0x5A5A;

enum class Kind { kGrey, kNative, kRGB, kCMYK };

struct Sampling {
    uint8_t h[4] = {1, 1, 1, 1};  // JPEG sampling factors H(c), V(c)
    uint8_t v[4] = {1, 1, 1, 1};
};

inline Sampling Full() { return {}; }
inline Sampling Halved() { return {{2, 1, 1, 2}, {2, 1, 1, 2}}; }  // component 3 at full resolution

// An image of 8-bit samples, channel k of pixel (row, col) at At(k, row, col).
struct Image {
    uint32_t width = 0, height = 0, channels = 1;
    std::vector<uint8_t> data;

    uint8_t At(uint32_t k, uint32_t row, uint32_t col) const {
        return data[(size_t(row) * width + col) * channels + k];
    }
    static Image Random(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
        Image image{width, height, channels, std::vector<uint8_t>(size_t(width) * height * channels)};
        std::mt19937 rng(seed);
        for (auto& s : image.data) s = uint8_t(rng());
        return image;
    }
    static Image Fill(uint32_t width, uint32_t height, std::vector<uint8_t> pixel) {
        Image image{width, height, uint32_t(pixel.size()), {}};
        for (size_t i = 0; i < size_t(width) * height; ++i) image.data.insert(image.data.end(), pixel.begin(), pixel.end());
        return image;
    }
};

// The rows firstRow .. firstRow + count - 1 of an image as a caller hands
// them over, interleaved or as separate planes, with pad bytes per row; the
// buffers end right after the last sample of the last row.
struct Band {
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    JPEGStripeDestination record{};

    Band(const Image& image, uint32_t firstRow, uint32_t count, bool interleaved, uint32_t pad = 0) {
        const uint32_t c = image.channels;
        record.pixelStep = interleaved ? c : 1;
        record.rowStride = image.width * record.pixelStep + pad;
        record.planeCount = uint8_t(c);
        const size_t size = count ? size_t(count - 1) * record.rowStride + size_t(image.width) * record.pixelStep : 1;
        for (uint32_t b = 0; b < (interleaved ? 1 : c); ++b) {
            buffers.emplace_back(new uint8_t[size]);
            std::fill_n(buffers.back().get(), size, uint8_t(0xEE));
        }
        for (uint32_t k = 0; k < c; ++k) {
            uint8_t* base = interleaved ? buffers[0].get() + k : buffers[k].get();
            record.planes[k] = base;
            for (uint32_t y = 0; y < count; ++y)
                for (uint32_t x = 0; x < image.width; ++x)
                    base[size_t(y) * record.rowStride + size_t(x) * record.pixelStep] = image.At(k, firstRow + y, x);
        }
    }
};

// Geometry the encoder derives from the image size and sampling factors.
struct Geometry {
    uint32_t width = 0, height = 0, components = 1;
    uint32_t hMax = 1, vMax = 1, mcusPerRow = 0, mcuRows = 0;
    uint32_t planeWidth[4] = {};
    uint8_t hFactor[4] = {1, 1, 1, 1}, vFactor[4] = {1, 1, 1, 1};

    Geometry(uint32_t w, uint32_t h, uint32_t n, const Sampling& s) : width(w), height(h), components(n) {
        for (uint32_t c = 0; c < n; ++c) {
            hMax = std::max<uint32_t>(hMax, s.h[c]);
            vMax = std::max<uint32_t>(vMax, s.v[c]);
        }
        mcusPerRow = (w + 8 * hMax - 1) / (8 * hMax);
        mcuRows = (h + 8 * vMax - 1) / (8 * vMax);
        for (uint32_t c = 0; c < n; ++c) {
            planeWidth[c] = mcusPerRow * 8 * s.h[c];
            hFactor[c] = uint8_t(hMax / s.h[c]);
            vFactor[c] = uint8_t(vMax / s.v[c]);
        }
    }
};

inline uint32_t ComponentsOf(Kind kind, uint32_t nativeChannels) {
    switch (kind) {
        case Kind::kGrey: return 1;
        case Kind::kRGB: return 3;
        case Kind::kCMYK: return 4;
        default: return nativeChannels;
    }
}

// A converter created through the codec allocator and set up in the
// encoder's order.
inline std::unique_ptr<ColorConverter> MakeConverter(Kind kind, uint32_t channels, const Geometry& g) {
    std::unique_ptr<ColorConverter> c;
    switch (kind) {
        case Kind::kGrey: c.reset(new ColorConverterGrey()); break;
        case Kind::kNative: c.reset(new ColorConverterNative(uint8_t(channels))); break;
        case Kind::kRGB: c.reset(new ColorConverterRGB()); break;
        case Kind::kCMYK: c.reset(new ColorConverterCMYK()); break;
    }
    c->SetImageSize(uint16_t(g.height), uint16_t(g.width));
    c->SetMCUCounts(g.mcusPerRow, g.mcuRows);
    for (uint32_t k = 0; k < g.components; ++k) c->SetComponent(g.planeWidth[k], g.vFactor[k], g.hFactor[k], int32_t(k));
    return c;
}

// One conversion call.
struct Call {
    bool sampled = false;  // ConvertSampled rather than ConvertStrip
    uint32_t rows = 8, firstRow = 0, firstColumn = 0, step8 = 8, endColumn = 0;
    uint32_t offset = 0;
    uint8_t edge = 1;
};

inline int32_t L(uint32_t v) { return int32_t(v) * 256 - 32768; }

// Component values of one pixel (or of the means of a 2x2 group).
inline void RGBToYCC(uint32_t r, uint32_t g, uint32_t b, int32_t* out) {
    out[0] = kYFromR[r] + kYFromG[g] + kYFromB[b];
    out[1] = kCbFromR[r] + kCbFromG[g] + 128 * int32_t(b);
    out[2] = 128 * int32_t(r) + kCrFromG[g] + kCrFromB[b];
}

inline void PixelValues(Kind kind, uint32_t channels, const uint32_t* s, int32_t* out) {
    if (kind == Kind::kRGB) {
        RGBToYCC(s[0], s[1], s[2], out);
    } else if (kind == Kind::kCMYK) {
        RGBToYCC(255 - s[0], 255 - s[1], 255 - s[2], out);
        out[3] = L(s[3]);
    } else {
        for (uint32_t k = 0; k < channels; ++k) out[k] = L(s[k]);
    }
}

// Expected planes after a call, from the pixel-selection rules: rows below
// the valid rows repeat the last one; a column maps into the last tile that
// holds valid columns and then to the last valid column; 2x2 groups average
// four pixels chosen the same way. Returns false when nothing is converted.
inline bool Reference(Kind kind, uint32_t channels, const Geometry& g, const Image& image, Call& call,
                      std::vector<Plane>& planes) {
    const uint32_t n = ComponentsOf(kind, channels);
    auto allOne = [&] {
        for (uint32_t c = 0; c < n; ++c)
            if (g.hFactor[c] != 1 || g.vFactor[c] != 1) return false;
        return true;
    };
    auto halved = [&] {
        for (uint32_t c = 0; c < n; ++c) {
            const uint32_t want = (c == 1 || c == 2) ? 2 : 1;
            if (g.hFactor[c] != want || g.vFactor[c] != want) return false;
        }
        return true;
    };
    bool sub = false, packedLayout = call.sampled || kind == Kind::kNative;
    if (kind == Kind::kGrey || (kind == Kind::kNative && channels == 1)) {
        if (kind == Kind::kGrey && !(g.hFactor[0] == 1 && g.vFactor[0] == 1)) packedLayout = true;
    } else if (allOne()) {
    } else if (halved()) {
        sub = true;
    } else {
        return false;
    }
    const bool direct = sub && kind == Kind::kNative && channels == 2;
    const bool rounding = sub && kind == Kind::kNative;
    if (call.firstRow >= g.height) return false;
    const uint32_t nr = std::min(call.rows, g.height - call.firstRow);
    const uint32_t limit = call.endColumn ? std::min(g.width, call.endColumn) : g.width;
    const uint32_t s = call.firstColumn, nc = limit - s, lastTile = (nc - 1) / 8;
    const uint32_t step = packedLayout ? std::max<uint32_t>(call.step8 / 8, 1) : 1;
    uint32_t packed = g.planeWidth[0] / 8;
    if (packedLayout)
        packed = sub ? 2 * ((g.planeWidth[0] / 8 + 2 * step - 1) / (2 * step)) : (g.mcusPerRow + step - 1) / step;
    const bool whole = call.endColumn == 0;
    uint32_t blocks;
    if (whole) {
        blocks = sub ? packed / 2 : packed;
        if (packedLayout) call.offset = call.firstRow * 8 * packed;
    } else {
        blocks = sub ? (call.endColumn - s + 15) / 16 : (call.endColumn - s + 7) / 8;
    }
    const size_t offset = call.offset, chroma = whole ? offset / 4 : offset / 2, distance = size_t(packed) * 64;
    auto column = [&](uint32_t x) {
        if (direct) return std::min(x, nc - 1);
        return std::min(8 * std::min(x / 8, lastTile) + x % 8, nc - 1);
    };
    auto pixel = [&](uint32_t row, uint32_t x, uint32_t* out) {
        const uint32_t r = call.firstRow + std::min(row, nr - 1), c = s + column(x);
        for (uint32_t k = 0; k < n; ++k) out[k] = image.At(k, r, c);
    };
    if (!sub) {
        for (uint32_t br = 0; br < (call.rows + 7) / 8; ++br)
            for (uint32_t b = 0; b < blocks; ++b)
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 8; ++x) {
                        uint32_t px[4];
                        int32_t values[4];
                        pixel(8 * br + y, 8 * b * step + x, px);
                        PixelValues(kind, n, px, values);
                        for (uint32_t k = 0; k < n; ++k)
                            planes[k][offset + br * distance + b * 64 + y * 8 + x] = int16_t(values[k]);
                    }
        return true;
    }
    for (uint32_t m = 0; m < blocks; ++m) {
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                uint32_t px[4];
                int32_t values[4];
                pixel(y, 16 * m * step + x, px);
                PixelValues(kind, n, px, values);
                const size_t at = offset + (y / 8) * distance + (2 * m + x / 8) * 64 + (y % 8) * 8 + x % 8;
                planes[0][at] = int16_t(values[0]);
                if (n == 4) planes[3][at] = int16_t(values[3]);
            }
        for (uint32_t cy = 0; cy < 8; ++cy)
            for (uint32_t cx = 0; cx < 8; ++cx) {
                uint32_t sums[4] = {}, px[4], mean[4];
                for (uint32_t d = 0; d < 4; ++d) {
                    pixel(2 * cy + d / 2, 16 * m * step + 2 * cx + d % 2, px);
                    for (uint32_t k = 0; k < n; ++k) sums[k] += px[k];
                }
                for (uint32_t k = 0; k < n; ++k) mean[k] = rounding ? (sums[k] + 2) >> 2 : sums[k] >> 2;
                int32_t values[4];
                if (kind == Kind::kRGB) RGBToYCC(mean[0], mean[1], mean[2], values);
                else if (kind == Kind::kCMYK) RGBToYCC(255 - mean[0], 255 - mean[1], 255 - mean[2], values);
                else for (uint32_t k = 0; k < n; ++k) values[k] = L(mean[k]);
                for (uint32_t k = 1; k < std::min<uint32_t>(n, 3); ++k)
                    planes[k][chroma + m * 64 + cy * 8 + cx] = int16_t(values[k]);
            }
    }
    return true;
}

// Runs a call on the converter into sentinel-filled planes of size samples.
inline std::vector<Plane> Run(ColorConverter& converter, const JPEGStripeDestination& record, Call& call, size_t size,
                              uint32_t planeCount) {
    std::vector<Plane> planes(4);
    JPEGInt16* pointers[4] = {};
    for (uint32_t k = 0; k < planeCount; ++k) {
        planes[k].assign(size, kSentinel);
        pointers[k] = planes[k].data();
    }
    if (call.sampled)
        converter.ConvertSampled(call.rows, call.firstRow, call.firstColumn, call.step8, pointers, record, &call.offset,
                                 call.endColumn);
    else
        converter.ConvertStrip(call.rows, call.firstRow, call.firstColumn, call.step8, pointers, record, &call.offset,
                               call.endColumn, call.edge);
    return planes;
}

}  // namespace convtest
