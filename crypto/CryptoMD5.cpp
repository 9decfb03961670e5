/*
 * Computes MD5 incrementally over a context owned by the caller. Init sets the chaining words,
 * Update counts the bits and hashes each full 64-byte block, and Final pads, appends the length
 * and writes the digest. The low word of the bit count also tells how many bytes wait in the
 * partial block, so no separate fill level is kept. Calls must come in that order, with any number
 * of updates between.
 */
#include "crypto/CryptoMD5.h"

#include <cstring>

namespace {

// Additive constants, per-step rotations and message-word order of the four
// rounds.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Each row is one round. Rounds two to four follow (5 * step + 1), (3 * step + 5) and (7 * step)
// modulo 16: step 17 gives 86 mod 16 = 6, the second entry of the second row.
constexpr uint8_t kWordOrder[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                    1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,
                                    5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,
                                    0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9};

// bits must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; kShift holds 4
// to 23.
inline uint32_t RotateLeft(uint32_t value, unsigned bits) { return (value << bits) | (value >> (32 - bits)); }

// Assembling from single bytes works at any alignment and on either host byte order, which lets
// Transform read straight from caller input.
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

void Transform(uint32_t state[4], const uint8_t* block) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = LoadLE32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        uint32_t f;
        // Sixteen steps make a round, so step >> 4 selects the mixing function.
        switch (step >> 4) {
            case 0: f = (b & c) | (~b & d); break;
            case 1: f = (d & b) | (~d & c); break;
            case 2: f = b ^ c ^ d; break;
            default: f = c ^ (b | ~d); break;
        }
        const uint32_t sum = a + f + kSine[step] + words[kWordOrder[step]];
        // The words shift by one place. The order matters: sum already holds the old a, and b is
        // copied to c before it changes, so the new b is the old b plus the rotated sum.
        a = d;
        d = c;
        c = b;
        b += RotateLeft(sum, kShift[step]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void CryptoMD5Init(CryptoMD5Context* context, bool allowFastPath) noexcept {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->bitCountLow = 0;
    context->bitCountHigh = 0;
    // Words are assembled portably; the flag is kept for callers that look
    // at it and changes no result.
    context->fastPath = allowFastPath ? 1 : 0;
}

void CryptoMD5Update(CryptoMD5Context* context, const void* bytes, uint32_t length) noexcept {
    if (length == 0) return;
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    // Bits to bytes, modulo the block size. Wrapping of the low word does no harm here, as 2^32
    // bits is a whole number of blocks.
    uint32_t position = (context->bitCountLow >> 3) & 63;
    const uint32_t low = context->bitCountLow + (length << 3);
    // A sum smaller than before means the low word wrapped, so one is carried. The three bits that
    // length << 3 pushes out are added through length >> 29: a length of 0x20000000 adds 0 to the
    // low word and 1 to the high one.
    if (low < context->bitCountLow) ++context->bitCountHigh;
    context->bitCountLow = low;
    context->bitCountHigh += length >> 29;

    if (position != 0) {
        const uint32_t room = 64 - position;
        if (length < room) {
            memcpy(context->block + position, input, length);
            return;
        }
        memcpy(context->block + position, input, room);
        Transform(context->state, context->block);
        input += room;
        length -= room;
        position = 0;
    }
    // Whole blocks are hashed straight from the input.
    for (; length >= 64; input += 64, length -= 64) Transform(context->state, input);
    // The tail starts at offset 0, since any earlier partial block has been completed by now; the
    // next call finds its end from the bit count.
    if (length) memcpy(context->block, input, length);
}

void CryptoMD5Final(CryptoMD5Context* context) noexcept {
    // Taken before padding, because the update below advances the count and the digest must cover
    // the message length alone.
    const uint32_t low = context->bitCountLow;
    const uint32_t high = context->bitCountHigh;
    const uint32_t position = (low >> 3) & 63;
    static const uint8_t kPadding[64] = {0x80};
    // Pads to offset 56, leaving eight bytes for the length. Position 10 takes 46 bytes; position
    // 60 has no room left and takes 60, running on to offset 56 of the next block. The amount is 1
    // to 64, so the 0x80 marker is always written and kPadding is long enough.
    CryptoMD5Update(context, kPadding, position < 56 ? 56 - position : 120 - position);
    StoreLE32(context->block + 56, low);
    StoreLE32(context->block + 60, high);
    Transform(context->state, context->block);
    for (int i = 0; i < 4; ++i) StoreLE32(context->digest + 4 * i, context->state[i]);
    // explicit_bzero is used because the compiler may not drop it as a dead store.
    explicit_bzero(context->state, sizeof context->state);
    explicit_bzero(context->block, sizeof context->block);
}
