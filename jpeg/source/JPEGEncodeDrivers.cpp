// Sequential frame and scan drivers: SOF0/SOF1 and one interleaved scan,
// coded either from the whole buffered image, row by row with pre-trained
// tables, or row by row with tables from a sampled first pass.
#include <algorithm>
#include <new>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGItemBatch.h"
#include "jpeg/include/JPEGRowPlanes.h"
#include "jpeg/include/JPEGThreadParams.h"

namespace VXJPEG::Impl {

int64_t JPEGEncoder::FetchRows(JPEGRowSource& source, uint32_t firstRow, JPEGStripeDestination* rows) const {
    if (!source.fetch) return kVXJPEGErrBadArgument;
    // The last MCU row may be short: with height 100 and rows of 16, firstRow 96 asks for 4 lines.
    const uint32_t count = std::min<uint32_t>(MCURowHeight(), uint32_t(fHeight) - firstRow);
    // The request packs the first row in bits 0 to 15, the line count from bit 32 and the width
    // from bit 48; bits 16 to 31 stay zero.
    const JPEGRowRequest request = uint64_t(firstRow & 0xFFFF) | (uint64_t(count) << 32) | (uint64_t(fWidth) << 48);
    *rows = JPEGStripeDestination{};
    if (!source.fetch(source.context, request, rows)) return kVXJPEGErrCallback;
    // The converter reads one plane per component.
    for (uint32_t c = 0; c < fComponentCount; ++c)
        if (!rows->planes[c]) return kVXJPEGErrBadArgument;
    return 0;
}

void JPEGEncoder::SetUpSequentialScan(bool baseline) noexcept {
    fScanCount = fComponentCount;
    for (uint8_t i = 0; i < fComponentCount; ++i) {
        // Baseline JPEG allows two Huffman tables of each class, so the first component takes
        // table 0 and the others share table 1. The extended frame allows four, one for each
        // component.
        const uint8_t table = baseline ? (i == 0 ? 0 : 1) : i;
        JPEGEncodeScanComponent& sc = fScan[i];
        sc.fComponent = i;
        sc.fDCTableNumber = table;
        sc.fACTableNumber = table;
        sc.fDCTable = &fDCTables[table];
        sc.fACTable = &fACTables[table];
    }
    // A sequential scan carries all 64 coefficients at full precision, hence the range 0 to 63 and
    // no successive approximation.
    fSs = 0;
    fSe = 63;
    fAh = 0;
    fAl = 0;
}

int64_t JPEGEncoder::EncodeBaseline(JPEGRowSource source) {
    WriteFrameHeader(0xC0, 8);
    SetUpSequentialScan(true);
    // Coefficient input takes the buffered path whatever table options are set, and so do pixels
    // when neither table option is given. Sampled tables win if both options are present.
    if ((fOptions & kEncDCTInput) || !(fOptions & (kEncSampledTables | kEncStandardTables)))
        return EncodeBuffered(source);
    if (fOptions & kEncSampledTables) return EncodeSampledTables(10, source);
    return EncodeStandardTables(source);
}

// Differs from the baseline driver in the frame marker and in giving each component its own
// tables; the choice of path is the same.
int64_t JPEGEncoder::EncodeExtended(JPEGRowSource source) {
    WriteFrameHeader(0xC1, 8);
    SetUpSequentialScan(false);
    if ((fOptions & kEncDCTInput) || !(fOptions & (kEncSampledTables | kEncStandardTables)))
        return EncodeBuffered(source);
    if (fOptions & kEncSampledTables) return EncodeSampledTables(10, source);
    return EncodeStandardTables(source);
}

namespace {

// Column strips of one MCU row handed to the lanes, and the fewest MCUs a
// strip is worth.
constexpr uint32_t kMostStripsPerRow = 4;
constexpr uint32_t kFewestMCUsPerStrip = 16;

// Must run before BuildHuffmanTables and WriteDHT. Components that share a table just mark it
// twice.
void MarkScanTablesInUse(JPEGEncodeScanComponent* scan, uint32_t count) {
    for (uint32_t j = 0; j < count; ++j) {
        scan[j].fDCTable->fInUse = 1;
        scan[j].fACTable->fInUse = 1;
    }
}

}  // namespace

// Transforms all rows first and codes them in a second pass, so the Huffman tables are built only
// once the entire image has been seen. Progress stays in fRowsDone, so the one-time set-up is
// skipped when a call continues with rows already done.
int64_t JPEGEncoder::EncodeBuffered(JPEGRowSource source) {
    const bool pixels = !(fOptions & kEncDCTInput);
    if (fRowsDone == 0) {
        ClearPredictors();
        if (!pixels) {
            for (uint32_t c = 0; c < fComponentCount; ++c) {
                // The product is formed in 64 bits because ReadBlocks takes a 32-bit count; a
                // larger one is refused, not truncated.
                const uint64_t count = uint64_t(fComponentStride[c]) * fComponentHeight[c];
                if (!fDCTReader || count > 0xFFFFFFFFu ||
                    !fDCTReader->ReadBlocks(fBuffers[1][c], uint32_t(count), int32_t(c)))
                    return kVXJPEGErrCallback;
            }
        }
    }
    const uint32_t rowsAtStart = fRowsDone;
    while (fRowsDone < fHeight) {
        const uint32_t y = fRowsDone;
        if (pixels) {
            JPEGStripeDestination rows;
            const int64_t fetched = FetchRows(source, y, &rows);
            if (fetched != 0) return fetched;
            uint32_t offset = fComponentStride[0] * y;
            fConverter->ConvertStrip(MCURowHeight(), y, 0, 8, fConverter->planes, rows, &offset, 0, 1);
        }
        // The second argument is the row's distance from where this call began, not from the top
        // of the image.
        TransformMCURow(y, y - rowsAtStart);
        // This may step past fHeight when the last MCU row is partial, so loops compare with
        // less-than, not equality.
        fRowsDone += MCURowHeight();
    }
    if (!Codes()) return 0;

    MarkScanTablesInUse(fScan, fScanCount);
    BuildHuffmanTables();
    WriteDHT();
    fSs = 0;
    fSe = 63;
    fAh = 0;
    fAl = 0;
    WriteSOS();
    // A decoder starts the scan with its DC predictors at zero, so whatever the first pass left in
    // them must be cleared before the first block is coded.
    ClearPredictors();
    for (uint32_t row = 0; row < fMCURows; ++row) {
        const uint32_t y = row * MCURowHeight();
        // Blocks are interleaved by MCU: with 2x2 luma sampling and 1x1 chroma, four luma blocks
        // come first, then one of each chroma component.
        for (uint32_t m = 0; m < fMCUsPerRow; ++m)
            for (uint32_t c = 0; c < fComponentCount; ++c)
                for (uint32_t v = 0; v < fSampling[c].v; ++v)
                    for (uint32_t h = 0; h < fSampling[c].h; ++h) EncodePackedBlock(BlockOfMCURow(c, y, m, v, h), c);
        // Markers separate MCU rows, so none follows the last row.
        if (row + 1 < fMCURows && fRestartInterval != 0) WriteRestartMarker();
    }
    return 0;
}

void JPEGEncoder::SubmitMCURow(JPEGItemBatch<JPEGThreadEncodeParams>& items, uint32_t firstItem, uint32_t lanes,
                               uint32_t y, uint32_t rowsAtStart, const JPEGStripeDestination& rows,
                               JPEGInt16** planes) {
    // The caller's coding of a row takes about a third of the row's work,
    // so more than a few strips only add hand-overs.
    const uint32_t strips = std::min(lanes, kMostStripsPerRow);
    // The division rounds up, then the minimum applies. With 50 MCUs and 8 lanes there are 4
    // strips, 13 MCUs each, raised to 16, so the items take 16, 16, 16 and 2. A row of 10 becomes
    // one item. The number of items therefore stays within the lanes' share of the batch.
    const uint32_t perStrip = std::max((fMCUsPerRow + strips - 1) / strips, std::min(fMCUsPerRow, kFewestMCUsPerStrip));
    // Cleared before the first submit, because a worker may set it as soon as it has an item.
    fWorkFailed = false;
    uint32_t submitted = firstItem;
    for (uint32_t first = 0; first < fMCUsPerRow; first += perStrip) {
        JPEGThreadEncodeParams& item = items[submitted];
        item.fEncoder = this;
        item.fRows = rows;
        item.fMCUCount = std::min(perStrip, fMCUsPerRow - first);
        item.fFirstMCU = first;
        item.fFirstPixel = 8u * fHmax * first;
        item.fFirstRow = y;
        item.fRowsTaken = y - rowsAtStart;
        item.fEdge = fWidth != fComponentStride[0] ? 1 : 0;
        item.fPlanes = planes;
        item.fBuffers = planes;
        SetUpPreviewItem(item, submitted - firstItem);
        ++submitted;
        // The workers are given a pointer into the batch, so the batch must live until waitAll
        // returns. Without a submit hook the item runs here at once.
        if (fWorkOps.submit)
            fWorkOps.submit(fWorkOps.context, &item, JPEGThreadEncodeParams::WorkFunction);
        else
            JPEGThreadEncodeParams::WorkFunction(&item, 0);
    }
}

void JPEGEncoder::EncodeMCURow(JPEGInt16** planes, uint32_t y, bool standard) {
    for (uint32_t m = 0; m < fMCUsPerRow; ++m)
        for (uint32_t c = 0; c < fComponentCount; ++c) {
            const JPEGSampling& s = fSampling[c];
            for (uint32_t v = 0; v < s.v; ++v)
                for (uint32_t h = 0; h < s.h; ++h) {
                    // Coefficients lie 64 to a block, and one row of blocks takes 8 * stride of
                    // them. With s.h = 2, m = 3, h = 1, v = 1 and stride 640 the offset is 7 * 64
                    // + 5120 = 5568.
                    JPEGInt16* block =
                        planes[c] + (uint64_t(s.h) * m + h) * 64 + uint64_t(v) * 8 * fComponentStride[c];
                    if (standard)
                        EncodeBlockStandard(block, c);
                    else
                        EncodeBlock(block, c);
                }
        }
    if (y + MCURowHeight() < fHeight && fRestartInterval != 0) WriteRestartMarker();
}

// Converts, transforms and codes the remaining rows by one of three routes: the row ring, one lane
// in strict turn, or several lanes with two sets of planes. Coding stays in row order because the
// DC predictors and the bit stream run on from block to block.
int64_t JPEGEncoder::RunStrips(JPEGRowSource& source, JPEGInt16** planes, bool standard) {
    const uint32_t lanes = std::max<uint32_t>(1, fWorkOps.start ? fWorkOps.start(fWorkOps.context) : 1);
    const uint32_t rowsAtStart = fRowsDone;
    // The whole image in memory: the lanes work several rows ahead. A
    // preview keeps the strip path, whose items carry its lane positions.
    if (lanes > 1 && fHasImage && fWorkOps.submit && !(fOutputMode & kOutputPreview))
        return RunRowRing(lanes, standard);
    if (lanes == 1) {
        JPEGItemBatch<JPEGThreadEncodeParams> items(lanes);
        while (fRowsDone < fHeight) {
            const uint32_t y = fRowsDone;
            JPEGStripeDestination rows;
            const int64_t fetched = FetchRows(source, y, &rows);
            if (fetched != 0) return fetched;
            SubmitMCURow(items, 0, lanes, y, rowsAtStart, rows, planes);
            const int32_t waited = fWorkOps.waitAll ? fWorkOps.waitAll(fWorkOps.context) : 1;
            // Both a failed wait and a failed item stop the encode before the row is coded, since
            // its planes may be incomplete.
            if (!waited || fWorkFailed) return kVXJPEGErrThread;
            if (Codes()) EncodeMCURow(planes, y, standard);
            fRowsDone += MCURowHeight();
        }
        return 0;
    }
    // Several lanes: while the lanes convert and transform MCU row k + 1
    // into one set of planes, the caller codes row k from the other. Rows
    // are fetched one at a time, each after the previous row's conversion
    // has finished, as on one lane.
    JPEGItemBatch<JPEGThreadEncodeParams> items(2 * lanes);
    JPEGRowPlanes spare(*this);
    // Coding a row can throw (a writer that refuses bytes) while the lanes
    // still work on the next one: they finish before their items and planes
    // go.
    struct OpenBatch {
        // Declared after the items and the spare planes, so it is destroyed before them and the
        // wait happens while both still exist.
        const VXJPEGWorkOps& ops;
        bool open = false;
        ~OpenBatch() {
            if (open && ops.waitAll) ops.waitAll(ops.context);
        }
    } batch{fWorkOps};
    JPEGInt16** setPlanes[2] = {planes, spare.fPlanes};
    bool pending = false;  // a transformed row waits to be coded
    uint32_t pendingSet = 0;
    while (pending || fRowsDone < fHeight) {
        // fRowsDone counts coded rows only, so a pending row has to be skipped. For height 48 and
        // rows of 16, the first pass submits row 0; the second submits 16 and codes 0; the third
        // submits 32 and codes 16; the fourth only codes 32.
        const uint32_t next = fRowsDone + (pending ? MCURowHeight() : 0);
        const uint32_t nextSet = pending ? 1 - pendingSet : 0;
        int64_t fetched = 0;
        bool submitted = false;
        if (next < fHeight) {
            JPEGStripeDestination rows;
            // A failed fetch is remembered, not returned at once, so that the row already
            // transformed is still coded and counted in fRowsDone.
            fetched = FetchRows(source, next, &rows);
            if (fetched == 0) {
                SubmitMCURow(items, nextSet * lanes, lanes, next, rowsAtStart, rows, setPlanes[nextSet]);
                submitted = batch.open = true;
            }
        }
        if (pending) {
            if (Codes()) EncodeMCURow(setPlanes[pendingSet], fRowsDone, standard);
            fRowsDone += MCURowHeight();
            pending = false;
        }
        if (submitted) {
            // Cleared before the wait, so the guard's destructor does not wait a second time if
            // this function returns below.
            batch.open = false;
            const int32_t waited = fWorkOps.waitAll ? fWorkOps.waitAll(fWorkOps.context) : 1;
            if (!waited || fWorkFailed) return kVXJPEGErrThread;
            pending = true;
            pendingSet = nextSet;
        }
        if (fetched != 0) return fetched;
    }
    return 0;
}

int64_t JPEGEncoder::EncodeStandardTables(JPEGRowSource source) {
    // Tables and scan header are written once. Later calls find fTablesPrepared set and carry on
    // coding with the predictors as they were.
    if (!fTablesPrepared) {
        MarkScanTablesInUse(fScan, fScanCount);
        BuildHuffmanTables();
        if (Codes()) {
            WriteDHT();
            fSs = 0;
            fSe = 63;
            fAh = 0;
            fAl = 0;
            WriteSOS();
        }
        ClearPredictors();
        fTablesPrepared = 1;
    }
    return RunStrips(source, fConverter->planes, true);
}

int64_t JPEGEncoder::EncodeSampledTables(uint32_t share, JPEGRowSource source) {
    if (!fTablesPrepared) {
        if (share == 0) share = 10;
        // Turns a percentage into a sampling distance, rounded up: 10 gives 109 / 10, cut to 10,
        // so step8 is 80 pixels and step is 10 blocks. A share of 100 gives 8 pixels, that is,
        // every block.
        uint32_t step8 = uint32_t((share + 100 - 1) / float(share)) * 8;
        if (step8 < 8) step8 = 8;
        const uint32_t step = step8 / 8;
        ClearPredictors();
        // Passed by address through all rows, so the sampling pattern runs on from one row to the
        // next instead of restarting.
        uint32_t position = 0;
        uint32_t lanes = 1;
        if (fHasImage && fWorkOps.submit && fWorkOps.start)
            lanes = std::max<uint32_t>(1, fWorkOps.start(fWorkOps.context));
        if (lanes > 1) {
            // Every row is in memory: the rows' counts can be taken on all lanes.
            const int64_t counted = RunSampledPass(lanes, step8);
            if (counted != 0) return counted;
        }
        // Skipped when the lanes have already done the counting, since taking the rows again would
        // count them twice.
        for (uint32_t y = 0; lanes == 1 && y < fHeight; y += MCURowHeight()) {
            JPEGStripeDestination rows;
            const int64_t fetched = FetchRows(source, y, &rows);
            if (fetched != 0) return fetched;
            uint32_t offset = 0;
            fConverter->ConvertSampled(MCURowHeight(), y, 0, step8, fConverter->planes, rows, &offset, 0);
            GatherSampledStatistics(0, step, &position);
        }
        // Every symbol the whole image may need gets a code.
        for (uint32_t j = 0; j < 4; ++j) {
            // The sample can miss symbols that occur elsewhere, and a missing one would have no
            // code. Adding one to each count covers DC sizes 0 to 11 here and AC sizes 1 to 10
            // after every zero run below, while barely shifting the sampled frequencies.
            for (uint32_t s = 0; s < 12; ++s) ++fDCTables[j].fFreq[s];
            for (uint32_t r = 0; r < 16; ++r)
                for (uint32_t s = 1; s <= 10; ++s) ++fACTables[j].fFreq[(r << 4) | s];
            // End of block and the run of sixteen zeros carry no size, so the loop above does not
            // reach them.
            ++fACTables[j].fFreq[0x00];
            ++fACTables[j].fFreq[0xF0];
        }
        MarkScanTablesInUse(fScan, fScanCount);
        BuildHuffmanTables();
        if (Codes()) {
            WriteDHT();
            fSs = 0;
            fSe = 63;
            fAh = 0;
            fAl = 0;
            WriteSOS();
        }
        // Counting may have moved the predictors, and the real coding has to start from zero.
        ClearPredictors();
        fTablesPrepared = 1;
    }
    // Coding uses the auxiliary planes, not the ones the sampling pass filled, and false selects
    // EncodeBlock instead of the standard-table coder.
    return RunStrips(source, fConverter->auxPlanes, false);
}

}  // namespace VXJPEG::Impl
