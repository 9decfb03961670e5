// Speed of the DCTDecode filter beside libjpeg decoding the same files in
// the same run. The images (about 2 and 12 megapixels) are made once from a
// corpus photo, mirrored and tiled to size, and coded by cjpeg at quality 85
// as baseline 4:2:0, baseline 4:4:4, grey and progressive 4:2:0; they are
// kept in the bench cache. Our side reads the whole image through the
// filter, opened as the library opens it, with the codec's pool on one lane
// and on all lanes; libjpeg reads it with jpeg_read_scanlines. Like for
// like: "<image>/ours" (one lane) and "<image>, N lanes/ours" repeat the
// chroma samples (StitchMode 3), as "<image>/libjpeg" does (no fancy
// upsampling), which is also the filter's default; "<image>/ours
// interpolating" asks for the filter's interpolation (StitchMode 1), beside
// "<image>/libjpeg fancy" (libjpeg's default). The
// summaries give libjpeg's time over ours (above 1: ours is faster): on one
// lane by CPU time, on all lanes by wall time.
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
#include "files/KEIOStm.h"
#include "filters/KEDCT.h"
#include "include/VornInit.h"
#include "jpeg/include/VXJPEG.h"

namespace {

using namespace jpegbench;

struct Image {
    std::string name;
    Bytes data;
    int width = 0, height = 0, components = 0;
};

// The whole image through the filter, as the library opens it for an image
// whose length is known (transform chosen from the image, the source read
// in blocks) with the given chroma upsampling; false when the read failed.
bool ReadOurs(const Image& image, int16_t stitchMode, Bytes* out) {
    KEStm source = KEStmNewMemoryReader(image.data.data(), int32_t(image.data.size()));
    KEDCTDecodeParams params{};
    params.options = 1;
    params.ColorTransform = 0x3FFF;
    params.StitchMode = stitchMode;
    KEStm filter = KEFilterOpenDCTDecode(source, &params, nullptr, 0);
    if (!filter) {
        KEStmClose(source);
        return false;
    }
    size_t at = 0;
    for (;;) {
        const int32_t want = int32_t(std::min<size_t>(out->size() - at, 1 << 16));
        const int32_t n = want > 0 ? KEStmRead(out->data() + at, 1, want, filter) : 0;
        at += size_t(n > 0 ? n : 0);
        if (n < want || want == 0) break;
    }
    uint8_t extra;
    const bool longer = KEStmRead(&extra, 1, 1, filter) > 0;
    const bool failed = (filter->flags & KE_STM_FLAG_ERROR) != 0;
    KEStmClose(filter);
    return !failed && !longer && at == out->size();
}

void SetRate(benchmark::State& state, const Image& image) {
    state.counters["MP_per_s"] = benchmark::Counter(double(image.width) * image.height / 1e6 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// The filter's StitchMode values: 1 interpolation with a limited slope, 3
// repetition (as the default 0).
constexpr int16_t kInterpolate = 1, kRepeat = 3;

void Ours(benchmark::State& state, const Image* image, uint32_t lanes, int16_t stitchMode) {
    UseLanes(lanes);
    Bytes out(size_t(image->width) * image->height * image->components);
    for (auto _ : state) {
        if (!ReadOurs(*image, stitchMode, &out)) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, *image);
}

void Libjpeg(benchmark::State& state, const Image* image, bool fancy) {
    Bytes out;
    for (auto _ : state) {
        if (!ReadLibjpeg(image->data, fancy, &out)) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, *image);
}

double Psnr(const Bytes& a, const Bytes& b, int channel, int channels) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = size_t(channel); i < a.size() && i < b.size(); i += size_t(channels)) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++count;
    }
    if (count == 0) return 0;
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

// The bench images, made on the first run and kept in the cache.
std::list<Image> MakeImages() {
    const std::string dir = CacheDir();
    const struct {
        const char* tag;
        const char* options;
    } codings[] = {{"baseline 4:2:0", ""},
                   {"baseline 4:4:4", "-sample 1x1"},
                   {"grey", "-grayscale"},
                   {"progressive 4:2:0", "-progressive"}};
    std::list<Image> images;
    for (const PhotoSize& size : kPhotoSizes) {
        const std::string stem = dir + "/photo-" + std::to_string(size.width) + "x" + std::to_string(size.height);
        for (const auto& coding : codings) {
            std::string file = stem + "-" + coding.tag + ".jpg";
            for (char& c : file)
                if (c == ' ' || c == ':') c = '_';
            Bytes data = FileBytes(file);
            if (data.empty()) {
                const std::string ppm = PhotoPpm(size);
                const std::string command = std::string("cjpeg -quality 85 ") + coding.options + " -outfile '" + file +
                                            "' '" + ppm + "'";
                if (std::system(command.c_str()) != 0 || (data = FileBytes(file)).empty()) {
                    fprintf(stderr, "failed: %s\n", command.c_str());
                    std::exit(1);
                }
            }
            Image image;
            image.name = std::string(size.tag) + " " + coding.tag;
            image.data = std::move(data);
            images.push_back(std::move(image));
        }
    }
    return images;
}

// Our samples against libjpeg's without interpolation, per channel, on one
// lane and on all lanes, both repeating the chroma samples; the program
// stops when they disagree.
void CheckAgainstLibjpeg(Image* image) {
    Bytes reference;
    if (!ReadLibjpeg(image->data, false, &reference, &image->width, &image->height, &image->components)) {
        fprintf(stderr, "%s: libjpeg cannot decode it\n", image->name.c_str());
        std::exit(1);
    }
    printf("%s: %d x %d, %d channel(s), %zu bytes; PSNR against libjpeg (dB):", image->name.c_str(), image->width,
           image->height, image->components, image->data.size());
    for (uint32_t lanes : {1u, AllLanes()}) {
        UseLanes(lanes);
        Bytes ours(reference.size());
        if (!ReadOurs(*image, kRepeat, &ours)) {
            fprintf(stderr, "\n%s: our decoder failed on %u lane(s)\n", image->name.c_str(), lanes);
            std::exit(1);
        }
        for (int c = 0; c < image->components; ++c) {
            const double psnr = Psnr(reference, ours, c, image->components);
            if (lanes == 1) printf(" %.1f", psnr);
            if (psnr < 40) {
                fprintf(stderr, "\n%s: channel %d is %.1f dB from libjpeg on %u lane(s) (below 40)\n",
                        image->name.c_str(), c, psnr, lanes);
                std::exit(1);
            }
        }
    }
    printf("\n");
}

// The one-lane pairs by CPU time (BenchRatioReporter), then libjpeg with
// interpolation over ours on one lane, and libjpeg over ours on all lanes by
// wall time (the workers' CPU time is not the caller's).

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (VornInit(nullptr) != 0) return 1;
    std::list<Image> images = MakeImages();
    for (Image& image : images) CheckAgainstLibjpeg(&image);
    const uint32_t all = AllLanes();
    for (const Image& image : images) {
        benchmark::RegisterBenchmark((image.name + "/ours").c_str(), Ours, &image, 1u, kRepeat)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((image.name + "/ours interpolating").c_str(), Ours, &image, 1u, kInterpolate)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((image.name + "/libjpeg").c_str(), Libjpeg, &image, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((image.name + "/libjpeg fancy").c_str(), Libjpeg, &image, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((image.name + ", " + std::to_string(all) + " lanes/ours").c_str(), Ours, &image, all,
                                     kRepeat)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    jpegbench::LanesReporter reporter(all, "libjpeg fancy", "ours interpolating");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    VXJPEGTerm();
    VornTerm();
    return 0;
}
