#include "security/std/PDStdHashR6.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crypto/CryptoCipher.h"
#include "crypto/CryptoDigest.h"
#include "security/std/PDStdCommon.h"

namespace {

// How often the hardened rounds ran (for tests).
std::atomic<uint64_t> roundsRun{0};

constexpr int32_t kMinRounds = 64;
constexpr int32_t kRepeats = 64;
constexpr int32_t kMaxPassword = 127;
// K1 at its longest: 64 repeats of a password, a 64-byte K and U.
constexpr int32_t kMaxK1 = kRepeats * (kMaxPassword + 64 + 48);

// Owns a cipher and a digest for one round and frees them on every path.
struct RoundObjects {
    CryptoCipher* cipher = nullptr;
    CryptoDigest* digest = nullptr;
    ~RoundObjects() {
        CryptoCipherDestroy(&cipher);
        CryptoDigestDestroy(&digest);
    }
};

// The digests of the rounds, one of each type made when first needed: a
// digest starts a new message after its result, and making one is a good
// part of the cost of a round.
struct RoundDigests {
    CryptoDigest* byType[kCryptoDigestSHA512 + 1] = {};
    ~RoundDigests() {
        for (CryptoDigest*& digest : byType) CryptoDigestDestroy(&digest);
    }
    CryptoDigest* Get(int32_t type) {
        if (!byType[type]) CryptoDigestCreate(&byType[type], type);
        return byType[type];
    }
};

// The digest type chosen by the first 16 bytes of the encrypted data: the
// number they form, big-endian, modulo 3 (256 is 1 modulo 3, so the sum of
// the bytes has the same remainder).
int32_t DigestTypeFor(const uint8_t* first16) noexcept {
    uint32_t sum = 0;
    for (int32_t i = 0; i < 16; ++i) sum += first16[i];
    switch (sum % 3) {
        case 0: return kCryptoDigestSHA256;
        case 1: return kCryptoDigestSHA384;
        default: return kCryptoDigestSHA512;
    }
}

// The rounds on the initial hash in k (64 bytes of room; the first 32
// hold the hash). Each round lays K1 out whole and passes it through the
// cipher (in place) and the digest in one call each: a round is some
// thousands of bytes, and feeding them in small pieces cost more in calls
// than the work itself.
void Rounds(uint8_t k[64], const uint8_t* password, int32_t passwordLength, const uint8_t* u) {
    roundsRun.fetch_add(1, std::memory_order_relaxed);
    int32_t kLength = 32;
    PDStdSecret<kMaxK1> k1;
    RoundDigests digests;
    for (int32_t completed = 0;;) {
        // One repeat, then copies of it.
        uint8_t* at = k1.data();
        if (passwordLength > 0) memcpy(at, password, size_t(passwordLength));
        at += passwordLength;
        memcpy(at, k, size_t(kLength));
        at += kLength;
        if (u) {
            memcpy(at, u, 48);
            at += 48;
        }
        const size_t unit = size_t(at - k1.data());
        for (int32_t r = 1; r < kRepeats; ++r, at += unit) memcpy(at, k1.data(), unit);
        // 64 repeats: a multiple of the block size, so nothing waits in
        // the cipher and the output is as long as the input.
        const size_t length = unit * kRepeats;

        RoundObjects round;
        uint8_t iv[16];
        memcpy(iv, k + 16, 16);
        CryptoCipherCreate(&round.cipher, k, 16, iv, 16, true, kCryptoCipherCBC, true);
        CosCryptWipe(iv, sizeof iv);
        uint64_t n = CryptoCipherEncrypt(round.cipher, k1.data(), length, k1.data(), length);
        n += CryptoCipherFinish(round.cipher, k1.data() + n, length - n);
        CryptoDigest* digest = digests.Get(DigestTypeFor(k1.data()));
        CryptoDigestUpdate(digest, k1.data(), n);
        const int32_t last = n > 0 ? k1.bytes[n - 1] : 0;
        kLength = CryptoDigestFinal(digest, k, 64);
        ++completed;
        if (completed >= kMinRounds && completed >= last + 32) break;
    }
}

}  // namespace

void PDStdHashR6(uint8_t out[32], const uint8_t* password, int32_t length, const uint8_t salt[8], const uint8_t* u,
                 int32_t revision) {
    const int32_t n = password ? std::clamp(length, 0, kMaxPassword) : 0;
    PDStdSecret<64> k;
    {
        RoundObjects first;
        CryptoDigestCreate(&first.digest, kCryptoDigestSHA256);
        if (n > 0) CryptoDigestUpdate(first.digest, password, uint64_t(n));
        CryptoDigestUpdate(first.digest, salt, 8);
        if (u) CryptoDigestUpdate(first.digest, u, 48);
        CryptoDigestFinal(first.digest, k.data(), 64);
    }
    if (revision >= 6) Rounds(k.data(), password, n, u);
    memcpy(out, k.data(), 32);
}

void PDStdHashR6NoPassword(uint8_t hash[32], const uint8_t u[48]) {
    PDStdSecret<64> k;
    memcpy(k.data(), hash, 32);
    Rounds(k.data(), nullptr, 0, u);
    memcpy(hash, k.data(), 32);
}

uint64_t PDStdHashR6RoundsRun() noexcept { return roundsRun.load(std::memory_order_relaxed); }
