// Bit reader and writer over a procedure-table stream.
#include "files/KEBitStream.h"

namespace {

// Packs and unpacks bit fields over a byte stream, through a 32-bit buffer whose count field says
// how many bits are pending. lsbFirst picks the order: new bytes enter above the pending bits, or
// below them after a left shift. Readers pull bytes in until a request is covered, and can return
// unused whole bytes to the stream; writers append fields and pass on whole bytes. The 24-bit
// limit makes this fit, since up to 7 leftover bits plus 24 is 31.
constexpr int32_t kMaxBitsPerCall = 24;

// Shifting a 32-bit value by 32 is undefined, hence the separate case; Mask(3) is 7.
uint32_t Mask(int32_t n) noexcept { return n >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << n) - 1; }

// The stream's inline read, keeping track of the bytes that can still be
// handed back by stepping its cursor.
int32_t ReadByte(KEBitStream* bs) {
    KEStm stm = bs->stm;
    if (--stm->count < 0) {
        const int32_t c = stm->procs->fill(stm);
        // A fill leaves its byte just before the cursor of a new buffer.
        bs->handBack = (c >= 0 && stm->cur > stm->base) ? 1 : 0;
        return c;
    }
    // Counts bytes taken from the current buffer, so that stepping back never goes past its start.
    ++bs->handBack;
    return *stm->cur++;
}

void AppendByte(KEBitStream* bs, uint32_t byte) {
    if (bs->lsbFirst)
        bs->bits |= byte << bs->count;
    else
        bs->bits = (bs->bits << 8) | byte;
    bs->count += 8;
}

void Append(uint32_t value, int32_t n, KEBitStream* bs) {
    value &= Mask(n);
    if (bs->lsbFirst)
        bs->bits |= value << bs->count;
    else
        bs->bits = n >= 32 ? value : (bs->bits << n) | value;
    bs->count += n;
}

// Splits wide values so that the buffer never holds more than 32 bits.
void PutBits(uint32_t value, int32_t n, KEBitStream* bs, bool flushFirst) {
    if (n <= 0) return;
    if (n > kMaxBitsPerCall) {
        const int32_t low = n - kMaxBitsPerCall;
        // The part that belongs earlier in the stream goes first: for 32 bits that is the low 24
        // when lsbFirst, otherwise the high 24.
        if (bs->lsbFirst) {
            PutBits(value & Mask(kMaxBitsPerCall), kMaxBitsPerCall, bs, flushFirst);
            PutBits(value >> kMaxBitsPerCall, low, bs, flushFirst);
        } else {
            PutBits(value >> low, kMaxBitsPerCall, bs, flushFirst);
            PutBits(value & Mask(low), low, bs, flushFirst);
        }
        return;
    }
    // Flushing first leaves the new field buffered, even its whole bytes, until the next call or
    // an explicit flush: 12 bits put into an empty buffer all stay, while the other order writes
    // one byte and keeps 4 bits.
    if (flushFirst) {
        KEBitWriterFlushBytes(bs);
        Append(value, n, bs);
    } else {
        Append(value, n, bs);
        KEBitWriterFlushBytes(bs);
    }
}

}  // namespace

int32_t KEBitReaderGetBits(int32_t n, KEBitStream* bs) {
    if (n < 0 || n > kMaxBitsPerCall) return -1;
    while (bs->count < n) {
        const int32_t c = ReadByte(bs);
        // Bytes already gathered stay buffered when the stream ends early.
        if (c < 0) return -1;
        AppendByte(bs, uint32_t(c));
    }
    uint32_t result;
    if (bs->lsbFirst) {
        result = bs->bits & Mask(n);
        bs->bits = n >= 32 ? 0 : bs->bits >> n;
    } else {
        // Bits already consumed remain above count, so the mask drops them. With 0xB4 buffered, 3
        // bits give 5 here and 4 when lsbFirst.
        result = (bs->bits >> (bs->count - n)) & Mask(n);
    }
    bs->count -= n;
    return int32_t(result);
}

int32_t KEBitReaderEnsureBits(KEBitStream* bs, int32_t n) {
    if (n > kMaxBitsPerCall) return bs->count >= n ? 0 : 1;
    KEStm stm = bs->stm;
    while (bs->count < n) {
        // Stops rather than calling fill when nothing is buffered and the stream reports nothing
        // available; the result is then 1.
        if (stm->count <= 0 && stm->procs->available(stm) == 0) break;
        const int32_t c = ReadByte(bs);
        if (c < 0) break;
        AppendByte(bs, uint32_t(c));
    }
    return bs->count < n ? 1 : 0;
}

int32_t KEBitStreamUngetBytes(KEBitStream* bs) {
    KEStm stm = bs->stm;
    // The newest byte leaves the bit buffer first.
    auto takeNewest = [bs]() -> uint32_t {
        uint32_t byte;
        if (bs->lsbFirst) {
            byte = (bs->bits >> (bs->count - 8)) & 0xFF;
            bs->bits &= Mask(bs->count - 8);
        } else {
            byte = bs->bits & 0xFF;
            bs->bits >>= 8;
        }
        bs->count -= 8;
        return byte;
    };
    while (bs->count >= 8 && bs->handBack > 0 && stm->cur > stm->base) {
        --stm->cur;
        ++stm->count;
        takeNewest();
        --bs->handBack;
    }
    if (bs->count >= 8) {
        const uint32_t byte = takeNewest();
        if (stm->procs->unget(int32_t(byte), stm) < 0) return -1;
    }
    return 0;
}

void KEBitWriterPutBits(uint32_t value, int32_t n, KEBitStream* bs) { PutBits(value, n, bs, true); }

void KEBitStreamPutBits(uint32_t value, int32_t n, KEBitStream* bs) { PutBits(value, n, bs, false); }

void KEBitWriterFlushBytes(KEBitStream* bs) {
    while (bs->count >= 8) {
        uint32_t byte;
        if (bs->lsbFirst) {
            byte = bs->bits & 0xFF;
            bs->bits >>= 8;
        } else {
            byte = (bs->bits >> (bs->count - 8)) & 0xFF;
        }
        // Fewer than 8 bits may remain afterwards; they are neither padded nor written.
        bs->count -= 8;
        KEStmPutc(int32_t(byte), bs->stm);
    }
}
