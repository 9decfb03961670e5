#include "jbig2/JBIG2DecodePage.h"

#include <cstring>
#include <new>
#include <unordered_map>

#include "jbig2/JBIG2Halftone.h"
#include "jbig2/JBIG2PatternDict.h"
#include "jbig2/JBIG2RegionSegments.h"
#include "jbig2/JBIG2SymbolSegments.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

const uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
const uint8_t kEndStream[12] = {0x0D, 0x0A, 'e', 'n', 'd', 's', 't', 'r', 'e', 'a', 'm', 0x0D};

// Holds the thread's standard Huffman tables for the scope of a decode.
struct StandardTablesUse {
    StandardTablesUse() { JBIG2StandardTablesAcquire(); }
    ~StandardTablesUse() { JBIG2StandardTablesRelease(); }
};

// The segments of a globals stream or a page. The data ends at its end, at
// "\r\nendstream\r" (page data read on past its stream), or where the bytes
// left cannot hold a segment header: a stray line end or other bytes after
// the last segment are left out, as other decoders leave them out. A
// segment whose header is whole but whose data is cut short is refused.
JBIG2DecodeStatus ParseSegments(JBIG2ByteReader* reader, bool page, JBIG2SegmentList* list) {
    while (!reader->AtEnd()) {
        if (page && reader->Peek() == 0x0D) {
            bool ends = true;
            for (uint32_t i = 0; i < 12 && ends; ++i)
                ends = reader->position + i < reader->end && reader->data[reader->position + i] == kEndStream[i];
            if (ends) return kJBIG2Ok;
        }
        if (!JBIG2SegmentHeaderAhead(*reader)) return kJBIG2Ok;
        if (!JBIG2KnownSegmentType(reader->data[reader->position + 4] & 0x3F)) return kJBIG2NoMemory;
        auto segment = std::make_unique<JBIG2Segment>();
        const JBIG2DecodeStatus status = JBIG2ParseSegmentHeader(reader, segment.get());
        if (status != kJBIG2Ok) return status;
        list->segments.push_back(std::move(segment));
    }
    return kJBIG2Ok;
}

// Segment numbers to segments, the first of a number winning, so that a
// reference finds the earliest segment with that number.
using SegmentIndex = std::unordered_map<uint32_t, JBIG2Segment*>;

JBIG2Segment* Find(const SegmentIndex& index, uint32_t number) {
    const auto it = index.find(number);
    return it == index.end() ? nullptr : it->second;
}

// Marks what the page needs, through a worklist: a long chain of references
// cannot exhaust the stack.
void MarkNeeded(JBIG2Segment* root) {
    std::vector<JBIG2Segment*> work(root->resolved.begin(), root->resolved.end());
    while (!work.empty()) {
        JBIG2Segment* s = work.back();
        work.pop_back();
        if (s->needed++ > 0) continue;
        work.insert(work.end(), s->resolved.begin(), s->resolved.end());
    }
}

JBIG2DecodeStatus DecodeSegment(JBIG2Segment* s, JBIG2Bitmap* page, const JBIG2PageInfo& info) {
    switch (s->type) {
        case 36: case 38: case 39:
            return JBIG2DecodeGenericRegionSegment(s, page, info);
        case 40: case 42: case 43:
            return JBIG2DecodeRefinementRegionSegment(s, page, info);
        case 0:
            return JBIG2DecodeSymbolDictionarySegment(s);
        case 4: case 6: case 7:
            return JBIG2DecodeTextRegionSegment(s, page, info, 0, JBIG2SymbolMarks());
        case 16:
            return JBIG2DecodePatternDictionarySegment(s);
        case 20: case 22: case 23:
            return JBIG2DecodeHalftoneRegionSegment(s, page, info);
        case 50: {
            JBIG2ByteReader r = s->DataReader();
            s->endRow = r.ReadU32();
            return kJBIG2Ok;
        }
        case 53: {
            JBIG2ByteReader r = s->DataReader();
            return JBIG2ReadTablesSegment(&r, &s->table);
        }
        case 48: case 49: case 51: case 52: case 62:
            return kJBIG2Ok;
        default:
            return kJBIG2NotSupported;
    }
}

}  // namespace

void JBIG2Free(void* block) noexcept { KEMemFree(block); }

JBIG2DecodeStatus JBIG2DecodePageStatus(const uint8_t* globalsBytes, uint32_t globalsLength,
                                        const uint8_t* pageBytes, uint32_t pageLength, uint16_t reuse,
                                        JBIG2SegmentList** globals, uint32_t* globalCount, uint8_t** block,
                                        uint32_t* width, uint32_t* height) {
    if (!pageBytes || pageLength < 10 || !globals || !globalCount || !block || !width || !height) return kJBIG2BadParams;
    if (reuse && !*globals) return kJBIG2BadParams;
    StandardTablesUse tables;

    // Globals: parsed here, or an earlier call's list.
    std::unique_ptr<JBIG2SegmentList> ownGlobals;
    JBIG2SegmentList* global = reuse ? *globals : nullptr;
    if (!reuse) {
        ownGlobals = std::make_unique<JBIG2SegmentList>();
        global = ownGlobals.get();
        if (globalsBytes && globalsLength) {
            JBIG2ByteReader reader(globalsBytes, globalsLength);
            const JBIG2DecodeStatus status = ParseSegments(&reader, false, global);
            if (status != kJBIG2Ok) return status;
        }
        SegmentIndex earlier;
        for (auto& segment : global->segments) {
            JBIG2Segment* s = segment.get();
            // A region among the globals has no page to be composed into.
            if (s->pageAssociation != 0 || JBIG2IsRegionType(s->type) || s->type == 48) return kJBIG2BadData;
            for (uint32_t n : s->referred) {
                JBIG2Segment* found = Find(earlier, n);
                if (!found) return 5;
                s->resolved.push_back(found);
            }
            earlier.emplace(s->number, s);
        }
    }
    SegmentIndex globalIndex;
    for (auto& s : global->segments) globalIndex.emplace(s->number, s.get());
    // Needed marks last for one call only.
    struct ClearNeeded {
        JBIG2SegmentList* list;
        ~ClearNeeded() {
            for (auto& s : list->segments) s->needed = 0;
        }
    } clearNeeded{global};

    // Page segments, after an optional file header.
    JBIG2ByteReader reader(pageBytes, pageLength);
    int64_t pageCount = -1;
    if (std::memcmp(pageBytes, kFileId, 5) == 0) {
        if (std::memcmp(pageBytes, kFileId, 8) != 0) return 4;
        reader.position = 8;
        const uint8_t flags = reader.ReadByte();
        if (!(flags & 1)) return kJBIG2BadData;
        if (!(flags & 2)) {
            pageCount = reader.ReadU32();
            if (pageCount != 1) return kJBIG2BadData;
        }
    }
    JBIG2SegmentList pageList;
    JBIG2DecodeStatus status = ParseSegments(&reader, true, &pageList);
    if (status != kJBIG2Ok) return status;
    std::vector<JBIG2Segment*> pages;
    SegmentIndex earlierPage;
    for (auto& segment : pageList.segments) {
        JBIG2Segment* s = segment.get();
        if (s->pageAssociation != 1) return kJBIG2BadData;
        for (uint32_t n : s->referred) {
            JBIG2Segment* found = Find(earlierPage, n);
            if (!found) found = Find(globalIndex, n);
            if (!found) return 5;
            s->resolved.push_back(found);
        }
        earlierPage.emplace(s->number, s);
        if (s->type == 48) pages.push_back(s);
    }
    if (pageList.segments.empty() || (pageCount < 0 && pages.size() != 1)) return 10;
    for (auto& s : pageList.segments)
        if (JBIG2IsRegionType(s->type) || s->type == 62) MarkNeeded(s.get());

    // Globals the page needs, once per list.
    JBIG2PageInfo info;
    for (auto& s : global->segments) {
        if (!s->needed || s->done) continue;
        status = DecodeSegment(s.get(), nullptr, info);
        if (status != kJBIG2Ok) return status;
        s->done = 1;
    }

    // The page bitmap, made before any region is decoded; the page's
    // segments in order, each end of stripe moving the page's end row.
    if (pages.empty()) return kJBIG2BadData;
    JBIG2Segment* pageInfo = pages[0];
    status = JBIG2ReadPageInformation(pageInfo, &info);
    if (status != kJBIG2Ok) return status;
    pageInfo->done = 1;
    // A page of unknown height starts as tall as its maximum stripe size and
    // grows as regions are composed below its last row.
    JBIG2Bitmap page;
    status = JBIG2CreatePageBitmap(info, &page);
    if (status != kJBIG2Ok) return status;
    for (auto& s : pageList.segments) {
        if (s->type == 48 || s->done) continue;
        status = DecodeSegment(s.get(), JBIG2IsRegionType(s->type) ? &page : nullptr, info);
        if (status != kJBIG2Ok) return status;
        if (s->type == 50) info.endRow = s->endRow;
        s->done = 1;
    }
    const uint32_t pageHeight = uint32_t(page.height);

    // Output: 0 for a set pixel, rows packed without slack, one spare byte.
    // The rows are packed and inverted in place, towards the start of the
    // page's own block (each row moves to a lower address), which is then
    // handed out: no second page-sized block is made.
    const uint64_t size = uint64_t(page.byteWidth) * uint64_t(pageHeight);
    if (size >= 0x7FFFFFFF || size + 1 > uint64_t(uint32_t(page.blockSize))) return kJBIG2NoMemory;
    uint8_t* out = page.block;
    for (uint32_t y = 0; y < pageHeight; ++y) {
        uint8_t* dst = out + size_t(y) * page.byteWidth;
        std::memmove(dst, page.Row(int32_t(y)), page.byteWidth);
        uint32_t i = 0;
        for (; i + 8 <= page.byteWidth; i += 8) {
            uint64_t v;
            std::memcpy(&v, dst + i, 8);
            v = ~v;
            std::memcpy(dst + i, &v, 8);
        }
        for (; i < page.byteWidth; ++i) dst[i] = uint8_t(~dst[i]);
    }
    page.block = page.base = page.firstRow = nullptr;
    page.blockSize = 0;
    out[size] = 0;
    *block = out;
    *width = info.width;
    *height = pageHeight;
    if (!reuse) {
        *globals = ownGlobals.release();
        *globalCount = uint32_t((*globals)->segments.size());
    }
    return kJBIG2Ok;
}

int32_t JBIG2DecodePage(const uint8_t* globalsBytes, uint32_t globalsLength, const uint8_t* pageBytes,
                        uint32_t pageLength, uint16_t reuse, JBIG2SegmentList** globals, uint32_t* globalCount,
                        uint8_t** block, uint32_t* width, uint32_t* height) {
    return JBIG2DecodePageStatus(globalsBytes, globalsLength, pageBytes, pageLength, reuse, globals, globalCount,
                                 block, width, height) == kJBIG2Ok
               ? 0
               : -1;
}
