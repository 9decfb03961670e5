// Threads working side by side: each thread opens its own copies of corpus
// PDFs, loads every object in use, decodes every stream and closes the
// document, with one, two, four and eight threads. items_per_second counts
// documents done by all threads together, so the ratio of a run with n
// threads to the run with one is how far the library scales; the summary
// after the run prints those ratios.
//
// The files: $SORVIK_BENCH_PDF when set (one file); otherwise the readable
// PDFs of the corpus ($SORVIK_CORPUS, default ../shared/corpus beside the
// source tree) that are not encrypted and open without a failure. Every
// thread gets its own copies in a temporary folder and starts at a
// different place in the list.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchCorpus.h"
#include "bench/BenchReadFile.h"
#include "include/VornInit.h"

namespace {

constexpr int kMaxThreads = 8;

std::vector<std::string> g_sources;
std::vector<std::vector<std::string>> g_copies;  // per thread
std::string g_folder;
std::map<int, double> g_rates;

std::vector<std::string> SourceFiles() {
    if (const char* env = std::getenv("SORVIK_BENCH_PDF")) return {env};
    std::vector<std::string> files;
    for (const BenchCorpusFile& f : BenchCorpusReadable("pdf/real/")) files.push_back(f.path);
    return files;
}

// Opens a file, loads every object in use, decodes every stream and closes
// it. The stream bytes read and one for the document; 0 when the file
// could not be opened.
size_t LoadDocument(const std::string& path) {
    const BenchFileRead read = BenchReadFile(path);
    return read.opened && read.code == 0 ? read.streamBytes + 1 : 0;
}

void BM_OpenLoadDecodeOwnCopies(benchmark::State& state) {
    if (g_copies.empty()) return state.SkipWithError("no input files");
    if (VornInit(nullptr) != 0) return state.SkipWithError("VornInit failed");
    const std::vector<std::string>& files = g_copies[size_t(state.thread_index())];
    // Threads start at different places, so that they work on different files.
    size_t next = files.size() * size_t(state.thread_index()) / size_t(state.threads());
    int64_t documents = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const size_t read = LoadDocument(files[next]);
        if (read == 0) {
            state.SkipWithError("a document could not be opened");
            break;
        }
        bytes += int64_t(read);
        ++documents;
        next = (next + 1) % files.size();
    }
    state.SetItemsProcessed(documents);
    state.SetBytesProcessed(bytes);
    VornTerm();
}

// Ratios against the single thread, taken from the reports as they come.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) g_rates[int(run.threads)] = it->second.value;
        }
    }
};

BENCHMARK(BM_OpenLoadDecodeOwnCopies)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->MinTime(3.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Copies every source file that opens once per thread, so that no two
// threads share a file.
bool MakeCopies() {
    for (const std::string& source : SourceFiles())
        if (LoadDocument(source) != 0) g_sources.push_back(source);
    if (g_sources.empty()) return false;
    g_folder = "/tmp/sorvik-thread-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(g_folder);
    g_copies.assign(kMaxThreads, {});
    for (int t = 0; t < kMaxThreads; ++t) {
        for (size_t i = 0; i < g_sources.size(); ++i) {
            const std::string copy = g_folder + "/t" + std::to_string(t) + "-" + std::to_string(i) + ".pdf";
            std::error_code error;
            std::filesystem::copy_file(g_sources[i], copy, std::filesystem::copy_options::overwrite_existing, error);
            if (error) return false;
            g_copies[size_t(t)].push_back(copy);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The process-wide state stays up between runs.
    VornInit(nullptr);
    const bool ready = MakeCopies();
    std::printf("input: %zu file(s), copied for %d threads%s\n", g_sources.size(), kMaxThreads,
                ready ? "" : " (copying failed)");
    if (!ready) g_copies.clear();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    VornTerm();
    benchmark::Shutdown();
    const double one = g_rates.count(1) ? g_rates[1] : 0;
    for (const auto& [threads, rate] : g_rates)
        if (one > 0) std::printf("threads %d: %.2f times the work of one thread\n", threads, rate / one);
    if (!g_folder.empty()) std::filesystem::remove_all(g_folder);
    return 0;
}
