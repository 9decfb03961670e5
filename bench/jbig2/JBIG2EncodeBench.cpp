// Speed and compression of the JBIG2Encode filter's page encoder, beside
// jbig2dec's library decoding what it wrote in the same run: a text page
// rendered at 300 dpi from the corpus, and the corpus's fax page and
// dithered photo. Each page is coded losslessly (quality 10) and with
// symbols (quality 8, with halftone coding and without it), one page per
// iteration through JBIG2EncodePage as the filter calls it.
//
// Per page and coding, three runs:
//   "<page>, q<N>/encode"            our encoder
//   "<page>, q<N>, decode/ours"      our JBIG2Decode filter on its output
//   "<page>, q<N>, decode/jbig2dec"  jbig2dec on the same bytes
// The summaries give jbig2dec's decode time over ours and, per coding, our
// encode time over jbig2dec's decode time of our output. Every coding is
// decoded by jbig2dec once before the runs; a lossless one that does not
// give the page back stops the program.
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
// after the types it uses
#include <jbig2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchCorpus.h"
#include "bench/BenchRatio.h"
#include "files/KEStm.h"
#include "include/VornInit.h"
#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/KEJBIG2Filters.h"
#include "support/KEMem.h"

#ifndef SORVIK_BENCH_CACHE_DIR
#define SORVIK_BENCH_CACHE_DIR "/tmp/sorvik-bench-data"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A page as the filter receives it: rows of (width + 7) / 8 bytes, 0 for
// black.
struct Page {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    Bytes rows;
};

// One coding of a page: the parameters and what the encoder wrote.
struct Workload {
    const Page* page = nullptr;
    std::string name;  // "<page>, q<N>[, no halftone]"
    uint8_t quality = 10;
    uint16_t halftone = 1;
    Bytes encoded;
    double changedPixels = 0;  // share of pixels jbig2dec's decoding differs from the page in
};

size_t RowBytes(const Page& p) { return size_t(p.height) * ((size_t(p.width) + 7) / 8); }

// ---- input pages ----

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary PBM file ("P4"), its rows turned to 0 for black; false when the
// file is not one.
bool ReadPbm(const std::string& path, Page* page) {
    const Bytes file = FileBytes(path);
    size_t at = 0;
    auto field = [&]() -> long {
        for (;;) {
            while (at < file.size() && isspace(file[at])) ++at;
            if (at < file.size() && file[at] == '#') {
                while (at < file.size() && file[at] != '\n') ++at;
                continue;
            }
            break;
        }
        long value = 0;
        size_t digits = 0;
        for (; at < file.size() && isdigit(file[at]) && digits < 9; ++at, ++digits) value = value * 10 + (file[at] - '0');
        return digits ? value : -1;
    };
    if (file.size() < 2 || file[0] != 'P' || file[1] != '4') return false;
    at = 2;
    const long w = field(), h = field();
    if (w <= 0 || h <= 0 || at >= file.size()) return false;
    ++at;  // the one whitespace byte before the data
    page->width = int32_t(w);
    page->height = int32_t(h);
    const size_t size = RowBytes(*page);
    if (file.size() - at < size) return false;
    page->rows.assign(file.begin() + long(at), file.begin() + long(at + size));
    for (uint8_t& b : page->rows) b = uint8_t(~b);
    return true;
}

std::string CacheDir() {
    const char* env = std::getenv("SORVIK_BENCH_CACHE");
    const std::string dir = env && *env ? env : SORVIK_BENCH_CACHE_DIR;
    mkdir(dir.c_str(), 0777);
    mkdir((dir + "/jbig2enc").c_str(), 0777);
    return dir + "/jbig2enc";
}

// Runs a command quietly; its exit status, or -1.
int Run(const std::vector<std::string>& argv) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The 300-dpi text page: a page of running text from the corpus rendered
// once with pdftoppm into the cache. Without pdftoppm (or the document),
// the corpus's 200-dpi text page scaled by 3 / 2.
bool TextPage300(Page* page) {
    const std::string corpus = BenchCorpusDir();
    const std::string cached = CacheDir() + "/text-page-300dpi.pbm";
    struct stat st;
    if (stat(cached.c_str(), &st) != 0) {
        const std::string prefix = cached.substr(0, cached.size() - 4) + ".part";
        if (Run({"pdftoppm", "-mono", "-r", "300", "-f", "20", "-l", "20", "-singlefile",
                 corpus + "/pdf/real/texlive-humanities-doc/eledmac.pdf", prefix}) == 0)
            std::rename((prefix + ".pbm").c_str(), cached.c_str());
    }
    if (ReadPbm(cached, page)) {
        page->name = "text page 300 dpi";
        return true;
    }
    Page small;
    if (!ReadPbm(corpus + "/img/pbm/text-page-200dpi.pbm", &small)) return false;
    page->name = "text page 200 dpi scaled to 300";
    page->width = small.width * 3 / 2;
    page->height = small.height * 3 / 2;
    const size_t in = (size_t(small.width) + 7) / 8, out = (size_t(page->width) + 7) / 8;
    page->rows.assign(RowBytes(*page), 0xFF);
    for (int32_t y = 0; y < page->height; ++y)
        for (int32_t x = 0; x < page->width; ++x) {
            const int32_t sx = x * 2 / 3, sy = y * 2 / 3;
            if (!(small.rows[size_t(sy) * in + size_t(sx) / 8] & (0x80 >> (sx % 8))))
                page->rows[size_t(y) * out + size_t(x) / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
    return true;
}

// ---- the three sides ----

// Our encoder on the page as the JBIG2Encode filter calls it (an embedded
// stream: no file header). Empty on failure.
Bytes Encode(const Workload& w) {
    KEJBIG2EncodeFilterState params;
    params.Width = w.page->width;
    params.Height = w.page->height;
    params.quality = w.quality;
    params.InvertImage = 0;
    params.CompleteJB2File = 0;
    params.DoHalftoneCoding = w.halftone;
    params.pageBufferSize = int32_t(w.page->rows.size());
    uint32_t length = 0;
    uint8_t* block = JBIG2EncodePage(w.page->rows.data(), &params, &length);
    Bytes out;
    if (block) out.assign(block, block + length);
    KEMemFree(block);
    return out;
}

// Our decoder on the encoded page; the rows handed out (0 for black), empty
// on failure.
Bytes OurDecode(const Bytes& data, size_t rowBytes) {
    KEStm source = KEStmNewCharVec(const_cast<uint8_t*>(data.data()), int32_t(data.size()), true);
    KEJBIG2DecodeParams params;
    KEStm decoder = KEFilterOpenJBIG2Decode(source, &params);
    Bytes out(rowBytes + 1);
    const int32_t got = decoder ? KEStmRead(out.data(), 1, int32_t(out.size()), decoder) : 0;
    if (decoder) KEStmClose(decoder);
    KEStmClose(source);
    if (size_t(got) != rowBytes) return {};
    out.resize(rowBytes);
    return out;
}

void Quiet(void*, const char*, Jbig2Severity, uint32_t) {}

// jbig2dec on the encoded page, embedded as in a PDF stream. The page as
// rows of 0 for black when rows is given; false on failure or another size.
bool Jbig2decDecode(const Bytes& data, const Page& page, Bytes* rows) {
    Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, Quiet, nullptr);
    if (!ctx) return false;
    jbig2_data_in(ctx, data.data(), data.size());
    jbig2_complete_page(ctx);
    Jbig2Image* image = jbig2_page_out(ctx);
    bool ok = image && image->width == uint32_t(page.width) && image->height == uint32_t(page.height);
    if (ok && rows) {
        const size_t stride = (size_t(page.width) + 7) / 8;
        rows->assign(RowBytes(page), 0);
        for (uint32_t y = 0; y < image->height; ++y)
            for (size_t i = 0; i < stride; ++i) (*rows)[y * stride + i] = uint8_t(~image->data[y * image->stride + i]);
        // Padding bits past the width carry nothing.
        if (page.width % 8)
            for (uint32_t y = 0; y < image->height; ++y) (*rows)[y * stride + stride - 1] |= uint8_t(0xFF >> (page.width % 8));
    }
    if (image) jbig2_release_page(ctx, image);
    jbig2_ctx_free(ctx);
    return ok;
}

// Pixels that differ between two row blocks of the page (padding ignored).
size_t Differing(const Page& page, const Bytes& a, const Bytes& b) {
    const size_t stride = (size_t(page.width) + 7) / 8;
    const uint8_t lastMask = page.width % 8 ? uint8_t(0xFF00 >> (page.width % 8)) : 0xFF;
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        uint8_t d = a[i] ^ b[i];
        if (i % stride == stride - 1) d &= lastMask;
        n += size_t(__builtin_popcount(d));
    }
    return n;
}

// The thread's CPU time in milliseconds: the loops below report the CPU
// milliseconds per page as a plain counter.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double PerPage(const benchmark::State& state, double startMs) {
    return state.iterations() ? (CpuMs() - startMs) / double(state.iterations()) : 0;
}

void EncodeRun(benchmark::State& state, const Workload* w) {
    size_t bytes = 0;
    const double start = CpuMs();
    for (auto _ : state) {
        const Bytes out = Encode(*w);
        if (out.empty()) {
            state.SkipWithError("encoding failed");
            return;
        }
        bytes = out.size();
    }
    state.counters["encoded_B"] = double(bytes);
    state.counters["ratio"] = double(RowBytes(*w->page)) / double(bytes);
    state.counters["ms_per_page"] = PerPage(state, start);
    if (w->quality != kJBIG2LosslessQuality) state.counters["changed_pct"] = 100.0 * w->changedPixels;
}

void OursDecodeRun(benchmark::State& state, const Workload* w) {
    const size_t rowBytes = RowBytes(*w->page);
    const double start = CpuMs();
    for (auto _ : state) {
        if (OurDecode(w->encoded, rowBytes).empty()) {
            state.SkipWithError("decoding failed");
            return;
        }
    }
    state.counters["ms_per_page"] = PerPage(state, start);
}

void Jbig2decRun(benchmark::State& state, const Workload* w) {
    const double start = CpuMs();
    for (auto _ : state) {
        if (!Jbig2decDecode(w->encoded, *w->page, nullptr)) {
            state.SkipWithError("decoding failed");
            return;
        }
    }
    state.counters["ms_per_page"] = PerPage(state, start);
}

// The pairs' ratio, and our encode time over jbig2dec's decode time of our
// output per workload.
class EncodeReporter : public BenchRatioReporter {
public:
    EncodeReporter() : BenchRatioReporter("jbig2dec") {}
    void ReportRuns(const std::vector<Run>& runs) override {
        BenchRatioReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()].push_back(run.GetAdjustedCPUTime());
    }
    void PrintEncodeSummary() const {
        printf("\nTime ratio, our encode / jbig2dec's decode of our output\n");
        for (const auto& [name, times] : times_) {
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos || name.substr(slash + 1) != "encode") continue;
            const auto peer = times_.find(name.substr(0, slash) + ", decode/jbig2dec");
            if (peer == times_.end()) continue;
            printf("  %-44s %7.2f\n", name.substr(0, slash).c_str(), Mean(times) / Mean(peer->second));
        }
    }

private:
    static double Mean(const std::vector<double>& v) {
        double total = 0;
        for (double t : v) total += t;
        return total / double(v.size());
    }
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (VornInit(nullptr) != 0) return 1;

    std::vector<std::unique_ptr<Page>> pages;
    auto text = std::make_unique<Page>();
    if (TextPage300(text.get())) pages.push_back(std::move(text));
    for (const auto& [file, name] : {std::pair<const char*, const char*>{"fax-width-1728.pbm", "fax page 200 dpi"},
                                     {"dithered-photo.pbm", "dithered photo"}}) {
        auto page = std::make_unique<Page>();
        if (!ReadPbm(BenchCorpusDir() + "/img/pbm/" + file, page.get())) continue;
        page->name = name;
        pages.push_back(std::move(page));
    }
    if (pages.empty()) {
        fprintf(stderr, "no input page: is the corpus in %s?\n", BenchCorpusDir().c_str());
        return 1;
    }

    std::vector<std::unique_ptr<Workload>> workloads;
    for (const auto& page : pages) {
        for (const auto& [quality, halftone] : {std::pair<uint8_t, uint16_t>{10, 1}, {8, 1}, {8, 0}}) {
            auto w = std::make_unique<Workload>();
            w->page = page.get();
            w->quality = quality;
            w->halftone = halftone;
            w->name = page->name + ", q" + std::to_string(quality) + (quality != 10 && !halftone ? ", no halftone" : "");
            w->encoded = Encode(*w);
            if (w->encoded.empty()) {
                fprintf(stderr, "%s: not encoded\n", w->name.c_str());
                return 1;
            }
            Bytes theirs;
            if (!Jbig2decDecode(w->encoded, *page, &theirs)) {
                fprintf(stderr, "%s: jbig2dec does not decode our output\n", w->name.c_str());
                return 1;
            }
            const size_t changed = Differing(*page, theirs, page->rows);
            // A lossless coding that jbig2dec does not read back as the
            // page makes every figure below meaningless.
            if (quality == kJBIG2LosslessQuality && changed != 0) {
                fprintf(stderr, "%s: jbig2dec's decoding differs from the page in %zu pixels\n", w->name.c_str(),
                        changed);
                return 1;
            }
            const Bytes ours = OurDecode(w->encoded, RowBytes(*page));
            if (ours.empty()) {
                fprintf(stderr, "%s: our decoder does not decode our output\n", w->name.c_str());
                return 1;
            }
            if (Differing(*page, ours, theirs) != 0)
                printf("%s: our decoding and jbig2dec's differ in %zu pixels\n", w->name.c_str(),
                       Differing(*page, ours, theirs));
            w->changedPixels = double(changed) / (double(page->width) * double(page->height));
            // A symbol-mode run with halftone coding that found no picture
            // writes what the run without it writes: time it once.
            if (quality != 10 && !halftone && workloads.back()->encoded == w->encoded) {
                printf("%s: same output as with halftone coding, not run\n", w->name.c_str());
                continue;
            }
            workloads.push_back(std::move(w));
        }
    }

    for (const auto& w : workloads) {
        printf("%s: %d x %d, %zu bytes of rows, %zu bytes coded (ratio %.1f)", w->name.c_str(), w->page->width,
               w->page->height, RowBytes(*w->page), w->encoded.size(),
               double(RowBytes(*w->page)) / double(w->encoded.size()));
        if (w->quality != 10) printf(", %.3f %% of pixels changed", 100.0 * w->changedPixels);
        printf("\n");
        benchmark::RegisterBenchmark((w->name + "/encode").c_str(), EncodeRun, w.get())->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((w->name + ", decode/ours").c_str(), OursDecodeRun, w.get())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((w->name + ", decode/jbig2dec").c_str(), Jbig2decRun, w.get())
            ->Unit(benchmark::kMillisecond);
    }
    EncodeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    reporter.PrintEncodeSummary();
    benchmark::Shutdown();
    VornTerm();
    return 0;
}
