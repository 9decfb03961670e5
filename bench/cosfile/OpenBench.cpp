// Opening a large PDF, loading every object and decoding every stream,
// beside `qpdf --check` on the same file in the same run. Each iteration
// runs in a child process, so both sides pay for a process and the peak
// resident memory of each is its own; it is reported as the counter
// "peak_KiB". A summary after the run gives the ratio of the times (above
// 1: ours is faster).
//
// The file: $SORVIK_BENCH_PDF when set; otherwise the PDFs of the corpus
// ($SORVIK_CORPUS, default ../shared/corpus beside the source tree) with
// classic cross-reference tables, joined by qpdf into one file of several
// thousand objects without object streams.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/BenchCorpus.h"
#include "bench/BenchReadFile.h"
#include "include/VornInit.h"

namespace {

std::string g_pdf;
std::map<std::string, double> g_seconds;

// Joins the corpus files with classic tables into one file.
std::string MakeLargeFile() {
    if (const char* env = std::getenv("SORVIK_BENCH_PDF")) return env;
    std::string inputs;
    for (const BenchCorpusFile& f : BenchCorpusReadable("pdf/real/"))
        if (f.kinds.find("xref-table") != std::string::npos) inputs += " '" + f.path + "'";
    const std::string out = "/tmp/sorvik-open-bench-" + std::to_string(getpid()) + ".pdf";
    const std::string command = "qpdf --empty --object-streams=disable --pages" + inputs + " -- '" + out + "'";
    const int status = std::system(command.c_str());
    if (status != 0 && WEXITSTATUS(status) != 3) return {};
    return out;
}

// Opens the file, loads every object in use and decodes every stream
// (raw data where this build has no codec for a filter). 0 when it worked.
int RunOurs(const std::string& path) {
    if (VornInit(nullptr) != 0) return 2;
    const BenchFileRead read = BenchReadFile(path);
    if (std::getenv("SORVIK_BENCH_VERBOSE"))
        std::fprintf(stderr, "objects %u, stream bytes %zu\n", read.objects, read.streamBytes);
    VornTerm();
    return read.opened && read.code == 0 && read.streamBytes > 0 ? 0 : 1;
}

// Runs work in a child process; its exit status and peak resident memory.
template <class Work>
int InChild(Work work, long* peakKiB) {
    const pid_t child = fork();
    if (child == 0) _exit(work());
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


void BM_OpenLoadDecode_Ours(benchmark::State& state) {
    if (g_pdf.empty()) return state.SkipWithError("no input file");
    long peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (InChild([] { return RunOurs(g_pdf); }, &peak) != 0) return state.SkipWithError("open failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["peak_KiB"] = double(peak);
    g_seconds["ours"] = seconds / double(state.iterations());
}

void BM_OpenLoadDecode_QpdfCheck(benchmark::State& state) {
    if (g_pdf.empty()) return state.SkipWithError("no input file");
    long peak = 0;
    double seconds = 0;
    const std::string command = "qpdf --check '" + g_pdf + "' >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = InChild([&] { execl("/bin/sh", "sh", "-c", command.c_str(), nullptr); return 127; }, &peak);
        if (status != 0 && status != 3) return state.SkipWithError("qpdf --check failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["peak_KiB"] = double(peak);
    g_seconds["qpdf"] = seconds / double(state.iterations());
}

BENCHMARK(BM_OpenLoadDecode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenLoadDecode_QpdfCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_pdf = MakeLargeFile();
    std::printf("input: %s\n", g_pdf.empty() ? "(none)" : g_pdf.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_seconds["ours"] > 0 && g_seconds["qpdf"] > 0)
        std::printf("open+load+decode time ratio qpdf/ours: %.2f (above 1: ours is faster)\n",
                    g_seconds["qpdf"] / g_seconds["ours"]);
    if (!std::getenv("SORVIK_BENCH_PDF") && !g_pdf.empty()) std::remove(g_pdf.c_str());
    return 0;
}
