// The object layer at scale: files of 25,000 to 200,000 objects made from
// the corpus (bench/cosfile/BigFile.h), with a classic cross-reference
// table and with object streams, and six workloads on each, every run a
// child process so that its peak resident memory is its own:
//   open    open the file and close it. Peers: `mutool show FILE trailer`
//           and `qpdf --show-object=trailer FILE`, which read the
//           cross-reference data and print the trailer and nothing more
//           (`mutool info` would load every page and its resources).
//   load    open and load every object reachable from the trailer. Peers:
//           `mutool clean FILE OUT` and `qpdf --stream-data=preserve FILE
//           OUT`, which load every object and write them out, streams as
//           they are.
//   decode  the same and read every stream decoded (raw where decoding
//           fails). Peers: `mutool clean -d FILE OUT` and `qpdf
//           --decode-level=generalized --compress-streams=n FILE OUT`,
//           which write every stream decoded, and `qpdf --check FILE`.
//   save    load, then save the whole document as a new file (full save,
//           as a copy: the document stays on its file). Peers: `mutool
//           clean FILE OUT` and `qpdf FILE OUT`, plain rewrites. The
//           counter out_MiB is the size of the file written.
//   pages   open the file as a document (PDModel), count its pages and
//           acquire and release every page. Peers: `mutool pages FILE`,
//           which loads every page and prints its boxes, and `qpdf
//           --show-npages FILE`, which counts the pages. The objects
//           counter is the number of pages here.
//   count   open the file as a document and count its pages. Peers:
//           `mutool show FILE trailer/Root/Pages/Count`, which reads the
//           same entry, and `qpdf --show-npages FILE`.
//   decrypt on the largest size only, the object-stream file encrypted with
//           AES-256 (empty user password): open it as a document and read
//           every object and every stream decoded. Peers: `mutool clean -d
//           FILE OUT`, which decrypts and decodes every stream, and `qpdf
//           --decrypt FILE OUT`, which decrypts and writes every stream.
//   encrypt on the largest size only, the object-stream file: open it as a
//           document, give it AES-256 security (revision 6, user and
//           owner passwords) and save it in full as a new file. Peers:
//           `mutool clean -E aes-256 -U u -O o FILE OUT` and `qpdf
//           --encrypt u o 256 -- FILE OUT`.
//   budget  open and load every object reachable from the trailer, as load
//           does, with the object cache's budget at its 1 MiB minimum
//           (Cos#60); the library alone. The counter B_per_obj_added is
//           what each object beyond those of the smallest file measured
//           adds to the peak.
// And once, on the corpus rather than the large files:
//   merge   a new document gets every page of each corpus PDF in turn
//           (PDDocCreate, then PDDocOpen, PDDocInsertPages of all pages
//           and PDDocClose per file), and is saved in full as a new file.
//           Peers: `qpdf --empty --pages F1 F2 ... -- OUT` and `mutool
//           merge -o OUT F1 F2 ...`. The inputs are the corpus PDFs that
//           qpdf checks cleanly, that are not encrypted, that open here
//           and that each peer merges on its own; the list is made once
//           and is the same for all three. Counters: files, pages (of the
//           merged document), peak_MiB, out_MiB, ms_per_page.
// The library runs through its client tables (bench/cosfile/BenchClient.h)
// in a fresh process, this program started again with --run-client, so it
// pays for exec and loading like its peers. The peers also write the
// output file: the ratios are an upper bound of their reading cost.
//
// Counters: objects in the file; peak_MiB; us_per_obj (time / objects);
// B_per_obj (peak memory / objects); on the library's runs x_mutool and
// x_qpdf (the peer's time / ours: above 1, ours is faster) and mem_x_mutool,
// mem_x_qpdf (the peer's peak / ours). The counters and the table that
// follows the run take the fastest run of each, over iterations and
// repetitions (--benchmark_repetitions), as other work on the machine only
// adds time; the benchmark's own time column is the mean.
//
// $SORVIK_BENCH_SIZES: comma-separated object counts (default
// 25000,50000,100000,200000); 0 makes no large file (the merge alone).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchCorpus.h"
#include "bench/cosfile/BenchClient.h"
#include "bench/cosfile/BigFile.h"
#include "include/VornInit.h"

namespace {

std::string g_self;

struct Result {
    double seconds = 0;
    long peakKiB = 0;
    uint32_t objects = 0;
};
std::map<std::string, Result> g_results;  // by "form/size/work/tool"

std::vector<uint32_t> Sizes();

const char* const kWorkNames[] = {"open",  "load",  "decode",  "save",    "pages",
                                  "count", "merge", "decrypt", "encrypt", "budget"};

struct Run {
    std::string tool;  // "ours", "mutool", "qpdf", "qpdf_check"
    ClientWork work;
    BigFile file;
    BigFileForm form;
    uint32_t target;
};

std::string Key(const Run& run, const std::string& tool) {
    return std::string(BigFileFormName(run.form)) + "/" + std::to_string(run.target) + "/" +
           kWorkNames[int(run.work)] + "/" + tool;
}

std::vector<std::string> Command(const Run& run, const std::string& out) {
    const std::string& in = run.file.path;
    if (run.tool == "ours") {
        if (run.work == ClientWork::kSave || run.work == ClientWork::kEncrypt)
            return {g_self, "--run-client", kWorkNames[int(run.work)], in, out};
        return {g_self, "--run-client", kWorkNames[int(run.work)], in};
    }
    if (run.tool == "qpdf_check") return {"qpdf", "--check", in};
    const bool mutool = run.tool == "mutool";
    switch (run.work) {
        case ClientWork::kOpen:
            return mutool ? std::vector<std::string>{"mutool", "show", in, "trailer"}
                          : std::vector<std::string>{"qpdf", "--show-object=trailer", in};
        case ClientWork::kLoad:
        case ClientWork::kBudget:
            return mutool ? std::vector<std::string>{"mutool", "clean", in, out}
                          : std::vector<std::string>{"qpdf", "--stream-data=preserve", in, out};
        case ClientWork::kEncrypt:
            return mutool ? std::vector<std::string>{"mutool", "clean", "-E", "aes-256", "-U", "u", "-O", "o", in, out}
                          : std::vector<std::string>{"qpdf", "--encrypt", "u", "o", "256", "--", in, out};
        case ClientWork::kDecrypt:
            return mutool ? std::vector<std::string>{"mutool", "clean", "-d", in, out}
                          : std::vector<std::string>{"qpdf", "--decrypt", in, out};
        case ClientWork::kDecode:
            return mutool ? std::vector<std::string>{"mutool", "clean", "-d", in, out}
                          : std::vector<std::string>{"qpdf", "--decode-level=generalized", "--compress-streams=n", in,
                                                     out};
        case ClientWork::kSave:
            return mutool ? std::vector<std::string>{"mutool", "clean", in, out}
                          : std::vector<std::string>{"qpdf", in, out};
        case ClientWork::kPages:
            return mutool ? std::vector<std::string>{"mutool", "pages", in}
                          : std::vector<std::string>{"qpdf", "--show-npages", in};
        case ClientWork::kCount:
            return mutool ? std::vector<std::string>{"mutool", "show", in, "trailer/Root/Pages/Count"}
                          : std::vector<std::string>{"qpdf", "--show-npages", in};
        case ClientWork::kMerge:
            break;  // MergeCommand
    }
    return {};
}

bool Succeeded(const std::string& tool, int status) {
    return status == 0 || (tool.rfind("qpdf", 0) == 0 && status == 3);
}

// What the iterations of one benchmark measured.
struct TimedRuns {
    long peakKiB = 0;   // the highest peak
    double best = 0;    // the fastest run, seconds; 0 when none succeeded
    uint64_t written = 0;  // the size of the output file
};

// Runs argv once per iteration, each a fresh process (the library's own
// run writes report); the output file goes after each run, untimed.
TimedRuns TimeRuns(benchmark::State& state, const std::vector<std::string>& argv, const std::string& tool,
                   const std::string& out, const std::string& report) {
    TimedRuns timed;
    for (auto _ : state) {
        long iterationPeak = 0;
        const auto start = std::chrono::steady_clock::now();
        const int status = BenchRun(argv, &iterationPeak, tool == "ours" ? report.c_str() : nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!Succeeded(tool, status)) {
            state.SkipWithError((tool + " failed with status " + std::to_string(status)).c_str());
            break;
        }
        state.SetIterationTime(seconds);
        if (timed.best == 0 || seconds < timed.best) timed.best = seconds;
        if (iterationPeak > timed.peakKiB) timed.peakKiB = iterationPeak;
        struct stat st{};
        if (stat(out.c_str(), &st) == 0) timed.written = uint64_t(st.st_size);
        std::remove(out.c_str());
    }
    return timed;
}

void RunOne(benchmark::State& state, const Run& run) {
    if (run.file.path.empty()) return state.SkipWithError("no input file");
    const std::string out = BenchCacheDir() + "/out-" + std::to_string(getpid()) + ".pdf";
    const std::string report = BenchCacheDir() + "/report-" + std::to_string(getpid()) + ".txt";
    const std::vector<std::string> argv = Command(run, out);
    const TimedRuns timed = TimeRuns(state, argv, run.tool, out, report);
    const long peak = timed.peakKiB;
    const double best = timed.best;
    const uint64_t written = timed.written;
    if (best == 0) return;
    // The fastest run of this and earlier repetitions: other work on the
    // machine only ever adds time.
    Result& result = g_results[Key(run, run.tool)];
    if (result.seconds == 0 || best < result.seconds) result.seconds = best;
    if (peak > result.peakKiB) result.peakKiB = peak;
    result.objects = run.file.objects;
    const double objects = double(run.file.objects);
    state.counters["objects"] = objects;
    state.counters["peak_MiB"] = double(peak) / 1024.0;
    state.counters["us_per_obj"] = result.seconds * 1e6 / objects;
    state.counters["B_per_obj"] = double(peak) * 1024.0 / objects;
    if (run.work == ClientWork::kSave) state.counters["out_MiB"] = double(written) / (1024.0 * 1024.0);
    if (run.tool != "ours") return;
    if (run.work == ClientWork::kBudget) {
        // What each object beyond the smallest file's adds to the peak.
        const Result* smallest = nullptr;
        for (const uint32_t size : Sizes()) {
            const auto found = g_results.find(std::string(BigFileFormName(run.form)) + "/" + std::to_string(size) +
                                              "/budget/ours");
            if (found != g_results.end() && found->second.objects < run.file.objects) {
                smallest = &found->second;
                break;
            }
        }
        if (smallest)
            state.counters["B_per_obj_added"] = double(peak - smallest->peakKiB) * 1024.0 /
                                                double(run.file.objects - smallest->objects);
    }
    std::ifstream in(report);
    uint64_t loaded = 0;
    std::string word;
    if (in >> word >> loaded && word == "objects") state.counters["loaded"] = double(loaded);
    std::remove(report.c_str());
    for (const char* peer : {"mutool", "qpdf", "qpdf_check"}) {
        const auto found = g_results.find(Key(run, peer));
        if (found == g_results.end() || found->second.seconds == 0) continue;
        state.counters[std::string("x_") + peer] = found->second.seconds / result.seconds;
        state.counters[std::string("mem_x_") + peer] = double(found->second.peakKiB) / double(result.peakKiB);
    }
}

// The merge's command for tool over the inputs, writing out.
std::vector<std::string> MergeCommand(const std::string& tool, const std::vector<std::string>& inputs,
                                      const std::string& out) {
    std::vector<std::string> argv;
    if (tool == "ours") {
        argv = {g_self, "--run-client", "merge", out};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
    } else if (tool == "mutool") {
        argv = {"mutool", "merge", "-o", out};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
    } else {
        argv = {"qpdf", "--empty", "--pages"};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        argv.push_back("--");
        argv.push_back(out);
    }
    return argv;
}

// The merge's inputs, chosen on first use: the corpus PDFs that qpdf
// checks cleanly and that are not encrypted, less those that do not open
// here (`--run-client count`) and those that a peer does not merge alone.
const std::vector<std::string>& MergeInputs() {
    static const std::vector<std::string> inputs = [] {
        std::vector<std::string> chosen;
        const std::string out = BenchCacheDir() + "/merge-probe-" + std::to_string(getpid()) + ".pdf";
        for (const BenchCorpusFile& file : BenchCorpusReadable("pdf/")) {
            bool ok = BenchRun({g_self, "--run-client", "count", file.path}, nullptr) == 0;
            for (const char* peer : {"mutool", "qpdf"}) {
                if (ok) ok = Succeeded(peer, BenchRun(MergeCommand(peer, {file.path}, out), nullptr));
                std::remove(out.c_str());
            }
            if (ok)
                chosen.push_back(file.path);
            else
                std::printf("merge: %s left out\n", file.path.c_str());
        }
        std::printf("merge: %zu corpus files\n", chosen.size());
        return chosen;
    }();
    return inputs;
}

void RunMerge(benchmark::State& state, const std::string& tool) {
    const std::vector<std::string>& inputs = MergeInputs();
    if (inputs.empty()) return state.SkipWithError("no corpus file to merge");
    const std::string out = BenchCacheDir() + "/merged-" + std::to_string(getpid()) + ".pdf";
    const std::string report = BenchCacheDir() + "/report-" + std::to_string(getpid()) + ".txt";
    const std::vector<std::string> argv = MergeCommand(tool, inputs, out);
    const TimedRuns timed = TimeRuns(state, argv, tool, out, report);
    const long peak = timed.peakKiB;
    const double best = timed.best;
    const uint64_t written = timed.written;
    if (best == 0) return (void)std::remove(report.c_str());
    Result& result = g_results["merge/" + tool];
    if (result.seconds == 0 || best < result.seconds) result.seconds = best;
    if (peak > result.peakKiB) result.peakKiB = peak;
    state.counters["files"] = double(inputs.size());
    state.counters["peak_MiB"] = double(peak) / 1024.0;
    state.counters["out_MiB"] = double(written) / (1024.0 * 1024.0);
    if (tool != "ours") return;
    std::ifstream in(report);
    std::string word;
    uint64_t pages = 0;
    if (in >> word >> pages && word == "pages" && pages > 0) {
        state.counters["pages"] = double(pages);
        state.counters["ms_per_page"] = result.seconds * 1e3 / double(pages);
    }
    std::remove(report.c_str());
    for (const char* peer : {"mutool", "qpdf"}) {
        const auto found = g_results.find(std::string("merge/") + peer);
        if (found == g_results.end() || found->second.seconds == 0) continue;
        state.counters[std::string("x_") + peer] = found->second.seconds / result.seconds;
        state.counters[std::string("mem_x_") + peer] = double(found->second.peakKiB) / double(result.peakKiB);
    }
}

void PrintMergeTable() {
    const auto get = [](const char* tool) {
        const auto found = g_results.find(std::string("merge/") + tool);
        return found == g_results.end() ? Result{} : found->second;
    };
    const Result ours = get("ours"), mutool = get("mutool"), qpdf = get("qpdf");
    if (ours.seconds == 0) return;
    std::printf("\nmerge of %zu corpus files: ours %.1f ms, mutool %.1f ms, qpdf %.1f ms (x_mut %.2f, x_qpdf %.2f); "
                "peak MiB ours %.1f, mutool %.1f, qpdf %.1f\n",
                MergeInputs().size(), ours.seconds * 1e3, mutool.seconds * 1e3, qpdf.seconds * 1e3,
                mutool.seconds / ours.seconds, qpdf.seconds / ours.seconds, ours.peakKiB / 1024.0,
                mutool.peakKiB / 1024.0, qpdf.peakKiB / 1024.0);
}

// The child side of the merge: prints the pages of the merged document,
// the inputs merged and those that did not open.
int RunMergeClient(const char* outPath, const std::vector<std::string>& inputs) {
    if (VornInit(nullptr) != 0) return 2;
    ClientTables tables;
    if (!ClientTablesFind(&tables)) return 2;
    ClientCounts counts;
    const int32_t code = ClientMerge(tables, inputs, outPath, &counts);
    std::printf("pages %llu merged %llu unopened %llu code 0x%x\n", (unsigned long long)counts.objects,
                (unsigned long long)counts.streams, (unsigned long long)counts.undecoded, unsigned(code));
    VornTerm();
    return code == 0 ? 0 : 1;
}

std::vector<uint32_t> Sizes() {
    const char* env = std::getenv("SORVIK_BENCH_SIZES");
    std::stringstream list(env && *env ? env : "25000,50000,100000,200000");
    std::vector<uint32_t> sizes;
    std::string item;
    while (std::getline(list, item, ','))
        if (const unsigned long n = std::strtoul(item.c_str(), nullptr, 10)) sizes.push_back(uint32_t(n));
    return sizes;
}

void PrintTable(const std::vector<Run>& runs) {
    std::printf("\n%-7s %7s %-7s %9s %9s %9s %9s %7s %7s %8s %8s %8s %8s %8s\n", "form", "objects", "work",
                "ours_ms", "mutool_ms", "qpdf_ms", "check_ms", "x_mut", "x_qpdf", "ours_MiB", "mut_MiB", "qpdf_MiB",
                "us/obj", "B/obj");
    for (const Run& run : runs) {
        if (run.tool != "ours") continue;
        const auto get = [&](const char* tool) {
            const auto found = g_results.find(Key(run, tool));
            return found == g_results.end() ? Result{} : found->second;
        };
        const Result ours = get("ours"), mutool = get("mutool"), qpdf = get("qpdf"), check = get("qpdf_check");
        if (ours.seconds == 0) continue;
        const double objects = double(run.file.objects);
        std::printf("%-7s %7u %-7s %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %8.1f %8.1f %8.1f %8.2f %8.0f\n",
                    BigFileFormName(run.form), run.file.objects, kWorkNames[int(run.work)], ours.seconds * 1e3,
                    mutool.seconds * 1e3, qpdf.seconds * 1e3, check.seconds * 1e3,
                    mutool.seconds / ours.seconds, qpdf.seconds / ours.seconds, ours.peakKiB / 1024.0,
                    mutool.peakKiB / 1024.0, qpdf.peakKiB / 1024.0, ours.seconds * 1e6 / objects,
                    ours.peakKiB * 1024.0 / objects);
    }
    std::printf("x_mut, x_qpdf: the peer's time / ours (above 1: ours is faster); check_ms: qpdf --check.\n");
}

// The child side: one workload through the client tables; prints what it
// saw. Exit status 0 when nothing was raised.
// save writes the file outPath.
int RunClient(const char* work, const char* path, const char* outPath) {
    ClientWork which = ClientWork::kOpen;
    if (std::strcmp(work, "load") == 0) which = ClientWork::kLoad;
    if (std::strcmp(work, "decode") == 0) which = ClientWork::kDecode;
    if (std::strcmp(work, "save") == 0) which = ClientWork::kSave;
    if (std::strcmp(work, "pages") == 0) which = ClientWork::kPages;
    if (std::strcmp(work, "count") == 0) which = ClientWork::kCount;
    if (std::strcmp(work, "decrypt") == 0) which = ClientWork::kDecrypt;
    if (std::strcmp(work, "encrypt") == 0) which = ClientWork::kEncrypt;
    if (std::strcmp(work, "budget") == 0) which = ClientWork::kBudget;
    if (VornInit(nullptr) != 0) return 2;
    ClientTables tables;
    if (!ClientTablesFind(&tables)) return 2;
    ClientWalk walk;
    ClientCounts counts;
    const int32_t code = ClientRun(tables, path, which, &walk, &counts, outPath);
    std::printf("objects %llu streams %llu undecoded %llu bytes %llu code 0x%x\n",
                (unsigned long long)counts.objects, (unsigned long long)counts.streams,
                (unsigned long long)counts.undecoded, (unsigned long long)counts.bytes, unsigned(code));
    VornTerm();
    return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--run-client") == 0 && std::strcmp(argv[2], "merge") == 0)
        return RunMergeClient(argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--run-client") == 0)
        return RunClient(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    g_self.assign(self, size_t(n));
    benchmark::Initialize(&argc, argv);

    std::vector<Run> runs;
    for (const BigFileForm form : {BigFileForm::kXrefTable, BigFileForm::kObjectStreams}) {
        for (const uint32_t target : Sizes()) {
            const BigFile file = BigFileMake(target, form);
            std::printf("%s %u: %s, %u objects, %llu bytes\n", BigFileFormName(form), target,
                        file.path.empty() ? "(not made)" : file.path.c_str(), file.objects,
                        (unsigned long long)file.bytes);
            for (const ClientWork work :
                 {ClientWork::kOpen, ClientWork::kLoad, ClientWork::kDecode, ClientWork::kSave, ClientWork::kPages,
                  ClientWork::kCount}) {
                std::vector<std::string> tools{"mutool", "qpdf"};
                if (work == ClientWork::kDecode) tools.push_back("qpdf_check");
                tools.push_back("ours");  // last, so that its ratios to the peers are known
                for (const std::string& tool : tools) runs.push_back({tool, work, file, form, target});
            }
            // Loading at the smallest budget: the library alone (the peers
            // have no budget), for the growth of its peak per object.
            runs.push_back({"ours", ClientWork::kBudget, file, form, target});
        }
    }
    // Decryption, on the largest object-stream file encrypted with AES-256.
    if (!Sizes().empty()) {
        const uint32_t target = Sizes().back();
        const BigFile file = BigFileMake(target, BigFileForm::kAes256);
        std::printf("aes256 %u: %s, %u objects, %llu bytes\n", target,
                    file.path.empty() ? "(not made)" : file.path.c_str(), file.objects,
                    (unsigned long long)file.bytes);
        for (const char* tool : {"mutool", "qpdf", "ours"})
            runs.push_back({tool, ClientWork::kDecrypt, file, BigFileForm::kAes256, target});
    }
    // Encryption: the largest object-stream file given AES-256 security and
    // written anew.
    if (!Sizes().empty()) {
        const uint32_t target = Sizes().back();
        const BigFile file = BigFileMake(target, BigFileForm::kObjectStreams);
        for (const char* tool : {"mutool", "qpdf", "ours"})
            runs.push_back({tool, ClientWork::kEncrypt, file, BigFileForm::kObjectStreams, target});
    }
    // The merge, once on the corpus; ours last, so that its ratios to the
    // peers are known.
    for (const char* tool : {"mutool", "qpdf", "ours"}) {
        const std::string name = std::string("Merge/corpus/") + tool;
        benchmark::RegisterBenchmark(name.c_str(), [tool](benchmark::State& state) { RunMerge(state, tool); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const Run& run : runs) {
        const std::string name = std::string("Scale/") + BigFileFormName(run.form) + "/" +
                                 std::to_string(run.target) + "/" + kWorkNames[int(run.work)] + "/" + run.tool;
        benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) { RunOne(state, run); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!runs.empty()) PrintTable(runs);
    PrintMergeTable();
    return 0;
}
