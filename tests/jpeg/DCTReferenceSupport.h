// Test kit of the differential DCTDecode tests: images as libjpeg decodes
// them without interpolated chroma, the DCTDecode filter opened as the
// library's filter chain opens it, the agreement of the two, and JPEGs
// coded by libjpeg's compressor from a picture of saturated colours.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "files/KEIOStm.h"
#include "filters/KEDCT.h"

namespace dcttest {

using Bytes = std::vector<uint8_t>;

struct LibjpegError {
    jpeg_error_mgr base;
    jmp_buf jump;
    static void Exit(j_common_ptr info) { longjmp(reinterpret_cast<LibjpegError*>(info->err)->jump, 1); }
    static void Quiet(j_common_ptr, int) {}
};

struct Reference {
    int width = 0, height = 0, components = 0;
    Bytes samples;  // interleaved, rows top to bottom
};

// libjpeg's samples of an image with chroma repeated (no fancy upsampling):
// YCbCr as RGB, YCCK as CMYK, anything else as stored. colorTransform is a
// PDF ColorTransform overriding what the file's markers say (1: YCbCr or
// YCCK, 0: as stored), or -1 to follow the markers.
inline bool LibjpegDecode(const Bytes& jpeg, int colorTransform, Reference* out) {
    jpeg_decompress_struct info;
    LibjpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = LibjpegError::Exit;
    error.base.emit_message = LibjpegError::Quiet;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    if (colorTransform >= 0 && info.num_components == 3)
        info.jpeg_color_space = colorTransform ? JCS_YCbCr : JCS_RGB;
    if (colorTransform >= 0 && info.num_components == 4)
        info.jpeg_color_space = colorTransform ? JCS_YCCK : JCS_CMYK;
    if (info.jpeg_color_space == JCS_YCbCr)
        info.out_color_space = JCS_RGB;
    else if (info.jpeg_color_space == JCS_YCCK)
        info.out_color_space = JCS_CMYK;
    else
        info.out_color_space = info.jpeg_color_space;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    out->width = int(info.output_width);
    out->height = int(info.output_height);
    out->components = info.output_components;
    out->samples.assign(size_t(out->width) * out->height * out->components, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->samples.data() + size_t(info.output_scanline) * out->width * out->components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The filter's parameters as the filter chain gives them: the transform
// from the stream's DecodeParms (0x3FFF, chosen from the image, when it has
// none) and the default chroma upsampling.
inline KEDCTDecodeParams LibraryParams(int colorTransform = -1) {
    KEDCTDecodeParams params{};
    params.ColorTransform = uint16_t(colorTransform < 0 ? 0x3FFF : colorTransform);
    return params;
}

// The filter's samples, read to the end in pieces of an odd size; false
// when the open or a read failed.
inline bool ReadThroughFilter(const Bytes& jpeg, KEDCTDecodeParams params, int32_t unbuffered, Bytes* out) {
    KEStm source = KEStmNewMemoryReader(jpeg.data(), int32_t(jpeg.size()));
    params.options = 1;  // the filter closes the source
    KEStm filter = KEFilterOpenDCTDecode(source, &params, nullptr, unbuffered);
    if (!filter) {
        KEStmClose(source);
        return false;
    }
    out->clear();
    uint8_t piece[5003];
    for (;;) {
        const int32_t n = KEStmRead(piece, 1, sizeof piece, filter);
        if (n > 0) out->insert(out->end(), piece, piece + n);
        if (n < int32_t(sizeof piece)) break;
    }
    const bool failed = (filter->flags & KE_STM_FLAG_ERROR) != 0;
    return KEStmClose(filter) == 0 && !failed;
}

// How far two decodes of an image lie apart: the lowest PSNR of any
// channel and the largest difference of any sample, with where it is.
struct Agreement {
    double psnr = 99;
    int maxDifference = 0;
    int channel = 0, x = 0, y = 0;
    int expected = 0, got = 0;
};

inline Agreement Compare(const Reference& expected, const Bytes& got) {
    Agreement a;
    const int n = std::max(expected.components, 1);
    for (int c = 0; c < n; ++c) {
        double sum = 0;
        size_t count = 0;
        for (size_t i = size_t(c); i < expected.samples.size() && i < got.size(); i += size_t(n)) {
            const int d = std::abs(int(expected.samples[i]) - int(got[i]));
            sum += double(d) * d;
            ++count;
            if (d > a.maxDifference) {
                const size_t pixel = i / size_t(n);
                a.maxDifference = d;
                a.channel = c;
                a.x = int(pixel % size_t(std::max(expected.width, 1)));
                a.y = int(pixel / size_t(std::max(expected.width, 1)));
                a.expected = expected.samples[i];
                a.got = got[i];
            }
        }
        const double psnr = sum == 0 || count == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
        a.psnr = std::min(a.psnr, psnr);
    }
    return a;
}

inline std::string Describe(const Agreement& a) {
    char text[160];
    std::snprintf(text, sizeof text, "PSNR %.1f dB, largest difference %d in channel %d at (%d, %d): %d, libjpeg %d",
                  a.psnr, a.maxDifference, a.channel, a.x, a.y, a.got, a.expected);
    return text;
}

// Within rounding of libjpeg: at least 45 dB in every channel and no
// sample more than 8 levels off.
constexpr double kMinPsnr = 45.0;
constexpr int kMaxDifference = 8;

inline ::testing::AssertionResult AgreesWithLibjpeg(const Reference& expected, const Bytes& got) {
    if (got.size() != expected.samples.size())
        return ::testing::AssertionFailure() << got.size() << " samples, libjpeg " << expected.samples.size() << " ("
                                             << expected.width << " x " << expected.height << " x "
                                             << expected.components << ")";
    const Agreement a = Compare(expected, got);
    if (a.psnr < kMinPsnr || a.maxDifference > kMaxDifference) return ::testing::AssertionFailure() << Describe(a);
    return ::testing::AssertionSuccess();
}

// A picture of saturated colours: bands of pure yellow, blue, red, green,
// magenta and cyan, two-pixel lines of them on white, a fully saturated
// hue ramp and a red-to-blue ramp, repeated to any size.
inline Bytes SaturatedPicture(int width, int height) {
    static const uint8_t kColours[8][3] = {{255, 255, 8}, {0, 0, 255},   {255, 0, 0},   {0, 255, 0},
                                           {255, 0, 255}, {0, 255, 255}, {255, 255, 8}, {0, 0, 255}};
    Bytes rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            const int band = y % 48, column = x % 64;
            if (band < 16) {
                std::copy(kColours[column / 8], kColours[column / 8] + 3, p);
            } else if (band < 32) {
                const uint8_t* c = kColours[(column / 16) % 3 + (column >= 48 ? 4 : 0)];
                const bool line = column % 4 < 2;
                for (int k = 0; k < 3; ++k) p[k] = line ? c[k] : 255;
            } else if (band < 40) {
                // Hue around the circle: one channel full, one empty, one
                // ramping.
                const int h = column * 6 * 255 / 64, sector = h / 255, f = h % 255;
                const uint8_t up = uint8_t(f), down = uint8_t(255 - f);
                const uint8_t hue[6][3] = {{255, up, 0},   {down, 255, 0}, {0, 255, up},
                                           {0, down, 255}, {up, 0, 255},   {255, 0, down}};
                std::copy(hue[sector], hue[sector] + 3, p);
            } else {
                p[0] = uint8_t(255 - column * 255 / 63);
                p[1] = 0;
                p[2] = uint8_t(column * 255 / 63);
            }
        }
    return rgb;
}

// How libjpeg's compressor codes a picture.
struct Coding {
    J_COLOR_SPACE stored = JCS_YCbCr;  // JCS_YCbCr, JCS_GRAYSCALE, JCS_CMYK or JCS_YCCK
    int h[4] = {2, 1, 1, 2};           // sampling factors of the components
    int v[4] = {2, 1, 1, 2};
    bool progressive = false;
    int quality = 90;
};

// The picture coded by libjpeg's compressor. For CMYK and YCCK the four
// channels are the picture's three, each lowered by the gap to the
// brightest of them, and that brightest; libjpeg writes its APP14 segment
// for them.
inline Bytes LibjpegEncode(int width, int height, const Coding& coding) {
    const Bytes rgb = SaturatedPicture(width, height);
    const bool four = coding.stored == JCS_CMYK || coding.stored == JCS_YCCK;
    const bool grey = coding.stored == JCS_GRAYSCALE;
    const int inputs = four ? 4 : 3;
    jpeg_compress_struct info;
    LibjpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = LibjpegError::Exit;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = inputs;
    info.in_color_space = four ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, coding.stored);
    jpeg_set_quality(&info, coding.quality, TRUE);
    for (int c = 0; c < info.num_components && !grey; ++c) {
        info.comp_info[c].h_samp_factor = coding.h[c];
        info.comp_info[c].v_samp_factor = coding.v[c];
    }
    if (coding.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    Bytes row(size_t(width) * inputs);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            uint8_t* q = &row[size_t(x) * inputs];
            if (!four) {
                std::copy(p, p + 3, q);
                continue;
            }
            const uint8_t k = std::max({p[0], p[1], p[2]});
            for (int c = 0; c < 3; ++c) q[c] = uint8_t(255 - (k - p[c]));
            q[3] = k;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes result(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return result;
}

// The bytes with an APP14 colour-transform segment (flags0 word and
// transform byte) put right after SOI.
inline Bytes WithApp14(const Bytes& jpeg, uint16_t flags0, uint8_t transform) {
    const uint8_t segment[] = {0xFF, 0xEE, 0, 14, 0x41, 0x64, 0x6F, 0x62, 0x65, 0, 100,
                               uint8_t(flags0 >> 8), uint8_t(flags0), 0, 0, transform};
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment, segment + sizeof segment);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace dcttest
