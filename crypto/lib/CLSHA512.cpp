// SHA-384 and SHA-512 (FIPS 180).
#include <cstring>

#include "crypto/lib/CLDigests.h"

namespace {

// Between calls block holds fewer than 128 waiting bytes; a full block is hashed at once.
struct SHA512Context {
    uint64_t state[8];
    uint64_t bitCountHigh;  // the 128-bit message length in bits
    uint64_t bitCountLow;   // the buffered byte count is derived from it
    uint8_t block[128];
};

constexpr uint64_t kRound[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr uint64_t kInitial512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t kInitial384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

// n must lie between 1 and 63; a count of 0 would shift left by the full 64 bits, which is
// undefined.
inline uint64_t Rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

void Transform(uint64_t state[8], const uint8_t* block) {
    uint64_t w[80];
    for (int t = 0; t < 16; ++t) {
        uint64_t word = 0;
        // Shifts the bytes in from the first to the last, so the word is big-endian on any host:
        // bytes 01 02 at the front give a word that starts 0x0102.
        for (int j = 0; j < 8; ++j) word = (word << 8) | block[8 * t + j];
        w[t] = word;
    }
    // Each word builds on ones already made, the nearest 2 places back, so the loop cannot be
    // reordered.
    for (int t = 16; t < 80; ++t) {
        const uint64_t s0 = Rotr(w[t - 15], 1) ^ Rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
        const uint64_t s1 = Rotr(w[t - 2], 19) ^ Rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    // Eight variables shift along one place per round, and only a and e get newly computed values.
    // The assignments run from h up to a because each reads its neighbour before that one is
    // overwritten.
    for (int t = 0; t < 80; ++t) {
        const uint64_t t1 = h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
        const uint64_t t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The eight results are added to the old state, not stored over it, which chains each block to
    // the ones before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    explicit_bzero(w, sizeof w);
}

int32_t ContextSize(uint32_t* size) {
    *size = sizeof(SHA512Context);
    return 0;
}

// The variant is not recorded in the context: SHA-384 and SHA-512 differ only in the initial words
// and the output length, both template arguments.
template <const uint64_t (&Initial)[8]>
int32_t Init(void* context) {
    auto* c = static_cast<SHA512Context*>(context);
    memcpy(c->state, Initial, sizeof c->state);
    c->bitCountHigh = 0;
    c->bitCountLow = 0;
    return 0;
}

int32_t Update(void* context, const uint8_t* data, uint32_t length) {
    if (length == 0) return 0;
    auto* c = static_cast<SHA512Context*>(context);
    uint32_t position = uint32_t(c->bitCountLow >> 3) & 127;
    // Widening comes before the shift, so no bit of length is lost and the high word needs only
    // the carry on the next line.
    const uint64_t low = c->bitCountLow + (uint64_t(length) << 3);
    if (low < c->bitCountLow) ++c->bitCountHigh;
    c->bitCountLow = low;
    // Every block passes through the buffer.
    while (length > 0) {
        // Takes what is left or what the block still has room for, whichever is less. With 100
        // bytes waiting and 200 arriving, the steps are 28, 128 and 44: two blocks hashed and 44
        // bytes kept.
        const uint32_t take = length < 128 - position ? length : 128 - position;
        memcpy(c->block + position, data, take);
        data += take;
        length -= take;
        position += take;
        if (position == 128) {
            Transform(c->state, c->block);
            position = 0;
        }
    }
    return 0;
}

template <uint32_t Bytes, const uint64_t (&Initial)[8]>
int32_t Final(void* context, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    if (capacity < Bytes) return 10;
    auto* c = static_cast<SHA512Context*>(context);
    const uint64_t low = c->bitCountLow, high = c->bitCountHigh;
    const uint32_t position = uint32_t(low >> 3) & 127;
    static const uint8_t kPadding[128] = {0x80};
    // Fills up to byte 112, leaving 16 for the length. Position 111 takes the 0x80 byte alone;
    // position 112 takes all 128 bytes of kPadding and ends at byte 112 of the next block.
    Update(c, kPadding, position < 112 ? 112 - position : 240 - position);
    for (int i = 0; i < 8; ++i) {
        // The length goes in big-endian, high half first. A three-byte message has low equal to
        // 24, so byte 127 becomes 0x18 and the 15 before it are zero.
        c->block[112 + i] = uint8_t(high >> (56 - 8 * i));
        c->block[120 + i] = uint8_t(low >> (56 - 8 * i));
    }
    Transform(c->state, c->block);
    // All 64 bytes are laid out and Bytes of them copied, so SHA-384 leaves out the last two
    // words.
    uint8_t digest[64];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) digest[8 * i + j] = uint8_t(c->state[i] >> (56 - 8 * j));
    memcpy(out, digest, Bytes);
    *outLength = Bytes;
    // For SHA-384 this array also holds 16 bytes that were not handed out.
    explicit_bzero(digest, sizeof digest);
    explicit_bzero(c, sizeof *c);
    return Init<Initial>(c);
}

template <uint32_t N>
int32_t Length(uint32_t* length) {
    *length = N;
    return 0;
}

}  // namespace

const CLDigestOps CLSHA384Ops = {ContextSize, Init<kInitial384>, Update, Final<48, kInitial384>,
                                 Length<48>,  Length<128>};
const CLDigestOps CLSHA512Ops = {ContextSize, Init<kInitial512>, Update, Final<64, kInitial512>,
                                 Length<64>,  Length<128>};
