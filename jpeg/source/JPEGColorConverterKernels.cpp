// Colour conversion kernels of the encoder. The output drives the walk: each
// written block is filled from one 8x8 input tile, whose rows and columns are
// clamped to the valid window, so nothing outside the caller's rows (or the
// strip's columns) is ever read. Results fit 16 bits without clamping.
#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "jpeg/include/JPEGColorConverterKernels.h"
#include "jpeg/include/JPEGColorTables.h"

namespace VXJPEG::Impl {
namespace {

// The valid input window of one call.
struct Window {
    const uint8_t* in[4];
    size_t pixelStep;
    size_t rowStride;
    uint32_t rows;      // valid rows, at least 1
    uint32_t columns;   // valid columns, at least 1
    uint64_t lastTile;  // last tile column holding valid columns
};

// Where the blocks go.
struct Output {
    size_t offset;        // first sample of components 0 and 3
    size_t chromaOffset;  // first sample of the 2x2 components
    size_t rowDistance;   // samples between block rows of components 0 and 3
    uint64_t blocks;      // blocks per block row, or MCUs for the 2x2 kernels
    uint32_t blockRows;   // block rows of the full-resolution kernels
    uint64_t step;        // tile columns (MCU columns for 2x2) between blocks

    size_t chromaBase(uint64_t mcu) const { return chromaOffset + size_t(mcu) * 64; }
};

inline JPEGInt16 Level(uint32_t v) { return JPEGInt16(int32_t(v) * 256 - 32768); }

inline void StoreYCC(uint32_t r, uint32_t g, uint32_t b, JPEGInt16* const* out, size_t i) {
    out[0][i] = JPEGInt16(kYFromR[r] + kYFromG[g] + kYFromB[b]);
    out[1][i] = JPEGInt16(kCbFromR[r] + kCbFromG[g] + int32_t(b) * 128);
    out[2][i] = JPEGInt16(int32_t(r) * 128 + kCrFromG[g] + kCrFromB[b]);
}

inline void StoreChroma(uint32_t r, uint32_t g, uint32_t b, JPEGInt16* const* out, size_t i) {
    out[1][i] = JPEGInt16(kCbFromR[r] + kCbFromG[g] + int32_t(b) * 128);
    out[2][i] = JPEGInt16(int32_t(r) * 128 + kCrFromG[g] + kCrFromB[b]);
}

// Full-resolution models: Store writes every plane of one pixel.
template <int N>
struct NativeFull {
    static constexpr int kChannels = N;
    static void Store(const uint8_t* s, JPEGInt16* const* out, size_t i) {
        for (int k = 0; k < N; ++k) out[k][i] = Level(s[k]);
    }
};

struct RGBFull {
    static constexpr int kChannels = 3;
    static void Store(const uint8_t* s, JPEGInt16* const* out, size_t i) { StoreYCC(s[0], s[1], s[2], out, i); }
};

struct CMYKFull {
    static constexpr int kChannels = 4;
    static void Store(const uint8_t* s, JPEGInt16* const* out, size_t i) {
        StoreYCC(255u - s[0], 255u - s[1], 255u - s[2], out, i);
        out[3][i] = Level(s[3]);
    }
};

// 2x2 models: Luma writes the per-pixel planes (0, and 3 with four
// channels), Chroma the averaged planes from four-sample sums.
template <int N>
struct NativeSub {
    static constexpr int kChannels = N;
    static constexpr bool kDirectColumns = N == 2;
    static void Luma(const uint8_t* s, JPEGInt16* const* out, size_t i) {
        out[0][i] = Level(s[0]);
        if constexpr (N == 4) out[3][i] = Level(s[3]);
    }
    static void Chroma(const uint32_t* sums, JPEGInt16* const* out, size_t i) {
        out[1][i] = Level((sums[1] + 2) >> 2);
        if constexpr (N >= 3) out[2][i] = Level((sums[2] + 2) >> 2);
    }
};

struct RGBSub {
    static constexpr int kChannels = 3;
    static constexpr bool kDirectColumns = false;
    static void Luma(const uint8_t* s, JPEGInt16* const* out, size_t i) {
        out[0][i] = JPEGInt16(kYFromR[s[0]] + kYFromG[s[1]] + kYFromB[s[2]]);
    }
    static void Chroma(const uint32_t* sums, JPEGInt16* const* out, size_t i) {
        StoreChroma(sums[0] >> 2, sums[1] >> 2, sums[2] >> 2, out, i);
    }
};

struct CMYKSub {
    static constexpr int kChannels = 4;
    static constexpr bool kDirectColumns = false;
    static void Luma(const uint8_t* s, JPEGInt16* const* out, size_t i) {
        out[0][i] = JPEGInt16(kYFromR[255 - s[0]] + kYFromG[255 - s[1]] + kYFromB[255 - s[2]]);
        out[3][i] = Level(s[3]);
    }
    static void Chroma(const uint32_t* sums, JPEGInt16* const* out, size_t i) {
        StoreChroma(255u - (sums[0] >> 2), 255u - (sums[1] >> 2), 255u - (sums[2] >> 2), out, i);
    }
};

// Byte offsets of the eight columns of a tile; a tile right of the last
// valid one is read as the last one, which repeats its last valid column.
void TileColumns(const Window& w, uint64_t tile, size_t* columns) {
    const uint64_t t = std::min(tile, w.lastTile);
    const uint64_t valid = std::min<uint64_t>(8, w.columns - 8 * t);
    for (uint64_t x = 0; x < 8; ++x) columns[x] = size_t(8 * t + std::min(x, valid - 1)) * w.pixelStep;
}

template <class M>
void RunFull(const Window& w, const Output& o, JPEGInt16* const* planes) {
    for (uint32_t br = 0; br < o.blockRows; ++br) {
        size_t rowOffsets[8];
        for (uint32_t y = 0; y < 8; ++y) rowOffsets[y] = size_t(std::min(8 * br + y, w.rows - 1)) * w.rowStride;
        for (uint64_t n = 0; n < o.blocks; ++n) {
            size_t columns[8];
            TileColumns(w, n * o.step, columns);
            const size_t base = o.offset + br * o.rowDistance + size_t(n) * 64;
            JPEGInt16* block[4];
            const uint8_t* in[4];
            for (int k = 0; k < M::kChannels; ++k) {
                block[k] = planes[k] + base;
                in[k] = w.in[k];
            }
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    uint8_t s[4];
                    const size_t at = rowOffsets[y] + columns[x];
                    for (int k = 0; k < M::kChannels; ++k) s[k] = in[k][at];
                    M::Store(s, block, size_t(y) * 8 + size_t(x));
                }
            }
        }
    }
}

// One MCU of RGB pixels lying wholly inside the window, 2x2 cells at a
// time: the four luma samples and the cell's chroma pair, with the same
// tables and sums as the general walk.
void RGBSubInside(const Window& w, const size_t* rowOffsets, size_t firstColumn, JPEGInt16* const* planes,
                  size_t lumaBase, size_t rowDistance, size_t chromaBase) {
    const size_t step = w.pixelStep;
    const uint8_t* r = w.in[0] + firstColumn * step;
    const uint8_t* g = w.in[1] + firstColumn * step;
    const uint8_t* b = w.in[2] + firstColumn * step;
    JPEGInt16* luma = planes[0];
    JPEGInt16* cb = planes[1] + chromaBase;
    JPEGInt16* cr = planes[2] + chromaBase;
    for (int cy = 0; cy < 8; ++cy) {
        const size_t top = rowOffsets[2 * cy], bottom = rowOffsets[2 * cy + 1];
        JPEGInt16* yTop = luma + lumaBase + size_t(cy >> 2) * rowDistance + size_t((2 * cy) & 7) * 8;
        JPEGInt16* yBottom = yTop + 8;
        for (int cx = 0; cx < 8; ++cx) {
            const size_t a0 = top + size_t(2 * cx) * step, a1 = a0 + step;
            const size_t b0 = bottom + size_t(2 * cx) * step, b1 = b0 + step;
            const uint32_t r0 = r[a0], r1 = r[a1], r2 = r[b0], r3 = r[b1];
            const uint32_t g0 = g[a0], g1 = g[a1], g2 = g[b0], g3 = g[b1];
            const uint32_t b0v = b[a0], b1v = b[a1], b2v = b[b0], b3v = b[b1];
            const size_t at = size_t(cx >> 2) * 64 + size_t((2 * cx) & 7);
            yTop[at] = JPEGInt16(kYFromR[r0] + kYFromG[g0] + kYFromB[b0v]);
            yTop[at + 1] = JPEGInt16(kYFromR[r1] + kYFromG[g1] + kYFromB[b1v]);
            yBottom[at] = JPEGInt16(kYFromR[r2] + kYFromG[g2] + kYFromB[b2v]);
            yBottom[at + 1] = JPEGInt16(kYFromR[r3] + kYFromG[g3] + kYFromB[b3v]);
            const uint32_t rs = (r0 + r1 + r2 + r3) >> 2, gs = (g0 + g1 + g2 + g3) >> 2, bs = (b0v + b1v + b2v + b3v) >> 2;
            cb[cy * 8 + cx] = JPEGInt16(kCbFromR[rs] + kCbFromG[gs] + int32_t(bs) * 128);
            cr[cy * 8 + cx] = JPEGInt16(int32_t(rs) * 128 + kCrFromG[gs] + kCrFromB[bs]);
        }
    }
}

// One MCU of 16x16 pixels per step: four blocks of the per-pixel planes and
// one block of each averaged plane, all from the same clamped pixels.
template <class M>
void RunSub(const Window& w, const Output& o, JPEGInt16* const* planes) {
    size_t rowOffsets[16];
    for (uint32_t y = 0; y < 16; ++y) rowOffsets[y] = size_t(std::min(y, w.rows - 1)) * w.rowStride;
    for (uint64_t m = 0; m < o.blocks; ++m) {
        const uint64_t firstTile = 2 * m * o.step;
        if constexpr (std::is_same_v<M, RGBSub>) {
            if (w.rows >= 16 && 8 * firstTile + 16 <= w.columns) {
                RGBSubInside(w, rowOffsets, size_t(8 * firstTile), planes, o.offset + size_t(m) * 128, o.rowDistance,
                             o.chromaBase(m));
                continue;
            }
        }
        size_t columns[16];
        if constexpr (M::kDirectColumns) {
            for (uint64_t x = 0; x < 16; ++x)
                columns[x] = size_t(std::min<uint64_t>(8 * firstTile + x, w.columns - 1)) * w.pixelStep;
        } else {
            TileColumns(w, firstTile, columns);
            TileColumns(w, firstTile + 1, columns + 8);
        }
        uint32_t sums[8][8][4] = {};
        const size_t lumaBase = o.offset + size_t(m) * 128;
        for (int y = 0; y < 16; ++y) {
            const size_t rowBase = lumaBase + size_t(y >> 3) * o.rowDistance + size_t(y & 7) * 8;
            for (int x = 0; x < 16; ++x) {
                uint8_t s[4];
                const size_t at = rowOffsets[y] + columns[x];
                for (int k = 0; k < M::kChannels; ++k) {
                    s[k] = w.in[k][at];
                    sums[y >> 1][x >> 1][k] += s[k];
                }
                M::Luma(s, planes, rowBase + size_t(x >> 3) * 64 + size_t(x & 7));
            }
        }
        const size_t chromaBase = o.chromaBase(m);
        for (int cy = 0; cy < 8; ++cy)
            for (int cx = 0; cx < 8; ++cx) M::Chroma(sums[cy][cx], planes, chromaBase + size_t(cy) * 8 + size_t(cx));
    }
}

int ChannelsOf(ColorKernel kernel) {
    switch (kernel) {
        case ColorKernel::kNative1: return 1;
        case ColorKernel::kNative2:
        case ColorKernel::kNative2Sub: return 2;
        case ColorKernel::kNative3:
        case ColorKernel::kNative3Sub:
        case ColorKernel::kRGB:
        case ColorKernel::kRGBSub: return 3;
        default: return 4;
    }
}

bool IsSubsampled(ColorKernel kernel) {
    return kernel == ColorKernel::kNative2Sub || kernel == ColorKernel::kNative3Sub ||
           kernel == ColorKernel::kNative4Sub || kernel == ColorKernel::kRGBSub || kernel == ColorKernel::kCMYKSub;
}

// The valid rows and columns of the call; false when there are none.
bool MakeWindow(const ColorConverter& c, const ColorConversionCall& call, int channels, Window* w) {
    if (call.firstRow >= c.height || call.rows == 0) return false;
    const uint32_t limit = call.endColumn ? std::min<uint32_t>(c.width, call.endColumn) : c.width;
    if (call.firstColumn >= limit) return false;
    w->pixelStep = call.description.pixelStep;
    w->rowStride = call.description.rowStride;
    for (int k = 0; k < channels; ++k) {
        if (!call.description.planes[k]) return false;
        w->in[k] = call.description.planes[k] + size_t(call.firstColumn) * w->pixelStep;
    }
    w->rows = std::min<uint32_t>(call.rows, c.height - call.firstRow);
    w->columns = limit - call.firstColumn;
    w->lastTile = (w->columns - 1) / 8;
    return true;
}

Output MakeOutput(const ColorConverter& c, ColorLayout layout, bool subsampled, const ColorConversionCall& call) {
    Output o{};
    const bool whole = call.endColumn == 0;
    const uint64_t stripWidth = whole ? 0 : uint64_t(call.endColumn) - call.firstColumn;
    uint64_t packed;  // blocks of component 0 per block row over the whole width
    if (layout == ColorLayout::kPlane) {
        o.step = 1;
        packed = c.planeWidth[0] / 8;
    } else {
        o.step = std::max<uint32_t>(call.step8 / 8, 1);
        packed = subsampled ? 2 * ((uint64_t(c.planeWidth[0] / 8) + 2 * o.step - 1) / (2 * o.step))
                            : (uint64_t(c.mcusPerRow) + o.step - 1) / o.step;
    }
    o.rowDistance = size_t(packed) * 64;
    if (whole) {
        o.blocks = subsampled ? packed / 2 : packed;
        if (layout == ColorLayout::kPacked) *call.offset = uint32_t(uint64_t(call.firstRow) * 8 * packed);
    } else {
        o.blocks = subsampled ? (stripWidth + 15) / 16 : (stripWidth + 7) / 8;
    }
    o.offset = *call.offset;
    o.chromaOffset = whole ? o.offset >> 2 : o.offset >> 1;
    o.blockRows = uint32_t((uint64_t(call.rows) + 7) / 8);
    return o;
}

}  // namespace

void RunColorKernel(const ColorConverter& converter, ColorKernel kernel, ColorLayout layout,
                    const ColorConversionCall& call) {
    Window w;
    if (!call.planes || !call.offset || !MakeWindow(converter, call, ChannelsOf(kernel), &w)) return;
    const Output o = MakeOutput(converter, layout, IsSubsampled(kernel), call);
    JPEGInt16* const* planes = call.planes;
    switch (kernel) {
        case ColorKernel::kNative1: RunFull<NativeFull<1>>(w, o, planes); break;
        case ColorKernel::kNative2: RunFull<NativeFull<2>>(w, o, planes); break;
        case ColorKernel::kNative3: RunFull<NativeFull<3>>(w, o, planes); break;
        case ColorKernel::kNative4: RunFull<NativeFull<4>>(w, o, planes); break;
        case ColorKernel::kRGB: RunFull<RGBFull>(w, o, planes); break;
        case ColorKernel::kCMYK: RunFull<CMYKFull>(w, o, planes); break;
        case ColorKernel::kNative2Sub: RunSub<NativeSub<2>>(w, o, planes); break;
        case ColorKernel::kNative3Sub: RunSub<NativeSub<3>>(w, o, planes); break;
        case ColorKernel::kNative4Sub: RunSub<NativeSub<4>>(w, o, planes); break;
        case ColorKernel::kRGBSub: RunSub<RGBSub>(w, o, planes); break;
        case ColorKernel::kCMYKSub: RunSub<CMYKSub>(w, o, planes); break;
    }
}

}  // namespace VXJPEG::Impl
