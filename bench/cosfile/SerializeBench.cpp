// Writing every object of a large PDF as PDF syntax, beside reading the
// same objects, in the same run: both open the file and load every object
// in use; reading then reads every stream's raw data, writing serializes
// every object with its frame (stream data included) into a sink that
// only counts. Throughput is the file's size per second for both, so the
// two rates compare directly; "written_MiB" tells how much syntax writing
// produced.
//
// The file: $SORVIK_BENCH_PDF when set; otherwise the PDFs of the corpus
// with classic cross-reference tables, joined by qpdf into one file.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchCorpus.h"
#include "bench/BenchReadFile.h"
#include "cosfile/save/CosWriteObject.h"
#include "include/VornInit.h"

namespace {

std::string g_pdf;

std::string MakeLargeFile() {
    if (const char* env = std::getenv("SORVIK_BENCH_PDF")) return env;
    std::string inputs;
    for (const BenchCorpusFile& f : BenchCorpusReadable("pdf/real/"))
        if (f.kinds.find("xref-table") != std::string::npos) inputs += " '" + f.path + "'";
    const std::string out = "/tmp/sorvik-serialize-bench-" + std::to_string(getpid()) + ".pdf";
    const std::string command = "qpdf --empty --object-streams=disable --pages" + inputs + " -- '" + out + "'";
    const int status = std::system(command.c_str());
    if (status != 0 && WEXITSTATUS(status) != 3) return {};
    return out;
}

// An output stream that counts what it is given.
class CountingSink : public KEOStmRec {
public:
    CountingSink() : KEOStmRec(65536) {}
    int32_t FlushBuffer(int32_t byte) override {
        nextPos += cur - base;
        cur = base;
        count = bufferSize - 1;
        *cur++ = uint8_t(byte);
        return byte & 0xFF;
    }
    KEIOStmPtr Flush() override {
        nextPos += cur - base;
        cur = base;
        count = bufferSize;
        return Self();
    }
};

// Opens the file, loads every object in use and hands each to visit.
template <class Visit>
bool ForEachObject(const std::string& path, Visit visit) {
    KEFile file = nullptr;
    KEPathName name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
    bool ok = false;
    KECatchRaise([&] {
        if (KEFileSysOpenFile(nullptr, name, KE_FILE_MODE_READ, &file) != 0) return;
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        _t_CosDoc* doc = CosDocOpenFromStream(stream);
        CosFileContext* context = doc->fileContext;
        for (uint32_t n = 1; n <= context->HighestObjNum(); ++n) {
            CosXrefEntry entry = context->FindEntry(n);
            if (!entry || !entry->IsInUse()) continue;
            KECatchRaise([&] {
                const CosObj obj = context->GetOrMakeObj(n, uint16_t(entry->GetGeneration()));
                CosObjGetType(obj);
                visit(context, obj);
            });
        }
        CosDocFree(doc);
        ok = true;
    });
    if (file) KEFileClose(file);
    KEFileSysReleasePathName(nullptr, name);
    return ok;
}

int64_t FileSize(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const int64_t size = std::ftell(f);
    std::fclose(f);
    return size;
}

void BM_Read(benchmark::State& state) {
    if (g_pdf.empty()) return state.SkipWithError("no input file");
    VornInit(nullptr);
    size_t bytes = 0;
    for (auto _ : state) {
        const bool ok = ForEachObject(g_pdf, [&](CosFileContext*, CosObj obj) {
            if (CosObjGetType(obj) != kCosStream) return;
            KEIOStmPtr raw;
            BenchReadAll(CosStreamOpenStm(raw, obj, kCosStreamOwnRawDecrypted), &bytes);
        });
        if (!ok) return state.SkipWithError("open failed");
    }
    VornTerm();
    state.SetBytesProcessed(int64_t(state.iterations()) * FileSize(g_pdf));
}

void BM_Serialize(benchmark::State& state) {
    if (g_pdf.empty()) return state.SkipWithError("no input file");
    VornInit(nullptr);
    int64_t written = 0;
    for (auto _ : state) {
        KEIOStmPtr sink(new CountingSink);
        const bool ok = ForEachObject(g_pdf, [&](CosFileContext* context, CosObj obj) {
            uint16_t pending = 0;
            CosWriteIndirectObject(context, obj, sink, nullptr, &pending, true);
        });
        if (!ok) return state.SkipWithError("open failed");
        written = sink->Tell();
    }
    VornTerm();
    state.SetBytesProcessed(int64_t(state.iterations()) * FileSize(g_pdf));
    state.counters["written_MiB"] = double(written) / (1024.0 * 1024.0);
}

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_pdf = MakeLargeFile();
    std::printf("input: %s (%lld bytes)\n", g_pdf.empty() ? "(none)" : g_pdf.c_str(),
                static_cast<long long>(g_pdf.empty() ? 0 : FileSize(g_pdf)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!std::getenv("SORVIK_BENCH_PDF") && !g_pdf.empty()) std::remove(g_pdf.c_str());
    return 0;
}
