#include "pd/PDPageDelete.h"

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "pd/PDPageLabel.h"
#include "pd/PDPageRange.h"
#include "pd/PDPageTree.h"
#include "pd/PDPageTreeWalk.h"
#include "pd/PDPermissions.h"
#include "pd/PDProgress.h"
#include "support/KEExceptions.h"

namespace {

// Document flag: the pages are not to be marked as changed.
constexpr uint32_t kKeepPagesUnchanged = 0x200000;

// Whether the page of a form template instance: such pages may go where
// other deletions are refused.
bool IsTemplateInstance(_t_PDDoc* doc, int32_t pageNumber) {
    _t_PDPage* page = PDDocAcquirePage(doc, pageNumber);
    bool instance = false;
    const KEErrorCode code = KECatchRaise(
        [&] { instance = PDIsDict(page->pageDict) && CosDictKnownByString(page->pageDict, "TemplateInstantiated"); });
    PDPageRelease(page);
    if (code != 0) KERaiseFatal(code);
    return instance;
}

// Takes the page of an unshared record out of the tree and frees its
// dictionary; the record then holds no page.
void RemoveRecordPage(_t_PDDoc* doc, _t_PDPage* page, int32_t* deleted) {
    const CosObj dict = page->pageDict;
    PDPageTreeRemovePage(dict, false);
    ++*deleted;
    doc->pageCount = -1;
    page->pageDict = CosNullObj();
    PDDocRenumberCachedPages(doc);
    // A direct page went with its place in the array.
    if (CosObjIsIndirect(dict) && CosObjIsNonNull(dict)) CosObjDestroy(dict);
}

}  // namespace

void PDDocDeletePageRange(_t_PDDoc* doc, int32_t first, int32_t last, const KEProgressMonitorProcs* monitor,
                          void* monitorData, bool shiftLabels) {
    if (!(doc->GetFlags() & kKeepPagesUnchanged)) doc->SetFlags(PD_DOC_PAGES_CHANGED);
    const bool report = first < last;
    int32_t deleted = 0;
    bool locked = false;
    _t_PDPage* held = nullptr;
    doc->pageCount = -1;
    KEErrorCode code = KECatchRaise([&] {
        // Pages are acquired by number: no record may hold a stale one.
        PDDocRenumberCachedPages(doc);
        if (report) {
            PDProgressBegin(monitor, monitorData);
            PDProgressSetDuration(monitor, monitorData, last - first + 1);
        }
        // Later pages move down as earlier ones go: the next page to delete
        // is always at first.
        for (int32_t k = first; k <= last; ++k) {
            held = PDDocAcquirePage(doc, first);
            if (held->lockCount == 1) {
                RemoveRecordPage(doc, held, &deleted);
            } else {
                locked = true;
            }
            _t_PDPage* page = held;
            held = nullptr;
            PDPageRelease(page);
            // The held page keeps its place at first, and with it the
            // pages after it.
            if (locked) break;
            if (report) PDProgressSetValue(monitor, monitorData, k - first + 1);
        }
    });
    if (held) KECatchRaise([&] { PDPageRelease(held); });
    if (report) {
        const KEErrorCode ended = KECatchRaise([&] { PDProgressEnd(monitor, monitorData); });
        if (code == 0) code = ended;
    }
    doc->pageCount = -1;
    PDDocRenumberCachedPages(doc);
    // The labels follow the pages that went, whatever stopped the rest.
    KEErrorCode labels = 0;
    if (shiftLabels && deleted > 0)
        labels = KECatchRaise([&] { PDDocShiftPageLabelsForDelete(doc, first, deleted); });
    if (locked) KERaiseFatal(PD_ERR_PAGES_LOCKED);
    if (code != 0) KERaiseFatal(code);
    if (labels != 0) KERaiseFatal(labels);
}

void PDDocDeletePages(PDDoc doc, int32_t first, int32_t last, const KEProgressMonitorProcs* monitor,
                      void* monitorData) {
    PDDocValidate(doc);
    if (PDDocPermRequest(doc, kPDPermPage, kPDPermDelete, nullptr) != 0) {
        if (PDDocPermRequest(doc, 7, 25, nullptr) != 0) KERaiseFatal(PD_ERR_PERMISSION);
        // Every page of the range, however it is given, must be a
        // template's instance.
        int32_t from = first;
        int32_t to = last;
        PDPageRangeNormalize(doc, &from, &to, nullptr);
        for (int32_t k = from; k <= to; ++k)
            if (!IsTemplateInstance(doc, k)) KERaiseFatal(PD_ERR_PERMISSION);
    }
    // Moving the labels edits the catalog: asked before any page goes.
    if (PDIsDict(doc->catalog) && CosDictKnown(doc->catalog, kPDAtomPageLabels)) PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
    PDPageRangeNormalize(doc, &first, &last, nullptr);
    PDDocDeletePageRange(doc, first, last, monitor, monitorData, true);
}
