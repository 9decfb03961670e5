// Speed of the library's digests and AES-CBC over 1 MiB buffers, each beside
// the same work done by libcrypto in the same run. Every pair is named
// "<work>/ours" and "<work>/libcrypto"; after the run a summary gives the
// ratio of the two times (above 1: ours is slower).
//
// libcrypto picks its code by processor at start-up (SHA extensions, AVX,
// AES instructions). To compare with its portable code, mask the
// extensions through OPENSSL_ia32cap, e.g. ":~0x20000128" (SHA extensions,
// AVX2, BMI1, BMI2) together with "~0x1000020000000000" (AVX, SSSE3):
//   OPENSSL_ia32cap="~0x1000020000000000:~0x20000128" sorvik_bench_crypto
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/CryptoCipher.h"
#include "crypto/CryptoDigest.h"
#include "crypto/CryptoMD5.h"
#include "crypto/lib/CLAESNI.h"
#include "include/VornInit.h"

namespace {

// A whole number of AES blocks: 1048576 / 16 = 65536. The AES benchmarks run without padding and
// expect exactly this many bytes out, so a size that is not a multiple of 16 would break them.
constexpr size_t kBufferSize = 1 << 20;

// The seed fixes the bytes, so both sides of a pair work on equal data: seed 1 gives the input, 2
// the key and 3 the IV. Each 32-bit draw is cut to its low byte.
std::vector<uint8_t> RandomBuffer(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// Built on the first call and then shared by the benchmarks, which only read it.
const std::vector<uint8_t>& Input() {
    static const std::vector<uint8_t> input = RandomBuffer(kBufferSize, 1);
    return input;
}

void Bytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize)); }

// Digests.

void SHA256Ours(benchmark::State& state) {
    CryptoDigest* digest = nullptr;
    // One digest object serves all iterations, so creating it is not timed; the loop relies on
    // Final leaving it ready for the next message.
    CryptoDigestCreate(&digest, kCryptoDigestSHA256);
    uint8_t out[32];
    for (auto _ : state) {
        CryptoDigestUpdate(digest, Input().data(), Input().size());
        CryptoDigestFinal(digest, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    CryptoDigestDestroy(&digest);
    Bytes(state);
}

void MD5Ours(benchmark::State& state) {
    for (auto _ : state) {
        CryptoMD5Context context;
        CryptoMD5Init(&context, false);
        // The length is passed as 32 bits, which holds the 1 MiB buffer with room to spare.
        CryptoMD5Update(&context, Input().data(), uint32_t(Input().size()));
        CryptoMD5Final(&context);
        benchmark::DoNotOptimize(context.digest);
    }
    Bytes(state);
}

// Takes the function that names the digest, so one body serves SHA-256 and MD5; out is sized for
// the largest digest libcrypto has.
void DigestLibcrypto(benchmark::State& state, const EVP_MD* (*md)()) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        // Starts a new message in the same context, so its allocation stays outside the timing.
        EVP_DigestInit_ex(context, md(), nullptr);
        EVP_DigestUpdate(context, Input().data(), Input().size());
        EVP_DigestFinal_ex(context, out, &size);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(context);
    Bytes(state);
}

// AES-CBC without padding: a whole buffer per message, key set up each time.

struct CipherCase {
    // In bytes, 16 or 32; AESLibcrypto takes AES-256 for a length other than 16.
    size_t keyLength;
    bool encrypt;
    bool tables;  // force the table-driven block functions
};

void AESOurs(benchmark::State& state, CipherCase c) {
    const std::vector<uint8_t> key = RandomBuffer(c.keyLength, 2);
    std::vector<uint8_t> iv = RandomBuffer(16, 3), out(kBufferSize + 16);
    // Set before the cipher is created, so that it holds for the key setup as well as for the
    // loop.
    CLAESNIForceSoftware(c.tables);
    CryptoCipher* cipher = nullptr;
    CryptoCipherCreate(&cipher, key.data(), uint32_t(key.size()), iv.data(), 16, c.encrypt, kCryptoCipherCBC, true);
    for (auto _ : state) {
        uint64_t written = c.encrypt
                               ? CryptoCipherEncrypt(cipher, Input().data(), Input().size(), out.data(), out.size())
                               : CryptoCipherDecrypt(cipher, Input().data(), Input().size(), out.data(), out.size());
        // Finish writes behind what the update produced, and its count is added, so the check
        // below sees the whole message no matter how the bytes were split between the two calls.
        written += CryptoCipherFinish(cipher, out.data() + written, out.size() - written);
        benchmark::DoNotOptimize(out.data());
        if (written != kBufferSize) state.SkipWithError("short output");
    }
    CryptoCipherDestroy(&cipher);
    // The switch outlives this benchmark, so it is put back; otherwise the benchmarks that run
    // after a "tables" case would start with it still set.
    CLAESNIForceSoftware(false);
    Bytes(state);
}

void AESLibcrypto(benchmark::State& state, CipherCase c) {
    const std::vector<uint8_t> key = RandomBuffer(c.keyLength, 2);
    const std::vector<uint8_t> iv = RandomBuffer(16, 3);
    std::vector<uint8_t> out(kBufferSize + 16);
    const EVP_CIPHER* cipher = c.keyLength == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int written = 0, tail = 0;
        // Passing key and IV again restarts the CBC chain, so each iteration does the same work on
        // the same message.
        EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.data(), c.encrypt ? 1 : 0);
        // Has to follow the init call. With padding left on, encryption would give 1048592 bytes
        // and fail the check below, and decryption would look for padding in random data.
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_CipherUpdate(context, out.data(), &written, Input().data(), int(Input().size()));
        EVP_CipherFinal_ex(context, out.data() + written, &tail);
        benchmark::DoNotOptimize(out.data());
        if (size_t(written + tail) != kBufferSize) state.SkipWithError("short output");
    }
    EVP_CIPHER_CTX_free(context);
    Bytes(state);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("SHA-256/ours", SHA256Ours);
    benchmark::RegisterBenchmark("SHA-256/libcrypto", DigestLibcrypto, EVP_sha256);
    benchmark::RegisterBenchmark("MD5/ours", MD5Ours);
    benchmark::RegisterBenchmark("MD5/libcrypto", DigestLibcrypto, EVP_md5);
    for (size_t keyLength : {16u, 32u})
        for (bool encrypt : {true, false}) {
            // The names are what the summary pairs by: the part before the last slash must be the
            // same on both sides.
            const std::string work =
                std::string(keyLength == 16 ? "AES-128-CBC " : "AES-256-CBC ") + (encrypt ? "encrypt" : "decrypt");
            benchmark::RegisterBenchmark((work + "/ours").c_str(), AESOurs, CipherCase{keyLength, encrypt, false});
            benchmark::RegisterBenchmark((work + "/libcrypto").c_str(), AESLibcrypto,
                                         CipherCase{keyLength, encrypt, false});
            // The table-driven fallback, for reference.
            benchmark::RegisterBenchmark((work + " tables/ours").c_str(), AESOurs,
                                         CipherCase{keyLength, encrypt, true});
        }
}

// The console output, then one line per work with the ratio of the times.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal; output sent to a file or pipe stays plain columns.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Leaves out failed runs and the aggregate rows (mean, median, deviation) that
            // repetitions add, which would otherwise be counted as further measurements.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // Repetitions of a benchmark share its name and add up here; Mean divides them out
            // again.
            Time& time = times_[run.benchmark_name()];
            time.total += run.GetAdjustedCPUTime();
            ++time.count;
        }
    }

    void PrintSummary() const {
        const char* caps = getenv("OPENSSL_ia32cap");
        printf("\nRatio of CPU time, ours / libcrypto (libcrypto capabilities: %s)\n", caps ? caps : "as detected");
        for (const auto& [name, time] : times_) {
            const size_t slash = name.rfind('/');
            // Only the "ours" entries start a line, so a pair is printed once.
            if (slash == std::string::npos || name.compare(slash + 1, std::string::npos, "ours") != 0) continue;
            std::string work = name.substr(0, slash);
            std::string reference = work;
            // The table-driven case has no libcrypto run of its own. "AES-128-CBC encrypt tables"
            // is cut to "AES-128-CBC encrypt" for the lookup, while the printed name keeps the
            // suffix.
            if (const size_t tables = reference.find(" tables"); tables != std::string::npos) reference.erase(tables);
            const auto other = times_.find(reference + "/libcrypto");
            // The other side can be absent when a filter on the command line left it out or its
            // run failed.
            if (other == times_.end()) continue;
            printf("  %-30s %6.2f\n", work.c_str(), Mean(time) / Mean(other->second));
        }
    }

private:
    struct Time {
        double total = 0;
        int count = 0;
    };
    // Never divides by zero: ReportRuns makes an entry and raises its count in the same step, and
    // PrintSummary looks names up with find, which adds none.
    static double Mean(const Time& time) { return time.total / time.count; }
    std::map<std::string, Time> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The library has to be up before a benchmark calls it, and VornTerm comes after the last of
    // them has run.
    if (VornInit(nullptr) != 0) return 1;
    RegisterAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    VornTerm();
    return 0;
}
