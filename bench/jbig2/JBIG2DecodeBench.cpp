// Speed of the JBIG2Decode filter beside jbig2dec's library decoding the
// same embedded streams in the same run: generic-region pages and a text
// page (symbol dictionary in JBIG2Globals plus a text region) from the
// corpus, and pages coded by the library's own encoder when it has one.
// Both sides parse the globals and decode the page at every iteration.
// Pairs are named "<work>/ours" and "<work>/jbig2dec"; the summary gives the
// ratio of their times (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
// after the types it uses
#include <jbig2.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "files/KEStm.h"
#include "include/VornInit.h"
#include "jbig2/KEJBIG2Filters.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
    Bytes globals;
    Bytes page;
    size_t rowBytes = 0;  // what a decode hands out
};

std::map<std::string, Stream>& Streams() {
    static std::map<std::string, Stream> streams;
    return streams;
}

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Ours(benchmark::State& state, const Stream* s) {
    Bytes out(s->rowBytes + 1);
    for (auto _ : state) {
        KEStm source = KEStmNewCharVec(const_cast<uint8_t*>(s->page.data()), int32_t(s->page.size()), true);
        KEJBIG2DecodeParams params;
        params.globalsBytes = s->globals.empty() ? nullptr : s->globals.data();
        params.globalsBytesLength = int32_t(s->globals.size());
        KEStm decoder = KEFilterOpenJBIG2Decode(source, &params);
        const int32_t got = KEStmRead(out.data(), 1, int32_t(out.size()), decoder);
        KEStmClose(decoder);
        KEStmClose(source);
        if (size_t(got) != s->rowBytes) {
            state.SkipWithError("decoding failed");
            break;
        }
    }
}

void Quiet(void*, const char*, Jbig2Severity, uint32_t) {}

void Jbig2dec(benchmark::State& state, const Stream* s) {
    for (auto _ : state) {
        Jbig2GlobalCtx* globals = nullptr;
        if (!s->globals.empty()) {
            Jbig2Ctx* g = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, Quiet, nullptr);
            jbig2_data_in(g, s->globals.data(), s->globals.size());
            globals = jbig2_make_global_ctx(g);
        }
        Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, globals, Quiet, nullptr);
        jbig2_data_in(ctx, s->page.data(), s->page.size());
        jbig2_complete_page(ctx);
        Jbig2Image* image = jbig2_page_out(ctx);
        const bool ok = image && size_t(image->height) * ((image->width + 7) / 8) == s->rowBytes;
        if (image) jbig2_release_page(ctx, image);
        jbig2_ctx_free(ctx);
        if (globals) jbig2_global_ctx_free(globals);
        if (!ok) {
            state.SkipWithError("decoding failed");
            break;
        }
    }
}

// The size of the decoded rows, from our own decode (the check that both
// sides agree on the page is the test suite's job).
size_t DecodedSize(const Stream& s) {
    KEStm source = KEStmNewCharVec(const_cast<uint8_t*>(s.page.data()), int32_t(s.page.size()), true);
    KEJBIG2DecodeParams params;
    params.globalsBytes = s.globals.empty() ? nullptr : s.globals.data();
    params.globalsBytesLength = int32_t(s.globals.size());
    KEStm decoder = KEFilterOpenJBIG2Decode(source, &params);
    size_t total = 0;
    uint8_t buffer[65536];
    for (int32_t got; (got = KEStmRead(buffer, 1, sizeof buffer, decoder)) > 0;) total += size_t(got);
    const bool failed = decoder->flags & KE_STM_FLAG_ERROR;
    KEStmClose(decoder);
    KEStmClose(source);
    return failed ? 0 : total;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (VornInit(nullptr) != 0) return 1;
    const char* env = std::getenv("SORVIK_CORPUS");
    const std::string corpus = (env && *env ? env : std::string(SORVIK_SOURCE_DIR) + "/../shared/corpus") + "/img/jbig2/";
    const struct {
        const char* name;
        const char* globals;
        const char* page;
    } inputs[] = {
        {"generic region, text page 200 dpi", nullptr, "text-page-200dpi.generic.embedded"},
        {"generic region, dithered photo", nullptr, "dithered-photo.generic.embedded"},
        {"symbols and text region, text page", "twopage.sym", "twopage.0000"},
    };
    for (const auto& in : inputs) {
        Stream s;
        if (in.globals) s.globals = FileBytes(corpus + in.globals);
        s.page = FileBytes(corpus + in.page);
        if (s.page.empty() || (in.globals && s.globals.empty())) continue;
        s.rowBytes = DecodedSize(s);
        if (s.rowBytes == 0) {
            printf("%s: not decoded by this build, skipped\n", in.name);
            continue;
        }
        Streams()[in.name] = std::move(s);
    }
    for (auto& [name, s] : Streams()) {
        printf("%s: %zu bytes coded (%zu of globals), %zu bytes of rows\n", name.c_str(), s.page.size() + s.globals.size(),
               s.globals.size(), s.rowBytes);
        benchmark::RegisterBenchmark((name + "/ours").c_str(), Ours, &s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/jbig2dec").c_str(), Jbig2dec, &s)->Unit(benchmark::kMillisecond);
    }
    BenchRatioReporter reporter("jbig2dec");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    VornTerm();
    return 0;
}
