#include "security/std/PDStdHashR6.h"

#include <algorithm>
#include <cstring>

#include "crypto/CryptoCipher.h"
#include "crypto/CryptoDigest.h"
#include "security/std/PDStdCommon.h"

namespace {

constexpr int32_t kMinRounds = 64;
constexpr int32_t kRepeats = 64;
// Input goes to the cipher in pieces of at most 143 bytes; with up to 15
// bytes waiting from the piece before, one piece's output fits 159 bytes.
constexpr uint64_t kOutRoom = 159;
constexpr int32_t kMaxPiece = 143;

// Owns a cipher and a digest for one round and frees them on every path.
struct RoundObjects {
    CryptoCipher* cipher = nullptr;
    CryptoDigest* digest = nullptr;
    ~RoundObjects() {
        CryptoCipherDestroy(&cipher);
        CryptoDigestDestroy(&digest);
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

// One piece of K1 through the cipher; output that leaves it goes into the
// digest (made on the first output). Returns the last output byte, or -1
// when nothing came out.
int32_t FeedPiece(RoundObjects* round, const uint8_t* bytes, int32_t length, uint8_t* out) {
    int32_t last = -1;
    while (length > 0) {
        const int32_t piece = std::min(length, kMaxPiece);
        const uint64_t n = CryptoCipherEncrypt(round->cipher, bytes, uint64_t(piece), out, kOutRoom);
        bytes += piece;
        length -= piece;
        if (n == 0) continue;
        if (!round->digest) CryptoDigestCreate(&round->digest, DigestTypeFor(out));
        CryptoDigestUpdate(round->digest, out, n);
        last = out[n - 1];
    }
    return last;
}

// The rounds on the initial hash in k (64 bytes of room; the first 32
// hold the hash).
void Rounds(uint8_t k[64], const uint8_t* password, int32_t passwordLength, const uint8_t* u) {
    int32_t kLength = 32;
    PDStdSecret<160> out;
    for (int32_t completed = 0;;) {
        RoundObjects round;
        uint8_t iv[16];
        memcpy(iv, k + 16, 16);
        CryptoCipherCreate(&round.cipher, k, 16, iv, 16, true, kCryptoCipherCBC, true);
        CosCryptWipe(iv, sizeof iv);
        int32_t last = -1;
        for (int32_t r = 0; r < kRepeats; ++r) {
            const int32_t fromPassword = FeedPiece(&round, password, passwordLength, out.data());
            const int32_t fromKey = FeedPiece(&round, k, kLength, out.data());
            const int32_t fromU = u ? FeedPiece(&round, u, 48, out.data()) : -1;
            for (const int32_t value : {fromPassword, fromKey, fromU})
                if (value >= 0) last = value;
        }
        // K1 is a multiple of 64 bytes long: nothing waits in the cipher.
        const uint32_t tail = CryptoCipherFinish(round.cipher, out.data(), kOutRoom);
        if (tail > 0) {
            CryptoDigestUpdate(round.digest, out.data(), tail);
            last = out.bytes[tail - 1];
        }
        kLength = CryptoDigestFinal(round.digest, k, 64);
        ++completed;
        if (completed >= kMinRounds && completed >= last + 32) break;
    }
}

}  // namespace

void PDStdHashR6(uint8_t out[32], const uint8_t* password, int32_t length, const uint8_t salt[8], const uint8_t* u,
                 int32_t revision) {
    const int32_t n = password ? std::clamp(length, 0, 127) : 0;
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
