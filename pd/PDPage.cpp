// Page records and the document's page cache: acquisition and release,
// reuse of the least recently used record, validation of page handles and
// renumbering after the tree changed.
#include "pd/PDPage.h"

#include <algorithm>

#include "cos/CosObjCompare.h"
#include "files/KEStmHolders.h"
#include "pd/PDAnnotInfoCache.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "pd/PDPageTree.h"
#include "pd/PDPageTreeWalk.h"
#include "support/KEExceptions.h"

namespace {

// Records kept before acquiring an uncached page reuses an unlocked one.
constexpr size_t kRecordsBeforeReuse = 4;
// Errors of a file whose bytes are not there yet: the page is not kept.
constexpr KEErrorCode kErrFileNotReady = 0x400A0013;
constexpr KEErrorCode kErrBytesNotReady = 0x300A0014;

// The document's acquisition clock. Ticks are too coarse to order
// acquisitions made in quick succession, so the stamps count acquisitions
// instead.
uint32_t NextUseStamp(_t_PDDoc* doc) noexcept { return ++doc->pageUseClock; }

_t_PDPage* FindCached(const _t_PDDoc* doc, int32_t pageNumber) noexcept {
    for (_t_PDPage* page : doc->pageRecords)
        if (page->pageNumber == pageNumber) return page;
    return nullptr;
}

// An unlocked record to reuse once the cache holds more than a few (the
// least recently used; of equal stamps the later record), else a new one.
_t_PDPage* TakeRecord(_t_PDDoc* doc) {
    if (doc->pageRecords.size() > kRecordsBeforeReuse) {
        _t_PDPage* oldest = nullptr;
        for (_t_PDPage* page : doc->pageRecords)
            if (page->lockCount == 0 && (!oldest || page->useStamp <= oldest->useStamp)) oldest = page;
        if (oldest) {
            *oldest = _t_PDPage{};
            return oldest;
        }
    }
    doc->pageRecords.reserve(doc->pageRecords.size() + 1);
    _t_PDPage* page = new _t_PDPage{};
    doc->pageRecords.push_back(page);
    return page;
}

_t_PDPage* CreateRecord(_t_PDDoc* doc, int32_t pageNumber, bool strict) {
    _t_PDPage* page = TakeRecord(doc);
    page->pageNumber = -1;
    page->lockCount = 1;
    page->pageDict = CosNullObj();
    page->useStamp = NextUseStamp(doc);
    const KEErrorCode code = KECatchRaise([&] {
        page->doc = doc;
        page->pageNumber = pageNumber;
        page->pageDict = PDDocGetPageObjByNum(doc->pagesRoot, pageNumber);
        if (!PDIsDict(page->pageDict)) KERaiseFatal(PD_ERR_BAD_PAGE);
        page->LoadGeometry();
        doc->pageFlags.reserve(doc->pageFlags.size() + 2);
    });
    if (code == 0) return page;
    if (code == kErrFileNotReady || code == kErrBytesNotReady || strict) {
        --page->lockCount;
        page->pageNumber = -1;
        KERaiseFatal(code);
    }
    // Kept, marked, with the default geometry when no dictionary was found.
    page->doc = doc;
    page->pageNumber = pageNumber;
    if (!PDIsDict(page->pageDict)) page->ResetGeometry();
    page->flags |= PD_PAGE_GEOMETRY_FAULT;
    return page;
}

bool IsPageRecord(const _t_PDPage* page) noexcept {
    const _t_pdglobal* global = PDGlobalGet();
    if (!page || !global) return false;
    // The handle is compared, never followed, until it is known.
    for (const _t_PDDoc* doc : global->openDocs) {
        const KE_vector<_t_PDPage*>& records = doc->pageRecords;
        if (std::find(records.begin(), records.end(), page) != records.end()) return page->doc == doc;
    }
    return false;
}

}  // namespace

void PDPageValidate(const _t_PDPage* page) {
    if (!IsPageRecord(page)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

void PDDocFreePageRecords(_t_PDDoc* doc) noexcept {
    for (_t_PDPage* page : doc->pageRecords) delete page;
    doc->pageRecords.clear();
    doc->pageFlags.clear();
}

PDPage PDDocAcquirePage(PDDoc doc, int32_t pageNumber) {
    PDDocValidate(doc);
    if (pageNumber < 0 || pageNumber >= PDDocCountPages(doc)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (_t_PDPage* cached = FindCached(doc, pageNumber)) {
        ++cached->lockCount;
        cached->useStamp = NextUseStamp(doc);
        ++doc->refCount;
        return cached;
    }
    const bool strict = PDGlobalGetStrictErrors() != 0;
    KEFileFlag4Saver flag4;
    flag4.Set(doc->file, false, !strict && doc->file != nullptr);
    _t_PDPage* page = nullptr;
    const KEErrorCode code = KECatchRaise([&] { page = CreateRecord(doc, pageNumber, strict); });
    flag4.Restore();
    if (code != 0) KERaiseFatal(code);
    ++doc->refCount;
    return page;
}

void PDPageRelease(PDPage page) {
    if (!page) return;
    PDPageValidate(page);
    if (page->lockCount <= 0) KERaiseFatal(PD_ERR_PAGE_UNLOCKED);
    --page->lockCount;
    PDDocRelease(page->doc);
}

int32_t PDPageGetNumber(PDPage page) {
    PDPageValidate(page);
    return page->pageNumber;
}

PDDoc PDPageGetDoc(PDPage page) {
    PDPageValidate(page);
    return page->doc;
}

CosObj PDPageGetCosObj(PDPage page) {
    PDPageValidate(page);
    return page->pageDict;
}

void PDDocRenumberCachedPages(_t_PDDoc* doc) {
    for (_t_PDPage* page : doc->pageRecords) {
        if (page->pageNumber == -1) continue;
        int32_t number = -1;
        // A page the tree no longer places holds no number.
        if (PDIsDict(page->pageDict))
            if (KECatchRaise([&] { number = PDPageTreeGetPageIndex(page->pageDict); }) != 0) number = -1;
        page->pageNumber = number;
        page->flags = 0;
    }
    doc->pageFlags.clear();
    // Annotation indexes are kept by page number.
    CPDPageAnnotInfoCache::DropDocument(doc);
}

PDPage PDPageObjAcquirePage(CosObj pageDict) {
    if (!CosHandleIsDocObj(pageDict)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    _t_PDDoc* doc = PDDocFindByCosDoc(CosObjGetDocRecord(pageDict));
    if (!doc) KERaiseFatal(PD_ERR_NO_DOCUMENT);
    return PDDocAcquirePage(doc, PDPageTreeGetPageIndex(pageDict));
}
