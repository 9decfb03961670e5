// Inserting pages copied from a document (another one or the document
// itself) after a page of a target document. The copies go in in the
// source's order; what several pages share is copied once. A cancelled
// insertion keeps the pages copied so far; a failed one takes every page
// it inserted out again, so the target ends as it was or with whole pages
// added, never with some of a failed insertion's pages left behind.
#pragma once

#include <cstdint>

#include "include/PDModel.h"

// The insertion once the permissions are granted: pages first .. first +
// count - 1 of source (count PD_ALL_PAGES: to its end; flag PD_INSERT_ALL:
// all its pages) go in after page after of target (PD_LAST_PAGE: after
// the last, PD_BEFORE_FIRST_PAGE: at the front).
void PDDocInsertPagesCore(PDDoc target, int32_t after, PDDoc source, int32_t first, int32_t count, uint32_t flags,
                          const KEProgressMonitorProcs* monitor, void* monitorData, KECancelProc cancelProc,
                          void* cancelData);

// Table entry.
void PDDocInsertPages(PDDoc target, int32_t after, PDDoc source, int32_t first, int32_t count, uint32_t flags,
                      const KEProgressMonitorProcs* monitor, void* monitorData, KECancelProc cancelProc,
                      void* cancelData);
