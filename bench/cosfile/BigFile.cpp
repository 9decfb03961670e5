/*
 * Builds large PDFs in stages by running qpdf as a child process: dense corpus files are joined
 * into a base, copies of the base into a classic-table file, and the object-stream and encrypted
 * forms are derived from that one in turn. Each stage writes to a ".part" name and renames it only
 * after qpdf succeeded, so a file under its final name is complete and later runs can reuse it. An
 * empty path passes a failure up through the stages.
 */
#include "bench/cosfile/BigFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/BenchCorpus.h"

#ifndef SORVIK_SOURCE_DIR
#define SORVIK_SOURCE_DIR "."
#endif
#ifndef SORVIK_BENCH_CACHE_DIR
#define SORVIK_BENCH_CACHE_DIR "/tmp/sorvik-bench-data"
#endif

namespace {

// Inputs above this many bytes per object are mostly image data.
constexpr uint64_t kMaxBytesPerObject = 2500;

// An empty file counts as missing, so it is made again.
bool Exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

uint64_t SizeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// /Size of the last trailer of a file with a classic table.
uint32_t TrailerSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const uint64_t size = SizeOf(path);
    // Only the last 4,096 bytes are searched: a file of 10,000 bytes is read from 5,904, a shorter
    // one from its start. In "/Size 1201 /Root" strtoul stops after the digits and gives 1201.
    const uint64_t tail = size < 4096 ? size : 4096;
    in.seekg(std::streamoff(size - tail));
    std::string text(tail, '\0');
    in.read(text.data(), std::streamsize(tail));
    const size_t at = text.rfind("/Size");
    return at == std::string::npos ? 0 : uint32_t(std::strtoul(text.c_str() + at + 5, nullptr, 10));
}

// Object count of any file qpdf reads: /Size of qpdf's view of the trailer.
uint32_t QpdfSize(const std::string& path) {
    const std::string out = BenchCacheDir() + "/trailer-" + std::to_string(getpid()) + ".txt";
    // Unlike QpdfOk, this takes warnings as a failure too; the 0 makes BigFileInputs leave the
    // file out.
    if (BenchRun({"qpdf", "--show-object=trailer", path}, nullptr, out.c_str()) != 0) return 0;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(out.c_str());
    const std::string s = text.str();
    const size_t at = s.find("/Size");
    return at == std::string::npos ? 0 : uint32_t(std::strtoul(s.c_str() + at + 5, nullptr, 10));
}

bool QpdfOk(int status) { return status == 0 || status == 3; }  // 3: warnings only

// All selected corpus PDFs joined page by page, classic table.
std::string MakeBase() {
    const std::string base = BenchCacheDir() + "/base.pdf";
    if (Exists(base)) return base;
    // Without object streams qpdf writes a plain-text trailer at the end, which TrailerSize relies
    // on.
    std::vector<std::string> argv{"qpdf", "--empty", "--object-streams=disable", "--pages"};
    for (const std::string& input : BigFileInputs()) argv.push_back(input);
    argv.push_back("--");
    argv.push_back(base + ".part");
    if (!QpdfOk(BenchRun(argv, nullptr)) || std::rename((base + ".part").c_str(), base.c_str()) != 0) return {};
    return base;
}

uint32_t PagesOf(const std::string& path) {
    const std::string out = BenchCacheDir() + "/npages-" + std::to_string(getpid()) + ".txt";
    if (!QpdfOk(BenchRun({"qpdf", "--show-npages", path}, nullptr, out.c_str()))) return 0;
    std::ifstream in(out);
    uint32_t pages = 0;
    in >> pages;
    std::remove(out.c_str());
    return pages;
}

std::string MakeXrefTable(uint32_t target) {
    const std::string out = BenchCacheDir() + "/xref-table-" + std::to_string(target) + ".pdf";
    if (Exists(out)) return out;
    const std::string base = MakeBase();
    if (base.empty()) return {};
    // /Size also counts object 0, the head of the free list, so 1201 stands for 1,200 objects.
    const uint32_t baseObjects = TrailerSize(base) - 1;
    const uint32_t basePages = PagesOf(base);
    if (baseObjects < 2 || basePages == 0) return {};
    // Whole copies, then the first pages of one more for the remainder.
    const uint32_t copies = target / baseObjects;
    const uint32_t rest = target - copies * baseObjects;
    // For a target of 100,000 and a base of 30,000 objects on 600 pages, copies is 3, rest 10,000
    // and restPages 200. The product is taken in 64 bits because rest times basePages can pass 32.
    const uint32_t restPages = uint32_t(uint64_t(rest) * basePages / baseObjects);
    std::vector<std::string> argv{"qpdf", "--empty", "--object-streams=disable", "--pages"};
    // The extra turn at i == copies adds the partial copy, and is left out when the remainder
    // comes to no whole page.
    for (uint32_t i = 0; i <= copies; ++i) {
        if (i == copies && restPages == 0) break;
        // A distinct name per copy: qpdf reads each name once and would
        // share the objects of repeated pages.
        const std::string copy = BenchCacheDir() + "/copies/base-" + std::to_string(i) + ".pdf";
        // Links give qpdf distinct names without storing the base again.
        if (!Exists(copy) && symlink(base.c_str(), copy.c_str()) != 0) return {};
        argv.push_back(copy);
        if (i == copies) argv.push_back("1-" + std::to_string(restPages));
    }
    argv.push_back("--");
    argv.push_back(out + ".part");
    if (!QpdfOk(BenchRun(argv, nullptr)) || std::rename((out + ".part").c_str(), out.c_str()) != 0) return {};
    return out;
}

}  // namespace

const char* BigFileFormName(BigFileForm form) {
    if (form == BigFileForm::kXrefTable) return "xref";
    return form == BigFileForm::kObjectStreams ? "objstm" : "aes256";
}

std::string BenchCacheDir() {
    const char* env = std::getenv("SORVIK_BENCH_CACHE");
    const std::string dir = env && *env ? env : SORVIK_BENCH_CACHE_DIR;
    // The results are ignored, as the directories usually exist already. Only the last path
    // component is made, so the parent must exist.
    mkdir(dir.c_str(), 0777);
    mkdir((dir + "/copies").c_str(), 0777);
    return dir;
}

std::vector<std::string> BigFileInputs() {
    std::vector<std::string> inputs;
    for (const BenchCorpusFile& f : BenchCorpusReadable("pdf/")) {
        const std::string& path = f.path;
        const uint32_t objects = QpdfSize(path);
        // The first test drops the 0 of a failed count and so guards the division. With 100
        // objects, 250,000 bytes give 2,500 and stay, while 300,000 give 3,000 and are left out.
        if (objects > 1 && SizeOf(path) / objects <= kMaxBytesPerObject) inputs.push_back(path);
    }
    return inputs;
}

BigFile BigFileMake(uint32_t targetObjects, BigFileForm form) {
    const std::string classic = MakeXrefTable(targetObjects);
    if (classic.empty()) return {{}, 0, 0};
    // Counted once on the classic file and reported for the other forms too.
    const uint32_t objects = TrailerSize(classic) - 1;
    if (form == BigFileForm::kXrefTable) return {classic, objects, SizeOf(classic)};
    const std::string out = BenchCacheDir() + "/objstm-" + std::to_string(targetObjects) + ".pdf";
    if (!Exists(out)) {
        if (!QpdfOk(BenchRun({"qpdf", "--object-streams=generate", classic, out + ".part"}, nullptr)) ||
            std::rename((out + ".part").c_str(), out.c_str()) != 0)
            return {{}, 0, 0};
    }
    if (form == BigFileForm::kObjectStreams) return {out, objects, SizeOf(out)};
    const std::string encrypted = BenchCacheDir() + "/aes256-" + std::to_string(targetObjects) + ".pdf";
    if (!Exists(encrypted)) {
        if (!QpdfOk(BenchRun({"qpdf", "--encrypt", "", "owner", "256", "--", out, encrypted + ".part"}, nullptr)) ||
            std::rename((encrypted + ".part").c_str(), encrypted.c_str()) != 0)
            return {{}, 0, 0};
    }
    return {encrypted, objects, SizeOf(encrypted)};
}

int BenchRun(const std::vector<std::string>& argv, long* peakKiB, const char* outPath) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int out = open(outPath ? outPath : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int null = open("/dev/null", O_WRONLY);
        if (out >= 0) dup2(out, 1);
        if (null >= 0) dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp failed, for instance because qpdf is not installed; QpdfOk
        // rejects 127. _exit keeps the child from flushing stdio buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, so peaks of earlier runs do not mix in; Linux
    // reports ru_maxrss in KiB.
    if (wait4(child, &status, 0, &usage) != child) return -1;
    if (peakKiB) *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
