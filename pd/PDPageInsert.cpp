#include "pd/PDPageInsert.h"

#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "pd/PDPageDelete.h"
#include "pd/PDPageInsertCopy.h"
#include "pd/PDPageLabel.h"
#include "pd/PDPageRange.h"
#include "pd/PDPageTree.h"
#include "pd/PDPageTreeWalk.h"
#include "pd/PDPermissions.h"
#include "pd/PDProgress.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"
#include "support/KEMem.h"

namespace {

constexpr KEErrorCode kErrNoSpace = 0x40030015;
constexpr KEErrorCode kErrCopyNotDict = 0x4003001C;
// Free space wanted beyond the source's share of bytes for the pages.
constexpr uint64_t kSpaceMargin = 204800;
// Memory an insertion wants free before it starts, and what it asks to
// have reclaimed when less is.
constexpr size_t kMemoryWanted = 50000;
constexpr size_t kMemoryReclaimed = 70000;
// Flags that each add a step to the progress duration.
constexpr uint32_t kInsertStepA = 0x1;
constexpr uint32_t kInsertStepB = 0x2;
// Steps reported before the first page.
constexpr int32_t kStepsBeforePages = 3;

bool IsEncrypted(const _t_PDDoc* doc) {
    const CosFileContext* context = doc->cosDoc ? doc->cosDoc->fileContext : nullptr;
    return context && context->NamesEncryption();
}

// The temporary folder of the default file system must be able to take
// the source's share of bytes for the pages copied.
void CheckFreeSpace(_t_PDDoc* source, int32_t sourcePages, int32_t pages) {
    const KEFile file = PDDocGetFile(source);
    const int64_t eof = file ? KEFileGetEOF64(file) : 0;
    const uint64_t size = eof > 0 ? uint64_t(eof) : 0;
    const uint64_t wanted = size / uint64_t(sourcePages) * uint64_t(pages) + kSpaceMargin;
    KEPathName temp = KEFileSysGetTempPathName(nullptr, nullptr);
    uint64_t free = 0;
    const KEErrorCode code = KECatchRaise([&] { free = temp ? KEFileSysGetFreeSpace64(nullptr, temp) : 0; });
    if (temp) KEFileSysReleasePathName(nullptr, temp);
    if (code != 0) KERaiseFatal(code);
    if (free < wanted) KERaiseFatal(kErrNoSpace);
}

void CheckMemory() {
    if (KEMemGetAvailable() >= kMemoryWanted) return;
    KEMemReclaim(kMemoryReclaimed);
    if (KEMemGetAvailable() < kMemoryWanted) KERaiseFatal(KE_ERR_NO_MEMORY);
}

// The inherited "Rotate" when it is an integer, else 0.
int32_t InheritedRotate(CosObj page) {
    const CosObj value = PDPageTreeGetInherited(page, kPDAtomRotate);
    return CosObjGetType(value) == kCosInteger ? CosIntegerValue(value) : 0;
}

// How a page shows: its rotation and its boxes, inherited ones included.
struct PageLook {
    int32_t rotate = 0;
    bool hasMedia = false;
    KEDoubleRect media{};
    bool hasCrop = false;  // the media box stands in for a missing crop box
    KEDoubleRect crop{};
};

PageLook ReadLook(CosObj page) {
    PageLook look;
    look.rotate = InheritedRotate(page);
    look.hasMedia = PDPageTreeGetInheritedRect(page, kPDAtomMediaBox, &look.media) != 0;
    look.hasCrop = PDPageTreeGetInheritedRect(page, kPDAtomCropBox, &look.crop) != 0;
    if (!look.hasCrop && look.hasMedia) {
        look.crop = look.media;
        look.hasCrop = true;
    }
    return look;
}

// Writes into the copy, now in its new place in the tree, what it would
// otherwise inherit differently from the source page.
void MatchLook(_t_CosDoc* cosDoc, CosObj copy, const PageLook& source) {
    if (InheritedRotate(copy) != source.rotate)
        CosDictPut(copy, kPDAtomRotate, CosNewInteger(cosDoc, 0, source.rotate));
    const PageLook now = ReadLook(copy);
    KEDoubleRect media = now.media;
    bool hasMedia = now.hasMedia;
    if (source.hasMedia && (!now.hasMedia || !KEDoubleRectEqual(&now.media, &source.media))) {
        CosDictPutRect(cosDoc, copy, kPDAtomMediaBox, &source.media);
        media = source.media;
        hasMedia = true;
    }
    KEDoubleRect crop{};
    bool hasCrop = PDPageTreeGetInheritedRect(copy, kPDAtomCropBox, &crop) != 0;
    if (!hasCrop && hasMedia) {
        crop = media;
        hasCrop = true;
    }
    if (source.hasCrop && (!hasCrop || !KEDoubleRectEqual(&crop, &source.crop)))
        CosDictPutRect(cosDoc, copy, kPDAtomCropBox, &source.crop);
}

// Copies page number sourcePage of source and inserts the copy into the
// target's tree after page after.
void InsertCopy(_t_PDDoc* target, _t_PDDoc* source, int32_t sourcePage, int32_t after, PDPageCopyContext* context) {
    const CosObj page = PDDocGetPageObjByNum(source->pagesRoot, sourcePage);
    if (PDTypeOf(page) != kPDAtomPage) KERaiseFatal(PD_ERR_NO_PAGE);
    // The page was copied as another page number: the source's tree lists
    // it twice.
    if (context->HasCopied(page)) KERaiseFatal(PD_ERR_PAGE_TREE);
    const CosObj copy = context->Copy(page);
    if (CosObjGetType(copy) != kCosDict) KERaiseFatal(kErrCopyNotDict);
    const PageLook look = ReadLook(page);
    // The first page into an empty document lends the tree its size.
    if (context->PagesInserted() == 0 && PDDocCountPages(target) == 0 && look.hasMedia && PDIsDict(target->pagesRoot))
        CosDictPutRect(target->cosDoc, target->pagesRoot, kPDAtomMediaBox, &look.media);
    PDPageTreeInsertPage(target->cosDoc, target->pagesRoot, copy, after);
    target->pageCount = -1;
    context->AddPage(copy, after + 1);
    // Records cached by number must not answer for the pages that moved.
    PDDocRenumberCachedPages(target);
    MatchLook(target->cosDoc, copy, look);
    if (CosObjIsNull(CosDictGet(page, kPDAtomResources))) {
        const CosObj inherited = PDPageTreeGetInherited(page, kPDAtomResources);
        if (CosObjIsNonNull(inherited)) CosDictPut(copy, kPDAtomResources, context->Copy(inherited));
    }
}

// Takes the pages of a failed insertion out of the target again. They
// must stand where they went in, in their order; anything else (a tree
// that does not number them so) is left alone and raised.
void RemoveInserted(_t_PDDoc* target, const PDPageCopyContext& context) {
    const int32_t inserted = context.PagesInserted();
    if (inserted == 0) return;
    target->pageCount = -1;
    const int32_t position = context.Position();
    const KE_vector<CosObj>& pages = context.Pages();
    for (int32_t i = 0; i < inserted; ++i) {
        const CosObj found = PDPageTreeFindPage(target->pagesRoot, position + i);
        // Each copy went in at the same place, in front of the ones before.
        if (!CosObjSame(found, pages[size_t(inserted - 1 - i)])) KERaiseFatal(PD_ERR_PAGE_TREE);
    }
    PDDocDeletePageRange(target, position, position + inserted - 1, nullptr, nullptr, false);
}

}  // namespace

void PDDocInsertPagesCore(PDDoc target, int32_t after, PDDoc source, int32_t first, int32_t count, uint32_t flags,
                          const KEProgressMonitorProcs* monitor, void* monitorData, KECancelProc cancelProc,
                          void* cancelData) {
    PDDocValidate(target);
    PDDocValidate(source);
    if (source->GetFlags() & PD_DOC_NEWER_MAJOR_VERSION) KERaiseFatal(PD_ERR_SOURCE_TOO_NEW);
    int32_t last = PD_LAST_PAGE;
    if (flags & PD_INSERT_ALL) {
        first = 0;
        flags |= kInsertStepA;
    } else if (count >= 0) {
        const int64_t end = int64_t(first) + count - 1;
        if (end > INT32_MAX || end < INT32_MIN) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        last = int32_t(end);
    } else if (count != PD_ALL_PAGES) {
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
    int32_t sourcePages = 0;
    PDPageRangeNormalize(source, &first, &last, &sourcePages);
    const int32_t targetPages = PDDocCountPages(target);
    if (after == PD_LAST_PAGE) after = targetPages - 1;
    if (after < PD_BEFORE_FIRST_PAGE || after > targetPages - 1) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const int32_t position = after + 1;
    const int32_t pages = last - first + 1;
    CheckFreeSpace(source, sourcePages, pages);
    CheckMemory();

    PDPageCopyContext context(target);
    context.Reserve(pages);
    const int32_t duration = (last - first) + 5 + int32_t(flags & kInsertStepA) + ((flags & kInsertStepB) ? 1 : 0) +
                             ((flags & PD_INSERT_ALL) ? 2 : 0);
    bool begun = false;
    target->pageCount = -1;
    KEErrorCode code = KECatchRaise([&] {
        PDProgressBegin(monitor, monitorData);
        begun = true;
        PDProgressSetDuration(monitor, monitorData, duration);
        PDProgressSetValue(monitor, monitorData, 1);
        // A source that needs no save is marked clean. The test reads the
        // flags as reported, with the Cos document's own state in them, so
        // an edited source keeps needing its save.
        if (!(source->GetFlags() & PD_DOC_NEEDS_SAVE)) source->cosDoc->SetDirty(false);
        PDProgressSetValue(monitor, monitorData, 2);
        PDProgressSetValue(monitor, monitorData, kStepsBeforePages);
        const bool self = source == target;
        // From the last page down, each copy going in at the same place:
        // the copies end in the source's order.
        for (int32_t s = last; s >= first; --s) {
            const int32_t inserted = context.PagesInserted();
            // In the target itself, pages at or after the insertion point
            // have moved up by the copies made so far.
            const int32_t now = self && s >= position ? s + inserted : s;
            InsertCopy(target, source, now, after, &context);
            PDProgressSetValue(monitor, monitorData, kStepsBeforePages + inserted);
            if (cancelProc && cancelProc(cancelData)) {
                context.SetCancelled();
                break;
            }
        }
    });
    target->pageCount = -1;
    if (code != 0) {
        // Every page this insertion put in goes out again, and what they
        // brought with them.
        const KEErrorCode cleanup = KECatchRaise([&] { RemoveInserted(target, context); });
        if (cleanup != 0) {
            code = PD_ERR_INSERT_CLEANUP;
        } else {
            context.UndoCopies();
        }
    }
    // The client's end procedure cannot undo the edit any more.
    if (begun) KECatchRaise([&] { PDProgressEnd(monitor, monitorData); });
    target->pageCount = -1;
    PDDocRenumberCachedPages(target);
    if (code != 0) {
        PDDocCountPages(target);
        KERaiseFatal(code);
    }
    PDDocShiftPageLabelsForInsert(target, after, context.PagesInserted());
    PDDocCountPages(target);
}

void PDDocInsertPages(PDDoc target, int32_t after, PDDoc source, int32_t first, int32_t count, uint32_t flags,
                      const KEProgressMonitorProcs* monitor, void* monitorData, KECancelProc cancelProc,
                      void* cancelData) {
    PDDocValidate(target);
    PDDocValidate(source);
    PDDocRequirePermission(target, kPDPermPage, kPDPermInsert);
    // Copying pages out of an encrypted document is extraction.
    if (source != target && IsEncrypted(source)) {
        PDDocRequirePermission(source, 1, 9);
        PDDocRequirePermission(source, 2, 4);
    }
    // Moving the labels edits the catalog: asked before any page goes in.
    if (PDIsDict(target->catalog) && CosDictKnown(target->catalog, kPDAtomPageLabels))
        PDDocRequirePermission(target, kPDPermDocument, kPDPermModify);
    PDDocInsertPagesCore(target, after, source, first, count, flags, monitor, monitorData, cancelProc, cancelData);
}
