// The page content cache's write-back (emitting the content into the page),
// the change and removal procedures of its clients, and the per-page emit
// flags and filter names.
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pd/PDDate.h"
#include "pd/PDDoc.h"
#include "pd/PDPage.h"
#include "pde/PDEClip.h"
#include "pde/PagePDEContent.h"
#include "pde/content/PDEContentEmit.h"
#include "support/KEAlloc.h"
#include "support/KEMem.h"
#include "support/KEClock.h"
#include "support/KEExceptions.h"

namespace {

// The pointer leads into the cache's own array, so it holds only until something changes the
// cache; code that runs client procedures copies what it needs first. The page dictionaries are
// compared, and the first match wins. A null page gives null.
PagePDEContentEntry* FindEntry(PagePDEContentCache& cache, PDPage page) {
    if (!page) return nullptr;
    const CosObj dict = PDPageGetCosObj(page);
    for (int32_t i = 0; i < cache.used; ++i)
        if (CosObjEqual(cache.entries[size_t(i)].page, dict)) return &cache.entries[size_t(i)];
    return nullptr;
}

// A procedure is registered once per client: adding the same pair again changes nothing, so a
// single RemoveProc undoes it. The same procedure under another clientId is a separate record.
void AddProc(KE_vector<PagePDEContentProcRec>& list, PagePDEContentProc proc, void* clientId) {
    for (const PagePDEContentProcRec& rec : list)
        if (rec.proc == proc && rec.clientId == clientId) return;
    list.push_back(PagePDEContentProcRec{clientId, proc});
}

// Returns right after the erase, because the iterator is no longer valid then; AddProc keeps the
// pairs unique, so no second match can follow. An unknown pair is ignored.
void RemoveProc(KE_vector<PagePDEContentProcRec>& list, PagePDEContentProc proc, void* clientId) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->proc == proc && it->clientId == clientId) {
            list.erase(it);
            return;
        }
}

// Stores the current time as the page's "LastModified"; this store alone
// leaves the document's modified state as it was.
void TouchLastModified(CosObj dict) {
    _t_CosDoc* cosDoc = CosObjGetDocRecord(dict);
    if (!cosDoc) return;
    KETimeRec now;
    KEGetLocalTimeRec(&now);
    char date[100] = {};
    PDTimeRecToDateString(&now, date, int32_t(sizeof date));
    // Has to be declared before the store below, so that the store falls within its scope.
    PDKeepDirtyState keep(cosDoc);
    CosDictPut(dict, KEAtomFromString("LastModified"),
               CosNewString(cosDoc, false, date, int32_t(__builtin_strlen(date))));
}

struct FilterArrayHolder {
    PDEFilterArray* array = nullptr;
    ~FilterArrayHolder() { KEMemFree(array); }
};

}  // namespace

// A procedure runs only if its clientId is among the entry's clients, and the caller's own
// clientId is skipped, so a client is not told of its own change. A clientId listed twice in the
// entry is called twice. A page without an entry is ignored.
void PagePDEContentNotifyChanged(PDPage page, void* clientId) {
    PagePDEContentCache& cache = PagePDEContentCacheRequire();
    PagePDEContentEntry* entry = FindEntry(cache, page);
    if (!entry) return;
    // Procedures may change the lists or the cache: work from copies.
    const KE_vector<PagePDEContentProcRec> procs = cache.changeProcs;
    const KE_vector<void*> clients = entry->clients;
    // The extra reference keeps the content alive for the whole loop, even if a procedure drops
    // the page's entry.
    const PDECountedPointer<_t_PDEContent> content = entry->content;
    for (const PagePDEContentProcRec& rec : procs) {
        if (rec.clientId == clientId) continue;
        for (void* holder : clients)
            if (holder == rec.clientId) rec.proc(page, reinterpret_cast<PDEContent>(content.get()));
    }
}

void PagePDEContentAddChangeProc(PagePDEContentProc proc, void* clientId) {
    AddProc(PagePDEContentCacheRequire().changeProcs, proc, clientId);
}
void PagePDEContentRemoveChangeProc(PagePDEContentProc proc, void* clientId) {
    RemoveProc(PagePDEContentCacheRequire().changeProcs, proc, clientId);
}
void PagePDEContentAddRemovalProc(PagePDEContentProc proc, void* clientId) {
    AddProc(PagePDEContentCacheRequire().removalProcs, proc, clientId);
}
void PagePDEContentRemoveRemovalProc(PagePDEContentProc proc, void* clientId) {
    RemoveProc(PagePDEContentCacheRequire().removalProcs, proc, clientId);
}

KEBool16 PagePDEContentGetEmitFlags(PDPage page, PDEEmitFlags* flags) {
    PagePDEContentEntry* entry = FindEntry(PagePDEContentCacheRequire(), page);
    // A page without an entry reports 0, so only the return value tells it apart from an entry
    // whose flags are 0.
    if (flags) *flags = entry ? entry->emitFlags : 0;
    return entry != nullptr;
}

KEBool16 PagePDEContentSetEmitFlags(PDPage page, PDEEmitFlags flags) {
    PagePDEContentEntry* entry = FindEntry(PagePDEContentCacheRequire(), page);
    if (!entry) return false;
    // With 4 set the stored value is exactly 4; otherwise bit 2 is cleared and bit 1 set. So 6
    // becomes 4, 2 becomes 1 and 0x10 becomes 0x11.
    entry->emitFlags = (flags & 4) ? 4 : ((flags & ~PDEEmitFlags(2)) | 1);
    return true;
}

KEBool16 PagePDEContentGetFilters(PDPage page, int32_t* count, KEAtom** filters) {
    PagePDEContentEntry* entry = FindEntry(PagePDEContentCacheRequire(), page);
    if (count) *count = entry ? entry->filterCount : 0;
    if (!entry) return false;
    // The names go into the caller's own array, which needs room for up to four; nothing is
    // allocated here.
    if (filters && *filters)
        for (int32_t i = 0; i < entry->filterCount && i < 4; ++i) (*filters)[i] = entry->filters[i];
    return true;
}

KEBool16 PagePDEContentSetFilters(PDPage page, int32_t count, const KEAtom* filters) {
    // A negative count would reach the filter array's size unchecked.
    if (count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PagePDEContentEntry* entry = FindEntry(PagePDEContentCacheRequire(), page);
    if (!entry) return false;
    // Larger counts are cut without an error: a count of 6 stores the first four names, and four
    // is also the most that PutFilters accepts.
    entry->filterCount = count < 4 ? count : 4;
    if (count > 0 && filters)
        for (int32_t i = 0; i < entry->filterCount; ++i) entry->filters[i] = filters[i];
    return true;
}

void PagePDEContentSuspendUpdates(PDPage page) {
    PagePDEContentCache& cache = PagePDEContentCacheRequire();
    // While PagePDEContentSetContent runs the change procedures, a request to suspend is ignored,
    // so a procedure reacting to the write-back cannot suspend the entry this way. Resuming has no
    // such check.
    if (cache.writingBack) return;
    if (PagePDEContentEntry* entry = FindEntry(cache, page)) entry->suspended = true;
}

void PagePDEContentResumeUpdates(PDPage page) {
    if (PagePDEContentEntry* entry = FindEntry(PagePDEContentCacheRequire(), page)) entry->suspended = false;
}

// Writes every cache entry of the page, not just the first. An error in one entry's write is noted
// and the loop goes on; the last one is raised at the end, so a raise here does not mean that
// nothing was stored.
void PagePDEContentSetContent(PDPage page, void* clientId) {
    if (!page) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PagePDEContentCache& cache = PagePDEContentCacheRequire();
    const CosObj dict = PDPageGetCosObj(page);
    _t_CosDoc* cosDoc = CosObjGetDocRecord(dict);
    bool found = false;
    KEErrorCode last = 0;
    for (int32_t i = 0; i < cache.used; ++i) {
        if (!CosObjEqual(cache.entries[size_t(i)].page, dict)) continue;
        found = true;
        FilterArrayHolder holder;
        const int32_t count = cache.entries[size_t(i)].filterCount;
        const size_t bytes = sizeof(uint32_t) + sizeof(PDEFilterSpec) * size_t(count > 0 ? count : 1);
        holder.array = static_cast<PDEFilterArray*>(KEMemCalloc(1, bytes));
        if (!holder.array) KERaiseFatal(KE_ERR_NO_MEMORY);
        holder.array->count = uint32_t(count);
        for (int32_t f = 0; f < count; ++f) {
            // With all parameters null, PutFilters writes the filter names but no "DecodeParms".
            holder.array->spec[f].decodeParms = CosNullObj();
            holder.array->spec[f].encodeParms = CosNullObj();
            holder.array->spec[f].name = cache.entries[size_t(i)].filters[f];
        }
        const KEErrorCode code = KECatchRaise([&] {
            // The entry stays where it is while its content is written; it
            // is looked up again after procedures that might change the cache.
            PDECountedPointer<_t_PDEContent> content = cache.entries[size_t(i)].content;
            CosObj stream = CosNullObj();
            CosObj resources = CosNullObj();
            PDEContentEmitStream(content.get(), cache.entries[size_t(i)].emitFlags | 0x10, nullptr, 0, cosDoc,
                                 holder.array, &stream, &resources);
            // Reached only when the emit has succeeded, so a failed emit leaves the page's old
            // contents and resources in place.
            CosDictPut(dict, cache.contentsAtom, stream);
            CosDictPut(dict, cache.resourcesAtom, resources);
            cache.writingBack = true;
            // Caught so that writingBack is reset before the error goes on; left true, it would
            // make PagePDEContentSuspendUpdates do nothing from then on.
            const KEErrorCode notified = KECatchRaise([&] { PagePDEContentNotifyChanged(page, clientId); });
            cache.writingBack = false;
            if (notified) KERaiseFatal(notified);
            if (CosDictKnown(dict, KEAtomFromString("PieceInfo"))) TouchLastModified(dict);
            // The procedures may have removed or moved entries, so the slot is marked as written
            // only if it still holds this page. After a failed notification this point is not
            // reached, and stale and serial are not updated here.
            if (i < cache.used && CosObjEqual(cache.entries[size_t(i)].page, dict)) {
                PagePDEContentEntry& entry = cache.entries[size_t(i)];
                entry.stale = false;
                entry.serial = cache.useCounter++;
            }
            if (content && content->mcInfo) content->mcInfo->PageWritten(dict, cache.useCounter);
        });
        if (code) last = code;
    }
    // Nothing cached for the page: there is no content to write.
    if (!found) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (last) KERaiseFatal(last);
}
