// Speed of the JPEG encoder beside libjpeg's compressor coding the same
// pictures in the same run. The pictures (about 2 and 12 megapixels, in
// colour and grey) are the bench photos shared with the decoding bench.
// Our side codes the whole image through the codec's front end as the
// DCTEncode filter drives it (caller tables equal to libjpeg's quality-85
// tables, baseline, Huffman tables from a sampled first pass, 4:2:0 for
// colour) into a growing buffer, with the codec's pool on one lane and on
// all lanes; libjpeg codes it at quality 85, 4:2:0, into a memory buffer,
// with its Huffman tables optimised and without. Runs: "<image>/ours" (one
// lane), "<image>/libjpeg" (optimised tables), "<image>/libjpeg fixed
// tables" and "<image>, N lanes/ours". The summaries give libjpeg's time
// over ours (above 1: ours is faster): on one lane by CPU time, on all
// lanes by wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/jpeg/JPEGBenchImages.h"
#include "bench/jpeg/JPEGLanesReporter.h"
#include "include/VornInit.h"
#include "jpeg/include/VXJPEG.h"

namespace {

using namespace jpegbench;

struct Picture {
    std::string name;
    Bytes samples;  // interleaved, components per pixel
    int width = 0, height = 0, components = 0;
};

// Position in natural (row-major) order of each coefficient in zig-zag
// order.
constexpr uint8_t kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int kQuality = 85;

// The encoder's parameters: libjpeg's tables at the bench quality, in
// zig-zag order; 4:2:0 with the chroma table for colour.
VXJPEGEncoderParams OurParams(int components) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    VXJPEGEncoderParams params{};
    params.level = 101;
    params.mode = 1;
    params.tableKind = 1;
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 64; ++k) params.tables.quant[t][k] = info.quant_tbl_ptrs[t]->quantval[kNaturalOrder[k]];
    jpeg_destroy_compress(&info);
    for (int c = 0; c < components; ++c) {
        const bool luma = c == 0 && components == 3;
        params.tables.h[c] = params.tables.v[c] = luma ? 2 : 1;
        params.tables.tq[c] = c == 0 ? 0 : 1;
    }
    params.tables.count = uint8_t(components == 1 ? 1 : 2);
    return params;
}

bool Append(void* context, const uint8_t* data, uint32_t length, int32_t) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + length);
    return true;
}

void NoFinish(void*) {}

// The whole picture coded as the DCTEncode filter codes an image it holds
// whole (JFIF segment, then VXJPEGEncoderEncodeImage); false on failure.
bool EncodeOurs(const Picture& picture, const VXJPEGEncoderParams& params, Bytes* out) {
    out->clear();
    VXJPEGEncoder* encoder = nullptr;
    if (VXJPEGEncoderCreate(&encoder, {out, Append, NoFinish}, params) != 0) return false;
    const uint8_t jfif[14] = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 100, 0, 100, 0, 0};
    bool ok = VXJPEGEncoderWriteSegment(encoder, jfif, 14) == 0;
    JPEGStripeDestination image{};
    for (int c = 0; c < picture.components; ++c) image.planes[c] = const_cast<uint8_t*>(picture.samples.data()) + c;
    image.pixelStep = uint32_t(picture.components);
    image.rowStride = uint32_t(picture.width * picture.components);
    image.planeCount = uint8_t(picture.components);
    const JPEGImageDimensions dimensions =
        JPEGMakeDimensions(uint16_t(picture.width), uint16_t(picture.height), uint8_t(picture.components));
    ok = ok && VXJPEGEncoderEncodeImage(encoder, dimensions, picture.components == 3 ? kJPEGColorRGB : kJPEGColorGrey,
                                        image) == 0;
    VXJPEGEncoderDestroy(encoder);
    return ok;
}

// libjpeg's compressor at the bench quality (4:2:0 for colour, its
// default) into buffer (grown by libjpeg when too small); the size of the
// file, 0 on failure.
unsigned long EncodeLibjpeg(const Picture& picture, bool optimize, unsigned char** buffer, unsigned long* capacity) {
    jpeg_compress_struct info;
    JumpError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = OnError;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return 0;
    }
    jpeg_create_compress(&info);
    unsigned long size = *capacity;
    jpeg_mem_dest(&info, buffer, &size);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = picture.components;
    info.in_color_space = picture.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    info.optimize_coding = optimize ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(picture.width) * picture.components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[16];
        const JDIMENSION first = info.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, info.image_height - first);
        for (JDIMENSION k = 0; k < count; ++k)
            rows[k] = const_cast<uint8_t*>(picture.samples.data()) + stride * (first + k);
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    if (size > *capacity) *capacity = size;
    return size;
}

void SetRate(benchmark::State& state, const Picture& picture) {
    state.counters["MP_per_s"] = benchmark::Counter(
        double(picture.width) * picture.height / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void Ours(benchmark::State& state, const Picture* picture, uint32_t lanes) {
    UseLanes(lanes);
    const VXJPEGEncoderParams params = OurParams(picture->components);
    Bytes out;
    out.reserve(picture->samples.size());
    for (auto _ : state) {
        if (!EncodeOurs(*picture, params, &out)) {
            state.SkipWithError("encoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, *picture);
}

void Libjpeg(benchmark::State& state, const Picture* picture, bool optimize) {
    unsigned long capacity = picture->samples.size();
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    for (auto _ : state) {
        if (EncodeLibjpeg(*picture, optimize, &buffer, &capacity) == 0) {
            state.SkipWithError("encoding failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    std::free(buffer);
    SetRate(state, *picture);
}

double Psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The bench photos in colour and in grey (libjpeg's luma weights).
std::list<Picture> MakePictures() {
    std::list<Picture> pictures;
    for (const PhotoSize& size : kPhotoSizes) {
        Picture rgb;
        rgb.name = std::string(size.tag) + " RGB";
        rgb.samples = ReadPpm(PhotoPpm(size), size.width, size.height);
        rgb.width = size.width;
        rgb.height = size.height;
        rgb.components = 3;
        if (rgb.samples.empty()) {
            fprintf(stderr, "cannot read the %s photo\n", size.tag);
            std::exit(1);
        }
        Picture grey = rgb;
        grey.name = std::string(size.tag) + " grey";
        grey.components = 1;
        grey.samples.resize(size_t(size.width) * size.height);
        for (size_t i = 0; i < grey.samples.size(); ++i) {
            const uint8_t* p = &rgb.samples[i * 3];
            grey.samples[i] = uint8_t((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16);
        }
        pictures.push_back(std::move(rgb));
        pictures.push_back(std::move(grey));
    }
    return pictures;
}

// Our file, coded on one lane and on all lanes, must be the same on both,
// decode in libjpeg without a warning and stay close to the picture; the
// program stops otherwise. Prints both coders' sizes and PSNRs.
void CheckInLibjpeg(const Picture& picture) {
    Bytes ours, again;
    UseLanes(1);
    const VXJPEGEncoderParams params = OurParams(picture.components);
    if (!EncodeOurs(picture, params, &ours)) {
        fprintf(stderr, "%s: our encoder failed\n", picture.name.c_str());
        std::exit(1);
    }
    UseLanes(AllLanes());
    if (!EncodeOurs(picture, params, &again) || again != ours) {
        fprintf(stderr, "%s: our encoder on %u lanes differs from one lane\n", picture.name.c_str(), AllLanes());
        std::exit(1);
    }
    Bytes decoded;
    int width = 0, height = 0, components = 0;
    long warnings = -1;
    if (!ReadLibjpeg(ours, true, &decoded, &width, &height, &components, &warnings) || warnings != 0 ||
        width != picture.width || height != picture.height || components != picture.components) {
        fprintf(stderr, "%s: libjpeg does not read our file cleanly (%ld warning(s))\n", picture.name.c_str(), warnings);
        std::exit(1);
    }
    const double psnr = Psnr(decoded, picture.samples);
    unsigned long capacity = picture.samples.size();
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    Bytes theirs;
    double theirPsnr = 0;
    const unsigned long theirSize = EncodeLibjpeg(picture, true, &buffer, &capacity);
    if (theirSize && ReadLibjpeg(Bytes(buffer, buffer + theirSize), true, &theirs)) theirPsnr = Psnr(theirs, picture.samples);
    std::free(buffer);
    printf("%s: %d x %d; ours %zu bytes, %.2f dB; libjpeg (optimised) %lu bytes, %.2f dB\n", picture.name.c_str(),
           picture.width, picture.height, ours.size(), psnr, theirSize, theirPsnr);
    if (psnr < 30) {
        fprintf(stderr, "%s: our file is %.1f dB from the picture (below 30)\n", picture.name.c_str(), psnr);
        std::exit(1);
    }
}

// The one-lane pairs by CPU time (BenchRatioReporter), then libjpeg with
// fixed tables over ours on one lane, and libjpeg over ours on all lanes by
// wall time (the workers' CPU time is not the caller's).

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (VornInit(nullptr) != 0) return 1;
    std::list<Picture> pictures = MakePictures();
    for (const Picture& picture : pictures) CheckInLibjpeg(picture);
    const uint32_t all = AllLanes();
    for (const Picture& picture : pictures) {
        benchmark::RegisterBenchmark((picture.name + "/ours").c_str(), Ours, &picture, 1u)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((picture.name + "/libjpeg").c_str(), Libjpeg, &picture, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((picture.name + "/libjpeg fixed tables").c_str(), Libjpeg, &picture, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((picture.name + ", " + std::to_string(all) + " lanes/ours").c_str(), Ours,
                                     &picture, all)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    jpegbench::LanesReporter reporter(all, "libjpeg fixed tables");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    VXJPEGTerm();
    VornTerm();
    return 0;
}
