// Stored blocks in zig-zag order handed to the content handler in natural
// order; only the leading positions a block's count allows are copied.
#include <cstring>

#include "jpeg/include/JPEGDecoder.h"

namespace VXJPEG::Impl {

template <class T>
void JPEGDecoder<T>::DeliverBlocks(const JPEGInt16* const* coefficients, const int32_t* const* counts,
                                   JPEGInt16* const* output, int32_t n) {
    for (int k = 0; k < fScan.count && k < 4; ++k) {
        const uint8_t c = fScan.comps[k].frameIndex & 3;
        // A negative n counts as zero blocks. With h = 2, v = 2 and n = 10, 40 blocks are
        // delivered for the component.
        const int64_t blocks = int64_t(fScan.comps[k].h) * fScan.comps[k].v * (n > 0 ? n : 0);
        const JPEGInt16* in = coefficients[c];
        const int32_t* count = counts[c];
        JPEGInt16* out = output[c];
        for (int64_t b = 0; b < blocks; ++b, in += 64, out += 64, ++count) {
            const int32_t e = *count;
            // The copies below write only some positions, so the rest must be zero beforehand.
            std::memset(out, 0, 64 * sizeof(JPEGInt16));
            if (e <= 1) {
                out[0] = in[0];
            } else if (e <= 3) {
                out[0] = in[0];
                out[1] = in[1];
                // The third zig-zag position is the first coefficient of the second row, natural
                // index 8.
                out[8] = in[2];
            } else {
                // Counts are rounded up to whole groups: 4 to 15 copy the first five zig-zag
                // diagonals, 15 coefficients, and 16 or more copy all 64.
                const int copied = e < 16 ? 15 : 64;
                for (int i = 0; i < copied; ++i) out[kJPEGZigzag[i]] = in[i];
            }
            // Each block keeps its own place in the output, since out moves on by 64 after the
            // handler has seen it.
            fContentHandler->Block(out, c, 1);
        }
    }
}

template void JPEGDecoder<JPEGStreamReaderCache>::DeliverBlocks(const JPEGInt16* const*, const int32_t* const*,
                                                                JPEGInt16* const*, int32_t);
template void JPEGDecoder<JPEGStreamReader>::DeliverBlocks(const JPEGInt16* const*, const int32_t* const*,
                                                           JPEGInt16* const*, int32_t);

}  // namespace VXJPEG::Impl
