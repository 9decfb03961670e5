// What the JPEG benchmarks share: the codec started with a pool of the
// wanted lane count, libjpeg's decoding into a buffer, and the bench photos
// (the corpus photo mirrored and tiled to 2 and 12 megapixels, kept as PPM
// in the bench cache).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// after the types it uses
#include <jpeglib.h>

#include "bench/BenchCorpus.h"
#include "jpeg/include/JPEGThreadPool.h"
#include "jpeg/include/VXJPEG.h"
#include "support/KEMem.h"

#ifndef SORVIK_BENCH_CACHE_DIR
#define SORVIK_BENCH_CACHE_DIR "/tmp/sorvik-bench-data"
#endif

namespace jpegbench {

using Bytes = std::vector<uint8_t>;

// The codec's pool: workers + 1 lanes; the codec is started again when the
// count changes.
inline uint32_t g_workers = 0;
inline uint32_t g_startedWorkers = UINT32_MAX;

inline void* CodecAlloc(void*, size_t size, int32_t) { return KEMemAlloc(size); }
inline void CodecFree(void*, void* block, int32_t) { KEMemFree(block); }
// Pools come from the codec's stock, as with the library's own factory: the
// threads are made once, not for every decoder or encoder.
inline void LaneFactory(VXJPEGWorkOps* out, void*, void* argument) {
    VXJPEGCreateStockedThreadPoolWithCount(out, argument, g_workers);
}

inline void UseLanes(uint32_t lanes) {
    if (g_startedWorkers == lanes - 1) return;
    VXJPEGTerm();
    g_workers = lanes - 1;
    if (VXJPEGInit(nullptr, LaneFactory, {nullptr, CodecAlloc, CodecFree}) != 0) {
        fprintf(stderr, "the codec did not start on %u lanes\n", lanes);
        std::exit(1);
    }
    g_startedWorkers = g_workers;
}

inline uint32_t AllLanes() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? uint32_t(online) : 1;
}

struct JumpError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

inline void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<JumpError*>(info->err)->jump, 1); }

// libjpeg's decoding into a buffer, 16 rows per call; warnings, when asked
// for, gets the count of libjpeg's warnings.
inline bool ReadLibjpeg(const Bytes& data, bool fancy, Bytes* out, int* width = nullptr, int* height = nullptr,
                        int* components = nullptr, long* warnings = nullptr) {
    jpeg_decompress_struct info;
    JumpError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = OnError;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    info.do_fancy_upsampling = fancy ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * size_t(info.output_components);
    out->resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[16];
        for (int k = 0; k < 16; ++k)
            rows[k] = out->data() + stride * std::min<size_t>(info.output_scanline + k, info.output_height - 1);
        jpeg_read_scanlines(&info, rows, 16);
    }
    if (width) *width = int(info.output_width);
    if (height) *height = int(info.output_height);
    if (components) *components = info.output_components;
    jpeg_finish_decompress(&info);
    if (warnings) *warnings = error.mgr.num_warnings;
    jpeg_destroy_decompress(&info);
    return true;
}

inline Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The photo mirrored at its edges and repeated to width x height, so that
// the picture's detail per pixel stays that of the photo at every size.
inline Bytes Tile(const Bytes& photo, int pw, int ph, int width, int height) {
    Bytes out(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        int sy = y % (2 * ph);
        if (sy >= ph) sy = 2 * ph - 1 - sy;
        for (int x = 0; x < width; ++x) {
            int sx = x % (2 * pw);
            if (sx >= pw) sx = 2 * pw - 1 - sx;
            std::memcpy(&out[(size_t(y) * width + x) * 3], &photo[(size_t(sy) * pw + sx) * 3], 3);
        }
    }
    return out;
}

inline bool WritePpm(const std::string& path, const Bytes& rgb, int width, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok;
}

// The RGB samples of a PPM written by WritePpm; empty when it is not one.
inline Bytes ReadPpm(const std::string& path, int width, int height) {
    Bytes data = FileBytes(path);
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const size_t size = size_t(width) * height * 3;
    if (data.size() != header.size() + size || std::memcmp(data.data(), header.data(), header.size()) != 0)
        return {};
    return Bytes(data.begin() + std::ptrdiff_t(header.size()), data.end());
}

struct PhotoSize {
    const char* tag;
    int width, height;
};

inline constexpr PhotoSize kPhotoSizes[] = {{"2 MP", 1600, 1200}, {"12 MP", 4000, 3000}};

// The cache directory of the JPEG benchmarks, made when missing.
inline std::string CacheDir() {
    const char* env = std::getenv("SORVIK_BENCH_CACHE");
    const std::string root = env && *env ? env : SORVIK_BENCH_CACHE_DIR;
    const std::string dir = root + "/jpeg";
    mkdir(root.c_str(), 0777);
    mkdir(dir.c_str(), 0777);
    return dir;
}

// The path of the photo tiled to size as PPM, written on first use; the
// program stops when it cannot be made.
inline std::string PhotoPpm(const PhotoSize& size) {
    const std::string ppm =
        CacheDir() + "/photo-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".ppm";
    if (!ReadPpm(ppm, size.width, size.height).empty()) return ppm;
    static Bytes photo;
    static int pw = 0, ph = 0, pc = 0;
    if (photo.empty()) {
        const std::string source = BenchCorpusDir() + "/img/jpeg/cjpeg/large-1181x1772-q80.jpg";
        if (!ReadLibjpeg(FileBytes(source), true, &photo, &pw, &ph, &pc) || pc != 3) {
            fprintf(stderr, "cannot read the corpus photo %s\n", source.c_str());
            std::exit(1);
        }
    }
    if (!WritePpm(ppm, Tile(photo, pw, ph, size.width, size.height), size.width, size.height)) {
        fprintf(stderr, "cannot write %s\n", ppm.c_str());
        std::exit(1);
    }
    return ppm;
}

}  // namespace jpegbench
