// Group 4 (MMR) data of test images, coded by libtiff: the outside encoder
// behind the MMR fixtures.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/jbig2/JBIG2TestImages.h"

namespace jbig2test {

// T.6 data of an image from libtiff (one strip, 1 = black, ends in EOFB).
inline Bytes EncodeG4(const Image& img) {
    char path[] = "/tmp/jbig2g4XXXXXX";
    // mkstemp is used only to claim a unique name. The descriptor is closed at once because
    // libtiff opens the path itself, and a failure here returns empty data.
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    Bytes out;
    TIFF* tif = TIFFOpen(path, "w");
    if (tif) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(img.w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(img.h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // One strip holds every row, so strip 0 read back below is the whole coded image.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(img.h));
        std::vector<uint8_t> row(size_t((img.w + 7) / 8));
        for (int32_t y = 0; y < img.h; ++y) {
            // The row buffer is reused and pixels are only ORed in, so it must be cleared first.
            // With width 10 a row takes 2 bytes, and x = 9 sets 0x40 in byte 1.
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < img.w; ++x)
                if (img.Get(x, y)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        // Closing flushes the coded strip and writes the directory, so it must come before the
        // file is reopened.
        TIFFClose(tif);
    }
    tif = TIFFOpen(path, "r");
    if (tif) {
        const tmsize_t size = tmsize_t(TIFFRawStripSize(tif, 0));
        out.resize(size_t(size));
        // The raw read returns the strip still compressed.
        TIFFReadRawStrip(tif, 0, out.data(), size);
        TIFFClose(tif);
    }
    std::remove(path);
    return out;
}

}  // namespace jbig2test
