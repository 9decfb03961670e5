/*
 * Walks the segment headers of a sequential JBIG2 file to find byte ranges, and decodes one page
 * into a block the caller frees. Both searches check the file identifier, place a reader behind
 * the file header and let NextSegment carry it from segment to segment, while the page
 * associations decide where a range begins and ends. Outputs are cleared before anything can fail.
 */
#include "jbig2/JBIG2SegmentStreams.h"

#include <cstring>

#include "jbig2/JBIG2DecodePage.h"
#include "jbig2/JBIG2Segment.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint8_t kFileIdentifier[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
// Identifier, flags and page count.
constexpr uint32_t kFileHeaderLength = 13;

int32_t CheckHeader(const uint8_t* file, uint32_t length) {
    if (!file) return -1;
    if (length < sizeof kFileIdentifier || std::memcmp(file, kFileIdentifier, sizeof kFileIdentifier) != 0)
        return -2;
    return 0;
}

// Reads the next segment header and steps over its data. False when the
// header or the data passes the end.
bool NextSegment(JBIG2ByteReader* reader, JBIG2Segment* segment) {
    JBIG2DecodeStatus status = kJBIG2Ok;
    // A raise in the parser becomes false here, so each caller chooses its own answer to a broken
    // segment. After a raise status may still hold kJBIG2Ok, hence the test of both values.
    const KEErrorCode raised = KECatchRaise([&] { status = JBIG2ParseSegmentHeaderAnyPage(reader, segment); });
    return raised == 0 && status == kJBIG2Ok;
}

}  // namespace

int32_t JBIG2FindGlobalSegments(const uint8_t* file, uint32_t length, uint32_t* offset, uint32_t* segmentsLength) {
    *offset = *segmentsLength = 0;
    if (const int32_t header = CheckHeader(file, length)) return header;
    *offset = kFileHeaderLength;
    if (length < kFileHeaderLength) return -3;
    JBIG2ByteReader reader(file, length);
    reader.position = kFileHeaderLength;
    while (!reader.AtEnd()) {
        // Noted before parsing, which leaves the reader behind the segment; the first page segment
        // must not count towards the globals.
        const uint32_t start = reader.position;
        JBIG2Segment segment;
        if (!NextSegment(&reader, &segment)) return -3;
        if (segment.pageAssociation != 0) {
            *segmentsLength = start - kFileHeaderLength;
            return 0;
        }
    }
    return -3;
}

int32_t JBIG2FindPageSegments(const uint8_t* file, uint32_t length, uint32_t page, uint32_t* offset,
                              uint32_t* segmentsLength) {
    *offset = *segmentsLength = 0;
    if (const int32_t header = CheckHeader(file, length)) return header;
    if (length < kFileHeaderLength) return -3;
    JBIG2ByteReader reader(file, length);
    reader.position = kFileHeaderLength;
    // Segments of earlier pages (and the globals) are stepped over.
    uint32_t start = 0;
    for (;;) {
        if (reader.AtEnd()) return -3;
        start = reader.position;
        JBIG2Segment segment;
        if (!NextSegment(&reader, &segment)) KERaiseFatal(kJBIG2OutOfData);
        // Relies on page numbers rising through the file: with pages 1, 2 and 4 and a request for
        // 3, the first segment of page 4 ends the search with length 0.
        if (segment.pageAssociation >= page) {
            if (segment.pageAssociation != page) {
                // A later page begins: the requested one has no segments.
                *offset = start;
                return 0;
            }
            break;
        }
    }
    *offset = start;
    while (!reader.AtEnd()) {
        const uint32_t next = reader.position;
        JBIG2Segment segment;
        if (!NextSegment(&reader, &segment)) return -3;
        // Association 0 ends the run too, so an end-of-file segment is left out.
        if (segment.pageAssociation != page) {
            *segmentsLength = next - start;
            return 0;
        }
    }
    *segmentsLength = reader.position - start;
    return 0;
}

// Rows are padded to whole bytes: a 17 x 10 page reports a size of 3 * 10 = 30.
uint8_t* JBIG2DecodeToBitmap(const uint8_t* globals, uint32_t globalsLength, const uint8_t* page,
                             uint32_t pageLength, uint32_t* width, uint32_t* height, uint32_t* size) {
    *width = *height = *size = 0;
    JBIG2SegmentList* list = nullptr;
    uint32_t count = 0, w = 0, h = 0;
    uint8_t* block = nullptr;
    int32_t result = -1;
    // list and block are declared outside the lambda so that they can still be freed when the
    // decoder raises midway.
    const KEErrorCode raised = KECatchRaise(
        [&] { result = JBIG2DecodePage(globals, globalsLength, page, pageLength, 0, &list, &count, &block, &w, &h); });
    JBIG2SegmentListFree(list);
    if (raised || result != 0 || !block) {
        JBIG2Free(block);
        return nullptr;
    }
    *width = w;
    *height = h;
    *size = uint32_t((uint64_t(w) + 7) / 8 * h);
    return block;
}
