// Kit of the DCTEncode tests: photo-like samples, coding them through the
// filter into memory, and libjpeg's reading of the result (pixels, warnings
// and the markers it saw).
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "filters/KEDCT.h"
#include "files/KEStm.h"
#include "jpeg/KEDCTEncodeFilter.h"
#include "support/KEExceptions.h"
#include "tests/filters/FilterTestUtil.h"

namespace dcttest {

using Bytes = std::vector<uint8_t>;

// Smooth shapes with an edge, different in every channel.
inline Bytes MakeSamples(uint16_t width, uint16_t height, uint8_t colors) {
    Bytes out(size_t(width) * height * colors);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < colors; ++c) {
                const double v = 128.0 + 70.0 * std::sin(x / (11.0 + 3 * c) + c) * std::cos(y / (9.0 + c)) +
                                 (x > width / 2 ? 25.0 : -25.0) * (c == 1 ? -1 : 1);
                out[(size_t(y) * width + x) * colors + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return out;
}

// The record the library's Cos layer would pass, for a w x h image.
inline KEDCTEncodeParams Params(uint16_t width, uint16_t height, uint8_t colors) {
    KEDCTEncodeParams p{};
    p.QFactor = 0.76f;
    p.Columns = width;
    p.Rows = height;
    p.Colors = colors;
    p.ColorTransform = 1;
    p.Mode = 1;
    for (int i = 0; i < 4; ++i) p.HSamples[i] = p.VSamples[i] = 1;
    p.WriteAPP14 = 1;
    p.WriteJFIF = 1;
    p.XDensity = width;
    p.YDensity = height;
    return p;
}

// Forces band coding (every whole-image buffer counts as unobtainable)
// while alive.
struct ForceBands {
    explicit ForceBands(bool on) { KEDCTEncodeSetWholeImageLimitForTesting(on ? 1 : 0); }
    ~ForceBands() { KEDCTEncodeSetWholeImageLimitForTesting(0); }
};

struct Coded {
    bool opened = false;
    bool banded = false;
    KEErrorCode writeRaised = 0;  // a band the codec could not code
    KEErrorCode closeRaised = 0;
    int32_t closeResult = 0;
    Bytes jpeg;
};

// Codes samples through the filter, written in pieces of up to maxPiece
// bytes (all of them when samples is the whole image).
inline Coded Encode(KEDCTEncodeParams p, const Bytes& samples, bool bands, uint32_t seed = 1,
                    int32_t maxPiece = 20000) {
    Coded out;
    ForceBands force(bands);
    filtertest::Sink sink(100, 4000, seed);
    KEStm filter = KEFilterOpenDCTEncode(sink.stm(), &p);
    out.opened = filter != nullptr;
    if (!filter) return out;
    out.banded = KEDCTEncodeFilterIsBanded(filter);
    out.writeRaised = KECatchRaise([&] { filtertest::WriteAll(filter, samples, seed, maxPiece); });
    out.closeRaised = KECatchRaise([&] { out.closeResult = KEStmClose(filter); });
    out.jpeg = sink.Finish();
    return out;
}

// What libjpeg makes of a JPEG stream.
struct Read {
    bool ok = false;
    long warnings = 0;
    int width = 0, height = 0, components = 0;
    J_COLOR_SPACE stored = JCS_UNKNOWN;
    bool sawApp14 = false;
    int app14Transform = -1;
    bool sawJFIF = false;
    int densityUnit = -1, xDensity = -1, yDensity = -1;
    bool progressive = false;
    Bytes pixels;  // decoded, components per pixel
};

struct ReadError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    static void Exit(j_common_ptr info) { std::longjmp(reinterpret_cast<ReadError*>(info->err)->jump, 1); }
    static void Quiet(j_common_ptr, int) {}
};

// Decodes with libjpeg's default conversions (YCbCr to RGB, YCCK to CMYK,
// others unchanged).
inline Read LibRead(const Bytes& jpeg) {
    Read r;
    if (jpeg.empty()) return r;
    jpeg_decompress_struct info;
    ReadError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = ReadError::Exit;
    error.manager.emit_message = ReadError::Quiet;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return Read{};
    }
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    r.stored = info.jpeg_color_space;
    r.sawApp14 = info.saw_Adobe_marker;
    r.app14Transform = info.saw_Adobe_marker ? info.Adobe_transform : -1;
    r.sawJFIF = info.saw_JFIF_marker;
    if (r.sawJFIF) {
        r.densityUnit = info.density_unit;
        r.xDensity = info.X_density;
        r.yDensity = info.Y_density;
    }
    r.progressive = info.progressive_mode;
    jpeg_start_decompress(&info);
    r.width = int(info.output_width);
    r.height = int(info.output_height);
    r.components = info.output_components;
    r.pixels.resize(size_t(r.width) * r.height * r.components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = r.pixels.data() + size_t(info.output_scanline) * r.width * r.components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    r.warnings = error.manager.num_warnings;
    jpeg_destroy_decompress(&info);
    r.ok = true;
    return r;
}

inline double PSNR(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

}  // namespace dcttest
