// Deleting pages from a document. Pages go one by one from the front of
// the range; a page some client still holds stops the deletion there, so
// that it and the pages after it in the range stay. The page tree, the
// cached page count, the page records and the page labels stay consistent
// whatever happens on the way.
#pragma once

#include <cstdint>

#include "include/PDModel.h"

// Deletes pages first .. last (a range already resolved, first <= last)
// without asking for permission; the progress of a range of more than one
// page goes to monitor. The labels follow the pages that went when
// shiftLabels is set. A page held by a client raises 0x40030024 once the
// other pages are gone, any other error after the pages deleted before it
// are accounted for.
void PDDocDeletePageRange(_t_PDDoc* doc, int32_t first, int32_t last, const KEProgressMonitorProcs* monitor,
                          void* monitorData, bool shiftLabels);

// Table entry.
void PDDocDeletePages(PDDoc doc, int32_t first, int32_t last, const KEProgressMonitorProcs* monitor,
                      void* monitorData);
