// Change notifications that keep the page reply indexes in step with edits
// of the annotations they index.
#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotInfoCache.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "support/KEExceptions.h"

namespace {

// Runs body on the index of the page named by the annotation's "P". An
// annotation without "P", or whose page is not in the page tree, is left
// alone; one whose Cos document has no document here raises 0x40030044.
template <class Body>
void OnAnnotPage(CosObj annot, Body&& body) {
    const CosObj pageDict = CosDictGet(annot, kPDAtomP);
    if (CosObjGetType(pageDict) != kCosDict) return;
    _t_PDDoc* doc = PDDocFromCosDoc(CosObjGetDoc(annot));
    const int32_t pageNumber = PDPageObjGetPageNum(pageDict);
    if (pageNumber < 0) return;
    PDPage page = PDDocAcquirePage(doc, pageNumber);
    CPDPageAnnotInfo* info = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        info = CPDPageAnnotInfoCache::GetPageInfo(page);
        body(*info);
    });
    if (info) info->Release();
    PDPageRelease(page);
    if (code != 0) KERaise(code, nullptr);
}

bool IsIndexKey(KEAtom key) { return key == kPDAtomCreationDate || key == kPDAtomNM || key == kPDAtomIRT; }

}  // namespace

void PDAnnotInfoNotifyAdded(void*, PDPage page, PDAnnot annot, bool skip) {
    if (skip || CPDPageAnnotInfo::IsPopupWithParent(annot) || !PDAnnotIsValid(annot)) return;
    CPDPageAnnotInfo* info = CPDPageAnnotInfoCache::GetPageInfo(page);
    const KEErrorCode code = KECatchRaise([&] {
        info->FixParent(annot);
        info->Add(annot);
    });
    info->Release();
    if (code != 0) KERaise(code, nullptr);
}

void PDAnnotInfoNotifyWillRemove(void*, PDPage page, int32_t index) {
    const CosObj annot = PDPageGetAnnot(page, index);
    if (CosObjGetType(annot) != kCosDict || CPDPageAnnotInfo::IsPopupWithParent(annot)) return;
    CPDPageAnnotInfo* info = CPDPageAnnotInfoCache::GetPageInfo(page);
    const KEErrorCode code = KECatchRaise([&] { info->Remove(annot, true); });
    info->Release();
    if (code != 0) KERaise(code, nullptr);
}

void PDAnnotInfoNotifyWillChange(void*, PDAnnot annot, KEAtom key) {
    if (!IsIndexKey(key)) return;
    OnAnnotPage(annot, [&](CPDPageAnnotInfo& info) { info.WillChange(annot); });
}

void PDAnnotInfoNotifyDidChange(void*, PDAnnot annot, KEAtom key) {
    if (!IsIndexKey(key)) return;
    OnAnnotPage(annot, [&](CPDPageAnnotInfo& info) { info.DidChange(annot); });
}

bool PDAnnotIsIndexed(PDAnnot annot) noexcept {
    bool indexed = false;
    try {
        const KEErrorCode code = KECatchRaise([&] {
            if (CosObjGetType(annot) != kCosDict) return;
            OnAnnotPage(annot, [&](CPDPageAnnotInfo& info) { indexed = info.Contains(annot); });
        });
        return code == 0 && indexed;
    } catch (...) {
        return false;
    }
}
