// One Huffman table of the encoder: the symbol statistics of the image, the
// optimiser's working arrays, the table as written in DHT (BITS, HUFFVAL)
// and the code of each symbol.
#pragma once

#include <cstdint>

namespace VXJPEG::Impl {

struct JPEGHuffmanTable {
    uint8_t fInUse;
    uint32_t fFreq[257];  // fFreq[256] is the reserved symbol
    uint8_t fCodeSize[257];
    int16_t fOthers[257];  // chain links of the optimiser, -1 = end
    int16_t fBits[33];     // codes of each length; only 1..16 survive
    uint8_t fHuffVal[256];
    uint8_t fHuffSize[257];  // length of each code in code order, 0 after the last
    uint16_t fCodeCount;
    uint16_t fHuffCode[256];
    uint16_t fEHufCo[256];
    uint8_t fEHufSi[256];  // 0: the symbol has no code

    // Empty table, statistics 0 but the reserved symbol's 1.
    void Clear() noexcept;
    // Reads 16 BITS bytes followed by the HUFFVAL bytes they count, then
    // builds the code tables.
    void LoadSpec(const uint8_t* bitsAndValues) noexcept;
    // Optimal code lengths from fFreq, at most 16 bits, then the codes.
    void BuildOptimal() noexcept;

    void ComputeCodeSizes() noexcept;
    void CountBits() noexcept;
    void AdjustBits() noexcept;
    void SortValues() noexcept;
    void GenerateSizes() noexcept;
    void GenerateCodes() noexcept;
    void OrderCodes() noexcept;
};

// The encoder's pre-trained tables: four DC and four AC tables, each as
// BITS[1..16] followed by HUFFVAL.
extern const uint8_t* const kJPEGPretrainedDC[4];
extern const uint8_t* const kJPEGPretrainedAC[4];

// Number of bits of |v| (0 for 0), from tables.
uint32_t JPEGCategory(int32_t v) noexcept;

// Largest AC magnitude a symbol can carry (category 10), and the longest
// EOB run one symbol can announce.
constexpr int32_t kJPEGLargestAC = 1023;
constexpr uint32_t kJPEGLongestEOBRun = 32767;

// The packed word of a non-zero AC coefficient, clamped to the codable
// range (only already quantised input can exceed it): category in bits
// 12..15, the value bits (one's complement for negative values) in 0..11.
inline uint16_t JPEGPackAC(int32_t v, uint32_t* category) noexcept {
    v = v > kJPEGLargestAC ? kJPEGLargestAC : (v < -kJPEGLargestAC ? -kJPEGLargestAC : v);
    *category = JPEGCategory(v);
    return uint16_t((*category << 12) | (uint32_t(v < 0 ? v - 1 : v) & 0xFFF));
}

// floor(log2 n) for 1 <= n <= kJPEGLongestEOBRun: the size class of an EOB
// run.
inline uint32_t JPEGRunClass(uint32_t n) noexcept { return JPEGCategory(int32_t(n)) - 1; }

}  // namespace VXJPEG::Impl
