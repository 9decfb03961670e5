// The library's heap after opening, loading and closing 100 files whose
// objects hold names found in no other file: what stays behind for the
// names once their documents are closed. The heap is counted by memory
// procedures handed to VornInit, which the library uses for its own
// allocations; glibc's count of bytes in use (mallinfo2) is given beside
// it, as it also sees memory taken from the system allocator directly.
//
// Two cases: "distinct", 100 files with 4,000 names each that no other
// file has, and "same", one of those files opened 100 times, so that
// growth with distinct names can be told from growth with every open.
// Counters, in bytes: before (after VornInit, before the first open),
// max_after_close (the most seen after any close), end (after the last
// close), per_file ((end - before) / files), after_term (after VornTerm),
// and the same with the malloc_ prefix from mallinfo2.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cosfile/BenchClient.h"
#include "bench/cosfile/BigFile.h"
#include "include/VornInit.h"

namespace {

constexpr int kFiles = 100;
constexpr int kObjects = 1000;

std::atomic<int64_t> g_live{0};

// Each block carries its size in front of it.
constexpr size_t kHeader = 16;

void* CountingMalloc(void*, size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    g_live += int64_t(size);
    return block + kHeader;
}

void CountingFree(void*, void* user) {
    if (!user) return;
    char* block = static_cast<char*>(user) - kHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    g_live -= int64_t(size);
    std::free(block);
}

void* CountingRealloc(void* data, void* user, size_t size) {
    if (!user) return CountingMalloc(data, size);
    char* block = static_cast<char*>(user) - kHeader;
    size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    auto* moved = static_cast<char*>(std::realloc(block, size + kHeader));
    if (!moved) return nullptr;
    std::memcpy(moved, &size, sizeof size);
    g_live += int64_t(size) - int64_t(old);
    return moved + kHeader;
}

// A catalog, an empty page tree, an array of the objects, and kObjects
// dictionaries each with two keys and two values no other file has.
std::string MakeNamesFile(int file) {
    const std::string dir = BenchCacheDir() + "/names";
    mkdir(dir.c_str(), 0777);
    const std::string path = dir + "/names-" + std::to_string(file) + ".pdf";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    const auto add = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R /Items 3 0 R >>");
    add("<< /Type /Pages /Kids [] /Count 0 >>");
    std::string items = "[";
    for (int i = 0; i < kObjects; ++i) items += " " + std::to_string(4 + i) + " 0 R";
    add(items + " ]");
    for (int i = 0; i < kObjects; ++i) {
        const std::string tag = "F" + std::to_string(file) + "o" + std::to_string(i);
        add("<< /Key" + tag + " /Value" + tag + " /Other" + tag + " /Else" + tag + " >>");
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (const size_t offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return {};
    const bool written = std::fwrite(pdf.data(), 1, pdf.size(), f) == pdf.size();
    std::fclose(f);
    if (!written || std::rename(part.c_str(), path.c_str()) != 0) return {};
    return path;
}

struct Heap {
    int64_t before, maxAfterClose, end, afterTerm;
    int64_t mallocBefore, mallocMaxAfterClose, mallocEnd, mallocAfterTerm;
    uint64_t objects;
    int32_t failed;
};

int64_t MallocInUse() { return int64_t(mallinfo2().uordblks); }

// In a fresh process: the memory procedures are read by the process's
// first VornInit only.
Heap Measure(const std::vector<std::string>& files) {
    int pipeEnds[2];
    Heap heap{};
    heap.failed = 1;
    if (pipe(pipeEnds) != 0) return heap;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        KEMemProcs procs{CountingMalloc, CountingRealloc, CountingFree, nullptr, nullptr};
        VornInitData data;
        std::memset(&data, 0, sizeof data);
        data.memProcs = &procs;
        Heap h{};
        ClientTables tables;
        if (VornInit(&data) == 0 && ClientTablesFind(&tables)) {
            ClientWalk* walk = new ClientWalk;
            walk->pending.reserve(4 * kObjects);
            walk->seen.reserve(1 << 22);
            h.before = g_live;
            h.mallocBefore = MallocInUse();
            for (const std::string& path : files) {
                ClientCounts counts;
                if (ClientRun(tables, path.c_str(), ClientWork::kLoad, walk, &counts) != 0) h.failed = 1;
                h.objects += counts.objects;
                h.maxAfterClose = std::max<int64_t>(h.maxAfterClose, g_live);
                h.mallocMaxAfterClose = std::max(h.mallocMaxAfterClose, MallocInUse());
            }
            h.end = g_live;
            h.mallocEnd = MallocInUse();
            delete walk;
            VornTerm();
            h.afterTerm = g_live;
            h.mallocAfterTerm = MallocInUse();
        } else {
            h.failed = 1;
        }
        const bool sent = write(pipeEnds[1], &h, sizeof h) == ssize_t(sizeof h);
        _exit(sent ? 0 : 1);
    }
    close(pipeEnds[1]);
    const bool got = child > 0 && read(pipeEnds[0], &heap, sizeof heap) == ssize_t(sizeof heap);
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (!got) heap.failed = 1;
    return heap;
}

void Report(benchmark::State& state, const std::vector<std::string>& files) {
    for (const std::string& file : files)
        if (file.empty()) return state.SkipWithError("cannot write the test files");
    Heap heap{};
    for (auto _ : state) heap = Measure(files);
    if (heap.failed) return state.SkipWithError("a file failed to open or load");
    const double n = double(files.size());
    state.counters["objects"] = double(heap.objects);
    state.counters["before"] = double(heap.before);
    state.counters["max_after_close"] = double(heap.maxAfterClose);
    state.counters["end"] = double(heap.end);
    state.counters["per_file"] = double(heap.end - heap.before) / n;
    state.counters["after_term"] = double(heap.afterTerm);
    state.counters["malloc_before"] = double(heap.mallocBefore);
    state.counters["malloc_max_after_close"] = double(heap.mallocMaxAfterClose);
    state.counters["malloc_end"] = double(heap.mallocEnd);
    state.counters["malloc_per_file"] = double(heap.mallocEnd - heap.mallocBefore) / n;
}

void BM_NameHeap_Distinct(benchmark::State& state) {
    std::vector<std::string> files;
    for (int f = 0; f < kFiles; ++f) files.push_back(MakeNamesFile(f));
    Report(state, files);
}

void BM_NameHeap_Same(benchmark::State& state) {
    Report(state, std::vector<std::string>(kFiles, MakeNamesFile(0)));
}

BENCHMARK(BM_NameHeap_Distinct)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameHeap_Same)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
