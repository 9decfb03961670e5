// Reference forms of the row predictors, written row by row and sample by
// sample from their definitions, to check the filters' streaming ones.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace predref {

using Bytes = std::vector<uint8_t>;

struct Image {
    int32_t columns, colors, bits;
    int32_t RowBytes() const { return (columns * colors * bits + 7) / 8; }
    int32_t PixelBytes() const { return (colors * bits + 7) / 8; }
};

inline int32_t PaethRef(int32_t a, int32_t b, int32_t c) {
    const int32_t p = a + b - c;
    const int32_t pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// The PNG prediction of byte x of a row from the decoded row and the one
// above.
inline int32_t PngPrediction(int tag, const Bytes& row, const Bytes& above, int32_t x, int32_t bpp) {
    const int32_t left = x >= bpp ? row[size_t(x - bpp)] : 0;
    const int32_t up = above[size_t(x)];
    const int32_t upLeft = x >= bpp ? above[size_t(x - bpp)] : 0;
    switch (tag) {
        case 1: return left;
        case 2: return up;
        case 3: return (left + up) / 2;
        case 4: return PaethRef(left, up, upLeft);
        default: return 0;
    }
}

// Whole rows of raw bytes to tagged rows; tagFor picks each row's tag.
inline Bytes PngFilter(const Bytes& raw, const Image& image, const std::function<int(size_t)>& tagFor) {
    const int32_t rowBytes = image.RowBytes();
    const int32_t bpp = image.PixelBytes();
    Bytes out;
    Bytes above(size_t(rowBytes), 0);
    for (size_t r = 0; r * size_t(rowBytes) < raw.size(); ++r) {
        const Bytes row(raw.begin() + long(r * size_t(rowBytes)), raw.begin() + long((r + 1) * size_t(rowBytes)));
        const int tag = tagFor(r);
        out.push_back(uint8_t(tag));
        for (int32_t x = 0; x < rowBytes; ++x)
            out.push_back(uint8_t(row[size_t(x)] - PngPrediction(tag, row, above, x, bpp)));
        above = row;
    }
    return out;
}

// Tagged rows back to raw bytes; tags, when given, receives each row's tag.
inline Bytes PngUnfilter(const Bytes& filtered, const Image& image, std::vector<int>* tags = nullptr) {
    const int32_t rowBytes = image.RowBytes();
    const int32_t bpp = image.PixelBytes();
    Bytes out;
    Bytes above(size_t(rowBytes), 0);
    size_t at = 0;
    while (at < filtered.size()) {
        const int tag = filtered[at++];
        if (tags) tags->push_back(tag);
        Bytes row(size_t(rowBytes), 0);
        for (int32_t x = 0; x < rowBytes && at < filtered.size(); ++x)
            row[size_t(x)] = uint8_t(filtered[at++] + PngPrediction(tag, row, above, x, bpp));
        out.insert(out.end(), row.begin(), row.end());
        above = row;
    }
    return out;
}

inline std::vector<uint32_t> Unpack(const uint8_t* row, int32_t count, int32_t bits) {
    std::vector<uint32_t> samples(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (bits == 16) {
            samples[size_t(i)] = uint32_t(row[2 * i] << 8 | row[2 * i + 1]);
        } else {
            const int32_t bit = i * bits;
            samples[size_t(i)] = uint32_t(row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        }
    }
    return samples;
}

// Packs samples over row, leaving the padding bits of the last byte as
// they are.
inline void Pack(const std::vector<uint32_t>& samples, uint8_t* row, int32_t bits) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (bits == 16) {
            row[2 * i] = uint8_t(samples[i] >> 8);
            row[2 * i + 1] = uint8_t(samples[i]);
        } else {
            const size_t bit = i * size_t(bits);
            const int shift = int(8 - bits - bit % 8);
            const uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
            row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | ((samples[i] << shift) & mask));
        }
    }
}

// TIFF predictor 2 over whole rows: encode stores differences from the
// previous sample of the same colour, decode sums them up.
inline Bytes Tiff(const Bytes& data, const Image& image, bool encode) {
    Bytes out = data;
    const int32_t rowBytes = image.RowBytes();
    const int32_t count = image.columns * image.colors;
    const uint32_t modulus = image.bits == 16 ? 0x10000u : (1u << image.bits);
    for (size_t at = 0; at + size_t(rowBytes) <= out.size(); at += size_t(rowBytes)) {
        std::vector<uint32_t> s = Unpack(out.data() + at, count, image.bits);
        if (encode) {
            for (int32_t i = count - 1; i >= image.colors; --i)
                s[size_t(i)] = (s[size_t(i)] + modulus - s[size_t(i - image.colors)]) % modulus;
        } else {
            for (int32_t i = image.colors; i < count; ++i)
                s[size_t(i)] = (s[size_t(i)] + s[size_t(i - image.colors)]) % modulus;
        }
        Pack(s, out.data() + at, image.bits);
    }
    return out;
}

}  // namespace predref
