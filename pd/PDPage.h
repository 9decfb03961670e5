// Page records. A client works on a page through a PDPage: a record that
// the document keeps in its page-record cache, locked by each acquisition
// and holding a document reference until released. The record caches the
// page's number, dictionary, boxes and displayed size. Beyond four records,
// acquiring a page that is not cached reuses the least recently used
// unlocked record.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/KEGeometry.h"
#include "include/PDModel.h"
#include "support/KEAtom.h"

struct _t_PDDoc;

struct _t_PDPage {
    _t_PDDoc* doc;
    // 0-based; -1 for a record that holds no page.
    int32_t pageNumber;
    CosObj pageDict;
    int16_t lockCount;
    // When the record was last acquired, on a clock that counts
    // acquisitions: the smallest stamp marks the least recently used.
    uint32_t useStamp;
    // The page's flag entry at load; PD_PAGE_GEOMETRY_FAULT when the
    // geometry was out of range or failed to load.
    uint32_t flags;
    // Kept for clients of the page; emptied at load.
    KEDoubleRect cachedRects[2];
    uint64_t cachedWord;
    KEDoubleRect mediaBox;
    KEDoubleRect cropBox;
    // All four values -1 when the page dictionary has no such entry.
    KEDoubleRect bleedBox;
    KEDoubleRect trimBox;
    KEDoubleRect artBox;
    // Displayed size in default user units, after rotation.
    double width;
    double height;
    int16_t fields[3];

    // Boxes and size from the page dictionary and its ancestors; a failure
    // is raised in strict mode and marks the page in lenient mode.
    void LoadGeometry();
    // The displayed size from the crop box and the rotation; a side out of
    // range is clamped, marks the page and raises 0x20040001.
    void ComputeSize();
    // Default boxes and size, emptied cached rectangles.
    void ResetGeometry() noexcept;
};

// Raises 0x40000003 unless page is a record of a document open on the
// calling thread.
void PDPageValidate(const _t_PDPage* page);
// Frees the document's page records (its destruction).
void PDDocFreePageRecords(_t_PDDoc* doc) noexcept;
// After structural edits: every record's number from its dictionary, its
// flags cleared, then the page-flags table emptied.
void PDDocRenumberCachedPages(_t_PDDoc* doc);
// The record of the page at the page dictionary's index in its document.
PDPage PDPageObjAcquirePage(CosObj pageDict);
// The rotation the page is shown with: its inherited "Rotate" brought into
// 0..359 plus the document's view rotation. Not validated.
int32_t PDPageRotation(const _t_PDPage* page);

// Table entries.
PDPage PDDocAcquirePage(PDDoc doc, int32_t pageNumber);
int32_t PDPageGetNumber(PDPage page);
void PDPageRelease(PDPage page);
PDDoc PDPageGetDoc(PDPage page);
CosObj PDPageGetCosObj(PDPage page);
int16_t PDPageGetRotate(PDPage page);
void PDPageSetRotate(PDPage page, int16_t angle);
void PDPageGetMediaBox(PDPage page, KEDoubleRect* box);
void PDPageSetMediaBox(PDPage page, KEDoubleRect box);
CosObj PDPageGetResources(PDPage page);
