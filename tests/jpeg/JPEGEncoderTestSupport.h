// Kit of the encoder tests: a writer that keeps (or refuses) the bytes, a
// small independent reader of entropy-coded data, a walker over the marker
// segments of a file, and synthetic photo-like pictures.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg/include/JPEGEncoder.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace enctest {

using jpegtest::Bytes;

// Output record that appends what it is given; refuses every call from
// refuseAt on (1-based, 0 never).
struct Capture {
    Bytes bytes;
    std::vector<uint32_t> calls;  // length of each write
    int refuseAt = 0;
    int finished = 0;

    static bool Write(void* context, const uint8_t* data, uint32_t length, int32_t) {
        auto* c = static_cast<Capture*>(context);
        // A refused call is not entered in calls, so the count stands still and later calls are
        // refused too: with refuseAt 3, two writes are kept, and from then on the test is 2 + 1 >=
        // 3.
        if (c->refuseAt && int(c->calls.size()) + 1 >= c->refuseAt) return false;
        c->calls.push_back(length);
        c->bytes.insert(c->bytes.end(), data, data + length);
        return true;
    }
    static void Finish(void* context) { ++static_cast<Capture*>(context)->finished; }
    // The record carries this object's address, so the Capture must stay in place for as long as
    // something writes through it.
    VXJPEG::Impl::JPEGWriter Writer() { return {this, Write, Finish}; }
};

// Canonical Huffman decoding from BITS and HUFFVAL, as a decoder builds it.
struct HuffDecoder {
    std::vector<std::pair<uint32_t, uint32_t>> first;  // per length: first code, index of its value
    std::vector<uint32_t> counts;
    std::vector<uint8_t> values;

    // Walks the lengths once with the next free code and the index of its value. With one code of
    // length 1 and one of length 2, length 1 starts at code 0, index 0; then (0 + 1) << 1 gives
    // binary 10, index 1, for length 2. huffval must hold as many values as the counts add up to.
    HuffDecoder(const int16_t* bits /* 1..16 used */, const uint8_t* huffval) {
        uint32_t code = 0, k = 0;
        first.assign(17, {0, 0});
        counts.assign(17, 0);
        for (int l = 1; l <= 16; ++l) {
            first[l] = {code, k};
            counts[l] = uint32_t(bits[l]);
            code = (code + counts[l]) << 1;
            k += counts[l];
        }
        values.assign(huffval, huffval + k);
    }
};

// Reads entropy-coded bits, removing the stuffed zero bytes.
struct BitReader {
    const Bytes& data;
    size_t pos;
    uint32_t bitsLeft = 0;
    uint8_t current = 0;
    bool failed = false;

    BitReader(const Bytes& d, size_t p) : data(d), pos(p) {}
    // Takes bits from the high end of each byte. Past the end it returns 0 and leaves bitsLeft at
    // 0, so each further call fails again. A 0xFF without a zero byte after it sets failed, yet
    // its eight bits are still handed out.
    int Bit() {
        if (bitsLeft == 0) {
            if (pos >= data.size()) {
                failed = true;
                return 0;
            }
            current = data[pos++];
            if (current == 0xFF) {
                if (pos < data.size() && data[pos] == 0)
                    ++pos;
                else
                    failed = true;
            }
            bitsLeft = 8;
        }
        --bitsLeft;
        return (current >> bitsLeft) & 1;
    }
    uint32_t Bits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v = (v << 1) | uint32_t(Bit());
        return v;
    }
    int Decode(const HuffDecoder& h) {
        uint32_t code = 0;
        for (int l = 1; l <= 16; ++l) {
            code = (code << 1) | uint32_t(Bit());
            // The difference is unsigned, so one comparison checks both ends of the range: a code
            // below the first of this length would wrap to a huge number.
            if (code - h.first[l].first < h.counts[l]) return h.values[h.first[l].second + code - h.first[l].first];
        }
        failed = true;
        return -1;
    }
    // The upper half of the range stands for itself, the lower half for negatives. For cat 3, bits
    // 101 give 5, while 011 is 3, below 4, and gives 3 - 7 = -4.
    int32_t Extend(uint32_t cat) {
        if (cat == 0) return 0;
        const uint32_t v = Bits(cat);
        return v < (1u << (cat - 1)) ? int32_t(v) - int32_t((1u << cat) - 1) : int32_t(v);
    }
    // One block in zig-zag order; the predictor is updated.
    bool Block(const HuffDecoder& dc, const HuffDecoder& ac, int32_t* predictor, int32_t* out) {
        std::memset(out, 0, 64 * sizeof(int32_t));
        // The DC symbol gives the size of a difference, so the caller keeps one predictor per
        // component and resets it where the coded data restarts.
        const int s = Decode(dc);
        if (s < 0) return false;
        *predictor += Extend(uint32_t(s));
        out[0] = *predictor;
        for (int k = 1; k < 64;) {
            const int rs = Decode(ac);
            if (rs < 0) return false;
            const int run = rs >> 4, size = rs & 15;
            if (size == 0) {
                // Size 0 with run 15 stands for sixteen zeros; with another run it ends the block,
                // whose remaining positions the memset has already cleared.
                if (run != 15) break;
                k += 16;
                continue;
            }
            k += run;
            if (k > 63) return false;
            out[k++] = Extend(uint32_t(size));
        }
        // Bits missing inside Extend arrive as zeros with no error return; the flag, which nothing
        // here clears, is what reveals them.
        return !failed;
    }
};

// One marker segment of a file: its code, where its payload starts and its
// payload length (0 for SOI, EOI, RSTn); for SOS, the entropy-coded bytes
// that follow up to the next marker are counted in entropy.
struct Segment {
    uint8_t marker;
    size_t payload;
    size_t length;
    size_t entropy = 0;
};

// Hops from marker to marker by the length fields. *ok turns true only at an EOI with no byte
// after it; on other exits the segments found so far come back with *ok false.
inline std::vector<Segment> WalkMarkers(const Bytes& data, bool* ok) {
    std::vector<Segment> out;
    *ok = false;
    size_t i = 0;
    while (i + 1 < data.size()) {
        if (data[i] != 0xFF) return out;
        const uint8_t m = data[i + 1];
        i += 2;
        if (m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7)) {
            out.push_back({m, i, 0});
            if (m == 0xD9) {
                *ok = i == data.size();
                return out;
            }
        } else {
            if (i + 2 > data.size()) return out;
            const size_t length = size_t(data[i] << 8 | data[i + 1]);
            // The length counts its own two bytes: 00 0C means 12, a payload of 10. Below 2, the
            // subtraction in the next line would wrap.
            if (length < 2 || i + length > data.size()) return out;
            out.push_back({m, i + 2, length - 2});
            i += length;
        }
        if (m == 0xDA || (m >= 0xD0 && m <= 0xD7)) {
            // Entropy-coded data carries no length, so it is scanned: FF 00 is stepped over as a
            // pair, and FF before another value ends the run. The count thus includes stuffed
            // zeros, and an RSTn gets the count of the bytes behind it too.
            const size_t start = i;
            while (i + 1 < data.size() && !(data[i] == 0xFF && data[i + 1] != 0x00)) i += data[i] == 0xFF ? 2 : 1;
            out.back().entropy = i - start;
        }
    }
    return out;
}

// A smooth picture with edges and texture, like a photograph, of width x
// height pixels and n interleaved channels.
inline Bytes Photo(int width, int height, int n, uint32_t seed = 1) {
    Bytes out(size_t(width) * height * n);
    uint32_t state = seed * 2654435761u + 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The state depends on the seed alone, so equal arguments give equal pictures. It
            // advances once per pixel, which gives all channels of a pixel the same noise, from
            // -7.5 to 7.5.
            state = state * 1103515245u + 12345;
            const double noise = double((state >> 16) & 15) - 7.5;
            for (int c = 0; c < n; ++c) {
                double v = 128 + 70 * std::sin(x * 0.05 + c * 1.3) * std::cos(y * 0.037 + c * 0.7) +
                           30 * std::sin((x + y) * 0.21 + c) + noise;
                // Raises the 23 x 17 tiles whose column, row and channel numbers add up to a
                // multiple of 5: in the top row, channel 0 starts with one and channel 1 first has
                // one at x = 92. The sum may then exceed 255, hence the clamp below.
                if ((x / 23 + y / 17 + c) % 5 == 0) v += 40;  // edges
                out[(size_t(y) * width + x) * n + c] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    return out;
}

}  // namespace enctest

#include "tests/jpeg/JPEGScanTestSupport.h"

namespace enctest {

using LibError = scantest::ReferenceError;

// What libjpeg makes of a file: pixels in the asked colour space, the
// warnings it raised, the frame's tables and sampling, the APP14 transform.
struct LibImage {
    bool ok = false;
    long warnings = 0;
    int width = 0, height = 0, channels = 0;
    Bytes pixels;
    bool adobe = false;
    int transform = -1;
    int components = 0;
    int h[4] = {}, v[4] = {}, tq[4] = {};
    uint16_t tables[4][64] = {};  // natural order
    // One more than the highest slot in use, not the number of tables: with slots 0 and 2 filled
    // it is 3, and tables[1] stays zero.
    int tableCount = 0;
    bool progressive = false;
    unsigned restart = 0;
};

inline LibImage LibDecode(const Bytes& jpeg, J_COLOR_SPACE space) {
    LibImage out;
    jpeg_decompress_struct info;
    LibError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = LibError::Exit;
    error.manager.emit_message = LibError::Quiet;
    jpeg_create_decompress(&info);
    // A jump to error.jump lands here: the decoder is freed, and a default LibImage with ok false
    // is returned instead of the half-filled one.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return LibImage{};
    }
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    out.adobe = info.saw_Adobe_marker;
    out.transform = info.saw_Adobe_marker ? info.Adobe_transform : -1;
    out.components = info.num_components;
    out.progressive = info.progressive_mode;
    out.restart = info.restart_interval;
    for (int c = 0; c < info.num_components && c < 4; ++c) {
        out.h[c] = info.comp_info[c].h_samp_factor;
        out.v[c] = info.comp_info[c].v_samp_factor;
        out.tq[c] = info.comp_info[c].quant_tbl_no;
    }
    for (int t = 0; t < 4; ++t)
        if (info.quant_tbl_ptrs[t]) {
            out.tableCount = t + 1;
            for (int k = 0; k < 64; ++k) out.tables[t][k] = info.quant_tbl_ptrs[t]->quantval[k];
        }
    // jpeg_read_header sets its own defaults for these two fields, so they must be chosen after it
    // and before jpeg_start_decompress, which also settles the output size used below.
    info.out_color_space = space;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    out.channels = info.output_components;
    out.pixels.assign(size_t(out.width) * out.height * out.channels, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(info.output_scanline) * out.width * out.channels;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    out.warnings = error.manager.num_warnings;
    jpeg_destroy_decompress(&info);
    out.ok = true;
    return out;
}

// libjpeg's compressor with given tables (natural order) and sampling.
inline Bytes LibEncode(const Bytes& pixels, int width, int height, int n, J_COLOR_SPACE in, J_COLOR_SPACE stored,
                       const LibImage& like) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // Null and 0 make jpeg_mem_dest allocate the buffer itself. jpeg_destroy_compress does not
    // release it, so it is copied and then freed here.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = n;
    info.in_color_space = in;
    jpeg_set_defaults(&info);
    // This call and jpeg_set_defaults overwrite sampling factors and table numbers, so the values
    // taken from like must be filled in after both.
    jpeg_set_colorspace(&info, stored);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = TRUE;
    for (int t = 0; t < like.tableCount; ++t) {
        unsigned int table[64];
        for (int k = 0; k < 64; ++k) table[k] = like.tables[t][k];
        // Scale 100 takes the values as they are, and FALSE keeps entries above 255 instead of
        // limiting them to the baseline range.
        jpeg_add_quant_table(&info, t, table, 100, FALSE);
    }
    for (int c = 0; c < n; ++c) {
        info.comp_info[c].h_samp_factor = like.h[c];
        info.comp_info[c].v_samp_factor = like.v[c];
        info.comp_info[c].quant_tbl_no = like.tq[c];
    }
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t(y) * width * n;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    Bytes result(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return result;
}

inline double Psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    // Equal images would divide by zero. For scale: when every sample is off by 1, sum equals the
    // sample count and the result is 10 * log10(65025), about 48.1.
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The caller-plane record of an interleaved image.
inline JPEGStripeDestination Interleaved(Bytes& pixels, int width, int n) {
    // For width 10 and n 3, sample c of pixel (x, y) lies at c + 3x + 30y. The planes point into
    // pixels, which must not be reallocated while the record is in use.
    JPEGStripeDestination d{};
    for (int c = 0; c < n; ++c) d.planes[c] = pixels.data() + c;
    d.pixelStep = uint32_t(n);
    d.rowStride = uint32_t(width * n);
    d.planeCount = uint8_t(n);
    return d;
}

}  // namespace enctest
