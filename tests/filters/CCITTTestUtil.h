// Helpers for the fax filter tests: bitmaps, decoding and encoding through
// the filters, and libtiff as the reference codec (reading the raw strips
// and the decoded rows of a TIFF, and decoding our own coded data wrapped
// in a TIFF of its own).
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filters/KECCITT.h"
#include "tests/filters/FilterTestUtil.h"

namespace ccitttest {

using filtertest::Bytes;

inline int32_t RowBytes(int32_t columns) { return (columns + 7) / 8; }

// Parameters with the defaults of the Cos layer and the given shape.
inline KECCITTParams Params(int32_t columns, int32_t rows, int32_t k) {
    KECCITTParams p = KECCITTDefaultParams(false);
    p.Columns = columns;
    p.Rows = rows;
    p.K = k;
    return p;
}

// A bitmap in black-as-1 form with the padding bits clear.
struct Bitmap {
    int32_t columns = 0;
    int32_t rows = 0;
    Bytes bits;

    Bitmap(int32_t c, int32_t r) : columns(c), rows(r), bits(size_t(RowBytes(c)) * size_t(r), 0) {}
    uint8_t* Row(int32_t y) { return bits.data() + size_t(y) * size_t(RowBytes(columns)); }
    void Set(int32_t x, int32_t y) { Row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
    void Fill(int32_t x0, int32_t x1, int32_t y) {
        for (int32_t x = x0; x < x1; ++x) Set(x, y);
    }
    // The rows as the filters take them with BlackIs1 0 (white as 1 bits).
    Bytes Inverted() const {
        Bytes out = bits;
        const int32_t tail = columns & 7;
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = uint8_t(~out[i]);
            if (tail && (i + 1) % size_t(RowBytes(columns)) == 0) out[i] &= uint8_t(0xFF << (8 - tail));
        }
        return out;
    }
};

// Random pixels with runs of random lengths, some rows all black or white.
inline Bitmap RandomBitmap(std::mt19937& rng, int32_t columns, int32_t rows, int32_t meanRun) {
    Bitmap b(columns, rows);
    std::uniform_int_distribution<int32_t> run(1, 2 * meanRun);
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t kind = int32_t(rng() % 10);
        if (kind == 0) continue;
        if (kind == 1) {
            b.Fill(0, columns, y);
            continue;
        }
        int32_t colour = int32_t(rng() & 1);
        for (int32_t x = 0; x < columns;) {
            const int32_t n = std::min(run(rng), columns - x);
            if (colour) b.Fill(x, x + n, y);
            x += n;
            colour ^= 1;
        }
    }
    return b;
}

// Text-like: rows of glyph-sized blocks with vertical strokes, so that most
// rows resemble the row above.
inline Bitmap TextBitmap(std::mt19937& rng, int32_t columns, int32_t rows) {
    Bitmap b(columns, rows);
    for (int32_t top = 40; top + 30 < rows; top += 48) {
        for (int32_t x = 60; x + 20 < columns - 60;) {
            const int32_t width = 6 + int32_t(rng() % 14);
            const int32_t height = 14 + int32_t(rng() % 12);
            const int32_t stroke = 2 + int32_t(rng() % 3);
            const int32_t shape = int32_t(rng() % 4);
            for (int32_t y = top; y < top + height; ++y) {
                if (shape != 1) b.Fill(x, x + stroke, y);
                if (shape != 2) b.Fill(x + width - stroke, x + width, y);
                if (shape == 3 && (y - top) % 7 < stroke) b.Fill(x, x + width, y);
            }
            x += width + 3 + (rng() % 6 == 0 ? 14 : 0);
        }
    }
    return b;
}

struct Result {
    Bytes bytes;
    bool failed = false;
};

inline Result Decode(const Bytes& data, const KECCITTParams& p, filtertest::ReadMode mode = filtertest::ReadMode::kBulk,
                     filtertest::Chunking chunking = filtertest::Whole()) {
    filtertest::ChunkedSource source(data, chunking);
    KEStm decoder = KEFilterOpenCCITTFaxDecode(source.stm(), &p);
    Result out;
    if (!decoder) {
        out.failed = true;
        return out;
    }
    const filtertest::Decoded d = filtertest::ReadAll(decoder, mode);
    out.bytes = d.bytes;
    out.failed = d.failed();
    KEStmClose(decoder);
    return out;
}

inline Bytes Encode(const Bytes& rows, const KECCITTParams& p, bool* failed = nullptr, uint32_t seed = 5) {
    filtertest::Sink sink(1, 700, seed);
    KEStm encoder = KEFilterOpenCCITTFaxEncode(sink.stm(), &p);
    EXPECT_NE(nullptr, encoder);
    if (!encoder) return {};
    filtertest::WriteAll(encoder, rows, seed, 900, true);
    const int32_t closed = KEStmClose(encoder);
    if (failed) *failed = closed != 0;
    return sink.Finish();
}

// A temporary file name, removed with the object.
struct TempPath {
    std::string path;
    TempPath() {
        char name[] = "/tmp/ccitt-test-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    ~TempPath() { std::remove(path.c_str()); }
};

// A TIFF as libtiff sees it: its tags, raw strips, and decoded rows.
struct Tiff {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t compression = 0, photometric = 0, fillOrder = 1;
    uint32_t t4Options = 0;
    std::vector<Bytes> strips;  // raw, as stored
    Bytes decoded;              // libtiff's rows, all strips
};

inline bool ReadTiff(const std::string& path, Tiff& t) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &t.fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    if (t.compression == COMPRESSION_CCITTFAX3) TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t.t4Options);
    const tstrip_t count = TIFFNumberOfStrips(tif);
    const tmsize_t stripSize = TIFFStripSize(tif);
    for (tstrip_t s = 0; s < count; ++s) {
        uint64_t* sizes = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes);
        Bytes raw(static_cast<size_t>(sizes[s]));
        const tmsize_t got = TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size()));
        raw.resize(got > 0 ? size_t(got) : 0);
        t.strips.push_back(raw);
        Bytes rows(static_cast<size_t>(stripSize));
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, rows.data(), stripSize);
        if (n < 0) {
            TIFFClose(tif);
            return false;
        }
        t.decoded.insert(t.decoded.end(), rows.begin(), rows.begin() + n);
    }
    TIFFClose(tif);
    return true;
}

// Our parameters for a TIFF strip of the given rows. libtiff's rows hold
// the coding's white as 0 bits, which is BlackIs1.
inline KECCITTParams TiffStripParams(const Tiff& t, int32_t rows) {
    KECCITTParams p = Params(int32_t(t.width), rows, t.compression == COMPRESSION_CCITTFAX4 ? -1 : 0);
    p.BlackIs1 = 1;
    if (t.compression == COMPRESSION_CCITTFAX3) {
        p.K = (t.t4Options & GROUP3OPT_2DENCODING) ? 4 : 0;
        p.EndOfLine = 1;
        p.EncodedByteAlign = (t.t4Options & GROUP3OPT_FILLBITS) ? 1 : 0;
        p.EndOfBlock = 0;
    } else if (t.compression == COMPRESSION_CCITTRLE) {
        p.EncodedByteAlign = 1;
        p.EndOfBlock = 0;
    }
    return p;
}

inline Bytes ReverseBits(Bytes data) {
    for (uint8_t& b : data) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
        b = r;
    }
    return data;
}

// Coded data of ours wrapped in a one-strip TIFF and decoded by libtiff
// (black as 1 bits: min-is-white). False when libtiff reports an error.
inline bool LibtiffDecode(const Bytes& coded, int32_t columns, int32_t rows, uint16_t compression, uint32_t t4Options,
                          Bytes& out) {
    TempPath temp;
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(temp.path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(columns));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4Options);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rows));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(coded.data()), tmsize_t(coded.size()));
    TIFFClose(tif);
    tif = TIFFOpen(temp.path.c_str(), "r");
    if (!tif) return false;
    out.assign(size_t(RowBytes(columns)) * size_t(rows), 0);
    const tmsize_t n = TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size()));
    TIFFClose(tif);
    return n == tmsize_t(out.size());
}

}  // namespace ccitttest
