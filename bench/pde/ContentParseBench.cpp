// The content reader's speed on a large vector-heavy file: every page's
// content parsed into elements through the client tables, beside MuPDF's
// tools doing comparable work on the same file, every run a fresh process
// so that its peak resident memory is its own (wait4):
//   ours          open the file as a document (PDDocOpen), acquire every
//                 page and its content (PagePDEContentAcquire, which parses
//                 the content streams into elements), count the content's
//                 elements, release both, close.
//   mutool_trace  `mutool draw -F trace -o /dev/null FILE`: MuPDF
//                 interprets every page's content and prints each drawing
//                 call (to /dev/null).
//   mutool_clean  `mutool clean -c FILE OUT`: MuPDF parses every content
//                 stream and writes it anew (and the whole file with it).
//
// and the content writer's, on the same file in the same run:
//   ours_write      as ours, and every page's content written back through
//                   the writer (PagePDEContentSetContent: a new content
//                   stream and Resources dictionary made from the elements)
//                   before its release; the document saved whole as a copy
//                   (PDDocSave, PD_SAVE_FULL | PD_SAVE_COPY), then closed.
//                   The page's filter is kept, so the new streams are
//                   compressed again (Flate, as read).
//   ours_write_plain  the same with the page's filters cleared before the
//                   write (PagePDEContentSetFilters(page, 0, NULL)): the new
//                   streams are written uncompressed, as mutool clean -s
//                   writes them.
//   mutool_clean_s  `mutool clean -s FILE OUT`: MuPDF parses and rewrites
//                   every content stream, and writes the file.
//
// The file: the corpus PDFs (pdf/, checked cleanly by qpdf, not encrypted)
// that the library parses without a raise on any page, that mutool
// interprets, and whose pages carry at least kMinContentPerPage decoded
// content bytes on average (text and drawings rather than scanned images),
// joined page by page with qpdf into a base file, then copies of the base
// (distinct names, so that qpdf shares nothing between them) joined until
// $SORVIK_BENCH_CONTENT_PAGES pages (default 2000) are reached. Both are
// kept in the bench cache (bench/cosfile/BigFile.h) as content-base.pdf and
// content-<pages>.pdf; delete them to make them again.
//
// Counters: pages, content_MiB (decoded content streams of the file),
// elements (top-level elements the library made), peak_MiB, us_per_page,
// and on ours x_mutool_trace and x_mutool_clean (the peer's time / ours:
// above 1, ours is faster) with mem_x_mutool_trace and mem_x_mutool_clean
// (the peer's peak / ours); on both writers of ours x_mutool_clean_s and
// mem_x_mutool_clean_s, and out_MiB on both writers (the file written).
// Counters and the closing tables take the fastest run of each over
// iterations and repetitions; other work on the machine only adds time.
//
// `sorvik_bench_content --run-client parse|probe FILE` runs the library's
// side once and prints what it saw (probe also reads the content streams
// for their size, untimed work); `--run-client write|write-plain FILE OUT`
// writes OUT.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchCorpus.h"
#include "bench/cosfile/BigFile.h"
#include "bench/pde/ContentClient.h"
#include "include/VornInit.h"

namespace {

// Files with less content than this per page are mostly images or blank.
constexpr uint64_t kMinContentPerPage = 2000;

std::string g_self;

// What the library's side printed.
struct Probe {
    bool ok = false;
    uint64_t pages = 0;
    uint64_t elements = 0;
    uint64_t failed = 0;
    uint64_t bytes = 0;
};

bool Exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

Probe RunProbe(const std::string& path, const char* mode) {
    Probe probe;
    const std::string report = BenchCacheDir() + "/content-probe-" + std::to_string(getpid()) + ".txt";
    const int status = BenchRun({g_self, "--run-client", mode, path}, nullptr, report.c_str());
    std::ifstream in(report);
    std::string w1, w2, w3, w4;
    if (in >> w1 >> probe.pages >> w2 >> probe.elements >> w3 >> probe.failed >> w4 >> probe.bytes)
        probe.ok = status == 0 && w1 == "pages" && w2 == "elements" && w3 == "failed" && w4 == "bytes";
    std::remove(report.c_str());
    return probe;
}

bool QpdfOk(int status) { return status == 0 || status == 3; }  // 3: warnings only

uint32_t PagesOf(const std::string& path) {
    const std::string out = BenchCacheDir() + "/content-npages-" + std::to_string(getpid()) + ".txt";
    uint32_t pages = 0;
    if (QpdfOk(BenchRun({"qpdf", "--show-npages", path}, nullptr, out.c_str()))) {
        std::ifstream in(out);
        in >> pages;
    }
    std::remove(out.c_str());
    return pages;
}

// The corpus PDFs the base is made of.
std::vector<std::string> ContentInputs() {
    std::vector<std::string> inputs;
    for (const BenchCorpusFile& file : BenchCorpusReadable("pdf/")) {
        const Probe probe = RunProbe(file.path, "probe");
        if (!probe.ok || probe.failed != 0 || probe.pages == 0 || probe.bytes / probe.pages < kMinContentPerPage)
            continue;
        if (BenchRun({"mutool", "draw", "-F", "trace", "-o", "/dev/null", file.path}, nullptr) != 0) continue;
        std::printf("content: %s, %llu pages, %llu content bytes\n", file.path.c_str(),
                    (unsigned long long)probe.pages, (unsigned long long)probe.bytes);
        inputs.push_back(file.path);
    }
    return inputs;
}

std::string MakeBase() {
    const std::string base = BenchCacheDir() + "/content-base.pdf";
    if (Exists(base)) return base;
    const std::vector<std::string> inputs = ContentInputs();
    if (inputs.empty()) return {};
    std::vector<std::string> argv{"qpdf", "--empty", "--pages"};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    argv.push_back("--");
    argv.push_back(base + ".part");
    if (!QpdfOk(BenchRun(argv, nullptr)) || std::rename((base + ".part").c_str(), base.c_str()) != 0) return {};
    return base;
}

// The file of at least targetPages pages: whole copies of the base.
std::string MakeContentFile(uint32_t targetPages) {
    const std::string out = BenchCacheDir() + "/content-" + std::to_string(targetPages) + ".pdf";
    if (Exists(out)) return out;
    const std::string base = MakeBase();
    if (base.empty()) return {};
    const uint32_t basePages = PagesOf(base);
    if (basePages == 0) return {};
    const uint32_t copies = (targetPages + basePages - 1) / basePages;
    std::vector<std::string> argv{"qpdf", "--empty", "--pages"};
    for (uint32_t i = 0; i < copies; ++i) {
        // A distinct name per copy: qpdf reads each name once and would
        // share the objects of repeated pages.
        const std::string copy = BenchCacheDir() + "/copies/content-base-" + std::to_string(i) + ".pdf";
        if (!Exists(copy) && symlink(base.c_str(), copy.c_str()) != 0) return {};
        argv.push_back(copy);
    }
    argv.push_back("--");
    argv.push_back(out + ".part");
    if (!QpdfOk(BenchRun(argv, nullptr)) || std::rename((out + ".part").c_str(), out.c_str()) != 0) return {};
    return out;
}

uint32_t TargetPages() {
    const char* env = std::getenv("SORVIK_BENCH_CONTENT_PAGES");
    const unsigned long n = env && *env ? std::strtoul(env, nullptr, 10) : 0;
    return n ? uint32_t(n) : 2000;
}

struct Result {
    double seconds = 0;
    long peakKiB = 0;
    long outBytes = 0;  // the file written, for the writers
};
std::map<std::string, Result> g_results;  // by tool

// The peers each of ours is measured against.
std::vector<std::string> PeersOf(const std::string& tool) {
    if (tool == "ours") return {"mutool_trace", "mutool_clean"};
    if (tool == "ours_write" || tool == "ours_write_plain") return {"mutool_clean_s"};
    return {};
}

std::vector<std::string> Command(const std::string& tool, const std::string& in, const std::string& out) {
    if (tool == "mutool_trace") return {"mutool", "draw", "-F", "trace", "-o", "/dev/null", in};
    if (tool == "mutool_clean") return {"mutool", "clean", "-c", in, out};
    if (tool == "mutool_clean_s") return {"mutool", "clean", "-s", in, out};
    if (tool == "ours_write") return {g_self, "--run-client", "write", in, out};
    if (tool == "ours_write_plain") return {g_self, "--run-client", "write-plain", in, out};
    return {g_self, "--run-client", "parse", in};
}

long SizeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

void RunOne(benchmark::State& state, const std::string& tool, const std::string& path, const Probe& file) {
    if (path.empty() || !file.ok) return state.SkipWithError("no input file");
    const std::string out = BenchCacheDir() + "/content-out-" + std::to_string(getpid()) + ".pdf";
    const std::vector<std::string> argv = Command(tool, path, out);
    Result& result = g_results[tool];
    for (auto _ : state) {
        long peak = 0;
        const auto start = std::chrono::steady_clock::now();
        const int status = BenchRun(argv, &peak);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.outBytes = SizeOf(out);
        std::remove(out.c_str());
        if (status != 0) {
            state.SkipWithError((tool + " failed with status " + std::to_string(status)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        if (result.seconds == 0 || seconds < result.seconds) result.seconds = seconds;
        if (peak > result.peakKiB) result.peakKiB = peak;
    }
    state.counters["pages"] = double(file.pages);
    state.counters["content_MiB"] = double(file.bytes) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = double(result.peakKiB) / 1024.0;
    state.counters["us_per_page"] = result.seconds * 1e6 / double(file.pages);
    if (result.outBytes) state.counters["out_MiB"] = double(result.outBytes) / (1024.0 * 1024.0);
    if (PeersOf(tool).empty()) return;
    state.counters["elements"] = double(file.elements);
    for (const std::string& peer : PeersOf(tool)) {
        const auto found = g_results.find(peer);
        if (found == g_results.end() || found->second.seconds == 0) continue;
        state.counters[std::string("x_") + peer] = found->second.seconds / result.seconds;
        state.counters[std::string("mem_x_") + peer] = double(found->second.peakKiB) / double(result.peakKiB);
    }
}

void PrintTable(const Probe& file) {
    const Result ours = g_results["ours"], trace = g_results["mutool_trace"], clean = g_results["mutool_clean"];
    if (ours.seconds == 0) return;
    std::printf("\n%7s %11s %9s %9s %9s %8s %8s %8s %8s %8s\n", "pages", "content_MiB", "ours_ms", "trace_ms",
                "clean_ms", "x_trace", "x_clean", "ours_MiB", "trace_MiB", "clean_MiB");
    std::printf("%7llu %11.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8.1f %8.1f %8.1f\n", (unsigned long long)file.pages,
                double(file.bytes) / (1024.0 * 1024.0), ours.seconds * 1e3, trace.seconds * 1e3,
                clean.seconds * 1e3, trace.seconds / ours.seconds, clean.seconds / ours.seconds,
                ours.peakKiB / 1024.0, trace.peakKiB / 1024.0, clean.peakKiB / 1024.0);
    std::printf("x_trace, x_clean: the peer's time / ours (above 1: ours is faster); fastest run of each.\n");
}

void PrintWriteTable(const Probe& file) {
    const Result clean = g_results["mutool_clean_s"];
    bool header = false;
    for (const char* tool : {"ours_write", "ours_write_plain"}) {
        const Result ours = g_results[tool];
        if (ours.seconds == 0) continue;
        if (!header) {
            std::printf("\n%-17s %7s %11s %9s %10s %9s %8s %10s %8s %10s %9s\n", "writer", "pages", "content_MiB",
                        "ours_ms", "clean_s_ms", "x_clean_s", "ours_MiB", "clean_s_MiB", "mem_x", "ours_out",
                        "clean_out");
            header = true;
        }
        std::printf("%-17s %7llu %11.1f %9.1f %10.1f %9.2f %8.1f %10.1f %8.2f %10.1f %9.1f\n", tool,
                    (unsigned long long)file.pages, double(file.bytes) / (1024.0 * 1024.0), ours.seconds * 1e3,
                    clean.seconds * 1e3, clean.seconds / ours.seconds, ours.peakKiB / 1024.0, clean.peakKiB / 1024.0,
                    ours.peakKiB ? double(clean.peakKiB) / double(ours.peakKiB) : 0.0, ours.outBytes / 1048576.0,
                    clean.outBytes / 1048576.0);
    }
    if (header)
        std::printf("x_clean_s, mem_x: mutool clean -s's time and peak / ours (above 1: ours is faster, smaller);\n"
                    "out in MiB; fastest run of each.\n");
}

// The child side: prints what the library saw; exit status 0 when nothing
// was raised on any page.
int RunClient(const char* mode, const char* path, const char* outPath) {
    const bool probe = std::strcmp(mode, "probe") == 0;
    const bool plain = std::strcmp(mode, "write-plain") == 0;
    const bool write = plain || std::strcmp(mode, "write") == 0;
    if (write != (outPath != nullptr)) return 2;
    if (!probe && !write && std::strcmp(mode, "parse") != 0) return 2;
    if (VornInit(nullptr) != 0) return 2;
    ContentCounts counts;
    const int32_t code = ContentClientRun(path, probe, outPath, plain, &counts);
    std::printf("pages %llu elements %llu failed %llu bytes %llu code 0x%x first 0x%x\n",
                (unsigned long long)counts.pages, (unsigned long long)counts.elements,
                (unsigned long long)counts.failed, (unsigned long long)counts.bytes, unsigned(code),
                unsigned(counts.firstCode));
    VornTerm();
    return code == 0 && counts.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--run-client") == 0)
        return RunClient(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    g_self.assign(self, size_t(n));
    benchmark::Initialize(&argc, argv);

    const uint32_t target = TargetPages();
    const std::string path = MakeContentFile(target);
    const Probe file = path.empty() ? Probe{} : RunProbe(path, "probe");
    std::printf("content %u: %s, %llu pages, %llu content bytes, %llu elements%s\n", target,
                path.empty() ? "(not made)" : path.c_str(), (unsigned long long)file.pages,
                (unsigned long long)file.bytes, (unsigned long long)file.elements,
                file.ok ? "" : " (the library did not read it cleanly)");
    // The peers first, so that ours can report its ratios to them.
    for (const char* tool : {"mutool_trace", "mutool_clean", "ours", "mutool_clean_s", "ours_write", "ours_write_plain"}) {
        const bool writes = std::strncmp(tool, "mutool_clean_s", 14) == 0 || std::strncmp(tool, "ours_write", 10) == 0;
        const std::string name = std::string(writes ? "ContentWrite/" : "Content/") + std::to_string(target) + "/" + tool;
        const std::string which = tool;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [which, path, file](benchmark::State& state) { RunOne(state, which, path, file); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable(file);
    PrintWriteTable(file);
    return 0;
}
