// Test kit of the pixel stages: a JPEG's quantised coefficients and pixels
// as libjpeg reads them, and a decoder object over a JPEG's header.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "jpeg/include/JPEGDecoder.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace jpegpixtest {

using jpegtest::Bytes;
using Buffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReaderCache>;

// The base struct must stay the first member: libjpeg keeps only a pointer to it in info->err, and
// Exit casts that back to reach jump. error_exit is not meant to return, so Exit leaves by
// longjmp.
struct LibjpegError {
    jpeg_error_mgr base;
    jmp_buf jump;
    static void Exit(j_common_ptr info) { longjmp(reinterpret_cast<LibjpegError*>(info->err)->jump, 1); }
};

// Quantised coefficients of every component, blocks padded to whole MCUs,
// in natural order.
struct Coefficients {
    struct Component {
        int h = 1, v = 1, blocksWide = 0, blocksHigh = 0;
        std::vector<int16_t> blocks;  // row-major blocks of 64
        // Rows lie blocksWide blocks apart, padding included: with blocksWide 18, row 1, column 2
        // starts at element (18 + 2) * 64 = 1280. The range is not checked.
        const int16_t* Block(int row, int column) const {
            return blocks.data() + (size_t(row) * blocksWide + column) * 64;
        }
    };
    int width = 0, height = 0;
    std::vector<Component> components;
};

inline bool ReadCoefficients(const Bytes& jpeg, Coefficients* out) {
    jpeg_decompress_struct info;
    LibjpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = LibjpegError::Exit;
    // Set before the first libjpeg call, since an error in a later one comes back here. The jump
    // runs no destructors, so no local that needs one may be alive across a libjpeg call. On
    // false, out may be partly filled.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    out->width = int(info.image_width);
    out->height = int(info.image_height);
    out->components.assign(size_t(info.num_components), {});
    // Rounds up to whole MCUs: width 130 with a largest factor of 2 gives (130 + 15) / 16 = 9
    // MCUs, so a component with h = 2 is 18 blocks wide although 17 would cover the picture.
    const int mcusWide = int((info.image_width + 8 * info.max_h_samp_factor - 1) / (8 * info.max_h_samp_factor));
    const int mcusHigh = int((info.image_height + 8 * info.max_v_samp_factor - 1) / (8 * info.max_v_samp_factor));
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& ci = info.comp_info[c];
        Coefficients::Component& comp = out->components[size_t(c)];
        comp.h = ci.h_samp_factor;
        comp.v = ci.v_samp_factor;
        comp.blocksWide = mcusWide * comp.h;
        comp.blocksHigh = mcusHigh * comp.v;
        comp.blocks.assign(size_t(comp.blocksWide) * comp.blocksHigh * 64, 0);
        // libjpeg pads its arrays to a multiple of the component's sampling factor, 5 block rows
        // with v = 2 becoming 6, and a request past that is an error. Blocks it does not hold keep
        // the zeros assigned above.
        const int rowsHave = int(std::min<JDIMENSION>(JDIMENSION(comp.blocksHigh),
                                                      (ci.height_in_blocks + ci.v_samp_factor - 1) /
                                                          ci.v_samp_factor * ci.v_samp_factor));
        const int colsHave = int(std::min<JDIMENSION>(JDIMENSION(comp.blocksWide),
                                                      (ci.width_in_blocks + ci.h_samp_factor - 1) /
                                                          ci.h_samp_factor * ci.h_samp_factor));
        for (int row = 0; row < rowsHave; ++row) {
            // One row, read-only. The pointer may go stale at the next access, so the row is
            // copied at once.
            JBLOCKARRAY rowBlocks = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c],
                                                                  JDIMENSION(row), 1, FALSE);
            for (int col = 0; col < colsHave; ++col)
                for (int k = 0; k < 64; ++k)
                    comp.blocks[(size_t(row) * comp.blocksWide + col) * 64 + k] = int16_t(rowBlocks[0][col][k]);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Pixels as libjpeg decodes them with the float transform; fancy
// upsampling off (samples repeated) unless asked for. scale is 1 or 8.
inline bool ReadPixels(const Bytes& jpeg, J_COLOR_SPACE space, std::vector<uint8_t>* pixels, int* width, int* height,
                       int* channels, int scale = 1) {
    jpeg_decompress_struct info;
    LibjpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = LibjpegError::Exit;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // These settings belong between the two calls: jpeg_read_header would overwrite them with
    // defaults, and jpeg_start_decompress fixes the output size from them. With scale 8, a width
    // of 203 comes out as 26.
    info.out_color_space = space;
    info.dct_method = JDCT_FLOAT;
    info.do_fancy_upsampling = FALSE;
    info.scale_num = 1;
    info.scale_denom = unsigned(scale);
    jpeg_start_decompress(&info);
    *width = int(info.output_width);
    *height = int(info.output_height);
    *channels = info.output_components;
    pixels->assign(size_t(*width) * *height * *channels, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels->data() + size_t(info.output_scanline) * *width * *channels;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// A decoder handle over bytes whose header has been read.
struct HeaderDecoder {
    jpegtest::ScriptedSource source;
    VXJPEGDecoder* handle = nullptr;
    explicit HeaderDecoder(Bytes data) : source{std::move(data)} {
        EXPECT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
        JPEGHeaderInfo header{};
        EXPECT_EQ(0, VXJPEGDecoderReadHeader(handle, nullptr, &header, nullptr, nullptr));
    }
    // The body runs before the members are destroyed, so source still exists while the decoder
    // reading from it goes away.
    ~HeaderDecoder() { VXJPEGDecoderDestroy(handle); }
    Buffered* operator->() { return static_cast<Buffered*>(VXJPEGDecoderObject(handle)); }
};

// Peak signal-to-noise ratio of two byte images; 99 when they are equal.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // A difference of 1 in every byte makes sum equal the size, giving 10 * log10(65025) = 48.1
    // dB. Equal or empty inputs leave sum at zero, which must not become the divisor. b must be at
    // least as long as a.
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace jpegpixtest
