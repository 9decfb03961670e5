// The JPEG decoder object: one template over the two byte readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGCoefficientStore.h"
#include "jpeg/include/JPEGContentHandler.h"
#include "jpeg/include/JPEGDecoderTypes.h"
#include "jpeg/include/JPEGStreamReaderCache.h"
#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

// Output colour spaces.
enum : uint32_t {
    kSpaceAuto = 0,
    kSpaceRGB = 1,
    kSpaceGrey = 2,
    kSpaceCMYK = 4,
    kSpaceThreeBytes = 5,
    kSpaceFourBytes = 6,
    kSpaceNative = 7,
};

// Decode modes of the marker loop.
enum : uint32_t { kModeHeader = 2, kModeFull = 4, kModeReduced = 8, kModeBlocks = 64 };

enum : uint32_t { kSeenFrame = 1, kSeenHuffman = 2, kSeenQuant = 4, kSeenScan = 8 };

class JPEGDecoderBase : public JPEGAllocator {
public:
    ~JPEGDecoderBase() override = default;
    virtual int64_t ReadHeader(JPEGHeaderInfo* header, JPEGMarkerHandler* markers, JPEGTablesInfo* tables) = 0;
    virtual int64_t DecodeWithCallbacks(uint32_t space, JPEGStripeCallbacks callbacks) = 0;
    virtual int64_t SetOutputColorSpace(uint32_t space) = 0;
    virtual int64_t SetStitchMode(int32_t mode) = 0;
    virtual int64_t GetStripeInfo(JPEGStripeGeometry* out) = 0;
    virtual int64_t HasMoreLines(uint8_t* out) = 0;
    virtual int64_t DecodeStripe(JPEGStripeDestination destination) = 0;
    virtual uint32_t GetBytesAfterEOI() = 0;
};

struct JPEGImageInfo {
    uint16_t width;
    uint16_t height;
    uint8_t components;
};

// Finds the pair 0xFF 0xD8 in length bytes at *data; on success moves *data
// past it, lowers *length by the bytes passed over and answers true.
bool FindSOI(const uint8_t** data, uint32_t* length) noexcept;

template <class T>
struct JPEGThreadParams;
template <class Item>
struct JPEGItemBatch;

template <class T>
class JPEGDecoder final : public JPEGDecoderBase {
public:
    static constexpr bool kBuffered = std::is_same_v<T, JPEGStreamReaderCache>;

    JPEGDecoder(int16_t scaleOption, uint8_t strict, JPEGWarningHandler* warnings, uint8_t cached,
                const VXJPEGReader& source, const VXJPEGWorkOps& workOps);
    ~JPEGDecoder() override;

    int64_t ReadHeader(JPEGHeaderInfo* header, JPEGMarkerHandler* markers, JPEGTablesInfo* tables) override;
    int64_t DecodeWithCallbacks(uint32_t space, JPEGStripeCallbacks callbacks) override;
    int64_t SetOutputColorSpace(uint32_t space) override;
    int64_t SetStitchMode(int32_t mode) override;
    int64_t GetStripeInfo(JPEGStripeGeometry* out) override;
    int64_t HasMoreLines(uint8_t* out) override;
    int64_t DecodeStripe(JPEGStripeDestination destination) override;
    uint32_t GetBytesAfterEOI() override;

    // Support operations of the decoder's parts.
    int64_t SetError(int64_t code) noexcept {
        fLastError = code;
        return 0;
    }
    int64_t GetError() const noexcept { return fLastError; }
    int64_t ReportWarning(int64_t code);
    void ClearPendingMarker() noexcept { fPendingMarker = 0xFF; }
    void SetContentHandler(DecodeContentHandler* handler) noexcept;
    void SetFillByte(uint8_t fill) noexcept { fFillByte = fill; }
    // Header accessors: they read the header when it has not been read; 0
    // (or a zeroed record) while it is missing or an error is recorded.
    uint16_t GetWidth();
    uint16_t GetHeight();
    int64_t GetImageInfo(JPEGImageInfo* info);

    // Marker structure.
    int64_t ParseMarkers(uint32_t mode, int32_t pull);
    uint8_t NextMarker(bool* found);
    void ParseSOF(uint16_t payload);
    void ParseDHT(uint16_t payload);
    void ParseDQT(uint16_t payload);
    int64_t ParseSOS(uint16_t payload);

    // Read-only views for tests and the decoder's later stages.
    uint16_t Width() const noexcept { return fWidth; }
    uint16_t Height() const noexcept { return fHeight; }
    uint8_t NumComponents() const noexcept { return fNumComponents; }
    const JPEGFrameComponent* Components() const noexcept { return fComponents; }
    uint8_t MaxH() const noexcept { return fMaxH; }
    uint8_t MaxV() const noexcept { return fMaxV; }
    uint16_t BlocksWide() const noexcept { return fBlocksWide; }
    uint16_t BlocksHigh() const noexcept { return fBlocksHigh; }
    uint32_t FrameType() const noexcept { return fFrameType; }
    uint8_t Progressive() const noexcept { return fProgressive; }
    uint8_t StripeMode() const noexcept { return fStripeMode; }
    uint16_t RestartIntervalValue() const noexcept { return fRestartInterval; }
    uint32_t ColorTransform() const noexcept { return fColorTransform; }
    uint8_t App14Seen() const noexcept { return fApp14Seen; }
    uint32_t ColorSpace() const noexcept { return fColorSpace; }
    uint8_t OutChannels() const noexcept { return fOutChannels; }
    uint32_t StitchMode() const noexcept { return fStitchMode; }
    uint32_t SeenMarkers() const noexcept { return fSeenMarkers; }
    const JPEGScanInfo& Scan() const noexcept { return fScan; }
    const JPEGQuantTable& Quant(int slot) const noexcept { return fQuant[slot & 3]; }
    const uint16_t* QuantRaw(int slot) const noexcept { return fQuantRaw[slot & 3]; }
    const JPEGHuffTable& DCTable(int slot) const noexcept { return fDCTables[slot & 3]; }
    const JPEGHuffTable& ACTable(int slot) const noexcept { return fACTables[slot & 3]; }
    T& Reader() noexcept { return fReader; }

    // Stripe decoding in column strips and whole-image output.
    friend struct JPEGThreadParams<T>;
    JPEGStripeGeometry ComputeStripeGeometry(uint32_t* rows) const noexcept;
    // Width of the column strips of a stripe; the same on every machine.
    uint32_t StripWidth() const noexcept;
    // One batch of stripes: the caller decodes their strips in order while
    // the lanes reconstruct the strips already decoded; see JPEGStripeDecode.
    struct StripBatch;
    void DecodeBatch(uint32_t mode, uint32_t stripes, StripBatch& batch);
    // The lanes' side of a batch: claims decoded strips and reconstructs
    // them until none is left (without waiting when wait is false).
    void RunBatchItems(JPEGThreadParams<T>& lane, bool wait);
    // Stripes on several lanes through a ring of decoded stripes that
    // outlives the caller's stripe calls (see JPEGStripeRing.cpp): the
    // caller entropy-decodes ahead into the ring while the lanes turn
    // earlier stripes into pixels; each call copies its stripe out.
    struct StripeRing;
    bool DecodeRingStripe(uint32_t mode, uint32_t rows, uint32_t laneCount);
    void StartRing(uint32_t mode, uint32_t laneCount, uint32_t stripe);
    void DecodeRingAhead(uint32_t stripe);
    void RunRingItems(JPEGThreadParams<T>& lane, bool wait) noexcept;
    void ReconstructRingStripe(JPEGThreadParams<T>& lane, uint32_t stripe, uint32_t strips) noexcept;
    // Ends the ring: the lanes leave it and are waited for; a no-op when
    // no ring runs. Called at the image's end, on a fault, on every way
    // out of an exception and before the decoder's buffers go.
    void StopRing() noexcept;
    // Stripe work buffers kept between decoders (ringover): at the
    // decoder's end they go to the stocked pool it was given, if any, for
    // the next decoder; the coefficient slices marked clear when they are.
    void KeepWorkBuffers() noexcept;
    // Bytes per pixel the pixel writers put out for the output space, as
    // the ring's slots hold them (also when no output space was chosen).
    uint32_t RingPixelBytes() const noexcept;
    // The strip buffers, and the lanes' items over them.
    void PrepareStripWork(uint32_t mode, uint32_t laneCount, StripBatch& batch, JPEGItemBatch<JPEGThreadParams<T>>& lanes);
    void InverseDCTStrip(JPEGInt16* const* coefficients, int32_t* const* extents, JPEGInt16* const* idct,
                         uint32_t mcuCount, uint32_t stripWidth, uint32_t blockSize);
    void InverseDCTBlock(JPEGInt16* dst, const JPEGInt16* coefficients, int component, uint32_t stride,
                         int32_t extent);
    bool OutputProgressive(uint32_t mode, JPEGInt16* const* stores, int32_t pull);
    bool OutputBaseline(uint32_t mode, JPEGInt16* const* stores, int32_t pull);
    bool OutputWholeImage(uint32_t mode, JPEGInt16* const* stores, int32_t pull);
    // After the marker loop: outputs an image whose scans went into the
    // coefficient stores and frees the stores; the loop's result comes back,
    // or the output's error.
    int64_t FinishBufferedImage(uint32_t mode, int32_t pull, int64_t result);
    void FreeCoefficientStores() noexcept;
    // Pixel output. Plane arrays hold four pointers indexed by frame
    // component; sample planes are int16 in the inverse DCT's scale.
    void UpsampleStrip(JPEGInt16* const* idct, JPEGInt16* const* upsampled, int32_t mcuCount, int32_t stripWidth);
    void ExpandSubsamples(JPEGInt16* const* current, JPEGInt16* const* previous, uint32_t stitchType);
    static void ExpandRow(JPEGInt16* destEnd, const JPEGInt16* sourceEnd, int32_t h, int32_t maxH, int32_t mode,
                          JPEGInt16* previousEnd, uint32_t stitchType);
    static void SmoothPair(JPEGInt16 left, const JPEGInt16* sample, const JPEGInt16* right, JPEGInt16* out0,
                           JPEGInt16* out1);
    void WriteStrip(JPEGInt16* const* planes, int32_t x, int32_t firstRow, int32_t rowOffset, int32_t mcuCount,
                    int32_t stripWidth);
    // A strip's pixels straight from its transformed planes when the chroma
    // is replicated 2:1 across (4:2:0, 4:2:2) and goes to packed RGB: the
    // rows are converted without expanding the chroma. False, and nothing
    // written, for any other strip.
    bool WriteHalfChromaStrip(const JPEGStripeDestination& output, JPEGInt16* const* idct, int32_t pixels,
                              int32_t rows, int32_t stripWidth, int32_t x, int32_t y);
    void WriteReducedStrip(JPEGInt16* const* dc, int32_t x, int32_t rowOffset, int32_t mcuCount, int32_t stripWidth);
    void WriteReduced(int32_t pixels, int32_t rows, int32_t rowLength, int32_t x, int32_t rowOffset,
                      JPEGInt16* const* planes);
    void WriteMCU(JPEGInt16* const* planes, int32_t x, int32_t firstRow, int32_t rowOffset);
    void WriteReducedMCU(JPEGInt16* const* dc, int32_t x, int32_t rowOffset);
    void ExtractDCStrip(const JPEGInt16* const* coefficients, JPEGInt16* const* dc, int32_t mcuCount,
                        int32_t stripWidth);
    void SetDestination(const JPEGStripeDestination& destination) noexcept { fDestination = destination; }
    const JPEGStripeDestination& Destination() const noexcept { return fDestination; }
    // The pixel writer for the frame and output space, run over a rectangle.
    void WritePixels(JPEGInt16* const* planes, int32_t pixels, int32_t rows, int32_t rowLength, int32_t x, int32_t y);
    // The same into the given planes (lanes writing rows of their own).
    void WritePixelsTo(const JPEGStripeDestination& output, JPEGInt16* const* planes, int32_t pixels, int32_t rows,
                       int32_t rowLength, int32_t x, int32_t y);

    // Preview access.
    // The encoder's preview reconstructs its own blocks through a decoder
    // that never reads a file: these set the frame, tables and colour
    // transform a file would have brought. Components are scanned in frame
    // order.
    void SetPreviewFrame(uint16_t width, uint16_t height, uint8_t maxH, uint8_t maxV, uint8_t count,
                         const JPEGFrameComponent* components) noexcept {
        fWidth = width;
        fHeight = height;
        fMaxH = maxH;
        fMaxV = maxV;
        fNumComponents = count;
        fScan = JPEGScanInfo{};
        fScan.count = count;
        fScan.se = 63;
        for (uint8_t i = 0; i < count && i < 4; ++i) {
            fComponents[i] = components[i];
            fScan.comps[i].frameIndex = i;
            fScan.comps[i].h = components[i].h;
            fScan.comps[i].v = components[i].v;
        }
        fBlocksWide = uint16_t((uint32_t(width) + 7) / 8);
        fBlocksHigh = uint16_t((uint32_t(height) + 7) / 8);
        fSeenMarkers |= kSeenFrame | kSeenQuant;
    }
    void SetPreviewQuant(int slot, const JPEGQuantTable& table) noexcept { fQuant[slot & 3] = table; }
    void SetColorTransform(uint8_t app14Seen, uint32_t transform) noexcept {
        fApp14Seen = app14Seen;
        fColorTransform = transform;
    }

private:
    // Segment access over either reader. The buffered reader is checked with
    // Have before bytes are taken; the unbuffered one throws on a short source.
    bool Have(uint32_t n);
    uint8_t Byte();
    void SkipBytes(uint32_t n);
    bool ReadInto(uint8_t* dst, uint32_t n);
    bool ReadLength(uint16_t* length);

    bool BuildHuffTable(JPEGHuffTable* table, bool ac);
    void ParseAPP(uint8_t n, uint16_t payload);
    void ParseAPP14(uint16_t payload);

    // Reconstruction stages that come with the scan decoders.
    int64_t DecodeStripes(uint32_t mode, int32_t pull);
    int64_t DecodeBufferedScan(uint32_t mode, int32_t pull);
    void FreeWorkBuffers() noexcept;

    uint8_t fOutChannels = 0;
    uint16_t fBlocksWide = 0;
    uint16_t fBlocksHigh = 0;
    uint16_t fWidth = 0;
    uint16_t fHeight = 0;
    uint32_t fSeenMarkers = 0;
    VXJPEGReader fSource;
    int16_t fScaleOption;
    uint8_t fStrict;
    JPEGWarningHandler* fWarningHandler;
    JPEGMarkerHandler* fMarkerHandler = nullptr;
    JPEGStripeCallbacks fStripeCallbacks{};
    JPEGStripeDestination fDestination{};
    uint32_t fColorSpace = 0;
    uint8_t fCached;
    T fReader;
    uint8_t fReduced = 0;
    uint16_t fRowsDone = 0;
    uint8_t fScanHeaderRead = 0;
    uint32_t fStitchMode = 0;
    uint32_t fBitBuffer = 0;
    uint8_t fBitCount = 0;
    int32_t fBitsPastEnd = 0;
    uint8_t fPendingMarker = 0;
    uint8_t fProgressive = 0;
    uint8_t fStripeMode = 1;
    uint8_t fFillByte = 255;
    uint32_t fState = 0;
    uint32_t fScanState = 0;
    uint32_t fFrameType = 0;
    uint16_t fQuantRaw[4][64] = {};
    JPEGQuantTable fQuant[4] = {};
    JPEGHuffTable fDCTables[4] = {};
    JPEGHuffTable fACTables[4] = {};
    uint8_t fNumComponents = 0;
    JPEGFrameComponent fComponents[4] = {};
    JPEGScanInfo fScan{};
    uint8_t fMaxH = 1;
    uint8_t fMaxV = 1;
    uint8_t fScanMaxH = 0;
    uint8_t fScanMaxV = 0;
    uint16_t fRestartInterval = 0;
    uint16_t fRestartsLeft = 0;
    int32_t fMCUsToSkip = 0;
    uint8_t fLastRestart = 7;
    uint32_t fColorTransform = 2;
    uint8_t fApp14Seen = 0;
    DecodeContentHandler* fContentHandler;
    int64_t fLastError = 0;
    // Per-component work buffers of the stripe reconstruction, indexed by
    // frame component; every one is freed by the destructor.
    void* fWorkBuffers[6][4] = {};
    uint64_t fWorkSizes[4] = {};
    VXJPEGWorkOps fWorkOps;
    VXJPEGWorkOps fActiveWorkOps;
    // Stripe decoding in column strips and whole-image output.
    uint32_t fStripLanes = 0;          // lanes the strip buffers were sized for
    uint32_t fStripBufferWidth = 0;    // strip width they were sized for
    void* fStores[4] = {};             // whole-image coefficient stores (allocations)
    JPEGInt16* fStoreStart[4] = {};    // their working starts
    uint8_t fStoresFilled = 0;         // a scan was decoded into them in this call
    std::atomic<int32_t> fLaneFailed{0};
    // Whether every strip slice not holding decoded blocks is zero: the
    // inverse DCT clears what each block set, so that the next strip is
    // decoded without clearing; a fault, or output without the transform,
    // ends that for the decoder.
    std::atomic<uint8_t> fSlicesClear{1};
    // Batches of strips shared with the lanes: items are claimed in order
    // once the caller has decoded them (fBatchReady, bit 31: no more).
    std::atomic<uint32_t> fBatchNext{0};
    std::atomic<uint32_t> fBatchReady{0};
    std::atomic<uint32_t> fBatchFailedItem{0};
    StripBatch* fBatch = nullptr;
    uint32_t fRingSlots = 0;           // stripes the ring holds (0 or 1: no ring)
    StripeRing* fRing = nullptr;       // the ring at work, if any

    // Entropy decoding, sequential and progressive scans.
public:
    uint8_t GetNextEntropyByte();
    uint32_t GetBits(uint8_t n);
    JPEGInt16 ReceiveExtend(uint8_t n);
    // GetBits, ReceiveExtend and DecodeSymbolNoLookahead with their common
    // cases inline (the bits held suffice, a code of at most ten bits).
    uint32_t QuickBits(uint8_t n) {
        if (n == 0 || n > 16 || n > fBitCount) return GetBits(n);
        const uint32_t value = fBitBuffer >> (32 - n);
        fBitBuffer <<= n;
        fBitCount = uint8_t(fBitCount - n);
        return value;
    }
    JPEGInt16 QuickReceiveExtend(uint8_t n) {
        if (n == 0) return 0;
        if (n > 15) n = 15;
        const int32_t value = int32_t(QuickBits(n));
        if (value >= (1 << (n - 1))) return JPEGInt16(value);
        return JPEGInt16(value + 1 - (n == 15 ? 32767 : 1 << n));
    }
    uint8_t QuickSymbol(JPEGHuffTable* table) {
        if (fBitCount >= 16 && table->fFastKind != 0) {
            const uint32_t e = table->fFast[fBitBuffer >> 22];
            if (FastKind(e) != kFastNone) {
                const uint32_t n = FastCodeLength(e);
                fBitBuffer <<= n;
                fBitCount = uint8_t(fBitCount - n);
                return FastSymbol(e);
            }
        }
        return DecodeSymbolNoLookahead(table);
    }
    uint8_t DecodeSymbol(JPEGHuffTable* table);
    uint8_t DecodeSymbolNoLookahead(JPEGHuffTable* table);
    int BuildOne8x8Block(JPEGInt16* block, int k);
    int BuildOne8x8BlockFast(JPEGInt16* block, int k);
    // Baseline MCU runs (JPEGBaselineRun.cpp, block core in JPEGFastBlock.h):
    // the bit state stays in registers from block to block. DecodeMCURun
    // decodes up to count MCUs from m as that many DecodeOneMCU calls would,
    // counting all but the last against the scan and the restart interval;
    // it stops after an MCU that failed or left an error and answers the
    // MCUs it went through.
    int FinishFastBlock(uint32_t i, uint32_t stop);
    int32_t DecodeMCURun(JPEGInt16* const* blocks, int32_t* const* extents, int32_t m, int32_t count, bool* failed,
                         bool slices);
    // Counts MCUs against the scan's size; true when the scan's last one was
    // among them (the size is then unknown again until the next scan).
    bool CountScanMCUs(int64_t mcus) noexcept;
    int FindRestartMarker();
    // Zeroes the predictors and loads the restart state for a new scan, and
    // tells the MCU decoder how many MCUs the scan holds (no restart marker
    // follows its last one).
    void BeginScanDecoding(uint64_t mcusInScan);
    // Blocks given with extents are strip slices (see fSlicesClear) unless
    // intoStores; any other blocks are cleared before they are decoded.
    int DecodeMCURow(JPEGInt16* const* blocks, int32_t* const* extents, int32_t n, bool intoStores = false);
    int64_t DecodeBaselineScan(JPEGInt16* const* blocks, int32_t flag);
    void DeliverBlocks(const JPEGInt16* const* coefficients, const int32_t* const* counts, JPEGInt16* const* output,
                       int32_t n);
    void DecodeDCProgressive(JPEGInt16* block, int k);
    uint16_t DecodeACProgressive(JPEGInt16* block, uint16_t run);
    int64_t DecodeProgressiveScan(JPEGInt16* const* blocks);
    JPEGCoefficientStoreLayout StoreLayout() const noexcept;
    bool CallBeginImage(uint16_t rows, uint16_t width, int32_t pull);
    bool CallBeginStripe(JPEGStripeGeometry geometry, int32_t pull);
    bool CallEndStripe(JPEGStripeGeometry geometry, int32_t pull);
    void CallEndImage(int32_t pull);
    // Entropy state, for tests.
    uint32_t BitBuffer() const noexcept { return fBitBuffer; }
    uint8_t BitCount() const noexcept { return fBitCount; }
    int32_t BitsPastEnd() const noexcept { return fBitsPastEnd; }
    uint8_t PendingMarker() const noexcept { return fPendingMarker; }
    uint32_t ScanState() const noexcept { return fScanState; }
    uint16_t RowsDone() const noexcept { return fRowsDone; }

private:
    void AddEntropyByte();
    uint32_t TakeBits(uint8_t n) noexcept;
    void ResetRestartState() noexcept;
    int DecodeOneMCU(JPEGInt16* const* blocks, int32_t* const* extents, int32_t m, bool* failed,
                     bool slices = false);
    int64_t DecodeComponentGridScan(JPEGInt16* const* blocks, int32_t flag, int32_t* extent);
    // MCUs left in the scan being decoded; -1 when the scan's size is unknown.
    int64_t fScanMCUsLeft = -1;

    // Progressive scans: the bit state held in locals over a whole scan,
    // with the bands' block decoders (JPEGProgressive.cpp); scans with
    // restart intervals through the members' bit reader instead.
    struct ProgressiveBits;
    int64_t DecodeRestartProgressiveScan(JPEGInt16* const* blocks);
};

extern template class JPEGDecoder<JPEGStreamReaderCache>;
extern template class JPEGDecoder<JPEGStreamReader>;

}  // namespace VXJPEG::Impl
