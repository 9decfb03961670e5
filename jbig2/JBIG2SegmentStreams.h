// Utilities over complete sequential JBIG2 files: where the global segments
// and the segments of one page lie, and a page decoded in one call.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"

// The global segments (page association 0) at the start of a sequential
// file: 0 with *offset 13 (after the file header) and *length their bytes;
// -1 for a null file, -2 without the JBIG2 file identifier, -3 when the
// file ends before a segment of a page, or a data length passes the end.
int32_t JBIG2FindGlobalSegments(const uint8_t* file, uint32_t length, uint32_t* offset, uint32_t* segmentsLength);

// The segments of one page: from the first segment whose page association
// is at or above page up to the first segment of another page (or the end
// of the file). 0, or -1, -2, -3 as above. Raises kJBIG2OutOfData when a
// segment before the page passes the end.
int32_t JBIG2FindPageSegments(const uint8_t* file, uint32_t length, uint32_t page, uint32_t* offset,
                              uint32_t* segmentsLength);

// Decodes one page (embedded-stream segments, with the globals' segments);
// the packed rows (0 for black, freed with JBIG2Free) and their size, or
// null with every output 0.
uint8_t* JBIG2DecodeToBitmap(const uint8_t* globals, uint32_t globalsLength, const uint8_t* page,
                             uint32_t pageLength, uint32_t* width, uint32_t* height, uint32_t* size);
