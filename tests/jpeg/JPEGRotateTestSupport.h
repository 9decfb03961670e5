// Kit of the rotation tests: jpegtran run on bytes, and libjpeg's view of a
// JPEG file (quantised coefficients, quantisation tables, sampling factors,
// warnings) to compare turned images with.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/jpeg/JPEGTestSupport.h"

namespace rotatetest {

using jpegtest::Bytes;

// The shell's exit status is 0 only when it finds the tool on the path; tests that need jpegtran
// skip themselves otherwise.
inline bool HaveJpegtran() { return std::system("command -v jpegtran >/dev/null 2>&1") == 0; }

// A file that cannot be opened gives an empty result, the same answer Jpegtran gives for a failed
// run.
inline Bytes ReadAll(const std::string& path) {
    Bytes result;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // An int rather than a byte, so that a 0xFF data byte (255) stays distinct from EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF) result.push_back(uint8_t(c));
        std::fclose(f);
    }
    return result;
}

// jpegtran with the given options over data; empty when it failed.
inline Bytes Jpegtran(const Bytes& data, const std::string& options) {
    // A writable array because mkdtemp fills in the X characters in place. Each call gets its own
    // directory, so the fixed file names inside cannot clash between test processes.
    char dir[] = "/tmp/sorvik-turn-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string in = std::string(dir) + "/in.jpg", out = std::string(dir) + "/out.jpg";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    // The options go in unquoted so that the shell splits them into separate arguments.
    const std::string command = "jpegtran " + options + " -outfile " + out + " " + in + " 2>/dev/null";
    Bytes result;
    if (std::system(command.c_str()) == 0) result = ReadAll(out);
    // rmdir removes only an empty directory, so both files go first; removing an output that was
    // never made does no harm.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return result;
}

// The quantised blocks of one component, natural order, on the
// component's own block grid (blocks holding image samples).
struct Component {
    int h = 0, v = 0;
    int columns = 0, rows = 0;
    std::vector<uint16_t> quant;  // natural order
    std::vector<int16_t> blocks;
    // Blocks lie row by row, 64 values each: with 6 columns, row 2, column 3 starts at value (2 *
    // 6 + 3) * 64 = 960. The indices are not checked.
    const int16_t* At(int row, int col) const { return blocks.data() + (size_t(row) * size_t(columns) + size_t(col)) * 64; }
};

struct Image {
    bool ok = false;
    int width = 0, height = 0;
    long warnings = 0;
    bool progressive = false;
    int colorSpace = 0;  // libjpeg's J_COLOR_SPACE of the stored data
    std::vector<Component> components;
};

struct ErrorExit {
    // Must stay the first member: libjpeg hands back a pointer to it, which Exit casts to the
    // whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // libjpeg requires that error_exit does not return, so control jumps back to the setjmp in
    // Read.
    static void Exit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1); }
    static void Quiet(j_common_ptr, int) {}
};

inline Image Read(const Bytes& jpeg) {
    Image image;
    jpeg_decompress_struct info;
    ErrorExit error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = ErrorExit::Exit;
    error.manager.emit_message = ErrorExit::Quiet;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        // A fresh Image has ok false, so nothing read before the error reaches the caller.
        return Image{};
    }
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Reads every scan into one array per component without dequantising or running the inverse
    // transform, so blocks can be compared exactly.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    image.width = int(info.image_width);
    image.height = int(info.image_height);
    image.progressive = info.progressive_mode != 0;
    image.colorSpace = int(info.jpeg_color_space);
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        Component out;
        out.h = comp.h_samp_factor;
        out.v = comp.v_samp_factor;
        // Counts blocks that cover samples, not those padding the last MCU. At 45 pixels wide with
        // 2x2 sampling, luma has 6 columns and 2x1-halved chroma has 3.
        out.columns = int(comp.width_in_blocks);
        out.rows = int(comp.height_in_blocks);
        // The table is stored by content, not slot number, so files that number their slots
        // differently still compare equal. A missing table becomes 64 zeros.
        for (int k = 0; k < 64; ++k) out.quant.push_back(comp.quant_table ? comp.quant_table->quantval[k] : 0);
        out.blocks.resize(size_t(out.columns) * size_t(out.rows) * 64);
        for (int r = 0; r < out.rows; ++r) {
            // Fetches one block row, read-only; the values are copied out before the next row is
            // requested.
            JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c],
                                                              JDIMENSION(r), 1, FALSE);
            for (int j = 0; j < out.columns; ++j)
                for (int k = 0; k < 64; ++k) out.blocks[(size_t(r) * size_t(out.columns) + size_t(j)) * 64 + size_t(k)] = row[0][j][k];
        }
        image.components.push_back(std::move(out));
    }
    // Comes after all copying, because finishing releases the coefficient arrays.
    jpeg_finish_decompress(&info);
    image.warnings = error.manager.num_warnings;
    jpeg_destroy_decompress(&info);
    image.ok = true;
    return image;
}

// The source kinds the tests turn, as cjpeg options.
struct SourceKind {
    const char* name;
    bool grey;
    const char* options;
};

// The block-for-block test makes each kind at 48x32 and turns it with -perfect, which fails on
// partial edge MCUs. Both sides must therefore be multiples of the MCU size, at most 16x16 for
// these samplings.
inline const std::vector<SourceKind>& SourceKinds() {
    static const std::vector<SourceKind> kinds = {
        {"4:2:0 baseline", false, "-baseline -quality 80"},
        {"4:4:4 optimised", false, "-sample 1x1 -optimize -quality 90"},
        {"4:2:2", false, "-sample 2x1 -quality 75"},
        {"4:4:0", false, "-sample 1x2 -quality 75"},
        {"grey", true, "-grayscale -quality 85"},
        {"progressive 4:2:0", false, "-progressive -quality 80"},
        {"progressive grey", true, "-grayscale -progressive"},
        {"restarts every MCU", false, "-restart 1b -quality 70"},
    };
    return kinds;
}

}  // namespace rotatetest
