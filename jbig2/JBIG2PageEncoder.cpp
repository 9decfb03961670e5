/*
 * Turns a bi-level page into JBIG2 segments and hands them back as a memory block, or wraps
 * already coded page data in a one-page file. An entry checks its sizes and copies the rows into a
 * bitmap. It then gives the bitmap to an encoder state, whose page coder appends the segments to
 * one growing output. Segment numbers, the last symbol dictionary and the symbol store live in
 * that state and carry over from page to page, while bitmaps and analysis last for one page. Init
 * has to run before a page is encoded, and a file header has to be written before the first
 * segment.
 */
#include "jbig2/JBIG2PageEncoder.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "jbig2/JBIG2ArithEncoder.h"
#include "jbig2/JBIG2SegmentWriter.h"
#include "jbig2/JBIG2SymbolStore.h"
#include "support/KEMem.h"

namespace {

// Missing output or bitmap.
constexpr JBIG2DecodeStatus kJBIG2EncMissing = 10;
// The output grows in steps of this many bytes.
constexpr uint32_t kOutputStep = 5000;
// The store is emptied when it holds more symbols than this after a page.
constexpr uint32_t kStoreLimit = 9999;

// The nominal AT pixels of template 0, as the region header carries them.
const uint8_t kNominalAT[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};

// The pattern dictionary of every halftone region: 17 patterns of 4 x 4
// pixels, pattern g with g black pixels, coded once and for all.
const uint8_t kPatternDictionary[31] = {
    0x00, 0x04, 0x04, 0x00, 0x00, 0x00, 0x10,  // flags, HDPW, HDPH, GRAYMAX
    0x9E, 0x52, 0x76, 0x0B, 0xA7, 0x63, 0x02, 0x6E, 0x19, 0x93, 0x21, 0x68,
    0x5F, 0xFF, 0x45, 0x86, 0x0D, 0x43, 0xE9, 0xDE, 0x28, 0xDF, 0xFF, 0xAC,
};

}  // namespace

// ---- the page coder ----

JBIG2DecodeStatus JBIG2PageCoder::WriteSegments(JBIG2EncBuffer* out, JBIG2EncBuffer* dictionaryOut,
                                                uint32_t pageNumber, uint32_t* nextSegment, uint32_t* lastDictionary,
                                                JBIG2EncSymDict* store, uint16_t completeFile,
                                                uint16_t doHalftoneCoding) {
    if (!out || !dictionaryOut || !page || !nextSegment || !lastDictionary) return kJBIG2EncMissing;
    const bool lossless = tolerances.lossless != 0;
    JBIG2DecodeStatus status = kJBIG2Ok;
    // Stays null in symbol mode, which makes WriteGenericRegion refuse to run there.
    generic = lossless ? page : nullptr;
    // Has to be read before AnalysePage adds symbols: the growth from this count decides whether a
    // dictionary is written, and a count of 0 marks the store as having been empty.
    firstNewSymbol = StoreCount(store);
    if (!lossless) {
        status = AnalysePage(store, doHalftoneCoding);
        if (status != kJBIG2Ok) return status;
        if (StoreCount(store) > firstNewSymbol) {
            // The dictionary takes its number before the page information does. With nextSegment
            // at 0 and new symbols found, the dictionary is 0, the page information 1 and the text
            // region 2.
            const uint32_t number = (*nextSegment)++;
            status = WriteSymbolDictionary(dictionaryOut, number, pageNumber, *lastDictionary, store,
                                           firstNewSymbol == 0, completeFile);
            if (status != kJBIG2Ok) return status;
            *lastDictionary = number;
        }
    }
    status = JBIG2WritePageInformation(out, (*nextSegment)++, pageNumber, page->width, page->height);
    if (status != kJBIG2Ok) return status;
    if (!lossless) {
        if (HasInstances()) {
            // When the page added no symbols, lastDictionary still names the dictionary of an
            // earlier page, and the text region refers to that one.
            status = WriteTextRegion(out, (*nextSegment)++, pageNumber, *lastDictionary, store);
            if (status != kJBIG2Ok) return status;
        }
        if (doHalftoneCoding && candidateCount) {
            // One pattern dictionary serves all the halftone regions of the page, so its number is
            // kept while nextSegment moves on for each region.
            const uint32_t patterns = (*nextSegment)++;
            status = WritePatternDictionary(out, patterns, pageNumber);
            for (uint32_t i = 0; status == kJBIG2Ok && i < candidateCount; ++i)
                status = WriteHalftoneRegion(out, (*nextSegment)++, pageNumber, patterns, i);
            if (status != kJBIG2Ok) return status;
        }
    } else if (!(doHalftoneCoding && JBIG2EncBitmapAllWhite(page))) {
        // With halftone coding asked for, an all-white lossless page gets no region at all; the
        // page information alone stands for it.
        status = WriteGenericRegion(out, (*nextSegment)++, pageNumber);
        if (status != kJBIG2Ok) return status;
    }
    if (completeFile) status = JBIG2WriteEndOfPage(out, (*nextSegment)++, pageNumber);
    return status;
}

JBIG2DecodeStatus JBIG2PageCoder::WriteGenericRegion(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber) {
    if (!out || !generic) return kJBIG2EncMissing;
    JBIG2EncSegmentHeader header;
    header.number = number;
    header.type = kJBIG2SegGenericRegion;
    header.page = pageNumber;
    // Receives a position from the header writer and passes it to JBIG2EndSegment, because the
    // length of the data is known only after it has been coded.
    uint32_t lengthAt = 0;
    JBIG2DecodeStatus status = JBIG2WriteSegmentHeader(out, header, &lengthAt);
    // Region information: the whole page at (0, 0), combined with XOR.
    for (uint32_t value : {generic->width, generic->height, 0u, 0u})
        if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, value, 4);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutByte(out, 0x02);
    // Arithmetic coding, template 0, no typical prediction, nominal AT pixels.
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutByte(out, 0x00);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutBytes(out, kNominalAT, 8);
    JBIG2ArithEncoder coder;
    // Template 0 builds each context from 16 pixels, hence the 16 here.
    if (status == kJBIG2Ok) status = coder.AllocContexts(16);
    if (status == kJBIG2Ok) {
        coder.Start(out);
        status = coder.EncodeGenericTemplate0(generic);
        // The coder is flushed even when encoding failed; the earlier failure is the one reported,
        // and a flush failure counts only after a successful encode.
        const JBIG2DecodeStatus flushed = coder.Flush();
        if (status == kJBIG2Ok) status = flushed;
    }
    if (status == kJBIG2Ok) JBIG2EndSegment(out, lengthAt);
    return status;
}

JBIG2DecodeStatus JBIG2PageCoder::WritePatternDictionary(JBIG2EncBuffer* out, uint32_t number,
                                                         uint32_t pageNumber) {
    if (!out) return kJBIG2EncMissing;
    JBIG2EncSegmentHeader header;
    header.number = number;
    header.type = kJBIG2SegPatternDictionary;
    header.countAndRetention = 0x01;
    header.page = pageNumber;
    uint32_t lengthAt = 0;
    JBIG2DecodeStatus status = JBIG2WriteSegmentHeader(out, header, &lengthAt);
    // No coder runs for this segment: the data is the same constant block for each page, so only
    // the number and page in the header vary.
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutBytes(out, kPatternDictionary, sizeof kPatternDictionary);
    if (status == kJBIG2Ok) JBIG2EndSegment(out, lengthAt);
    return status;
}

JBIG2DecodeStatus JBIG2PageCoder::WriteSymbolDictionary(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber,
                                                        uint32_t lastDictionary, JBIG2EncSymDict* store,
                                                        bool storeWasEmpty, uint16_t completeFile) {
    if (!out) return kJBIG2EncMissing;
    uint32_t lengthAt = 0;
    JBIG2DecodeStatus status = JBIG2WriteSymbolDictionaryHeader(out, number, pageNumber, lastDictionary,
                                                                storeWasEmpty, completeFile != 0, &lengthAt);
    if (status == kJBIG2Ok) status = EncodeSymbolDictionaryData(out, store);
    if (status == kJBIG2Ok) JBIG2EndSegment(out, lengthAt);
    return status;
}

JBIG2DecodeStatus JBIG2PageCoder::WriteTextRegion(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber,
                                                  uint32_t dictionary, JBIG2EncSymDict* store) {
    if (!out) return kJBIG2EncMissing;
    uint32_t lengthAt = 0;
    JBIG2DecodeStatus status = JBIG2WriteRegionHeader(out, kJBIG2SegTextRegion, number, pageNumber, dictionary,
                                                      &lengthAt);
    if (status == kJBIG2Ok) status = EncodeTextRegionData(out, store);
    if (status == kJBIG2Ok) JBIG2EndSegment(out, lengthAt);
    return status;
}

JBIG2DecodeStatus JBIG2PageCoder::WriteHalftoneRegion(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber,
                                                      uint32_t patternDictionary, uint32_t candidate) {
    // An index past the candidates gives the same status as a missing output, before anything is
    // written or any candidate is touched.
    if (!out || candidate >= candidateCount) return kJBIG2EncMissing;
    uint32_t lengthAt = 0;
    JBIG2DecodeStatus status = JBIG2WriteRegionHeader(out, kJBIG2SegHalftoneRegion, number, pageNumber,
                                                      patternDictionary, &lengthAt);
    if (status == kJBIG2Ok) status = EncodeHalftoneRegionData(out, candidate);
    if (status == kJBIG2Ok) JBIG2EndSegment(out, lengthAt);
    return status;
}

void JBIG2PageCoder::Release(JBIG2EncSymDict* store) {
    ReleaseAnalysis(store);
    // The residue may be the page bitmap itself, and deleting both would then free it twice.
    // Nulling the pointers below lets the destructor or the next page call Release again without
    // harm to the bitmaps.
    if (residue != page) delete residue;
    delete page;
    page = residue = nullptr;
    generic = nullptr;
    candidateCount = 0;
}

// ---- the encoder state ----

JBIG2EncState::~JBIG2EncState() {
    // The coder's destructor calls Release(nullptr), so the store is not passed to it here and is
    // deleted separately.
    delete coder;
    delete store;
}

// An existing coder or store is kept. After a failure, whatever was made stays in the state and is
// freed by its destructor.
JBIG2DecodeStatus JBIG2EncState::Init() {
    if (!coder) coder = new (std::nothrow) JBIG2PageCoder;
    if (!coder) return kJBIG2NoMemory;
    if (!store) store = new (std::nothrow) JBIG2EncSymDict;
    if (!store) return kJBIG2NoMemory;
    return JBIG2EncBufferCreate(&output, kOutputStep);
}

JBIG2DecodeStatus JBIG2EncState::WriteFileHeader(bool openPageCount, uint32_t pageCount) {
    return JBIG2WriteFileHeader(&output, openPageCount, pageCount);
}

JBIG2DecodeStatus JBIG2EncState::EncodePage(JBIG2EncBitmap* page, uint8_t quality, uint16_t completeFile,
                                            uint16_t doHalftoneCoding) {
    if (!coder) {
        delete page;
        return kJBIG2EncMissing;
    }
    // Clears what an earlier page may have left before coder->page is overwritten. From the next
    // line on the coder owns the bitmap, and the second Release frees it whether or not encoding
    // succeeded.
    coder->Release(store);
    coder->page = page;
    // For quality 5 the base is 5 / 5 = 1, giving pixel factors of 0.025, an area factor of 0.25
    // and a neighbour limit of 4. Quality 9 gives 0.2, hence 0.005, 0.05 and 1.
    coder->tolerances = JBIG2MatchParams::ForQuality(quality);
    // Passing one buffer for both outputs puts a new symbol dictionary ahead of the page
    // information in the stream.
    const JBIG2DecodeStatus status = coder->WriteSegments(&output, &output, pageNumber, &nextSegment,
                                                          &lastDictionary, store, completeFile, doHalftoneCoding);
    coder->Release(store);
    if (status != kJBIG2Ok) return status;
    // A store grown past its limit is emptied; the next dictionary starts a
    // new chain.
    if (coder->StoreCount(store) > kStoreLimit) {
        // The count is taken after Release, so 9999 symbols are kept and 10000 are dropped. Store
        // and lastDictionary are reset together, since a later dictionary must not build on
        // symbols that are gone.
        store->Clear();
        lastDictionary = 0;
    }
    ++pageNumber;
    return kJBIG2Ok;
}

// ---- entries ----

uint8_t* JBIG2EncodePage(const uint8_t* rows, const KEJBIG2EncodeFilterState* params, uint32_t* outLength) {
    if (!rows || !params || !outLength) return nullptr;
    // A page must have pixels, fit the size limits and be wholly present.
    if (params->Width <= 0 || params->Height <= 0) return nullptr;
    const uint32_t width = uint32_t(params->Width), height = uint32_t(params->Height);
    if (uint64_t(width) * height > kJBIG2MaxBitmapPixels) return nullptr;
    // Rows are padded to whole bytes: 10 pixels by 3 rows need 17 / 8 = 2 bytes a row, 6 in all.
    // Widening to 64 bits first keeps the sum and product from wrapping.
    const uint64_t size = (uint64_t(width) + 7) / 8 * height;
    // The sign is tested before the cast, which would turn a negative size into a huge one and let
    // it pass.
    if (params->pageBufferSize < 0 || size > uint64_t(params->pageBufferSize)) return nullptr;

    // Being a local, the state frees the coder, store and output on every return below.
    JBIG2EncState state;
    if (state.Init() != kJBIG2Ok) return nullptr;
    if (params->CompleteJB2File && state.WriteFileHeader(true, 0) != kJBIG2Ok) return nullptr;
    JBIG2EncBitmap* page = new (std::nothrow) JBIG2EncBitmap;
    if (!page) return nullptr;
    if (JBIG2EncBitmapCreate(page, width, height) != kJBIG2Ok) {
        // The state has not taken the bitmap over yet, so it is freed by hand here; after the
        // EncodePage call it must not be.
        delete page;
        return nullptr;
    }
    // A single copy works only while the bitmap's rows are packed to the same (width + 7) / 8
    // bytes as the caller's.
    std::memcpy(page->data, rows, size_t(size));
    // The rows hold 0 for black unless the caller says they are already
    // the other way round.
    if (params->InvertImage == 0)
        JBIG2EncBitmapInvert(page);
    else
        JBIG2EncBitmapSetTailBits(page, 0);
    if (state.EncodePage(page, params->quality, params->CompleteJB2File, params->DoHalftoneCoding) != kJBIG2Ok)
        return nullptr;
    if (state.output.length == 0) return nullptr;
    // The output buffer belongs to the state and dies with it, so the caller gets a separate block
    // of exactly the used length.
    uint8_t* block = static_cast<uint8_t*>(KEMemAlloc(state.output.length));
    if (!block) return nullptr;
    std::memcpy(block, state.output.bytes, state.output.length);
    *outLength = state.output.length;
    return block;
}

uint8_t* JBIG2EncodeRows(const uint8_t* rows, uint32_t rowsLength, int32_t width, int32_t height, int32_t quality,
                         uint16_t invertImage, uint16_t doHalftoneCoding, uint32_t* outLength) {
    if (!outLength) return nullptr;
    *outLength = 0;
    if (!rows || width <= 0 || height <= 0) return nullptr;
    if (uint64_t(rowsLength) < (uint64_t(width) + 7) / 8 * uint64_t(height)) return nullptr;
    KEJBIG2EncodeFilterState params;
    params.Width = width;
    params.Height = height;
    // Values such as 3 or 11 become 10. Without this, 11 would wrap in ForQuality and select the
    // loosest matching.
    params.quality = quality >= 4 && quality <= 10 ? uint8_t(quality) : kJBIG2LosslessQuality;
    params.InvertImage = invertImage;
    // Leaves out both the file header and the end-of-page segment.
    params.CompleteJB2File = 0;
    params.DoHalftoneCoding = doHalftoneCoding;
    // The field is signed, so a larger length is capped; converted directly, it could turn
    // negative and be refused.
    params.pageBufferSize = int32_t(rowsLength > 0x7FFFFFFF ? 0x7FFFFFFF : rowsLength);
    return JBIG2EncodePage(rows, &params, outLength);
}

uint8_t* JBIG2MakeFile(const uint8_t* globals, uint32_t globalsLength, const uint8_t* page, uint32_t pageLength,
                       uint32_t* outLength) {
    if (!outLength) return nullptr;
    *outLength = 0;
    if (!page) return nullptr;
    if (!globals) globalsLength = 0;
    // A file header with a known page count takes 13 bytes: 8 of signature, 1 of flags and 4 of
    // count. Globals of 100 bytes and a page of 500 make 613.
    const uint64_t total = 13 + uint64_t(globalsLength) + pageLength;
    if (total > kJBIG2MaxEncodedBytes) return nullptr;
    JBIG2EncBuffer file;
    if (JBIG2EncBufferCreate(&file, uint32_t(total)) != kJBIG2Ok) return nullptr;
    JBIG2DecodeStatus status = JBIG2WriteFileHeader(&file, false, 1);
    // Globals go before the page data because the page's segments may refer to them.
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutBytes(&file, globals, globalsLength);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutBytes(&file, page, pageLength);
    if (status != kJBIG2Ok) return nullptr;
    uint8_t* block = file.bytes;  // exactly total bytes: hand the block over
    // Detaches the block so that freeing the buffer leaves it alone; from here it belongs to the
    // caller.
    file.bytes = nullptr;
    *outLength = uint32_t(total);
    JBIG2EncBufferFree(&file);
    return block;
}
