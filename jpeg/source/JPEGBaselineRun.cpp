// Runs of baseline MCUs decoded with the bit state in registers: the tables
// are resolved once per run and the reader is only touched when fewer bytes
// than a block could use remain buffered, when the plain decoder takes over
// (a marker met, the source near its end) or when the run ends. Every block
// leaves the same bits held and bytes taken as the one-block decoders do.
#include <cstring>
#include <typeinfo>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGFastBlock.h"

namespace VXJPEG::Impl {

template <class T>
bool JPEGDecoder<T>::CountScanMCUs(int64_t mcus) noexcept {
    if (fScanMCUsLeft <= 0) return false;
    if (fScanMCUsLeft > mcus) {
        fScanMCUsLeft -= mcus;
        return false;
    }
    fScanMCUsLeft = -1;
    return true;
}

template <class T>
int32_t JPEGDecoder<T>::DecodeMCURun(JPEGInt16* const* blocks, int32_t* const* extents, int32_t m, int32_t count,
                                     bool* failed, bool slices) {
    if constexpr (!kBuffered) {
        DecodeOneMCU(blocks, extents, m, failed, slices);
        return 1;
    } else {
        struct Part {
            JPEGInt16* blocks;
            int32_t* extents;
            int64_t hv;
            const uint32_t* dcFast;
            const uint32_t* acFast;
            JPEGScanComponent* comp;
            int16_t predictor;
            uint8_t c;
        } parts[4];
        const int partCount = fScan.count < 4 ? fScan.count : 4;
        for (int k = 0; k < partCount; ++k) {
            JPEGScanComponent& comp = fScan.comps[k];
            const uint8_t c = comp.frameIndex & 3;
            parts[k] = {blocks[c],
                        extents ? extents[c] : nullptr,
                        int64_t(comp.h) * comp.v,
                        JPEGFastTable(comp.dcTable, false),
                        JPEGFastTable(comp.acTable, true),
                        &comp,
                        comp.dcPredictor,
                        c};
        }
        // A block never uses more bytes than this; the fast decoder runs
        // while the reader holds them.
        constexpr int64_t kBlockBytes = 1024;
        // How far ahead of the block being decoded its successors' lines
        // are asked for: eight blocks of 128 bytes.
        constexpr uintptr_t kPrefetchBytes = 8 * 64 * sizeof(JPEGInt16);

        // The bit state as plain locals, so that it stays in registers.
        uint64_t buffer = 0;
        uint32_t held = 0;
        const uint8_t* p = nullptr;
        const uint8_t* end = nullptr;
        const uint8_t* start = nullptr;
        bool loaded = false;
        auto load = [&]() {
            start = p = fReader.Cursor();
            const int32_t available = fReader.Available();
            end = start + (available > 0 ? available : 0);
            buffer = uint64_t(fBitBuffer) << 32;
            held = fBitCount;
            // The predictors live in locals too: the scan record shares its
            // cache lines with what the lanes read.
            for (int k = 0; k < partCount; ++k) parts[k].predictor = parts[k].comp->dcPredictor;
            loaded = true;
        };
        // Only ever at the end of a block, where the state is settled.
        auto commit = [&]() {
            fBitBuffer = uint32_t(buffer >> 32);
            fBitCount = uint8_t(held);
            fReader.Skip(uint32_t(p - start));
            start = p;
            for (int k = 0; k < partCount; ++k) parts[k].comp->dcPredictor = parts[k].predictor;
            loaded = false;
        };
        // The content handler is told of every block unless it is the one
        // that ignores them.
        const bool tell = typeid(*fContentHandler) != typeid(DefaultDecodeContentHandler);
        int32_t done = 0;
        try {
            load();
            while (done < count) {
                const int64_t mcu = int64_t(m) + done;
                for (int k = 0; k < partCount; ++k) {
                    Part& part = parts[k];
                    for (int64_t b = 0; b < part.hv; ++b) {
                        const int64_t index = mcu * part.hv + b;
                        JPEGInt16* const block = part.blocks + index * 64;
                        // The lanes cleared the blocks ahead after their last
                        // use, so their lines sit in other cores' caches: ask
                        // for them before writing. A prefetch past the
                        // buffer's end is harmless; the address is formed as
                        // an integer.
                        const uintptr_t ahead = reinterpret_cast<uintptr_t>(block) + kPrefetchBytes;
                        __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1);
                        __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64), 1);
                        int result;
                        bool fast = fPendingMarker == 0xFF;
                        if (fast && end - p < kBlockBytes) {
                            commit();
                            fast = fReader.Ensure(uint32_t(kBlockBytes));
                            load();
                        }
                        if (__builtin_expect(fast, 1)) {
                            uint32_t stop = kFastBlockDone;
                            JPEGFastBits bits{buffer, held, p, end};
                            const uint32_t i = JPEGDecodeFastBlock(bits, part.dcFast, part.acFast, part.comp->dcTable,
                                                                   part.comp->acTable, &part.predictor, block,
                                                                   &stop);
                            buffer = bits.buffer;
                            held = bits.count;
                            p = bits.p;
                            if (__builtin_expect(stop == kFastBlockDone && fLastError == 0 &&
                                                     int32_t(held) >= fBitsPastEnd,
                                                 1)) {
                                result = int(i);
                            } else {
                                commit();
                                result = FinishFastBlock(i, stop);
                                load();
                            }
                        } else {
                            commit();
                            result = BuildOne8x8Block(block, k);
                            load();
                        }
                        if (result < 0 || result > 64) {
                            // Its extent stays 0: only the DC value is
                            // transformed, so the rest goes now.
                            if (slices) std::memset(block + 1, 0, 63 * sizeof(JPEGInt16));
                            *failed = true;
                            commit();
                            return done + 1;
                        }
                        if (part.extents) part.extents[index] = result;
                        if (tell) fContentHandler->DecodedBlock(block, part.c, 1);
                        if (slices && result == 0) std::memset(block + 1, 0, 63 * sizeof(JPEGInt16));
                    }
                }
                ++done;
                if (fLastError != 0 || done == count) break;
                CountScanMCUs(1);
                if (fRestartInterval != 0) fRestartsLeft = uint16_t(fRestartsLeft - 1);
            }
            commit();
        } catch (...) {
            if (loaded) commit();
            throw;
        }
        return done;
    }
}

#define VXJPEG_BASELINE_RUN_MEMBERS(R)                                                                         \
    template bool JPEGDecoder<R>::CountScanMCUs(int64_t) noexcept;                                             \
    template int32_t JPEGDecoder<R>::DecodeMCURun(JPEGInt16* const*, int32_t* const*, int32_t, int32_t, bool*, \
                                                  bool);

VXJPEG_BASELINE_RUN_MEMBERS(JPEGStreamReaderCache)
VXJPEG_BASELINE_RUN_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
