// The fax decoder's bit reader: a 64-bit window over the source, most
// significant bit first, filled straight from the source's buffer. Beyond
// the end of the source it supplies zero bits and counts them, so that the
// decoder can look ahead without checks and find out afterwards whether it
// used bits that do not exist.
#pragma once

#include <bit>
#include <cstdint>

#include "include/KEStm.h"

struct KECCITTBitReader {
    KEStm source = nullptr;
    uint64_t window = 0;    // next bits, left-aligned; bits past count are 0
    int32_t count = 0;      // bits in the window
    int32_t padding = 0;    // zero bits supplied beyond the source's end and still in the window or used
    int32_t handBack = 0;   // bytes taken from the source's current buffer that its cursor can give back
    bool ended = false;     // the source has no more bytes

    void Reset(KEStm stm) {
        *this = KECCITTBitReader{};
        source = stm;
        ended = stm == nullptr;
    }

    // Tops the window up from the source's buffer. The source's next buffer
    // is asked for only while fewer than 32 bits are there (or always, with
    // eager set), so that little is read beyond the end of the coded data.
    void Refill(bool eager = false) {
        while (count <= 56) {
            uint32_t byte = 0;
            if (ended) {
                padding += 8;
            } else if (source->count > 0) {
                --source->count;
                byte = *source->cur++;
                ++handBack;
            } else {
                if (count >= 32 && !eager) return;
                --source->count;
                const int32_t c = source->procs->fill(source);
                if (c < 0) {
                    ended = true;
                    padding += 8;
                } else {
                    byte = uint32_t(c);
                    handBack = source->cur > source->base ? 1 : 0;
                }
            }
            window |= uint64_t(byte) << (56 - count);
            count += 8;
        }
    }
    // Makes sure of 32 bits, more than one code step looks at.
    void Ensure() {
        if (count < 32) Refill();
    }
    uint32_t Peek(int32_t n) const { return uint32_t(window >> (64 - n)); }
    void Skip(int32_t n) {
        window <<= n;
        count -= n;
    }
    // Real bits left: negative once bits beyond the source's end were used.
    int32_t RealBits() const { return count - padding; }
    bool Overrun() const { return RealBits() < 0; }
    // The source is done and none of the real bits left is set.
    bool DataEnded() {
        if ((source && (source->flags & KE_STM_FLAG_ERROR))) return true;
        Refill(true);
        if (!ended) return false;
        const int32_t real = RealBits();
        return real <= 0 || (window >> (64 - real)) == 0;
    }
    // Skips to a byte boundary of the input.
    void Align() { Skip(count & 7); }
    // Zero bits ahead in the window (at most the window's count).
    int32_t LeadingZeros() const {
        const int32_t z = window ? std::countl_zero(window) : 64;
        return z < count ? z : count;
    }

    // Gives whole unread bytes back to the source: by stepping its cursor
    // back where it can, then one more through its unget procedure.
    void HandBackBytes() {
        if (!source) return;
        int32_t whole = (RealBits() > 0 ? RealBits() : 0) >> 3;
        // Padding bytes at the tail are dropped first.
        const int32_t padBytes = padding >> 3;
        count -= padBytes * 8;
        padding -= padBytes * 8;
        if (count < 0) count = 0;
        while (whole > 0 && handBack > 0 && source->cur > source->base) {
            --source->cur;
            ++source->count;
            --handBack;
            --whole;
            count -= 8;
        }
        if (whole > 0) {
            const int32_t byte = int32_t((window >> (64 - count)) & 0xFF);
            if (source->procs->unget(byte, source) >= 0) count -= 8;
        }
        if (count < 64) window = count > 0 ? window & ~(~uint64_t(0) >> count) : 0;
    }
};
