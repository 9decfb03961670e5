// Kit of the scan decoder tests: quantised coefficients read by libjpeg as
// the reference, files split into one file per scan, and drivers that decode
// scans with the decoder's own routines into whole-image stores.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg/include/JPEGDecoder.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace scantest {

using jpegtest::Bytes;
using jpegtest::ScriptedSource;
using VXJPEG::Impl::JPEGCoefficientStoreLayout;
using VXJPEG::Impl::JPEGInt16;
using Buffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReaderCache>;
using Unbuffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReader>;

// Quantised coefficients of every component, natural order, block rows of
// the component's own grid.
struct Reference {
    bool ok = false;
    int components = 0;
    std::vector<int> columns, rows;
    std::vector<int> h, v;  // sampling factors
    std::vector<std::vector<int16_t>> blocks;
};

struct ReferenceError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    static void Exit(j_common_ptr info) { std::longjmp(reinterpret_cast<ReferenceError*>(info->err)->jump, 1); }
    static void Quiet(j_common_ptr, int) {}
};

inline Reference ReadReference(const Bytes& jpeg) {
    Reference ref;
    jpeg_decompress_struct info;
    ReferenceError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = ReferenceError::Exit;
    error.manager.emit_message = ReferenceError::Quiet;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return Reference{};
    }
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    ref.components = info.num_components;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const int cols = int(comp.width_in_blocks), rows = int(comp.height_in_blocks);
        ref.columns.push_back(cols);
        ref.rows.push_back(rows);
        ref.h.push_back(comp.h_samp_factor);
        ref.v.push_back(comp.v_samp_factor);
        std::vector<int16_t> values(size_t(cols) * rows * 64);
        for (int r = 0; r < rows; ++r) {
            JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c],
                                                              JDIMENSION(r), 1, FALSE);
            for (int j = 0; j < cols; ++j)
                for (int k = 0; k < 64; ++k) values[(size_t(r) * cols + j) * 64 + k] = row[0][j][k];
        }
        ref.blocks.push_back(std::move(values));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    ref.ok = true;
    return ref;
}

// A JPEG made by libjpeg's compressor from a deterministic picture, for the
// colour spaces the encoder tool cannot make (CMYK, YCCK).
inline Bytes MakeLibraryJpeg(int width, int height, int components, J_COLOR_SPACE input, J_COLOR_SPACE stored,
                             int restartBlocks = 0) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    info.restart_interval = unsigned(restartBlocks);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x) * components + c] = uint8_t((x * 5 + y * 11 + c * 60 + ((x * y) >> 3)) & 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes result(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return result;
}

// An encoder-tool JPEG with a scan script.
inline Bytes MakeScriptedJpeg(int width, int height, bool grey, const std::string& options, const std::string& script) {
    char path[] = "/tmp/sorvik-scans-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    {
        std::ofstream f(path);
        f << script;
    }
    Bytes jpeg = jpegtest::MakeJpeg(width, height, grey, options + " -scans " + path);
    std::remove(path);
    return jpeg;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Where each scan's entropy data lies in a file.
struct ScanPlace {
    size_t sos = 0;        // offset of the SOS marker
    size_t dataBegin = 0;  // first entropy byte
    size_t dataEnd = 0;    // the marker that ends the scan
};

// Walks the marker structure; the segments before each scan are kept in
// order, so a scan's file carries every table and interval in force.
inline std::vector<ScanPlace> FindScans(const Bytes& jpeg) {
    std::vector<ScanPlace> scans;
    size_t i = 2;
    while (i + 1 < jpeg.size()) {
        if (jpeg[i] != 0xFF) break;
        while (i + 1 < jpeg.size() && jpeg[i + 1] == 0xFF) ++i;
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xD9 || i + 3 >= jpeg.size()) break;
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker != 0xDA) {
            i += 2 + length;
            continue;
        }
        ScanPlace place{i, i + 2 + length, 0};
        size_t j = place.dataBegin;
        while (j + 1 < jpeg.size() && !(jpeg[j] == 0xFF && jpeg[j + 1] != 0x00 && (jpeg[j + 1] & 0xF8) != 0xD0)) ++j;
        if (j + 1 >= jpeg.size()) j = jpeg.size();
        place.dataEnd = j;
        scans.push_back(place);
        i = j;
    }
    return scans;
}

// One file per scan: everything before the first scan, the segments between
// the scans before this one, this scan and EOI.
inline std::vector<Bytes> SplitScans(const Bytes& jpeg) {
    std::vector<Bytes> files;
    const std::vector<ScanPlace> scans = FindScans(jpeg);
    Bytes prefix(jpeg.begin(), jpeg.begin() + long(scans.empty() ? 0 : scans[0].sos));
    for (size_t s = 0; s < scans.size(); ++s) {
        if (s > 0) prefix.insert(prefix.end(), jpeg.begin() + long(scans[s - 1].dataEnd), jpeg.begin() + long(scans[s].sos));
        Bytes file = prefix;
        file.insert(file.end(), jpeg.begin() + long(scans[s].sos), jpeg.begin() + long(scans[s].dataEnd));
        // A scan cut off with its file keeps its cut end.
        if (scans[s].dataEnd < jpeg.size()) file.insert(file.end(), {0xFF, 0xD9});
        files.push_back(std::move(file));
    }
    return files;
}

enum class Reader { kBuffered, kUnbuffered, kChunked };
inline const char* ReaderName(Reader r) {
    return r == Reader::kBuffered ? "buffered" : r == Reader::kUnbuffered ? "unbuffered" : "buffered, 7-byte reads";
}

// A decoder over bytes with its header read up to the first scan.
struct Opened {
    ScriptedSource source;
    VXJPEGDecoder* handle = nullptr;
    int64_t header = 0;
    Reader reader;

    Opened(const Bytes& data, Reader r, uint8_t lenient = 0, JPEGWarningHandler* warnings = nullptr) : reader(r) {
        source = ScriptedSource{data, 0, r == Reader::kChunked ? 7u : 1u << 30};
        const int64_t created =
            r == Reader::kUnbuffered
                ? VXJPEGDecoderCreateUnbuffered(257, lenient, warnings, &handle, source.Reader())
                : VXJPEGDecoderCreate(257, lenient, warnings, &handle, source.Reader());
        EXPECT_EQ(0, created);
        JPEGHeaderInfo info{};
        header = VXJPEGDecoderReadHeader(handle, nullptr, &info, nullptr, nullptr);
    }
    Opened(const Opened&) = delete;
    ~Opened() { VXJPEGDecoderDestroy(handle); }

    // Runs f with the decoder object of the right instance.
    template <class F>
    auto With(F&& f) {
        if (reader == Reader::kUnbuffered) return f(*static_cast<Unbuffered*>(VXJPEGDecoderObject(handle)));
        return f(*static_cast<Buffered*>(VXJPEGDecoderObject(handle)));
    }
};

// Whole-image stores of a decoded image.
struct Decoded {
    int64_t code = 0;           // first failure, 0 when every scan decoded
    int64_t lastError = 0;      // the decoder's recorded error after it
    bool positionsKept = true;  // every scan left the source at the marker after it
    JPEGCoefficientStoreLayout layout;
    int components = 0;
    std::vector<std::vector<JPEGInt16>> stores;
    std::vector<int32_t> extentMismatches;  // per component (row driver only)
};

// Decodes every scan of a file, one file per scan, into shared stores.
// rows: decode a single sequential scan MCU row by MCU row instead.
inline Decoded DecodeAll(const Bytes& jpeg, Reader r, bool rows = false, uint8_t lenient = 0,
                         JPEGWarningHandler* warnings = nullptr) {
    Decoded out;
    const std::vector<Bytes> files = SplitScans(jpeg);
    if (files.empty()) {
        out.code = -7;
        return out;
    }
    for (const Bytes& file : files) {
        Opened opened(file, r, lenient, warnings);
        if (opened.header != 0) {
            out.code = opened.header;
            return out;
        }
        const int64_t code = opened.With([&](auto& d) -> int64_t {
            if (out.stores.empty()) {
                out.layout = d.StoreLayout();
                out.components = d.NumComponents();
                for (int c = 0; c < out.components; ++c) out.stores.emplace_back(out.layout.Blocks(c) * 64 + 64, 0);
                out.extentMismatches.assign(size_t(out.components), 0);
            }
            JPEGInt16* blocks[4] = {};
            for (int c = 0; c < out.components; ++c) blocks[c] = out.stores[size_t(c)].data();
            int64_t result = 0;
            if (d.Progressive()) {
                result = d.DecodeProgressiveScan(blocks);
            } else if (!rows) {
                result = d.DecodeBaselineScan(blocks, 1);
            } else {
                const JPEGCoefficientStoreLayout& L = out.layout;
                d.BeginScanDecoding(uint64_t(L.mcuColumns) * L.mcuRows);
                std::vector<std::vector<int32_t>> extents(4);
                int32_t* extentPointers[4] = {};
                for (int c = 0; c < out.components; ++c) {
                    extents[size_t(c)].assign(size_t(L.h[c]) * L.v[c] * L.mcuColumns, -7);
                    extentPointers[c] = extents[size_t(c)].data();
                }
                try {
                for (uint32_t row = 0; row < L.mcuRows && result == 0; ++row) {
                    JPEGInt16* at[4] = {};
                    for (int c = 0; c < out.components; ++c)
                        at[c] = blocks[c] + uint64_t(row) * L.mcuColumns * L.h[c] * L.v[c] * 64;
                    if (!d.DecodeMCURow(at, extentPointers, int32_t(L.mcuColumns))) {
                        result = -5;
                        break;
                    }
                    // The extent is the zig-zag position after the last coded
                    // coefficient: for encoder-made data, the last non-zero one.
                    for (int c = 0; c < out.components; ++c)
                        for (size_t b = 0; b < extents[size_t(c)].size(); ++b) {
                            int last = 0;
                            for (int k = 0; k < 64; ++k)
                                if (at[c][b * 64 + VXJPEG::Impl::kJPEGZigzag[k]] != 0) last = k;
                            if (extents[size_t(c)][b] != last + 1) ++out.extentMismatches[size_t(c)];
                        }
                }
                } catch (const VXJPEG::Impl::Exception& e) {
                    // The stripe driver records what leaves the row decoder.
                    result = e.Code();
                }
            }
            bool found = false;
            const uint8_t marker = d.NextMarker(&found);
            if (result == 0 && (!found || marker != 0xD9)) out.positionsKept = false;
            out.lastError = d.GetError();
            return result;
        });
        if (code != 0) {
            out.code = code;
            return out;
        }
    }
    return out;
}

// 0 or a code the decoder's header and scan stages report. (Damage inside
// scan data can also fake markers, so header codes may come up.)
inline bool IsDecoderCode(int64_t code) {
    return (code <= 0 && code >= -11) || code == -106 || code == -107 || (code <= -109 && code >= -112) ||
           code == -300 || code == -301;
}

// Blocks of the component grid that differ from the reference; the first
// few are reported.
inline int64_t CompareWithReference(const Reference& ref, const Decoded& got, const std::string& what) {
    if (!ref.ok || got.components != ref.components) {
        ADD_FAILURE() << what << ": component counts differ";
        return -1;
    }
    int64_t differing = 0;
    for (int c = 0; c < ref.components; ++c) {
        for (int l = 0; l < ref.rows[size_t(c)]; ++l)
            for (int j = 0; j < ref.columns[size_t(c)]; ++j) {
                const int16_t* want = &ref.blocks[size_t(c)][(size_t(l) * ref.columns[size_t(c)] + j) * 64];
                const JPEGInt16* have = &got.stores[size_t(c)][got.layout.BlockIndex(c, uint32_t(l), uint32_t(j)) * 64];
                if (std::memcmp(want, have, 64 * sizeof(int16_t)) != 0) {
                    if (differing < 3) ADD_FAILURE() << what << ": component " << c << " block row " << l << " column " << j;
                    ++differing;
                }
            }
    }
    return differing;
}

// A file a test makes with cjpeg: its options, and a scan script when
// given.
struct ReferenceCase {
    const char* name;
    int width, height;
    bool grey;
    const char* options;
    const char* script;
};

// Each case decodes through every reader, without a fault, to the
// reference coefficients.
template <size_t N>
void ExpectCasesMatchReference(const ReferenceCase (&cases)[N]) {
    for (const ReferenceCase& c : cases) {
        const Bytes jpeg = c.script ? MakeScriptedJpeg(c.width, c.height, c.grey, c.options, c.script)
                                    : jpegtest::MakeJpeg(c.width, c.height, c.grey, c.options);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        const Reference ref = ReadReference(jpeg);
        ASSERT_TRUE(ref.ok) << c.name;
        for (Reader r : {Reader::kBuffered, Reader::kUnbuffered, Reader::kChunked}) {
            const std::string what = std::string(c.name) + ", " + ReaderName(r);
            const Decoded got = DecodeAll(jpeg, r);
            ASSERT_EQ(0, got.code) << what;
            EXPECT_EQ(0, got.lastError) << what;
            EXPECT_TRUE(got.positionsKept) << what;
            EXPECT_EQ(0, CompareWithReference(ref, got, what));
        }
    }
}

}  // namespace scantest
