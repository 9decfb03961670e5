// Decoding of one page of JBIG2 data (an embedded stream or a sequential
// file of one page), with the segments of its globals stream: parse, resolve
// references, decode what the page needs, compose the page and hand it out
// packed, 0 for a set pixel.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Segment.h"

// Decodes the page. On success *block holds height rows of ceil(width / 8)
// bytes (allocated one byte larger; free with JBIG2Free) and the result is
// 0; otherwise -1. With reuse 0 the globals are parsed here and, on success,
// the new list goes to *globals (the caller frees it with
// JBIG2SegmentListFree); with reuse 1 *globals is the list of an earlier call,
// whose globals bytes must still be alive. A raise from the data (out of
// data, a code matching nothing) passes to the caller's frame after the
// call's own state is released.
int32_t JBIG2DecodePage(const uint8_t* globalsBytes, uint32_t globalsLength, const uint8_t* pageBytes,
                        uint32_t pageLength, uint16_t reuse, JBIG2SegmentList** globals, uint32_t* globalCount,
                        uint8_t** block, uint32_t* width, uint32_t* height);

// The same, giving the status of a failure (0 on success).
JBIG2DecodeStatus JBIG2DecodePageStatus(const uint8_t* globalsBytes, uint32_t globalsLength,
                                        const uint8_t* pageBytes, uint32_t pageLength, uint16_t reuse,
                                        JBIG2SegmentList** globals, uint32_t* globalCount, uint8_t** block,
                                        uint32_t* width, uint32_t* height);

void JBIG2Free(void* block) noexcept;
