/*
 * Runs AES blocks and CBC runs on the x86 AES instructions, over a schedule that key set-up has
 * already built. CLAESNIUsable joins a process-wide switch with a processor check made once, and
 * has to answer true before the other functions are used. The CBC routines keep the chaining block
 * in a register and write it back at the end, so a message can be spread over several calls. On
 * other architectures the same entry points exist, but the block functions answer 11 and the CBC
 * ones do nothing.
 */
#include "crypto/lib/CLAESNI.h"

#include <atomic>

namespace {

// Relaxed access is enough, because the flag stands alone and publishes no other data.
std::atomic<bool> gForceSoftware{false};

}  // namespace

void CLAESNIForceSoftware(bool force) noexcept { gForceSoftware.store(force, std::memory_order_relaxed); }

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Lets single functions use these instructions without building the whole file for them. The
// helpers need it too, as the compiler refuses to inline the intrinsics into a function without
// the matching target.
#define CL_AESNI_TARGET __attribute__((target("aes,sse4.1")))

namespace {

bool ProcessorHasAES() noexcept {
    // A static local is initialised once, even with several threads arriving together. The init
    // call matters if this runs before the program's constructors.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}

// Each round key is four words, so round 10 starts at word 40, and round 14 of a 32-byte key ends
// at word 59, the last of the array. The load is unaligned because the schedule does not promise
// 16-byte alignment.
CL_AESNI_TARGET inline __m128i RoundKey(const CLAESKeySchedule* schedule, int round) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule->roundKeys + 4 * round));
}

CL_AESNI_TARGET inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

CL_AESNI_TARGET inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Uses rounds + 1 keys. With 10 rounds, key 0 is XORed in, keys 1 to 9 go through full rounds and
// key 10 through the last one, which has no MixColumns.
CL_AESNI_TARGET inline __m128i Encrypt(const CLAESKeySchedule* schedule, __m128i block) {
    const int rounds = schedule->rounds;
    block = _mm_xor_si128(block, RoundKey(schedule, 0));
    for (int round = 1; round < rounds; ++round) block = _mm_aesenc_si128(block, RoundKey(schedule, round));
    return _mm_aesenclast_si128(block, RoundKey(schedule, rounds));
}

// Also walks the keys upwards, since a decryption schedule is stored in reverse. An encryption
// schedule would give wrong output here without any error.
CL_AESNI_TARGET inline __m128i Decrypt(const CLAESKeySchedule* schedule, __m128i block) {
    const int rounds = schedule->rounds;
    block = _mm_xor_si128(block, RoundKey(schedule, 0));
    for (int round = 1; round < rounds; ++round) block = _mm_aesdec_si128(block, RoundKey(schedule, round));
    return _mm_aesdeclast_si128(block, RoundKey(schedule, rounds));
}

// Decrypts N consecutive CBC blocks side by side; previous is the ciphertext
// block before them and becomes their last one. Every input block is read
// before any output is stored, so out may equal in.
template <int N>
CL_AESNI_TARGET inline void DecryptRun(const CLAESKeySchedule* schedule, __m128i& previous, uint8_t* out,
                                       const uint8_t* in) {
    const int rounds = schedule->rounds;
    __m128i cipher[N], x[N];
    __m128i key = RoundKey(schedule, 0);
    for (int j = 0; j < N; ++j) {
        cipher[j] = Load(in + 16 * j);
        x[j] = _mm_xor_si128(cipher[j], key);
    }
    for (int round = 1; round < rounds; ++round) {
        key = RoundKey(schedule, round);
        for (int j = 0; j < N; ++j) x[j] = _mm_aesdec_si128(x[j], key);
    }
    key = RoundKey(schedule, rounds);
    for (int j = 0; j < N; ++j) x[j] = _mm_aesdeclast_si128(x[j], key);
    // CBC plaintext is the decrypted block XORed with the ciphertext before it. For the first
    // block that comes from the previous run, for the others from the saved copies, as out may
    // have overwritten in.
    Store(out, _mm_xor_si128(x[0], previous));
    for (int j = 1; j < N; ++j) Store(out + 16 * j, _mm_xor_si128(x[j], cipher[j - 1]));
    previous = cipher[N - 1];
}

}  // namespace

bool CLAESNIUsable() noexcept { return !gForceSoftware.load(std::memory_order_relaxed) && ProcessorHasAES(); }

CL_AESNI_TARGET int32_t CLAESNIEncryptBlock(const CLAESKeySchedule* schedule, uint8_t* out, const uint8_t* in) {
    Store(out, Encrypt(schedule, Load(in)));
    return 0;
}

CL_AESNI_TARGET int32_t CLAESNIDecryptBlock(const CLAESKeySchedule* schedule, uint8_t* out, const uint8_t* in) {
    Store(out, Decrypt(schedule, Load(in)));
    return 0;
}

CL_AESNI_TARGET void CLAESNIEncryptCBC(const CLAESKeySchedule* schedule, uint8_t chain[16], uint8_t* out,
                                       const uint8_t* in, size_t blocks) noexcept {
    __m128i previous = Load(chain);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        // Each block needs the ciphertext of the one before, so these cannot overlap. The input is
        // loaded before the store, which keeps in-place use correct.
        previous = Encrypt(schedule, _mm_xor_si128(Load(in), previous));
        Store(out, previous);
    }
    Store(chain, previous);
}

CL_AESNI_TARGET void CLAESNIDecryptCBC(const CLAESKeySchedule* schedule, uint8_t chain[16], uint8_t* out,
                                       const uint8_t* in, size_t blocks) noexcept {
    __m128i previous = Load(chain);
    // Independent blocks side by side keep the decryption unit busy (eight
    // measured no faster than four).
    constexpr int kParallel = 4;
    // Eleven blocks take two runs of four and then three single ones; previous carries the chain
    // across both loops.
    for (; blocks >= kParallel; blocks -= kParallel, in += 16 * kParallel, out += 16 * kParallel)
        DecryptRun<kParallel>(schedule, previous, out, in);
    for (; blocks > 0; --blocks, in += 16, out += 16) DecryptRun<1>(schedule, previous, out, in);
    Store(chain, previous);
}

#else  // no AES instructions on this architecture

bool CLAESNIUsable() noexcept { return false; }
int32_t CLAESNIEncryptBlock(const CLAESKeySchedule*, uint8_t*, const uint8_t*) { return 11; }
int32_t CLAESNIDecryptBlock(const CLAESKeySchedule*, uint8_t*, const uint8_t*) { return 11; }
void CLAESNIEncryptCBC(const CLAESKeySchedule*, uint8_t*, uint8_t*, const uint8_t*, size_t) noexcept {}
void CLAESNIDecryptCBC(const CLAESKeySchedule*, uint8_t*, uint8_t*, const uint8_t*, size_t) noexcept {}

#endif
