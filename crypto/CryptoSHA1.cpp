/*
 * Computes SHA-1 incrementally over a context owned by the caller, called in the order Init,
 * Update, Final. Input bytes are placed directly into the first sixteen schedule words as
 * big-endian values, so the schedule doubles as the partial-block buffer. Transform expands and
 * consumes it whenever 64 bytes are in. The bit count supplies both the fill position and the
 * length appended at the end.
 */
#include "crypto/CryptoSHA1.h"

#include <cstring>

namespace {

inline uint32_t RotateLeft(uint32_t value, unsigned bits) { return (value << bits) | (value >> (32 - bits)); }

// Runs the compression function over the block held in schedule[0..15],
// expanding the schedule in place.
void Transform(CryptoSHA1Context* context) {
    uint32_t* w = context->schedule;
    // Each word depends only on earlier ones, so a single ascending pass suffices. Words 0 to 15
    // stay as they are, and the later ones are rebuilt for each block.
    for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3],
             e = context->state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            // Bitwise choice: where b has a 1 the bit comes from c, elsewhere from d.
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            // Bitwise majority of the three words.
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Must be computed before the words move down, since it needs the old a and e.
        const uint32_t temp = RotateLeft(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
    context->state[4] += e;
}

// Places byte value at block position p so that the schedule words read as
// big-endian message words.
inline void PlaceByte(uint32_t* words, uint32_t p, uint8_t value) {
    // Byte 0 of a word is its most significant. Position 5 gives shift 16 in word 1.
    const unsigned shift = 24 - 8 * (p & 3);
    uint32_t& word = words[p >> 2];
    // The old byte is cleared first, because the word still holds data from the previous block.
    word = (word & ~(0xFFu << shift)) | (uint32_t(value) << shift);
}

}  // namespace

void CryptoSHA1Init(CryptoSHA1Context* context, bool allowFastPath) noexcept {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->state[4] = 0xC3D2E1F0;
    context->bitCountLow = 0;
    context->bitCountHigh = 0;
    context->fastPath = allowFastPath ? 1 : 0;
}

void CryptoSHA1Update(CryptoSHA1Context* context, const void* bytes, uint32_t length) noexcept {
    if (length == 0) return;
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    uint32_t position = (context->bitCountLow >> 3) & 63;
    // The bit count is 64 bits over two words: a wrapped low word carries one, and the top three
    // bits of length go to the high word.
    const uint32_t low = context->bitCountLow + (length << 3);
    if (low < context->bitCountLow) ++context->bitCountHigh;
    context->bitCountLow = low;
    context->bitCountHigh += length >> 29;

    while (length > 0) {
        // Whole blocks are loaded by words only on a block boundary; otherwise bytes go in singly
        // until the block fills up. With position 60 and 100 bytes, four complete the block, 64
        // are loaded at once and 32 remain.
        if (position == 0 && length >= 64) {
            for (int i = 0; i < 16; ++i)
                context->schedule[i] = (uint32_t(input[4 * i]) << 24) | (uint32_t(input[4 * i + 1]) << 16) |
                                       (uint32_t(input[4 * i + 2]) << 8) | uint32_t(input[4 * i + 3]);
            Transform(context);
            input += 64;
            length -= 64;
            continue;
        }
        PlaceByte(context->schedule, position, *input++);
        --length;
        if (++position == 64) {
            Transform(context);
            position = 0;
        }
    }
}

void CryptoSHA1Final(CryptoSHA1Context* context) noexcept {
    // The length must be saved before padding, which goes through the update and is counted there.
    const uint32_t low = context->bitCountLow;
    const uint32_t high = context->bitCountHigh;
    const uint32_t position = (low >> 3) & 63;
    static const uint8_t kPadding[64] = {0x80};
    // Brings the position to 56, that is word 14. Position 55 needs one byte, the 0x80 marker;
    // position 56 needs 64 and spills into another block.
    CryptoSHA1Update(context, kPadding, position < 56 ? 56 - position : 120 - position);
    // High word first. Both are stored as plain values because the schedule already holds
    // big-endian message words.
    context->schedule[14] = high;
    context->schedule[15] = low;
    Transform(context);
    for (int i = 0; i < 5; ++i) {
        context->digest[4 * i] = uint8_t(context->state[i] >> 24);
        context->digest[4 * i + 1] = uint8_t(context->state[i] >> 16);
        context->digest[4 * i + 2] = uint8_t(context->state[i] >> 8);
        context->digest[4 * i + 3] = uint8_t(context->state[i]);
    }
    explicit_bzero(context->state, sizeof context->state);
    explicit_bzero(context->schedule, sizeof context->schedule);
}
