// Speed of CCITTFaxDecode on a Group 4 page beside libtiff decoding the
// same data in the same run: a synthetic text-like A4 page at 300 dpi
// (2480 x 3508) and, when the corpus is there, its 200 dpi text page.
// Pairs are named "<work>/ours" and "<work>/libtiff"; after the run a
// summary gives the ratio of their times (above 1: ours is faster).
// The G4 data is libtiff's own encoding of the page.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "files/KEStm.h"
#include "filters/KECCITT.h"
#include "include/VornInit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bits are packed rows, leftmost pixel in the highest bit, each row padded to a whole byte.
// Both decoders must reproduce them exactly, padding included.
struct Page {
    int32_t width = 0;
    int32_t height = 0;
    Bytes bits;      // 1 is black
    Bytes g4;        // libtiff's coding of the page
    std::string tiff;  // the file libtiff reads back
};

// The registered benchmarks keep pointers to these pages. A std::map does not move its elements
// when others are added, which a vector could do.
std::map<std::string, Page>& Pages() {
    static std::map<std::string, Page> pages;
    return pages;
}

// Rounds up to whole bytes: 2480 pixels take 310 bytes, 2481 take 311.
int32_t RowBytes(int32_t w) { return (w + 7) / 8; }

// Blackens pixels x0 up to but not including x1. Pixel 10 is byte 1, mask 0x80 >> 2 = 0x20.
// Nothing is clipped, so the caller must stay within the page.
void Fill(Page& p, int32_t x0, int32_t x1, int32_t y) {
    uint8_t* row = p.bits.data() + size_t(y) * size_t(RowBytes(p.width));
    for (int32_t x = x0; x < x1; ++x) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Lines of glyph-sized shapes with strokes and bars, as a scanned page of
// text looks to the coder.
Page TextPage(int32_t width, int32_t height) {
    Page p;
    p.width = width;
    p.height = height;
    p.bits.assign(size_t(RowBytes(width)) * size_t(height), 0);
    std::mt19937 rng(42);
    // Lines start every 50 rows. A shape is at most 33 rows high, so at least 17 white rows lie
    // between two lines.
    for (int32_t top = 150; top + 40 < height - 150; top += 50) {
        for (int32_t x = 150; x + 30 < width - 150;) {
            // Widths are 10 to 27, heights 20 to 33, strokes 3 to 5 pixels. The width stays under
            // the 30 pixels the loop condition keeps free, so no shape reaches into the right
            // margin.
            const int32_t w = 10 + int32_t(rng() % 18), h = 20 + int32_t(rng() % 14), s = 3 + int32_t(rng() % 3);
            const int32_t shape = int32_t(rng() % 5);
            // Shape 0 has both upright strokes, 1 only the right, 2 only the left; 3 and 4 add
            // bars every 9 rows and one along the bottom.
            for (int32_t y = top; y < top + h; ++y) {
                if (shape != 1) Fill(p, x, x + s, y);
                if (shape != 2) Fill(p, x + w - s, x + w, y);
                if ((shape == 3 || shape == 4) && ((y - top) % 9 < s || y == top + h - 1)) Fill(p, x, x + w, y);
            }
            // Shapes stand 4 pixels apart, and about one time in seven 26, like the space between
            // words.
            x += w + 4 + (rng() % 7 == 0 ? 22 : 0);
        }
    }
    return p;
}

// Binary PBM packs its rows just as Page::bits does, with 1 for black, so the raster is read in
// unchanged. A file that is missing gives an empty magic and false; a short one fails at the read.
bool ReadPbm(const std::string& path, Page& p) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> p.width >> p.height;
    if (magic != "P4" || p.width <= 0 || p.height <= 0) return false;
    // Exactly one whitespace byte separates the header from the raster; skipping more could
    // swallow pixel data that looks like whitespace.
    in.get();
    p.bits.assign(size_t(RowBytes(p.width)) * size_t(p.height), 0);
    in.read(reinterpret_cast<char*>(p.bits.data()), std::streamsize(p.bits.size()));
    return bool(in);
}

// Writes the page as a one-strip G4 TIFF and keeps libtiff's coded data.
bool MakeG4(Page& p) {
    char name[] = "/tmp/ccitt-bench-XXXXXX";
    // mkstemp creates the file and so reserves the name; the descriptor is not needed, since
    // libtiff opens by name.
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    close(fd);
    p.tiff = name;
    TIFF* tif = TIFFOpen(name, "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // 0 is white and 1 black, the same sense as in Page::bits.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // As many rows per strip as the page has, so strip 0 is the whole page and its raw data is one
    // complete G4 stream.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(p.height));
    TIFFWriteEncodedStrip(tif, 0, p.bits.data(), tmsize_t(p.bits.size()));
    TIFFClose(tif);
    tif = TIFFOpen(name, "r");
    if (!tif) return false;
    p.g4.resize(size_t(TIFFRawStripSize(tif, 0)));
    const tmsize_t n = TIFFReadRawStrip(tif, 0, p.g4.data(), tmsize_t(p.g4.size()));
    TIFFClose(tif);
    return n == tmsize_t(p.g4.size());
}

void Ours(benchmark::State& state, const Page* p) {
    KECCITTParams params = KECCITTDefaultParams(true);
    params.Columns = p->width;
    params.Rows = p->height;
    // A negative K selects Group 4 coding.
    params.K = -1;
    // Makes the decoder's output the same sense as Page::bits, which it is compared with.
    params.BlackIs1 = 1;
    // One byte more than the page, so that a decoder producing too much is noticed: got would then
    // differ from the page's size.
    Bytes out(p->bits.size() + 1);
    for (auto _ : state) {
        KEStm source = KEStmNewCharVec(const_cast<uint8_t*>(p->g4.data()), int32_t(p->g4.size()), true);
        KEStm decoder = KEFilterOpenCCITTFaxDecode(source, &params);
        const int32_t got = KEStmRead(out.data(), 1, int32_t(out.size()), decoder);
        // The decoder reads from the source, so it is closed first.
        KEStmClose(decoder);
        KEStmClose(source);
        // The comparison is part of the timed loop here and in Libtiff, so both sides carry its
        // cost.
        if (size_t(got) != p->bits.size() || std::memcmp(out.data(), p->bits.data(), p->bits.size()) != 0) {
            state.SkipWithError("wrong rows");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p->bits.size()));
}

void Libtiff(benchmark::State& state, const Page* p) {
    TIFF* tif = TIFFOpen(p->tiff.c_str(), "r");
    Bytes out(p->bits.size());
    for (auto _ : state) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size()));
        // An error is reported as -1, which as size_t cannot equal the page's size and so ends up
        // here too.
        if (size_t(got) != p->bits.size() || out != p->bits) {
            state.SkipWithError("wrong rows");
            break;
        }
    }
    TIFFClose(tif);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p->bits.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (VornInit(nullptr) != 0) return 1;
    TIFFSetWarningHandler(nullptr);
    Pages()["G4 decode, text A4 2480x3508"] = TextPage(2480, 3508);
    const char* env = std::getenv("SORVIK_CORPUS");
    // An empty variable counts as unset.
    const std::string corpus = env && *env ? env : std::string(SORVIK_SOURCE_DIR) + "/../shared/corpus";
    Page scanned;
    if (ReadPbm(corpus + "/img/pbm/text-page-200dpi.pbm", scanned)) Pages()["G4 decode, corpus text page"] = scanned;
    // By reference: MakeG4 must fill the stored page, and the benchmarks get its address.
    for (auto& [name, page] : Pages()) {
        if (!MakeG4(page)) return 1;
        printf("%s: %d x %d, %zu bytes of G4\n", name.c_str(), page.width, page.height, page.g4.size());
        benchmark::RegisterBenchmark((name + "/ours").c_str(), Ours, &page)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/libtiff").c_str(), Libtiff, &page)->Unit(benchmark::kMillisecond);
    }
    BenchRatioReporter reporter("libtiff");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    // Only after the run, because Libtiff opens the file anew each time it is called.
    for (auto& [name, page] : Pages()) std::remove(page.tiff.c_str());
    benchmark::Shutdown();
    VornTerm();
    return 0;
}
