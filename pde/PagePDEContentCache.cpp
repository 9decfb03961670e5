// The page content cache: acquisition (one parse per page however many
// clients ask), release, replacement of the least recently used unlocked
// entry, eviction and the purge of a document's entries.
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pd/PDDoc.h"
#include "pd/PDPage.h"
#include "pde/PDEClip.h"
#include "pde/PagePDEContent.h"
#include "pde/content/PDEContentParse.h"
#include "support/KEExceptions.h"
#include "support/KEThreadContext.h"
#include "support/KEThreadKeys.h"

namespace {

// The index of the first entry in use whose page is dict, else -1.
int32_t FindEntry(PagePDEContentCache& cache, CosObj dict) {
    for (int32_t i = 0; i < cache.used; ++i)
        if (CosObjEqual(cache.entries[size_t(i)].page, dict)) return i;
    return -1;
}

void ClearEntry(PagePDEContentEntry& entry) noexcept {
    entry.page = CosNullObj();
    entry.emitFlags = 0;
    entry.lockCount = 0;
    entry.serial = 0;
    entry.stale = false;
    entry.filterCount = 0;
    entry.suspended = false;
    KECatchRaise([&] { entry.content.Reset(); });
    entry.clients.clear();
    entry.clients.shrink_to_fit();
}

void AddClient(PagePDEContentEntry& entry, void* clientId) { entry.clients.push_back(clientId); }

// The filter names of the page's first content stream: a name gives one,
// an array at most its first two.
void ReadFilters(PagePDEContentEntry& entry, CosObj contents) {
    entry.filterCount = 0;
    if (CosObjGetType(contents) == kCosArray) contents = CosArrayGet(contents, 0);
    if (CosObjGetType(contents) != kCosStream) return;
    const CosObj filter = CosDictGet(CosStreamDict(contents), KEAtomFromString("Filter"));
    const CosType type = CosObjGetType(filter);
    if (type == kCosName) {
        entry.filters[0] = CosNameValue(filter);
        entry.filterCount = 1;
    } else if (type == kCosArray) {
        const int32_t length = CosArrayLength(filter);
        const int32_t count = length < 2 ? length : 2;
        for (int32_t i = 0; i < count; ++i) {
            const CosObj name = CosArrayGet(filter, i);
            entry.filters[i] = CosObjGetType(name) == kCosName ? CosNameValue(name) : 0;
        }
        entry.filterCount = count;
    }
}

// Fills the slot from the page dictionary; on failure the slot is emptied
// (it stays in use and is reused first) and the error goes on.
void ParseInto(PagePDEContentCache& cache, int32_t index, CosObj dict, PDPage page) {
    PagePDEContentEntry& entry = cache.entries[size_t(index)];
    entry.page = dict;
    entry.content.Reset();
    const KEErrorCode code = KECatchRaise([&] {
        const CosObj contents = CosDictGet(dict, cache.contentsAtom);
        CosObj resources = CosDictGet(dict, cache.resourcesAtom);
        if (CosObjIsNull(resources)) resources = PDPageGetResources(page);
        PDECountedPointer<_t_PDEContent> content;
        PDEContentParse(&content, contents, &resources);
        entry.content = content;
        ReadFilters(entry, contents);
        entry.emitFlags = 1;
        entry.lockCount += 1;
        entry.serial = cache.useCounter++;
        entry.stale = false;
    });
    if (code) {
        ClearEntry(entry);
        KERaiseFatal(code);
    }
}

}  // namespace

PagePDEContentCache& PagePDEContentCacheRequire() {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread || !thread->pde.pageContentCache) KERaiseFatal(KE_ERR_GENERAL);
    return *thread->pde.pageContentCache;
}

bool PagePDEContentEvict(int32_t index) noexcept {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    PagePDEContentCache* cache = thread ? thread->pde.pageContentCache : nullptr;
    if (!cache || index < 0 || index >= cache->used) return false;
    if (!CosObjIsNull(cache->entries[size_t(index)].page) && !cache->removalProcs.empty()) {
        // A procedure may use the cache (and move its entries) or register
        // and remove procedures: it is handed copies.
        const CosObj dict = cache->entries[size_t(index)].page;
        const PDECountedPointer<_t_PDEContent> content = cache->entries[size_t(index)].content;
        PDPage page = nullptr;
        KECatchRaise([&] { page = PDPageObjAcquirePage(dict); });
        KECatchRaise([&] {
            const KE_vector<PagePDEContentProcRec> procs = cache->removalProcs;
            for (const PagePDEContentProcRec& rec : procs)
                if (rec.clientId) rec.proc(page, reinterpret_cast<PDEContent>(content.get()));
        });
        if (page) KECatchRaise([&] { PDPageRelease(page); });
    }
    if (index >= cache->used) return true;
    PagePDEContentEntry& entry = cache->entries[size_t(index)];
    ClearEntry(entry);
    return true;
}

PDEContent PagePDEContentAcquire(PDPage page, void* clientId) {
    if (!page) return nullptr;
    PagePDEContentCache& cache = PagePDEContentCacheRequire();
    const CosObj dict = PDPageGetCosObj(page);
    int32_t slot = -1;
    int32_t candidate = -1;
    for (int32_t i = 0; i < cache.used; ++i) {
        PagePDEContentEntry& entry = cache.entries[size_t(i)];
        if (CosObjEqual(entry.page, dict)) {
            if (entry.stale) {
                PagePDEContentEvict(i);
                slot = i;
                break;
            }
            entry.lockCount += 1;
            entry.serial = cache.useCounter++;
            AddClient(entry, clientId);
            return reinterpret_cast<PDEContent>(entry.content.get());
        }
        if (entry.lockCount == 0 &&
            (candidate < 0 || entry.serial < cache.entries[size_t(candidate)].serial))
            candidate = i;
    }
    if (slot < 0) {
        if (size_t(cache.used) < cache.entries.size()) {
            slot = cache.used++;
            ClearEntry(cache.entries[size_t(slot)]);
        } else if (candidate >= 0) {
            PagePDEContentEvict(candidate);
            slot = candidate;
        } else {
            // Every cached page is locked: room for two more.
            cache.entries.resize(cache.entries.size() + 2);
            slot = cache.used++;
        }
    }
    ParseInto(cache, slot, dict, page);
    PagePDEContentEntry& entry = cache.entries[size_t(slot)];
    const KEErrorCode code = KECatchRaise([&] { AddClient(entry, clientId); });
    if (code) {
        entry.lockCount -= 1;
        KERaiseFatal(code);
    }
    return reinterpret_cast<PDEContent>(entry.content.get());
}

int32_t PagePDEContentRelease(PDPage page, void* clientId) {
    if (!page) return 0;
    PagePDEContentCache& cache = PagePDEContentCacheRequire();
    const int32_t index = FindEntry(cache, PDPageGetCosObj(page));
    if (index < 0) return 0;
    PagePDEContentEntry& entry = cache.entries[size_t(index)];
    for (auto it = entry.clients.begin(); it != entry.clients.end(); ++it)
        if (*it == clientId) {
            entry.clients.erase(it);
            break;
        }
    if (entry.lockCount > 0) entry.lockCount -= 1;
    return entry.lockCount;
}

namespace {

// Whether the entry's page belongs to cosDoc; a page whose document cannot
// be told counts as the document's.
bool BelongsTo(const PagePDEContentEntry& entry, _t_CosDoc* cosDoc) noexcept {
    _t_CosDoc* owner = nullptr;
    if (KECatchRaise([&] { owner = CosObjGetDocRecord(entry.page); })) return true;
    return !owner || owner == cosDoc;
}

void RemoveAt(PagePDEContentCache& cache, int32_t index) noexcept {
    // The emptied slot moves past the entries in use, where it is reused.
    for (int32_t i = index; i + 1 < cache.used; ++i)
        std::swap(cache.entries[size_t(i)], cache.entries[size_t(i) + 1]);
    cache.used -= 1;
}

void Purge(_t_PDDoc* doc, bool dropping) noexcept {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    PagePDEContentCache* cache = thread ? thread->pde.pageContentCache : nullptr;
    if (!cache || !doc) return;
    for (int32_t i = cache->used - 1; i >= 0; --i) {
        PagePDEContentEntry& entry = cache->entries[size_t(i)];
        if (CosObjIsNull(entry.page) || !BelongsTo(entry, doc->cosDoc)) continue;
        if (entry.lockCount > 0) {
            // A client holds this content: never free it under the client.
            if (!dropping) continue;
            if (KECatchRaise([&] { cache->orphans.push_back(entry.content); })) {
                // No room to keep it apart: it stays in the entry, whose
                // page reads as null once the document is gone.
                entry.page = CosNullObj();
                continue;
            }
        }
        PagePDEContentEvict(i);
        if (i < cache->used) RemoveAt(*cache, i);
    }
}

}  // namespace

void PagePDEContentPurgeDoc(_t_PDDoc* doc) { Purge(doc, false); }

void PagePDEContentDropDoc(_t_PDDoc* doc) noexcept { Purge(doc, true); }
