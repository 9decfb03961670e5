// Speed of FlateDecode and FlateEncode on 16 MiB of page content, each
// beside the same work done by zlib directly in the same run, and the cost
// of the PNG and TIFF predictors per row. Pairs are named "<work>/ours" and
// "<work>/zlib"; after the run a summary gives the ratio of their
// throughputs (above 1: ours is faster).
//
// Whole-stream decoding beside incremental decoding of every FlateDecode
// stream of the corpus PDFs, pairs named "<work>/whole" and
// "<work>/incremental": the streams' raw data through the two decoders
// with each stream's own parameters, and the streams read decoded through
// the library's two stream openers (CosStreamOpenWholeStm and
// CosStreamOpenStm) from the open documents.
//
// The content is real when the corpus is there: the Flate-compressed page
// content streams of the PDFs under $SORVIK_CORPUS/pdf (default
// ../shared/corpus/pdf beside the source tree), inflated and repeated up to
// 16 MiB. Otherwise it is a synthetic stream of PDF operators.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KEStm.h"
#include "files/KEUnixFileSys.h"
#include "filters/CosFilterAdaptors.h"
#include "filters/KEFlate.h"
#include "filters/KEFlateWhole.h"
#include "filters/KEIdentityFilter.h"
#include "filters/KEPredictor.h"
#include "include/VornInit.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 16777216 bytes. InflateAt also uses it as the point at which it gives up on a stream.
constexpr size_t kContentSize = size_t(16) << 20;
// The piece size for reads and writes on both sides, so that neither gains from larger calls.
// Discard also reports it as the size of its buffer.
constexpr size_t kReadSize = 64 << 10;

#ifndef SORVIK_SOURCE_DIR
// Without a path from the build, the default corpus folder is looked for relative to the working
// directory.
#define SORVIK_SOURCE_DIR "."
#endif

// Inflates the zlib stream at data; empty when it is not one.
Bytes InflateAt(const uint8_t* data, size_t size) {
    // The caller does not know where the stream ends and passes the rest of the file; inflate
    // finds the end by itself. Data that is not zlib, is cut short, or reaches 16 MiB before its
    // end leaves the loop without Z_STREAM_END and gives an empty result.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    Bytes out;
    uint8_t chunk[65536];
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    int result = Z_OK;
    while (result == Z_OK && out.size() < kContentSize) {
        z.next_out = chunk;
        z.avail_out = sizeof(chunk);
        result = inflate(&z, Z_NO_FLUSH);
        // Only the part of the chunk that inflate filled: with 65000 bytes still available, 536
        // are appended.
        out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
    }
    inflateEnd(&z);
    return result == Z_STREAM_END ? out : Bytes();
}

// A plain byte search without regard to token borders, so "BT" inside a longer word matches as
// well.
bool Contains(const Bytes& data, const char* text) {
    return std::search(data.begin(), data.end(), text, text + std::strlen(text)) != data.end();
}

// Page content: text and path operators, no object-stream or image data.
bool LooksLikeContent(const Bytes& data) {
    // Also turns away the empty result InflateAt gives for data it could not inflate.
    if (data.size() < 200) return false;
    if (Contains(data, " obj") || Contains(data, "/Type")) return false;
    // Either a text object that sets a font or shows a string, or a drawing that has both a matrix
    // and a rectangle.
    return (Contains(data, "BT") && Contains(data, "ET") && (Contains(data, "Tf") || Contains(data, "Tj"))) ||
           (Contains(data, " cm") && Contains(data, " re"));
}

// The inflated content streams of every PDF under folder.
Bytes CorpusContent(const std::filesystem::path& folder, size_t* streams) {
    // Does not parse the PDFs: it looks for the word "stream" and tries to inflate whatever
    // follows. Streams with other filters or encrypted data fail to inflate or fail the content
    // test, and so drop out.
    Bytes content;
    // With the error code a missing folder makes the loop end at once instead of throwing; the
    // result is then empty and Content falls back to synthetic text.
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; ++it) {
        if (!it->is_regular_file() || it->path().extension() != ".pdf") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const char keyword[] = "stream";
        // The end of the pattern is keyword + 6, which leaves out the terminating zero of the
        // array.
        for (auto at = file.begin(); (at = std::search(at, file.end(), keyword, keyword + 6)) != file.end(); ++at) {
            if (at != file.begin() && at[-1] == 'd') continue;  // "endstream"
            // The data begins after CR LF or a lone LF. The word followed by something else, a
            // lone CR included, is not taken as the start of a stream.
            auto data = at + 6;
            if (data != file.end() && *data == '\r') ++data;
            if (data == file.end() || *data != '\n') continue;
            ++data;
            const Bytes inflated = InflateAt(&*data, size_t(file.end() - data));
            if (!LooksLikeContent(inflated)) continue;
            content.insert(content.end(), inflated.begin(), inflated.end());
            ++*streams;
            // The last stream may carry the content past 16 MiB; Content cuts it to size.
            if (content.size() >= kContentSize) return content;
        }
    }
    return content;
}

// Stands in for page content when the corpus gives too little. Two lines are added per round, so
// the text ends slightly above 16 MiB; the benchmarks therefore use the content's own size and not
// kContentSize.
Bytes SyntheticContent() {
    std::mt19937 rng(1);
    std::string text;
    char line[160];
    while (text.size() < kContentSize) {
        std::snprintf(line, sizeof line, "BT /F%u %u Tf %u.%02u %u.%02u Td (Word%u and more text) Tj ET\n",
                      rng() % 9, 8 + rng() % 6, rng() % 600, rng() % 100, rng() % 800, rng() % 100, rng() % 1000);
        text += line;
        std::snprintf(line, sizeof line, "%u.%u %u.%u %u %u re f %u.%u %u.%u m %u %u l S\n", rng() % 600,
                      rng() % 10, rng() % 800, rng() % 10, rng() % 300, rng() % 300, rng() % 600, rng() % 10,
                      rng() % 800, rng() % 10, rng() % 600, rng() % 800);
        text += line;
    }
    return Bytes(text.begin(), text.end());
}

// Filled in while Content() builds its data, so it is empty until the first call to Content().
std::string g_contentOrigin;

// The content is built once, by the lambda, on the first call; later calls return the same bytes,
// so encoders and decoders are measured on one text.
const Bytes& Content() {
    static const Bytes content = [] {
        const char* corpus = std::getenv("SORVIK_CORPUS");
        const std::filesystem::path folder =
            corpus ? std::filesystem::path(corpus) / "pdf"
                   : std::filesystem::path(SORVIK_SOURCE_DIR) / ".." / "shared" / "corpus" / "pdf";
        size_t streams = 0;
        Bytes real = CorpusContent(folder, &streams);
        // Less than 1 MiB of real content is dropped in favour of the synthetic text, so real data
        // is never repeated more than 16 times over.
        if (real.size() < (1 << 20)) {
            g_contentOrigin = "synthetic PDF operators";
            return SyntheticContent();
        }
        // Taken before the buffer grows: it is the length of the piece to repeat, and what the
        // summary reports.
        const size_t unique = real.size();
        while (real.size() < kContentSize) real.insert(real.end(), real.begin(), real.begin() + long(unique));
        // Whole repeats can overshoot: 5 MiB of unique content grows to 20 MiB and is cut back to
        // 16.
        real.resize(kContentSize);
        g_contentOrigin = std::to_string(streams) + " content streams of the corpus (" +
                          std::to_string(unique >> 10) + " KiB, repeated to 16 MiB)";
        return real;
    }();
    return content;
}

// zlib's own stream of the content, which both decoders read.
const Bytes& Compressed() {
    static const Bytes compressed = [] {
        const Bytes& content = Content();
        // The worst-case size; compress2 needs that much room and stores the real size back into
        // the same variable, to which the buffer is then cut.
        uLongf size = compressBound(uLong(content.size()));
        Bytes out(size);
        compress2(out.data(), &size, content.data(), uLong(content.size()), 6);
        out.resize(size);
        return out;
    }();
    return compressed;
}

// Decoders and encoders both count the uncompressed size, so their rates can be set side by side.
// Needs to be called after the timing loop, when the iteration count is final.
void CountBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void FlateDecodeOurs(benchmark::State& state) {
    const Bytes& compressed = Compressed();
    Bytes buffer(kReadSize);
    size_t total = 0;
    for (auto _ : state) {
        // The length is passed as int32_t, which the 16 MiB of content, once compressed, stays far
        // below.
        KEStm source = KEStmNewCharVec(const_cast<uint8_t*>(compressed.data()), int32_t(compressed.size()), true);
        KEStm decoder = KEFilterOpenFlateDecodeDefault(source, 1);
        // Reset in each iteration, so the check after the loop sees the size of the last decode
        // and not a running sum.
        total = 0;
        int32_t got;
        while ((got = KEStmRead(buffer.data(), 1, int32_t(buffer.size()), decoder)) > 0) total += size_t(got);
        // Only the decoder is closed; the source is left to it.
        KEStmClose(decoder);
    }
    if (total != Content().size()) state.SkipWithError("decoded size differs");
    CountBytes(state, Content().size());
}

void FlateDecodeZlib(benchmark::State& state) {
    const Bytes& compressed = Compressed();
    Bytes buffer(kReadSize);
    size_t total = 0;
    for (auto _ : state) {
        z_stream z{};
        // Set up again in each iteration, as the other side opens a new decoder each time.
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(compressed.data());
        z.avail_in = uInt(compressed.size());
        total = 0;
        int result = Z_OK;
        // Ends at Z_STREAM_END as well as at an error; an error shows afterwards as a wrong total.
        while (result == Z_OK) {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            result = inflate(&z, Z_NO_FLUSH);
            total += buffer.size() - z.avail_out;
        }
        inflateEnd(&z);
    }
    if (total != Content().size()) state.SkipWithError("decoded size differs");
    CountBytes(state, Content().size());
}

// A writer that takes everything and keeps nothing.
int32_t Discard(uint8_t** baseField, int32_t, int32_t final, void* clientData) {
    // On an ordinary call it points the stream at the start of the same buffer again, so new
    // output overwrites the old. The client data must therefore be a buffer of at least kReadSize
    // bytes. The final call hands out no buffer.
    if (final) return 0;
    *baseField = static_cast<uint8_t*>(clientData);
    return int32_t(kReadSize);
}

// Effort 6, the preset the library writes streams with: level 6 with a
// 4 KB window and memory level 5.
void FlateEncodeOurs(benchmark::State& state) {
    const Bytes& content = Content();
    Bytes sinkBuffer(kReadSize);
    for (auto _ : state) {
        KEStm sink = KEStmNewClientProc(Discard, 1, sinkBuffer.data());
        KEStm encoder = KEFilterOpenFlateEncodeDefault(sink, 1);
        for (size_t at = 0; at < content.size(); at += kReadSize)
            KEStmWrite(content.data() + at, 1, int32_t(std::min(kReadSize, content.size() - at)), encoder);
        // Closing lies inside the loop, so the cost of ending the stream is timed, as the Z_FINISH
        // calls are in DeflateWith.
        KEStmClose(encoder);
    }
    CountBytes(state, content.size());
}

// The zlib side of the encoder benchmark: level 6 like ours, fed in the same 64 KiB pieces, its
// output overwritten in one buffer.
void DeflateWith(benchmark::State& state, int windowBits, int memLevel) {
    const Bytes& content = Content();
    Bytes buffer(kReadSize);
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, windowBits, memLevel, Z_DEFAULT_STRATEGY);
        for (size_t at = 0; at < content.size(); at += kReadSize) {
            z.next_in = const_cast<Bytef*>(content.data() + at);
            z.avail_in = uInt(std::min(kReadSize, content.size() - at));
            // One call may fill the output buffer before it has used up the piece, so it repeats
            // until the input is gone. Output that zlib still holds back comes out in later calls.
            while (z.avail_in > 0) {
                z.next_out = buffer.data();
                z.avail_out = uInt(buffer.size());
                deflate(&z, Z_NO_FLUSH);
            }
        }
        int result = Z_OK;
        // Z_OK means the buffer filled up before the stream was complete, so the call is repeated
        // until Z_STREAM_END.
        while (result == Z_OK) {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            result = deflate(&z, Z_FINISH);
        }
        deflateEnd(&z);
    }
    CountBytes(state, content.size());
}

// Window bits 12 give the 4 KB window (2^12 = 4096) and 5 the memory level of our preset, so the
// two sides compress with like settings.
void FlateEncodeZlib(benchmark::State& state) { DeflateWith(state, 12, 5); }
// Window bits 15 mean 32 KB. It has no "ours" partner, so it shows in the console output but not
// among the ratios.
void FlateEncodeZlibDefaults(benchmark::State& state) { DeflateWith(state, 15, 8); }

// The predictors alone, decoding image rows of 1000 RGB pixels, one row
// counted as one item.
struct RowCase {
    // Predictor 2 is TIFF, 10 and above PNG; bits is the size of one colour component.
    int32_t predictor, bits, tag;  // tag: the PNG row tag, -1 for a mix
};

void PredictorRows(benchmark::State& state, RowCase c) {
    const KEPredictorParams params{c.predictor, 1000, 3, c.bits, nullptr};
    // 3000 bytes at 8 bits per component, 6000 at 16.
    const int32_t rowBytes = 1000 * 3 * c.bits / 8;
    // PNG rows carry a tag byte in front, so an encoded row is 3001 bytes at 8 bits; TIFF rows
    // have none.
    const bool png = c.predictor >= 10;
    const int32_t rows = 64;
    Bytes encoded;
    std::mt19937 rng(3);
    for (int32_t r = 0; r < rows; ++r) {
        // The mix goes through tags 0 to 4 in turn, so that consecutive rows use different
        // filters.
        if (png) encoded.push_back(uint8_t(c.tag >= 0 ? c.tag : r % 5));
        for (int32_t x = 0; x < rowBytes; ++x) encoded.push_back(uint8_t(rng() % 8));
    }
    KEStm host = KEFilterOpenIdentityDecode(nullptr, nullptr);
    // One predictor serves all iterations. The encoded data is a whole number of rows, so each
    // iteration starts at a row border.
    KEPredictorState* predictor = KEPredictorNew(host, &params, kKEFlateChunk);
    // One spare byte before the data and one after it; the copy and the chunk pointer below both
    // start at offset 1 and must change together with this.
    Bytes work(encoded.size() + 2);
    for (auto _ : state) {
        // Gives each iteration the same encoded rows, whatever the last one left in the buffer.
        // The copy is part of the measured time.
        std::memcpy(work.data() + 1, encoded.data(), encoded.size());
        // Goes through in pieces of the decoder's chunk size, not row by row, so a row may begin
        // in one piece and end in the next.
        for (size_t at = 0; at < encoded.size(); at += kKEFlateChunk) {
            // Pointer and length are passed by address, so each piece gets fresh ones worked out
            // from at.
            uint8_t* data = work.data() + 1 + at;
            int32_t n = int32_t(std::min<size_t>(kKEFlateChunk, encoded.size() - at));
            KEPredictorApply(&data, &n, predictor, false);
        }
        benchmark::DoNotOptimize(work.data());
    }
    KEStmClose(host);
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
    // Counts the decoded pixels without the tag bytes: 64 rows of 3000 bytes make 192000 per
    // iteration at 8 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * rows * rowBytes);
}

// The corpus PDFs, open for the whole run, and their FlateDecode streams.
struct CorpusStream {
    // An object of one of the open documents, as params is; usable only until CloseCorpus frees
    // them.
    CosObj stream;
    CosObj params;  // of the FlateDecode stage
    Bytes raw;
};

// Filled by Corpus() and emptied by CloseCorpus(). Files and docs have matching indexes, and the
// two totals cover exactly the streams in the list.
struct CorpusDocs {
    std::vector<KEFile> files;
    std::vector<_t_CosDoc*> docs;
    std::vector<CorpusStream> streams;
    size_t rawBytes = 0;
    size_t decodedBytes = 0;  // through the Cos openers
};

// The same rule by which Content() finds its folder, so both parts of the benchmark look at the
// same PDFs.
std::filesystem::path CorpusFolder() {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    return corpus ? std::filesystem::path(corpus) / "pdf"
                  : std::filesystem::path(SORVIK_SOURCE_DIR) / ".." / "shared" / "corpus" / "pdf";
}

// Accepts the full name and the abbreviation "Fl". An object that is not a name, such as a missing
// or array-valued Filter, is not Flate.
bool IsFlate(CosObj name) {
    if (CosObjGetType(name) != kCosName) return false;
    const char* text = KEAtomGetString(CosNameValue(name));
    return text && (std::strcmp(text, "FlateDecode") == 0 || std::strcmp(text, "Fl") == 0);
}

// The FlateDecode stage's parameters when the stream's first filter is
// FlateDecode.
bool FirstStageFlate(CosObj dict, CosObj* params) {
    // Filter is either one name or an array of names, and DecodeParms follows the same form. For
    // [/FlateDecode /DCTDecode] with parameters [null <<...>>] the result is true with null
    // parameters, as only the first entry of each counts. An array of filters whose parameters are
    // not an array also gets null. When the result is false, params is left as it was.
    const CosObj filters = CosDictGetByString(dict, "Filter");
    const CosObj parms = CosDictGetByString(dict, "DecodeParms");
    if (IsFlate(filters)) {
        *params = parms;
        return true;
    }
    if (CosObjGetType(filters) != kCosArray || CosArrayLength(filters) == 0 || !IsFlate(CosArrayGet(filters, 0)))
        return false;
    *params = CosObjGetType(parms) == kCosArray && CosArrayLength(parms) > 0 ? CosArrayGet(parms, 0) : CosNullObj();
    return true;
}

// Reads to the end and returns the number of bytes; a count of zero or less ends it. The buffer's
// content is of no interest to the caller.
size_t Drain(const KEIOStmPtr& stream, Bytes* buffer) {
    size_t total = 0;
    for (;;) {
        stream->Read(buffer->data(), int32_t(buffer->size()));
        const int32_t n = stream->GetLastCount();
        if (n <= 0) return total;
        total += size_t(n);
    }
}

// Opens the PDFs and collects their streams once, on the first call. The documents stay open,
// because CorpusStreamReads reads through them during the run.
CorpusDocs& Corpus() {
    static CorpusDocs corpus = [] {
        CorpusDocs c;
        std::error_code error;
        Bytes buffer(kReadSize);
        for (std::filesystem::recursive_directory_iterator it(CorpusFolder(), error), end; !error && it != end; ++it) {
            if (!it->is_regular_file() || it->path().extension() != ".pdf") continue;
            KEFile file = nullptr;
            _t_CosDoc* doc = nullptr;
            // Opening may raise on a damaged PDF. The lambda then ends early with doc still null,
            // and the scan goes on with the next file.
            KECatchRaise([&] {
                KEPathName name =
                    KEFileSysCreatePathName(nullptr, kKEAtomCstring, it->path().c_str(), nullptr);
                const int32_t opened = KEFileSysOpenFile(nullptr, name, KE_FILE_MODE_READ, &file);
                // Released before the result is looked at, so a failed open gives it back as well.
                KEFileSysReleasePathName(nullptr, name);
                if (opened != 0) return;
                KEIOStmPtr stream;
                CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
                doc = CosDocOpenFromStream(stream, true);
            });
            // The file may have been opened although the document was not, so it is closed here;
            // it is in no list that CloseCorpus would go through.
            if (!doc) {
                if (file) KEFileClose(file);
                continue;
            }
            c.files.push_back(file);
            c.docs.push_back(doc);
            const uint32_t highest = doc->fileContext->HighestObjNum();
            // Starts at 1, as object 0 is the head of the list of free entries in a PDF.
            for (uint32_t n = 1; n <= highest; ++n) {
                // Each object has its own catch, so a broken one is skipped without losing the
                // rest of its document.
                KECatchRaise([&] {
                    CosXrefEntry entry = doc->fileContext->FindEntry(n);
                    if (!entry || !entry->IsInUse()) return;
                    const CosObj obj = doc->fileContext->GetOrMakeObj(n, uint16_t(entry->GetGeneration()));
                    CosObj params = CosNullObj();
                    // Keeps only streams whose first filter is Flate, since the raw bytes go
                    // straight into a Flate decoder in CorpusFilters.
                    if (CosObjGetType(obj) != kCosStream || !FirstStageFlate(CosStreamDict(obj), &params)) return;
                    KEIOStmPtr raw;
                    CosStreamOpenStm(raw, obj, kCosStreamOwnRaw);
                    CorpusStream s{obj, params, {}};
                    for (;;) {
                        raw->Read(buffer.data(), int32_t(buffer.size()));
                        const int32_t got = raw->GetLastCount();
                        if (got <= 0) break;
                        s.raw.insert(s.raw.end(), buffer.begin(), buffer.begin() + got);
                    }
                    KEIOStmPtr decoded;
                    // Decoding each stream once in advance gives the total that CorpusStreamReads
                    // checks itself against. It comes before the two lines below, so a stream that
                    // raises while decoding enters neither the totals nor the list.
                    c.decodedBytes += Drain(CosStreamOpenStm(decoded, obj, kCosStreamDecoded), &buffer);
                    c.rawBytes += s.raw.size();
                    c.streams.push_back(std::move(s));
                });
            }
        }
        return c;
    }();
    return corpus;
}

// Undoes Corpus() from the inside out: the streams hold objects of the documents, and the
// documents read from the files. It must come after the summary, which prints the sizes of these
// lists, and before VornTerm.
void CloseCorpus() {
    CorpusDocs& c = Corpus();
    c.streams.clear();
    for (_t_CosDoc* doc : c.docs) CosDocFree(doc);
    for (KEFile file : c.files) KEFileClose(file);
    c.docs.clear();
    c.files.clear();
}

// Every corpus stream's raw data through one of the decoders, read in
// chunks of 64 KiB.
void CorpusFilters(benchmark::State& state, bool whole) {
    // Times the decoders alone: the raw data is already in memory, and only the first filter stage
    // is run.
    const CorpusDocs& c = Corpus();
    if (c.streams.empty()) return state.SkipWithError("no corpus");
    Bytes buffer(kReadSize);
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const CorpusStream& s : c.streams) {
            KEStm source = KEStmNewCharVec(const_cast<uint8_t*>(s.raw.data()), int32_t(s.raw.size()), true);
            // Stays null when the opener raises, for instance over parameters it does not accept.
            KEStm decoder = nullptr;
            KECatchRaise([&] {
                decoder = whole ? CosOpenFlateDecodeWholeFilter(nullptr, source, 1, s.params, 0)
                                : CosOpenFlateDecodeFilter(nullptr, source, 1, s.params, 0);
            });
            // Without a decoder the source is still this loop's to close; otherwise closing the
            // decoder is all that is done, as in FlateDecodeOurs.
            if (!decoder) {
                KEStmClose(source);
                continue;
            }
            int32_t got;
            while ((got = KEStmRead(buffer.data(), 1, int32_t(buffer.size()), decoder)) > 0) total += size_t(got);
            KEStmClose(decoder);
        }
    }
    state.counters["streams"] = double(c.streams.size());
    // Uses the total of the last iteration. It is not compared with decodedBytes, because that
    // figure includes the filters that may follow the Flate stage.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// Every corpus stream read decoded through one of the Cos openers.
void CorpusStreamReads(benchmark::State& state, bool whole) {
    // Unlike CorpusFilters this times the whole path from the open document: reading the raw data
    // and running the filters.
    const CorpusDocs& c = Corpus();
    if (c.streams.empty()) return state.SkipWithError("no corpus");
    Bytes buffer(kReadSize);
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const CorpusStream& s : c.streams) {
            // A stream that raises adds nothing to the total, so it shows up in the check after
            // the loop.
            KECatchRaise([&] {
                KEIOStmPtr data;
                if (whole)
                    CosStreamOpenWholeStm(data, s.stream, kCosStreamDecoded);
                else
                    CosStreamOpenStm(data, s.stream, kCosStreamDecoded);
                total += Drain(data, &buffer);
            });
        }
    }
    // Both openers must yield as many bytes as the first pass in Corpus() did; only the sizes are
    // compared, not the content.
    if (total != c.decodedBytes) state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

void RegisterAll() {
    benchmark::RegisterBenchmark("FlateDecode 16 MiB/ours", FlateDecodeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FlateDecode 16 MiB/zlib", FlateDecodeZlib)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FlateEncode 16 MiB/ours", FlateEncodeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FlateEncode 16 MiB/zlib", FlateEncodeZlib)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FlateEncode 16 MiB, zlib window and memory defaults/zlib",
                                 FlateEncodeZlibDefaults)
        ->Unit(benchmark::kMillisecond);
    // Each case is predictor, bits and row tag. Predictors 10 to 14 go with tags 0 to 4, while 15
    // takes the mix; for TIFF the tag is not used.
    const struct {
        const char* name;
        RowCase c;
    } rows[] = {
        {"PNG None row", {10, 8, 0}},  {"PNG Sub row", {11, 8, 1}},   {"PNG Up row", {12, 8, 2}},
        {"PNG Average row", {13, 8, 3}}, {"PNG Paeth row", {14, 8, 4}}, {"PNG mixed row", {15, 8, -1}},
        {"PNG mixed row, 16 bits", {15, 16, -1}}, {"TIFF row, 8 bits", {2, 8, 0}}, {"TIFF row, 16 bits", {2, 16, 0}},
    };
    // These names have no slash, so PrintRatios passes over them and they appear in the console
    // output only.
    for (const auto& row : rows) benchmark::RegisterBenchmark(row.name, PredictorRows, row.c);
    for (bool whole : {true, false}) {
        // The suffix is what PrintRatios looks for, so it has to match the side and peer given
        // there.
        const std::string side = whole ? "/whole" : "/incremental";
        benchmark::RegisterBenchmark(("Corpus Flate streams, decoders" + side).c_str(), CorpusFilters, whole)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Corpus Flate streams, stream reads" + side).c_str(), CorpusStreamReads, whole)
            ->Unit(benchmark::kMillisecond);
    }
}

// The console output, then one line per pair with the ratio of the
// throughputs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed run has no meaningful time, and the aggregate rows that repetitions add
            // would count the same measurements again.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Time& time = times_[run.benchmark_name()];
            time.total += run.GetAdjustedCPUTime();
            ++time.count;
        }
    }

    // To be called after the run, when times_ is complete, and before CloseCorpus empties the
    // lists whose sizes it prints.
    void PrintSummary() const {
        printf("\nContent: %s\n", g_contentOrigin.c_str());
        const CorpusDocs& c = Corpus();
        printf("Corpus: %zu FlateDecode streams of %zu PDFs, %zu KiB raw, %zu KiB decoded\n", c.streams.size(),
               c.docs.size(), c.rawBytes >> 10, c.decodedBytes >> 10);
        PrintRatios("ours", "zlib", "Throughput ratio, ours / zlib (above 1: ours is faster)");
        PrintRatios("whole", "incremental",
                    "Throughput ratio, whole-stream / incremental decoding (above 1: whole is faster)");
    }

private:
    // Prints a line for each benchmark named "<work>/<side>" whose "<work>/<peer>" was measured
    // too; a pair with one side filtered out or failed is left out.
    void PrintRatios(const std::string& side, const std::string& peer, const char* title) const {
        printf("%s\n", title);
        for (const auto& [name, time] : times_) {
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos || name.compare(slash + 1, std::string::npos, side) != 0) continue;
            const std::string work = name.substr(0, slash);
            const auto other = times_.find(work + "/" + peer);
            if (other == times_.end()) continue;
            // Both sides handle the same bytes in the same time unit, so the ratio of the rates is
            // the inverse ratio of the times: 30 ms for the peer against 20 ms for the side prints
            // 1.500.
            printf("  %-40s %6.3f\n", work.c_str(), Mean(other->second) / Mean(time));
        }
    }

    // The sum of the CPU times per iteration over the repetitions of one benchmark, and how many
    // there were. The count is at least 1, since an entry is created only where it is also raised.
    struct Time {
        double total = 0;
        int count = 0;
    };
    static double Mean(const Time& time) { return time.total / time.count; }
    std::map<std::string, Time> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (VornInit(nullptr) != 0) return 1;
    Compressed();  // built before any timing
    // Comes after VornInit, as it opens documents through the library, and before the run, so that
    // the scan of the PDFs does not fall into a benchmark's time.
    Corpus();
    RegisterAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    // The documents are freed while the library is still up; VornTerm follows.
    CloseCorpus();
    benchmark::Shutdown();
    VornTerm();
    return 0;
}
