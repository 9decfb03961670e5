// SHA-224 and SHA-256 (FIPS 180).
#include <cstring>

#include "crypto/lib/CLDigests.h"

namespace {

struct SHA256Context {
    uint32_t state[8];
    uint32_t bitCountLow;  // the buffered byte count is derived from it
    uint32_t bitCountHigh;
    uint8_t block[64];
};

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitial256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t kInitial224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined.
inline uint32_t Rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into state. The block may be the context's buffer or the caller's data,
// so it is read bytewise, with no demand on alignment or host byte order.
void Transform(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) |
               (uint32_t(block[4 * t + 2]) << 8) | uint32_t(block[4 * t + 3]);
    // The 16 message words are stretched to 64. Each new word mixes those 2, 7, 15 and 16 places
    // back, so they must be filled in order.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int t = 0; t < 64; ++t) {
        // Each bit of e chooses between f and g; in t2 each bit is the majority of a, b and c.
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the old state back keeps the block step from simply being run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    // w holds words of the message, and a plain memset of an array about to go out of scope could
    // be optimised away.
    explicit_bzero(w, sizeof w);
}

int32_t ContextSize(uint32_t* size) {
    *size = sizeof(SHA256Context);
    return 0;
}

template <const uint32_t (&Initial)[8]>
int32_t Init(void* context) {
    auto* c = static_cast<SHA256Context*>(context);
    memcpy(c->state, Initial, sizeof c->state);
    c->bitCountLow = 0;
    c->bitCountHigh = 0;
    return 0;
}

int32_t Update(void* context, const uint8_t* data, uint32_t length) {
    if (length == 0) return 0;
    auto* c = static_cast<SHA256Context*>(context);
    uint32_t position = (c->bitCountLow >> 3) & 63;
    // The shift drops the top three bits of length, and length >> 29 brings them back in the high
    // word. For 2^29 bytes the low word gains 0 and the high word 1; the comparison catches a
    // carry out of the low word.
    const uint32_t low = c->bitCountLow + (length << 3);
    if (low < c->bitCountLow) ++c->bitCountHigh;
    c->bitCountLow = low;
    c->bitCountHigh += length >> 29;
    if (position + length < 64) {
        memcpy(c->block + position, data, length);
        return 0;
    }
    if (position) {
        const uint32_t room = 64 - position;
        memcpy(c->block + position, data, room);
        Transform(c->state, c->block);
        data += room;
        length -= room;
    }
    // Whole blocks are hashed straight from data without a copy; the tail of under 64 bytes waits
    // in block.
    for (; length >= 64; data += 64, length -= 64) Transform(c->state, data);
    if (length) memcpy(c->block, data, length);
    return 0;
}

template <uint32_t Words, const uint32_t (&Initial)[8]>
int32_t Final(void* context, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    if (capacity < Words * 4) return 10;
    auto* c = static_cast<SHA256Context*>(context);
    // Saved before padding, because Update counts the padding bytes too and the trailer must hold
    // the message length alone.
    const uint32_t low = c->bitCountLow, high = c->bitCountHigh;
    const uint32_t position = (low >> 3) & 63;
    static const uint8_t kPadding[64] = {0x80};
    // Pads with 0x80 and zeroes until 8 bytes of a block remain. Position 3 takes 53 bytes;
    // position 56 has no room for the length, so 64 bytes run into the next block.
    Update(c, kPadding, position < 56 ? 56 - position : 120 - position);
    for (int i = 0; i < 4; ++i) {
        c->block[56 + i] = uint8_t(high >> (24 - 8 * i));
        c->block[60 + i] = uint8_t(low >> (24 - 8 * i));
    }
    Transform(c->state, c->block);
    for (uint32_t i = 0; i < Words; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(c->state[i] >> (24 - 8 * j));
    *outLength = Words * 4;
    explicit_bzero(c, sizeof *c);
    // Starts over with the initial words of the same variant, so the context can take a new
    // message.
    return Init<Initial>(c);
}

template <uint32_t N>
int32_t Length(uint32_t* length) {
    *length = N;
    return 0;
}

}  // namespace

const CLDigestOps CLSHA224Ops = {ContextSize, Init<kInitial224>, Update, Final<7, kInitial224>,
                                 Length<28>,  Length<64>};
const CLDigestOps CLSHA256Ops = {ContextSize, Init<kInitial256>, Update, Final<8, kInitial256>,
                                 Length<32>,  Length<64>};
