// Test-only writers for JBIG2 data: an MQ arithmetic encoder with the
// integer encoders, and (below) generic and refinement region encoders and a
// segment writer that wraps regions into a complete JBIG2 file that an
// outside decoder can read.
#pragma once

#include <cstdint>
#include <vector>

#include "jbig2/JBIG2ArithDecoder.h"

namespace jbig2test {

using Bytes = std::vector<uint8_t>;

// The MQ encoder, with its own context states (2^16 by default).
class MQEncoder {
public:
    explicit MQEncoder(uint32_t contextBits = 16)
        : state_(size_t(1) << contextBits, 0), mps_(size_t(1) << contextBits, 0) {
        Restart();
    }
    // Begins new data; the contexts keep their adaptive state.
    void Restart() {
        out_.assign(1, 0);  // the byte before the data, which takes no carry
        A_ = 0x8000;
        C_ = 0;
        CT_ = 12;
    }

    void Encode(uint32_t cx, int d) {
        const JBIG2QeRow& row = kJBIG2QeTable[state_[cx]];
        const uint32_t q = row.qe;
        A_ -= q;
        if (d == mps_[cx]) {
            if (A_ & 0x8000) {
                C_ += q;
                return;
            }
            if (A_ < q)
                A_ = q;
            else
                C_ += q;
            state_[cx] = row.nmps;
        } else {
            if (A_ < q)
                C_ += q;
            else
                A_ = q;
            if (row.switchMps) mps_[cx] = uint8_t(1 - mps_[cx]);
            state_[cx] = row.nlps;
        }
        do {
            A_ <<= 1;
            C_ <<= 1;
            if (--CT_ == 0) ByteOut();
        } while (!(A_ & 0x8000));
    }

    // Ends the data with the 0xFF 0xAC marker; returns the bytes.
    Bytes Finish(bool marker = true) {
        const uint32_t temp = C_ + A_;
        C_ |= 0xFFFF;
        if (C_ >= temp) C_ -= 0x8000;
        C_ <<= CT_;
        ByteOut();
        C_ <<= CT_;
        ByteOut();
        if (marker) {
            if (out_.back() != 0xFF) out_.push_back(0xFF);
            out_.push_back(0xAC);
        } else if (out_.back() == 0xFF) {
            out_.pop_back();
        }
        return Bytes(out_.begin() + 1, out_.end());
    }

protected:
    void ByteOut() {
        uint8_t& b = out_.back();
        if (b == 0xFF) {
            Emit7();
        } else if (C_ < 0x8000000) {
            Emit8();
        } else {
            ++b;
            if (b == 0xFF) {
                C_ &= 0x7FFFFFF;
                Emit7();
            } else {
                Emit8();
            }
        }
    }
    void Emit7() {
        out_.push_back(uint8_t(C_ >> 20));
        C_ &= 0xFFFFF;
        CT_ = 7;
    }
    void Emit8() {
        out_.push_back(uint8_t(C_ >> 19));
        C_ &= 0x7FFFF;
        CT_ = 8;
    }

    std::vector<uint8_t> state_, mps_;
    Bytes out_;
    uint32_t A_, C_;
    int CT_;
};

// Integer encoders (IAx, IAID) over an MQ encoder, one context table of 512
// (or 2^code length) contexts per procedure.
class IntEncoder {
public:
    explicit IntEncoder(MQEncoder& mq, uint32_t codeLength = 0) : mq_(mq), codeLength_(codeLength) {}

    // Encodes an IAx value of procedure proc; oob writes the out-of-band value.
    void Encode(uint32_t proc, int64_t value, bool oob = false) {
        prev_ = 1;
        const uint32_t base = proc << 16;
        if (oob) {
            Bit(base, 1);
            for (int i = 0; i < 2; ++i) Bit(base, 0);  // range 0, value 0
            Bit(base, 0);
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
        Bit(base, negative ? 1 : 0);
        for (int i = 0; i < range; ++i) Bit(base, 1);
        if (range < 5) Bit(base, 0);
        const uint64_t offset = v - kRanges[range].low;
        for (int k = int(kRanges[range].bits) - 1; k >= 0; --k) Bit(base, int((offset >> k) & 1));
    }
    void EncodeId(uint32_t id) {
        prev_ = 1;
        for (int k = int(codeLength_) - 1; k >= 0; --k) {
            const int d = int((id >> k) & 1);
            mq_.Encode((6u << 16) | prev_, d);
            prev_ = (prev_ << 1) | uint32_t(d);
        }
    }

private:
    void Bit(uint32_t base, int d) {
        mq_.Encode(base | prev_, d);
        prev_ = prev_ < 256 ? (prev_ << 1) | uint32_t(d) : (((prev_ << 1) | uint32_t(d)) & 255) | 256;
    }

    MQEncoder& mq_;
    uint32_t codeLength_;
    uint32_t prev_ = 1;
};

}  // namespace jbig2test
