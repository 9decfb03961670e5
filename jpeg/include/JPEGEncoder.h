// The JPEG encoder object: image geometry, creation parameters, quantisation
// and Huffman tables, scan state, bit accumulator, output streams and the
// work operations of its pool. One object codes one image.
#pragma once

#include <atomic>
#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGBitArray.h"
#include "jpeg/include/JPEGColorConverter.h"
#include "jpeg/include/JPEGDCTReader.h"
#include "jpeg/include/JPEGDecoderTypes.h"
#include "jpeg/include/JPEGHuffmanTable.h"
#include "jpeg/include/JPEGOutputStream.h"
#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

class JPEGBufferedContentReader;
class JPEGEncoder;
class EncodePreviewGenerator;
template <class Item>
struct JPEGItemBatch;

// Option flags of the encoder.
enum : uint32_t {
    kEncGrey = 0x1,
    kEncRGB = 0x2,
    kEncCMYK = 0x4,
    kEncBaseline = 0x100,
    kEncExtended = 0x200,
    kEncDCTInput = 0x800,
    kEncSampledTables = 0x1000,
    kEncWholeImage = 0x2000,
    kEncNative = 0x4000,
    kEncStandardTables = 0x8000,
    kEncProgressive = 0x10000,
    kEncProgressiveMask = 0xF0000,
};

// Output mode values.
enum : uint32_t { kOutputCount = 1, kOutputWrite = 2, kOutputPreview = 4 };

// Sampling factors and quantisation table of one frame component.
struct JPEGSampling {
    uint8_t h;
    uint8_t v;
    uint8_t tq;
};

// One quantisation table, by DQT table number.
struct JPEGEncoderQuantTable {
    float fDivisors[64];      // natural order: the table value, then the FDCT divisor
    int32_t fValues[64];      // natural order: the table values
    int32_t fReciprocals[64]; // natural order: the table value, then 65536 / divisor
    uint8_t fZigzagReserve[3 * 64];
    JPEGInt16* fZigzag;  // the table in zig-zag order, inside the reserve
    uint8_t fPresent;
};

// What the start of an image consumes: quantisation tables in natural order
// and the frame's components.
struct JPEGFrameParams {
    uint16_t fTables[4][64];
    uint8_t fTableCount;
    uint8_t fComponentCount;
    JPEGSampling fComponents[4];

    // level 0..12: the preset tables for the image size.
    void SetPreset(int32_t level, uint8_t count, JPEGImageDimensions dimensions) noexcept;
    // One table per component from the caller's zig-zag tables.
    void SetCallerTables(uint8_t count, const JPEGTablesInfo& tables) noexcept;
    void SetAnnexKDefaults() noexcept;
    void SetUnityTable() noexcept;
};

// A component of the current scan.
struct JPEGEncodeScanComponent {
    uint8_t fComponent;
    int16_t fPredictor;
    uint8_t fDCTableNumber;
    uint8_t fACTableNumber;
    JPEGHuffmanTable* fDCTable;
    JPEGHuffmanTable* fACTable;
};

// Caller segments waiting to be written; nothing in the library makes one.
class JPEGPendingSegments {
public:
    virtual ~JPEGPendingSegments() = default;
    virtual bool NextSegment() = 0;
    virtual bool RawPrefix() = 0;

    uint8_t fAppNumber = 0;
    const uint8_t* fSegmentData = nullptr;
    uint16_t fSegmentLength = 0;
    const uint8_t* fPrefixData = nullptr;
    uint32_t fPrefixLength = 0;
};

// The work of one column strip of an MCU row: conversion, forward DCT and
// quantisation, and the strip's preview.
struct JPEGThreadEncodeParams : public JPEGAllocator {
    JPEGEncoder* fEncoder = nullptr;
    JPEGStripeDestination fRows{};
    uint32_t fMCUCount = 0;
    uint32_t fFirstMCU = 0;
    uint32_t fFirstPixel = 0;
    uint32_t fFirstRow = 0;
    uint32_t fRowsTaken = 0;
    uint8_t fEdge = 0;
    JPEGInt16** fPlanes = nullptr;
    JPEGInt16** fBuffers = nullptr;
    JPEGInt16* fPreview[3][4] = {};

    void Run();
    // Handed to the pool: runs a copy of the item. No exception leaves a
    // lane; a failure is recorded in the encoder.
    static int64_t WorkFunction(void* item, uint32_t slot) noexcept;
};

// Codes one quantised block (zig-zag order) into stream through the bit
// accumulator (bitBuffer holds bitCount pending bits, left-aligned), with
// the predictor and tables of sc; the block keeps each coded AC
// coefficient's packed word. So a lane codes an MCU row of its own.
void JPEGCodeBlockInto(JPEGOutputStream* stream, uint32_t& bitBuffer, uint32_t& bitCount, JPEGInt16* block,
                       JPEGEncodeScanComponent& sc);
// Symbol counts of a block into the given DC and AC statistics, the DC
// difference taken from predictor (which follows); the block is left packed
// for EncodePackedBlock.
void JPEGGatherBlockStatistics(JPEGInt16* block, int16_t& predictor, uint32_t* dcFreq, uint32_t* acFreq) noexcept;
// Where the sampled pass counts symbols: the statistics of each DC and AC
// table number (the encoder's own, or a lane's).
struct JPEGSampledStatistics {
    uint32_t* fDC[4];
    uint32_t* fAC[8];
};
// Writes the pending bits padded with 0-bits, each 0xFF byte stuffed.
void JPEGFlushBitsInto(JPEGOutputStream* stream, uint32_t& bitBuffer, uint32_t& bitCount);

class JPEGEncoder : public JPEGAllocator {
public:
    JPEGEncoder(JPEGWriter writer, VXJPEGEncoderParams params, VXJPEGWorkOps workOps);
    JPEGEncoder(const JPEGEncoder& other);
    JPEGEncoder& operator=(const JPEGEncoder&) = delete;
    ~JPEGEncoder() override;

    // Object, output mode and frame parameters.
    void SetOutputMode(uint32_t mode);
    uint32_t GetEstimatedSize() const noexcept;
    int64_t BuildFrameParams(JPEGFrameParams* params, JPEGImageDimensions dimensions, int32_t colorType) const;

    // Marker segments.
    void WriteDQT(uint8_t precision);
    void WriteDHT();
    void WriteSOS();
    void WriteDRI();
    int64_t WriteRawData(const uint8_t* data, uint32_t length);
    bool WritePendingSegments();

    // Huffman tables and sequential entropy coding.
    void BuildHuffmanTables() noexcept;
    void GatherBlockStatistics(JPEGInt16* block, uint32_t scanComponent) noexcept;
    void GatherSampledStatistics(uint32_t firstColumn, uint32_t step, uint32_t* position) noexcept;
    // Transforms and counts the sampled columns of one MCU row whose packed
    // blocks start at position, into the given statistics; the blocks the
    // row took. Predictors start at zero; rows can go on several lanes.
    uint32_t GatherSampledRow(uint32_t firstColumn, uint32_t step, uint32_t position,
                              JPEGSampledStatistics* into) const noexcept;
    // The sampled pass over the whole image on lanes lanes (EncodeImage).
    int64_t RunSampledPass(uint32_t lanes, uint32_t step8);
    void EncodeBlock(JPEGInt16* block, uint32_t scanComponent);
    void EncodeBlockStandard(JPEGInt16* block, uint32_t scanComponent);
    void EncodePackedBlock(const JPEGInt16* block, uint32_t scanComponent);
    void EmitBits(uint32_t value, uint32_t count);
    // Writes the pending bits padded with 0-bits, each 0xFF byte stuffed.
    void FlushBits();

    // Forward DCT, quantisation and work items.
    void ForwardDCTQuantize(JPEGInt16* block, uint32_t component) const noexcept;
    void ForwardDCTQuantizeFloat(JPEGInt16* block, uint32_t component) const noexcept;
    void TransformStrip(uint32_t mcuCount, uint32_t firstMCU, uint32_t firstRow, uint8_t edge, JPEGInt16** planes,
                        const JPEGStripeDestination& rows, JPEGInt16** buffers);
    void TransformMCURow(uint32_t firstRow, uint32_t rowsTaken);
    void TransformMCURowProgressive(uint32_t firstRow, uint32_t rowsTaken);
    void TransformAndEncodeStrip(JPEGInt16** blocks, uint32_t firstMCU, uint32_t mcuCount);
    void PreviewStrip(uint32_t mcuCount, uint32_t firstMCU, JPEGInt16** buffers, JPEGInt16* const* coefficients,
                      JPEGInt16* const* pixels1, JPEGInt16* const* pixels2, uint32_t firstRow, uint32_t firstPixel,
                      uint32_t rowsTaken);
    int64_t SetPreviewOutput(const JPEGStripeDestination& destination);

    // Driver.
    int64_t Begin(JPEGImageDimensions dimensions, int32_t colorType);
    int64_t StartImage(JPEGImageDimensions dimensions, int32_t colorType, const JPEGFrameParams& params);
    int64_t WriteAPPSegment(const uint8_t* data, uint32_t packed);
    void WriteAPP14(uint8_t transform);
    bool WriteFrameHeader(uint8_t code, uint8_t precision);
    bool WriteRestartMarker();
    int64_t Encode(JPEGRowSource source);
    int64_t WriteRows(JPEGStripeGeometry rows, JPEGStripeDestination description);
    int64_t EncodeFromSource(JPEGImageDimensions dimensions, int32_t colorType, JPEGRowSource source);
    // The whole image at once from caller planes that hold every row; on
    // several lanes its MCU rows go through a ring (RunRowRing).
    int64_t EncodeImage(JPEGImageDimensions dimensions, int32_t colorType, const JPEGStripeDestination& image);
    // The rows of the image given to EncodeImage from image row firstRow on.
    void ImageRows(uint32_t firstRow, JPEGStripeDestination* rows) const noexcept;
    int64_t EncodeFromDCTReader(JPEGImageDimensions dimensions, int32_t colorType, DCTReader* reader,
                                const JPEGFrameParams& params);
    // Rows the encoder would take after a push of rows (push mode).
    int64_t QueryRows(JPEGStripeGeometry rows, JPEGStripeGeometry* out) const;

    // Sequential frame and scan drivers.
    int64_t EncodeBaseline(JPEGRowSource source);
    int64_t EncodeExtended(JPEGRowSource source);
    int64_t EncodeBuffered(JPEGRowSource source);
    int64_t EncodeStandardTables(JPEGRowSource source);
    int64_t EncodeSampledTables(uint32_t share, JPEGRowSource source);
    // Converts, transforms and (when bytes are wanted) codes MCU rows from
    // rows done on, one column strip per lane; planes are both the
    // converter's output and the blocks coded.
    int64_t RunStrips(JPEGRowSource& source, JPEGInt16** planes, bool standard);
    // Whole-image coding on lanes lanes: the other lanes convert and
    // transform MCU rows, several ahead, into a ring of row planes while
    // the caller codes each row once it is there.
    int64_t RunRowRing(uint32_t lanes, bool standard);
    // Hands MCU row y to the lanes, one column strip per lane, from item
    // firstItem on; planes receive the transformed blocks.
    void SubmitMCURow(JPEGItemBatch<JPEGThreadEncodeParams>& items, uint32_t firstItem, uint32_t lanes, uint32_t y,
                      uint32_t rowsAtStart, const JPEGStripeDestination& rows, JPEGInt16** planes);
    // Codes the transformed MCU row y held in planes, then its restart marker.
    void EncodeMCURow(JPEGInt16** planes, uint32_t y, bool standard);
    // Progressive frames.
    int64_t EncodeProgressive(JPEGRowSource source);

    // Helpers of the drivers.
    void ClearPredictors() noexcept;
    // Block (h, v) of MCU mcu of component in the MCU row starting at image
    // row firstRow of the whole-image buffers.
    JPEGInt16* BlockOfMCURow(uint32_t component, uint32_t firstRow, uint32_t mcu, uint32_t v,
                             uint32_t h) const noexcept;
    void SetUpSequentialScan(bool baseline) noexcept;
    void CreateBuffers();
    void FreeBuffers() noexcept;
    int64_t FetchRows(JPEGRowSource& source, uint32_t firstRow, JPEGStripeDestination* rows) const;
    uint32_t MCURowHeight() const noexcept { return 8u * fVmax; }
    bool Codes() const noexcept { return (fOutputMode & (kOutputCount | kOutputWrite)) != 0; }
    // Validates and normalises sampling factors (all 1, or 2x2 for
    // components 0 and 3 with 1x1 for the others).
    static bool AcceptSampling(JPEGFrameParams* params) noexcept;

    uint16_t fWidth = 0;
    uint16_t fHeight = 0;
    JPEGWriter fWriter;
    VXJPEGEncoderParams fParams;
    uint32_t fMarkerState = 0;
    uint32_t fOutputMode = kOutputWrite;
    uint8_t fWroteAPP14 = 0;
    uint32_t fTransformState = 2;
    JPEGBufferedContentReader* fRowReader = nullptr;
    uint32_t fRowsDone = 0;
    uint8_t fPushMode = 0;
    uint8_t fTablesPrepared = 0;
    uint8_t fCallerAPP14 = 0;
    // The caller planes of EncodeImage, for the length of the call.
    JPEGStripeDestination fImage{};
    uint8_t fHasImage = 0;
    JPEGOutputStream* fStream = nullptr;
    JPEGOutputStream* fSavedStream = nullptr;
    // Preview.
    // The generator of the image's preview, made at its start when the
    // output mode asks for one; it goes with the encoder and is never
    // copied. The caller's planes are kept for a generator that replaces it
    // (a start of the image repeated by a whole-image encode).
    struct PreviewHolder {
        EncodePreviewGenerator* fGenerator = nullptr;
        JPEGStripeDestination fOutput{};
        uint8_t fHasOutput = 0;
        PreviewHolder() = default;
        PreviewHolder(const PreviewHolder&) = delete;
        PreviewHolder& operator=(const PreviewHolder&) = delete;
        ~PreviewHolder();
    };
    PreviewHolder fPreviewGenerator;
    // Makes and prepares the generator (replacing an earlier one); 0 or
    // -103 with no generator left.
    int64_t StartPreview();
    // The preview positions of a work item on the given lane (none when no
    // preview is made); lane 0 also stores the colour transform, before any
    // item of the row runs.
    void SetUpPreviewItem(JPEGThreadEncodeParams& item, uint32_t lane);
    // Preview of a whole MCU row of the whole-image buffers, on lane 0.
    void PreviewMCURow(uint32_t firstRow, uint32_t rowsTaken);
    JPEGSizeEstimator fEstimator;
    DCTReader* fDCTReader = nullptr;
    ColorConverter* fConverter = nullptr;
    uint8_t fNextRestart = 0;
    JPEGEncoderQuantTable fQuant[4];
    uint8_t fComponentCount = 0;
    JPEGSampling fSampling[4] = {};
    JPEGHuffmanTable fDCTables[4];
    JPEGHuffmanTable fACTables[8];
    uint32_t fOptions = 0;
    uint8_t fScanCount = 0;
    JPEGEncodeScanComponent fScan[4] = {};
    uint8_t fSs = 0;
    uint8_t fSe = 0;
    uint8_t fAh = 0;
    uint8_t fAl = 0;
    // Progressive.
    // Per-component plan shared by the statistics and the scans: AC bands,
    // their Huffman tables and EOB-run counters, and those of each
    // refinement pass.
    struct ScanPlan {
        int16_t fDCPredictor;
        uint8_t fDCSlot;
        JPEGHuffmanTable* fDCTable;
        uint8_t fBandCount;
        uint8_t fBandStart[5];  // the entry after the last band is 64
        uint16_t fBandEOBRun[5];
        JPEGHuffmanTable* fBandTable[5];
        JPEGHuffmanTable* fRefineTable[5];
        uint16_t fRefineEOBRun[9];
    };
    ScanPlan fPlans[4] = {};
    int32_t fPlanKind = 0;
    uint8_t fSADepth = 0;           // Al of the first AC scans
    uint8_t fDCPointTransform = 0;  // Al of the first DC scan
    uint16_t fEOBRun = 0;           // blocks ending in EOB not yet announced
    // Correction bits of the block being refined: group g and the bit count
    // at the end of each run of 16 zero-history coefficients.
    uint8_t fRefineGroup = 1;
    uint8_t fRefineGroupEnds[5] = {};
    JPEGBitArray fCorrectionBits;

    void SetUpScanPlan(int32_t kind) noexcept;
    void GatherDCStatistics(const JPEGInt16* block, uint32_t component) noexcept;
    void GatherACStatistics(JPEGInt16* block, uint32_t component) noexcept;
    void GatherACStatisticsSA(JPEGInt16* block, uint32_t component) noexcept;
    void WriteDCScan();
    void WriteProgressiveScans();
    void EncodeACScans(uint8_t ss, uint8_t se);
    void EncodeACFirstBlock(const JPEGInt16* block);
    void EncodeACRefineBlock(const JPEGInt16* block);
    void EmitCorrectionBits(const JPEGBitArray& bits, int32_t first, int32_t last);
    void AnnounceEOBRun();
    void AppendCorrectionBit(bool bit);
    JPEGPendingSegments* fPendingSource = nullptr;
    uint16_t fHmax = 0;
    uint16_t fVmax = 0;
    uint16_t fRestartInterval = 0;
    uint32_t fComponentHeight[4] = {};
    uint32_t fComponentStride[4] = {};
    uint32_t fMCUsPerRow = 0;
    uint32_t fMCURows = 0;
    // Per component: allocation, 64-byte aligned working pointer, second
    // allocation (its aligned pointer is the converter's second plane).
    JPEGInt16* fBuffers[3][4] = {};
    uint32_t fBitBuffer = 0;
    uint32_t fBitCount = 0;
    VXJPEGWorkOps fWorkOps;
    // Set by a lane whose work failed; read after the wait.
    std::atomic<bool> fWorkFailed{false};
};

}  // namespace VXJPEG::Impl

// Builds the codec-wide tables of the encoder, then the colour tables;
// called when the codec starts.
void VXJPEGInitCodecTables();
