// Large PDF files made from the corpus for the benchmarks, kept in a cache
// directory so that later runs reuse them.
//
// The corpus is $SORVIK_CORPUS (default ../shared/corpus beside the source
// tree); its PDFs that qpdf checks cleanly, that are not encrypted and that
// are dense in objects (text documents, not single images) are joined page
// by page into one base file, and copies of the base (as distinct files, so
// that qpdf shares nothing between them) are joined until the target count
// of objects is reached. The cache is $SORVIK_BENCH_CACHE, or the build
// directory's bench/data; delete it to make the files again.
#ifndef SORVIK_BENCH_COSFILE_BIGFILE_H
#define SORVIK_BENCH_COSFILE_BIGFILE_H

#include <cstdint>
#include <string>
#include <vector>

enum class BigFileForm {
    kXrefTable,      // classic cross-reference table, no object streams
    kObjectStreams,  // object streams and a cross-reference stream
    kAes256,         // the object-stream file encrypted with AES-256 (revision 6)
                     // under an empty user password and the owner password "owner"
};

struct BigFile {
    std::string path;   // empty when the file could not be made
    uint32_t objects;   // objects in use, object streams and the xref stream not counted
    uint64_t bytes;     // size of the file
};

const char* BigFileFormName(BigFileForm form);

std::string BenchCacheDir();

// The corpus PDFs the base is made from.
std::vector<std::string> BigFileInputs();

// The file of about targetObjects objects in the given form, made when the
// cache does not hold it yet.
BigFile BigFileMake(uint32_t targetObjects, BigFileForm form);

// Runs argv (no shell) with standard output and error sent to /dev/null,
// or to the file outPath when given; its exit status (-1 when it did not
// run or ended by a signal) and, when peakKiB is not null, its peak
// resident memory.
int BenchRun(const std::vector<std::string>& argv, long* peakKiB, const char* outPath = nullptr);

#endif
