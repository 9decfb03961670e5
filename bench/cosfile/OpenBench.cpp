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
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "include/VornInit.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

#ifndef SORVIK_SOURCE_DIR
#define SORVIK_SOURCE_DIR "."
#endif

std::string g_pdf;
std::map<std::string, double> g_seconds;

std::string Corpus() {
    const char* env = std::getenv("SORVIK_CORPUS");
    return env && *env ? env : std::string(SORVIK_SOURCE_DIR) + "/../shared/corpus";
}

// Joins the corpus files with classic tables into one file.
std::string MakeLargeFile() {
    if (const char* env = std::getenv("SORVIK_BENCH_PDF")) return env;
    std::ifstream manifest(Corpus() + "/manifest.tsv");
    std::string line, inputs;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream split(line);
        std::string col;
        while (std::getline(split, col, '\t')) cols.push_back(col);
        if (cols.size() < 12 || cols[0].rfind("pdf/real/", 0) != 0 || cols[6] != "ok") continue;
        if (cols[4].find("xref-table") == std::string::npos || cols[4].find("encrypted") != std::string::npos)
            continue;
        inputs += " '" + Corpus() + "/" + cols[0] + "'";
    }
    const std::string out = "/tmp/sorvik-open-bench-" + std::to_string(getpid()) + ".pdf";
    const std::string command = "qpdf --empty --object-streams=disable --pages" + inputs + " -- '" + out + "'";
    const int status = std::system(command.c_str());
    if (status != 0 && WEXITSTATUS(status) != 3) return {};
    return out;
}

void ReadAll(const KEIOStmPtr& stream, size_t* bytes) {
    char buffer[65536];
    for (;;) {
        stream->Read(buffer, sizeof buffer);
        const int32_t n = stream->GetLastCount();
        if (n <= 0) break;
        *bytes += size_t(n);
    }
}

// Opens the file, loads every object in use and decodes every stream
// (raw data where this build has no codec for a filter). 0 when it worked.
int RunOurs(const std::string& path) {
    if (VornInit(nullptr) != 0) return 2;
    KEFile file = nullptr;
    KEPathName name = nullptr;
    int result = 1;
    KECatchRaise([&] {
        name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
        if (KEFileSysOpenFile(nullptr, name, KE_FILE_MODE_READ, &file) != 0) return;
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        _t_CosDoc* doc = CosDocOpenFromStream(stream);
        const uint32_t highest = doc->fileContext->HighestObjNum();
        size_t bytes = 0;
        uint32_t loaded = 0;
        for (uint32_t n = 1; n <= highest; ++n) {
            CosXrefEntry entry = doc->fileContext->FindEntry(n);
            if (!entry || !entry->IsInUse()) continue;
            const CosObj obj = doc->fileContext->GetOrMakeObj(n, uint16_t(entry->GetGeneration()));
            ++loaded;
            if (CosObjGetType(obj) != kCosStream) continue;
            KEIOStmPtr data;
            if (KECatchRaise([&] { ReadAll(CosStreamOpenStm(data, obj, kCosStreamDecoded), &bytes); })) {
                KEIOStmPtr raw;
                ReadAll(CosStreamOpenStm(raw, obj, kCosStreamOwnRaw), &bytes);
            }
        }
        CosDocFree(doc);
        if (std::getenv("SORVIK_BENCH_VERBOSE"))
            std::fprintf(stderr, "objects %u, stream bytes %zu\n", loaded, bytes);
        result = bytes > 0 ? 0 : 1;
    });
    if (file) KEFileClose(file);
    if (name) KEFileSysReleasePathName(nullptr, name);
    VornTerm();
    return result;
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
