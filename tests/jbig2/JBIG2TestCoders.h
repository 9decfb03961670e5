// Test-only coders under the symbol writers: an MQ encoder that keeps its
// contexts across data parts, with the integer and symbol ID encoders and
// generic and refinement pixels; a bit writer; values written with the
// decoder's Huffman tables; custom table segments; canonical prefix codes.
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "jbig2/JBIG2Huffman.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace jbig2test {

// An MQ encoder whose contexts outlive the data it ends: Restart begins a
// new data part with the same adaptive state, as Huffman-coded refinements
// do. Contexts 0 to 2^16 - 1 are the pixel contexts; integer procedure p
// uses (p + 1) << 16 | PREV.
class MQCoder : public MQEncoder {
public:
    explicit MQCoder(uint32_t contextBits = 21) : MQEncoder(contextBits) {}
    // Starts new data that keeps the pixel contexts and resets the
    // integer procedures' contexts, as a dictionary reusing the contexts of
    // an earlier one does.
    void KeepPixelContexts() {
        Restart();
        std::fill(state_.begin() + (1 << 16), state_.end(), 0);
        std::fill(mps_.begin() + (1 << 16), mps_.end(), 0);
    }
    // Integer procedures, numbered as the decoder numbers them.
    void Int(uint32_t proc, int64_t value, bool oob = false) {
        prev_ = 1;
        const uint32_t base = (proc + 1) << 16;
        auto bit = [&](int d) {
            Encode(base | prev_, d);
            prev_ = prev_ < 256 ? (prev_ << 1) | uint32_t(d) : (((prev_ << 1) | uint32_t(d)) & 255) | 256;
        };
        if (oob) {
            bit(1);
            bit(0);
            bit(0);
            bit(0);
            return;
        }
        const bool negative = value < 0;
        const uint64_t v = uint64_t(negative ? -value : value);
        static const struct {
            uint32_t bits;
            uint64_t low;
        } kRanges[6] = {{2, 0}, {4, 4}, {6, 20}, {8, 84}, {12, 340}, {32, 4436}};
        int range = 0;
        while (range < 5 && v >= kRanges[range].low + (uint64_t(1) << kRanges[range].bits)) ++range;
        bit(negative ? 1 : 0);
        for (int i = 0; i < range; ++i) bit(1);
        if (range < 5) bit(0);
        const uint64_t offset = v - kRanges[range].low;
        for (int k = int(kRanges[range].bits) - 1; k >= 0; --k) bit(int((offset >> k) & 1));
    }
    void Id(uint32_t id, uint32_t codeLength) {
        uint32_t prev = 1;
        for (int k = int(codeLength) - 1; k >= 0; --k) {
            const int d = int((id >> k) & 1);
            Encode((7u << 16) | prev, d);
            prev = (prev << 1) | uint32_t(d);
        }
    }
    void Generic(const Image& img, const GenericParams& p) {
        Image partial(img.w, img.h);
        for (int32_t y = 0; y < img.h; ++y)
            for (int32_t x = 0; x < img.w; ++x) {
                Encode(GenericContext(partial, p, x, y), img.Get(x, y));
                partial.Set(x, y, img.Get(x, y));
            }
    }
    void Refine(const Image& img, const Image& ref, const RefineParams& p) {
        Image partial(img.w, img.h);
        for (int32_t y = 0; y < img.h; ++y)
            for (int32_t x = 0; x < img.w; ++x) {
                Encode(RefineContext(partial, ref, p, x, y), img.Get(x, y));
                partial.Set(x, y, img.Get(x, y));
            }
    }

private:
    uint32_t prev_ = 1;
};

// Integer procedure numbers.
enum : uint32_t { IADH = 0, IADS, IADT, IADW, IAEX, IAFS, IAID, IAIT, IARDH, IARDW, IARDX, IARDY, IARI, IAAI };

class BitWriter {
public:
    void Put(uint64_t v, uint32_t n) {
        for (int k = int(n) - 1; k >= 0; --k) {
            if (bits_ == 0) out.push_back(0);
            if ((v >> k) & 1) out.back() |= uint8_t(0x80 >> bits_);
            bits_ = (bits_ + 1) & 7;
        }
    }
    void Align() { bits_ = 0; }
    void Bytes_(const Bytes& b) {
        Align();
        out.insert(out.end(), b.begin(), b.end());
    }
    Bytes out;

private:
    uint32_t bits_ = 0;
};

// Writes a value with a Huffman table's codes (standard tables while the
// thread holds them, or a custom table).
inline void PutValue(BitWriter& w, const JBIG2HuffmanTable* t, int64_t v, bool oob = false) {
    if (!t) throw std::runtime_error("no table");
    for (uint32_t l = 1; l <= t->LENMAX; ++l)
        for (uint32_t k = 0; k < t->count[l]; ++k) {
            const JBIG2HuffmanEntry& e = t->entries[t->firstEntry[l] + k];
            bool fits;
            uint64_t offset = 0;
            if (oob || e.outOfBand) {
                fits = oob && e.outOfBand;
            } else if (e.lowerRange) {
                fits = v <= e.RANGELOW;
                offset = uint64_t(int64_t(e.RANGELOW) - v);
            } else {
                const int64_t span = e.RANGELEN >= 32 ? (int64_t(1) << 32) : (int64_t(1) << e.RANGELEN);
                fits = v >= e.RANGELOW && v < int64_t(e.RANGELOW) + span;
                offset = uint64_t(v - e.RANGELOW);
            }
            if (!fits) continue;
            w.Put(t->firstCode[l] + k, l);
            if (!e.outOfBand) w.Put(offset, e.RANGELEN);
            return;
        }
    throw std::runtime_error("value not in table");
}

inline const JBIG2HuffmanTable* B(uint32_t n) { return JBIG2StandardTable(n); }

// A custom table: lines (prefix length, range length) from htlow on, then
// the prefix lengths of the lower, upper and (optional) out-of-band lines.
struct CustomTable {
    bool oob = false;
    int32_t low = 0;
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    uint32_t lowerLength = 0, upperLength = 0, oobLength = 0;

    Bytes Data() const {
        const int32_t high = [&] {
            int64_t h = low;
            for (auto& l : lines) h += int64_t(1) << l.second;
            return int32_t(h);
        }();
        Bytes d;
        const uint32_t ps = 5, rs = 5;  // field widths
        d.push_back(uint8_t((oob ? 1 : 0) | (ps - 1) << 1 | (rs - 1) << 4));
        FileWriter::U32(d, uint32_t(low));
        FileWriter::U32(d, uint32_t(high));
        BitWriter w;
        for (auto& l : lines) {
            w.Put(l.first, ps);
            w.Put(l.second, rs);
        }
        w.Put(lowerLength, ps);
        w.Put(upperLength, ps);
        if (oob) w.Put(oobLength, ps);
        d.insert(d.end(), w.out.begin(), w.out.end());
        return d;
    }
    // The table as the library builds it, for writing values.
    std::unique_ptr<JBIG2HuffmanTable, void (*)(JBIG2HuffmanTable*)> Build() const {
        const Bytes d = Data();
        JBIG2ByteReader r(d.data(), uint32_t(d.size()));
        JBIG2HuffmanTable* t = nullptr;
        JBIG2ReadTablesSegment(&r, &t);
        return {t, [](JBIG2HuffmanTable* p) { JBIG2FreeTable(p); }};
    }
};

inline uint32_t CodeLength(uint64_t n) {
    uint32_t b = 0;
    while ((uint64_t(1) << b) < n) ++b;
    return b;
}

// Canonical prefix codes for the given lengths (0: no code).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    for (uint32_t l = 1; l <= 32; ++l) {
        for (size_t i = 0; i < lengths.size(); ++i)
            if (lengths[i] == l) codes[i] = code++;
        code <<= 1;
    }
    return codes;
}

}  // namespace jbig2test
