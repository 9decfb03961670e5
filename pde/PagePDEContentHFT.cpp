// The "PagePDEContent" table and the cache's start-up and shut-down. The
// first variant asks the page's document for permission before handing out
// or writing back a page's content; the second, reachable only from inside
// the library, does not ask.
#include "include/KEErrors.h"
#include "pd/PDPage.h"
#include "pde/PDEClip.h"
#include "pde/PDEGlobals.h"
#include "pde/PagePDEContent.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KEHFTGetter.h"
#include "support/KELifecycle.h"
#include "support/KEThreadContext.h"
#include "support/KEThreadKeys.h"

namespace {

// Permission to read (21) or change (4) the page's content.
constexpr int32_t kPermRead = 21;
constexpr int32_t kPermChange = 4;

// A null page and a refused permission both answer null. Only the permission request is inside the
// catch, so an error from the acquisition itself, such as a failed parse, is still raised.
PDEContent AcquireChecked(PDPage page, void* clientId) {
    if (!page) return nullptr;
    if (KECatchRaise([&] { PDEDocRequirePermission(PDPageGetCosObj(page), 1, kPermRead); })) return nullptr;
    return PagePDEContentAcquire(page, clientId);
}

void SetContentChecked(PDPage page, void* clientId) {
    // A refusal raises here, before anything is written back. A null page has no document to ask
    // and is passed straight on.
    if (page) PDEDocRequirePermission(PDPageGetCosObj(page), 1, kPermChange);
    PagePDEContentSetContent(page, clientId);
}

// Any failure, a refusal included, answers 0.
KEBool16 SetContentNoRaiseChecked(PDPage page, void* clientId) {
    return KECatchRaise([&] { SetContentChecked(page, clientId); }) == 0;
}

KEBool16 SetContentNoRaise(PDPage page, void* clientId) {
    // KECatchRaise gives 0 when nothing was raised, so the comparison turns success into 1 and any
    // error code into 0.
    return KECatchRaise([&] { PagePDEContentSetContent(page, clientId); }) == 0;
}

// The name is pasted into both the selector and the prototype, so PagePDEContentAcquire picks
// PagePDEContentSel_PagePDEContentAcquire. The cast fails to compile if the function does not
// match that prototype. The function is a template argument, so it must be a named function, not a
// run-time pointer.
#define PAGEPDE_SERVE(rows, name, function) \
    (rows)[PagePDEContentSel_##name] =      \
        reinterpret_cast<KEHFTProc>(&KEEntry<static_cast<PagePDEContent##name##Proc>(&function)>::Call)

void Collect(KEHFTProc* rows, bool first) {
    // Only the rows that hand out or write back content differ between the variants. A new entry
    // that does either needs a checked form here.
    if (first) {
        PAGEPDE_SERVE(rows, PagePDEContentAcquire, AcquireChecked);
        PAGEPDE_SERVE(rows, PagePDEContentSetContentNoRaise, SetContentNoRaiseChecked);
        PAGEPDE_SERVE(rows, PagePDEContentSetContent, SetContentChecked);
    } else {
        PAGEPDE_SERVE(rows, PagePDEContentAcquire, PagePDEContentAcquire);
        PAGEPDE_SERVE(rows, PagePDEContentSetContentNoRaise, SetContentNoRaise);
        PAGEPDE_SERVE(rows, PagePDEContentSetContent, PagePDEContentSetContent);
    }
    // From here on the rows are the same in both variants.
    PAGEPDE_SERVE(rows, PagePDEContentRelease, PagePDEContentRelease);
    PAGEPDE_SERVE(rows, PagePDEContentNotifyChanged, PagePDEContentNotifyChanged);
    PAGEPDE_SERVE(rows, PagePDEContentAddChangeProc, PagePDEContentAddChangeProc);
    PAGEPDE_SERVE(rows, PagePDEContentRemoveChangeProc, PagePDEContentRemoveChangeProc);
    PAGEPDE_SERVE(rows, PagePDEContentAddRemovalProc, PagePDEContentAddRemovalProc);
    PAGEPDE_SERVE(rows, PagePDEContentRemoveRemovalProc, PagePDEContentRemoveRemovalProc);
    PAGEPDE_SERVE(rows, PagePDEContentGetEmitFlags, PagePDEContentGetEmitFlags);
    PAGEPDE_SERVE(rows, PagePDEContentSetEmitFlags, PagePDEContentSetEmitFlags);
    PAGEPDE_SERVE(rows, PagePDEContentGetFilters, PagePDEContentGetFilters);
    PAGEPDE_SERVE(rows, PagePDEContentSetFilters, PagePDEContentSetFilters);
    PAGEPDE_SERVE(rows, PagePDEContentSuspendUpdates, PagePDEContentSuspendUpdates);
    PAGEPDE_SERVE(rows, PagePDEContentResumeUpdates, PagePDEContentResumeUpdates);
}

void Fill(KEHFT table, bool first) {
    // Rows start as null and there is no placeholder as in the PDFEdit tables, so each new
    // selector must also be served in Collect.
    KEHFTProc rows[PagePDEContentSel_Count + 1] = {};
    Collect(rows, first);
    // Row 0 is unused: selectors run from 1 up to and including the count, hence the extra
    // element.
    for (int32_t selector = 1; selector <= PagePDEContentSel_Count; ++selector)
        KEHFTSetEntry(table, selector, KEExtensionWrapProc(KEExtensionGetHost(), rows[selector]), 0);
}

void FillFirst(KEHFT table) { Fill(table, true); }
void FillSecond(KEHFT table) { Fill(table, false); }

// The order matters: FillFirst, which asks for permission, belongs to the first table slot and
// FillSecond to the second.
KEHFTVariantServer g_variants = {"PagePDEContent",
                                  {{PAGEPDECONTENT_HFT_VERSION, PagePDEContentSel_Count, FillFirst},
                                   {PAGEPDECONTENT_HFT_VERSION, PagePDEContentSel_Count, FillSecond}},
                                  &KEHFTSlice::pagePDEContentServer,
                                  {&KEHFTSlice::pagePDEContentTable, &KEHFTSlice::pagePDEContentTable2}};

}  // namespace

void PagePDEContentInit() {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread) return;
    // A repeated start-up discards the earlier cache outright, without telling its removal
    // procedures.
    delete thread->pde.pageContentCache;
    // Cleared before the allocation, so if that fails the thread is left with no cache instead of
    // a pointer to the deleted one.
    thread->pde.pageContentCache = nullptr;
    auto* cache = new PagePDEContentCache;
    // Stored before the atoms are looked up, so PagePDEContentTerm can still find and free the
    // cache if a lookup raises.
    thread->pde.pageContentCache = cache;
    // Looked up once here; ParseInto uses these atoms as keys for every page it reads.
    cache->contentsAtom = KEAtomFromString("Contents");
    cache->resourcesAtom = KEAtomFromString("Resources");
    KEHFTVariantServerCreate(g_variants);
}

void PagePDEContentTerm() {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread) return;
    if (PagePDEContentCache* cache = thread->pde.pageContentCache) {
        // Shutting down: nobody is told about the entries any more.
        cache->removalProcs.clear();
        // Locked entries are emptied too, since eviction does not look at the lock count.
        // PagePDEContentEvict finds the cache through the thread's globals, so the pointer there
        // must stay set until this loop is done.
        for (int32_t i = cache->used - 1; i >= 0; --i) PagePDEContentEvict(i);
        cache->used = 0;
        // Detached before the delete, so code run while the remaining contents are freed finds no
        // cache instead of one half destroyed.
        thread->pde.pageContentCache = nullptr;
        delete cache;
    }
    // Outside the block above, so the server is given up even when this thread has no cache.
    KEHFTVariantServerDestroy(g_variants);
}
