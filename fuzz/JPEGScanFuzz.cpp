// JPEG scan decoding on arbitrary data: the first byte picks the reader
// (buffered, buffered over 7-byte reads, unbuffered), strictness and whether
// a sequential scan is decoded MCU row by MCU row or as a whole; the rest is
// the JPEG data. The header is read and the first scan decoded into
// whole-image stores; every run must end in 0 or a codec code.
#include <cstring>
#include <vector>

#include "fuzz/FuzzDecoder.h"
#include "fuzz/FuzzJPEGSource.h"
#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/VXJPEG.h"

namespace {

// Stores above this many coefficients are not worth a fuzz run.
constexpr uint64_t kMaxCoefficients = uint64_t(1) << 22;

template <class D>
void DecodeFirstScan(D& d, bool rows) {
    using VXJPEG::Impl::JPEGInt16;
    const VXJPEG::Impl::JPEGCoefficientStoreLayout layout = d.StoreLayout();
    uint64_t total = 0;
    for (int c = 0; c < d.NumComponents(); ++c) total += layout.Blocks(c) * 64;
    if (total == 0 || total > kMaxCoefficients) return;
    std::vector<std::vector<JPEGInt16>> stores;
    JPEGInt16* blocks[4] = {};
    for (int c = 0; c < d.NumComponents(); ++c) {
        stores.emplace_back(layout.Blocks(c) * 64 + 64);
        blocks[c] = stores.back().data();
    }
    if (d.Progressive()) {
        d.DecodeProgressiveScan(blocks);
    } else if (!rows || !d.StripeMode()) {
        d.DecodeBaselineScan(blocks, 1);
    } else {
        d.BeginScanDecoding(uint64_t(layout.mcuColumns) * layout.mcuRows);
        std::vector<int32_t> extents[4];
        int32_t* extentPointers[4] = {};
        for (int c = 0; c < d.NumComponents(); ++c) {
            extents[c].resize(size_t(layout.h[c]) * layout.v[c] * layout.mcuColumns);
            extentPointers[c] = extents[c].data();
        }
        for (uint32_t row = 0; row < layout.mcuRows; ++row) {
            JPEGInt16* at[4] = {};
            for (int c = 0; c < d.NumComponents(); ++c)
                at[c] = blocks[c] + uint64_t(row) * layout.mcuColumns * layout.h[c] * layout.v[c] * 64;
            try {
                if (!d.DecodeMCURow(at, extentPointers, int32_t(layout.mcuColumns))) break;
            } catch (const VXJPEG::Impl::Exception&) {
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureLibrary();
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t selector = data[0];
    fuzz::JPEGSource source{data + 1, size - 1, 0, (selector & 8) ? 7u : 1u << 30};
    const VXJPEGReader reader{&source, fuzz::JPEGSource::Skip, fuzz::JPEGSource::Read, nullptr};
    const uint8_t lenient = (selector & 4) ? 1 : 0;
    VXJPEGDecoder* decoder = nullptr;
    const bool unbuffered = (selector & 1) != 0;
    const int64_t created = unbuffered ? VXJPEGDecoderCreateUnbuffered(257, lenient, nullptr, &decoder, reader)
                                       : VXJPEGDecoderCreate(257, lenient, nullptr, &decoder, reader);
    if (created != 0) return 0;
    JPEGHeaderInfo header{};
    if (VXJPEGDecoderReadHeader(decoder, nullptr, &header, nullptr, nullptr) == 0) {
        VXJPEG::Impl::JPEGDecoderBase* object = VXJPEGDecoderObject(decoder);
        const bool rows = (selector & 2) != 0;
        if (unbuffered)
            DecodeFirstScan(*static_cast<VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReader>*>(object), rows);
        else
            DecodeFirstScan(*static_cast<VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReaderCache>*>(object),
                            rows);
    }
    VXJPEGDecoderDestroy(decoder);
    return 0;
}
