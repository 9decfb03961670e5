// The AES tables of FIPS 197, computed at compile time: the S-box and its
// inverse, and the round tables of the table-driven block functions.
// Columns are little-endian words (row 0 in the low byte). te[x] is the
// column {02·S(x), S(x), S(x), 03·S(x)}; td[x] is {0E·S'(x), 09·S'(x),
// 0D·S'(x), 0B·S'(x)} with S' the inverse S-box. The other three byte
// positions of a column are rotations of the same word.
#pragma once

#include <cstdint>

struct CLAESTables {
    uint8_t sbox[256];
    uint8_t inverse[256];
    uint32_t te[256];
    uint32_t td[256];
    uint32_t rcon[10];
};

namespace clAesDetail {

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return product;
}

constexpr CLAESTables Make() {
    CLAESTables t{};
    // Walk the multiplicative group with generator 3: p runs through 3^k and
    // q through its inverse 3^-k.
    uint8_t p = 1, q = 1;
    do {
        p = uint8_t(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
        q = uint8_t(q ^ (q << 1));
        q = uint8_t(q ^ (q << 2));
        q = uint8_t(q ^ (q << 4));
        if (q & 0x80) q ^= 0x09;
        const uint8_t affine = uint8_t(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
        t.sbox[p] = uint8_t(affine ^ 0x63);
    } while (p != 1);
    t.sbox[0] = 0x63;
    for (int x = 0; x < 256; ++x) t.inverse[t.sbox[x]] = uint8_t(x);
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        t.te[x] = uint32_t(Mul(s, 2)) | (uint32_t(s) << 8) | (uint32_t(s) << 16) | (uint32_t(Mul(s, 3)) << 24);
        const uint8_t v = t.inverse[x];
        t.td[x] = uint32_t(Mul(v, 0x0E)) | (uint32_t(Mul(v, 0x09)) << 8) | (uint32_t(Mul(v, 0x0D)) << 16) |
                  (uint32_t(Mul(v, 0x0B)) << 24);
    }
    uint8_t r = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = r;
        r = Mul(r, 2);
    }
    return t;
}

}  // namespace clAesDetail

inline constexpr CLAESTables kCLAESTables = clAesDetail::Make();
