/*
 * Shares the reply indexes of pages between callers, filed by document and then by page number.
 * The cache holds one reference to each index it lists, and GetPageInfo and FindPageInfo hand the
 * caller another, which the caller must release. One mutex guards the map, and an index's last
 * Release comes back through Forget to take that mutex, so entries are first detached under the
 * lock and released after it. Between Stop and the next Start lookups find nothing, and
 * GetPageInfo still builds an index that belongs to its caller alone.
 */
#include "pd/PDAnnotInfoCache.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include "pd/PDDoc.h"
#include "pd/PDPage.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"

namespace {

// Guards the cache pointer and the cache's map. Nothing that can raise or
// call back into the cache runs while it is held, except the map's own
// node allocation on insertion.
std::mutex g_lock;
std::atomic<CPDPageAnnotInfoCache*> g_cache{nullptr};

}  // namespace

CPDPageAnnotInfoCache::~CPDPageAnnotInfoCache() {
    for (auto& entry : docs_) ReleaseDetached(entry.second);
}

bool CPDPageAnnotInfoCache::Exists() noexcept { return g_cache.load() != nullptr; }

// Call without g_lock: a last Release takes it in Forget. An index someone else still holds
// survives this and is destroyed by that holder's release.
void CPDPageAnnotInfoCache::ReleaseDetached(PageMap& pages) noexcept {
    for (auto& entry : pages) entry.second->Release();
    pages.clear();
}

CPDPageAnnotInfo* CPDPageAnnotInfoCache::FindPageInfo(_t_PDDoc* doc, int32_t pageNumber) noexcept {
    std::lock_guard<std::mutex> hold(g_lock);
    CPDPageAnnotInfoCache* cache = g_cache.load();
    if (!cache) return nullptr;
    const auto docEntry = cache->docs_.find(doc);
    if (docEntry == cache->docs_.end()) return nullptr;
    const auto pageEntry = docEntry->second.find(pageNumber);
    if (pageEntry == docEntry->second.end()) return nullptr;
    // Retained while the lock is held, so a drop on another thread cannot destroy the index before
    // the caller has its reference.
    pageEntry->second->Retain();
    return pageEntry->second;
}

CPDPageAnnotInfo* CPDPageAnnotInfoCache::GetPageInfo(PDPage page) {
    _t_PDDoc* doc = PDPageGetDoc(page);
    const int32_t pageNumber = PDPageGetNumber(page);
    if (CPDPageAnnotInfo* cached = FindPageInfo(doc, pageNumber)) return cached;

    // Built outside the lock: only this thread works on this document.
    auto* info = new CPDPageAnnotInfo(doc, pageNumber);
    const KEErrorCode built = KECatchRaise([&] { info->Build(); });
    if (built != 0) {
        // The index was never entered in the map and nobody else holds it, so it is deleted
        // directly.
        delete info;
        KERaise(built, nullptr);
    }
    CPDPageAnnotInfo* existing = nullptr;
    const KEErrorCode entered = KECatchRaise([&] {
        std::lock_guard<std::mutex> hold(g_lock);
        CPDPageAnnotInfoCache* cache = g_cache.load();
        // Without a cache the new index goes uncached to the caller, whose single reference is the
        // creator's.
        if (!cache) return;
        CPDPageAnnotInfo*& slot = cache->docs_[doc][pageNumber];
        // The slot was filled while this index was being built; the one already there wins, so
        // that holders share one index per page.
        if (slot) {
            existing = slot;
            existing->Retain();
            return;
        }
        slot = info;
        // The second reference, for the map; the first goes to the caller.
        info->Retain();
    });
    if (entered != 0 || existing) {
        delete info;
        if (entered != 0) KERaise(entered, nullptr);
        return existing;
    }
    return info;
}

void CPDPageAnnotInfoCache::Forget(const CPDPageAnnotInfo* info) noexcept {
    std::lock_guard<std::mutex> hold(g_lock);
    CPDPageAnnotInfoCache* cache = g_cache.load();
    if (!cache) return;
    const auto docEntry = cache->docs_.find(info->GetDocument());
    if (docEntry == cache->docs_.end()) return;
    const auto pageEntry = docEntry->second.find(info->GetPageNumber());
    // Compares the pointer as well as the page number, since the slot may belong to a different
    // index than the one being destroyed.
    if (pageEntry != docEntry->second.end() && pageEntry->second == info) docEntry->second.erase(pageEntry);
    if (docEntry->second.empty()) cache->docs_.erase(docEntry);
}

void CPDPageAnnotInfoCache::DropPages(_t_PDDoc* doc, int32_t first, int32_t last) noexcept {
    if (!g_cache.load()) return;
    // The entries leave the map under the lock (moving nodes allocates
    // nothing); the indexes are released after it.
    PageMap dropped;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        CPDPageAnnotInfoCache* cache = g_cache.load();
        if (!cache) return;
        const auto docEntry = cache->docs_.find(doc);
        if (docEntry == cache->docs_.end()) return;
        PageMap& pages = docEntry->second;
        // Both ends are included. The iterator moves on before its node is extracted, as
        // extraction would leave it pointing outside the map.
        for (auto it = pages.lower_bound(first); it != pages.end() && it->first <= last;)
            dropped.insert(pages.extract(it++));
        if (pages.empty()) cache->docs_.erase(docEntry);
    }
    ReleaseDetached(dropped);
}

void CPDPageAnnotInfoCache::DropDocument(_t_PDDoc* doc) noexcept { DropPages(doc, 0, INT32_MAX); }

// Only bit 0x4 matters: flags of 0x6 drop the document's indexes, 0x3 leaves them.
void CPDPageAnnotInfoCache::OnDocumentChanged(_t_PDDoc* doc, uint32_t changeFlags) noexcept {
    if (changeFlags & 0x4) DropDocument(doc);
}

void CPDPageAnnotInfoCache::OnPagesChanged(_t_PDDoc* doc, int32_t a, int32_t b) noexcept {
    // Every later page is renumbered; pages past the new end as well, so
    // that no index outlives the page it was built for.
    DropPages(doc, std::min(a, b), INT32_MAX);
}

bool CPDPageAnnotInfoCache::DropAll() noexcept {
    KE_map<_t_PDDoc*, PageMap> all;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        CPDPageAnnotInfoCache* cache = g_cache.load();
        if (!cache) return false;
        all.swap(cache->docs_);
    }
    for (auto& entry : all) ReleaseDetached(entry.second);
    // ReleaseDetached empties the page maps but leaves the document keys in all, so this still
    // tells whether there was anything to drop.
    return !all.empty();
}

void CPDPageAnnotInfoCache::Start() {
    std::lock_guard<std::mutex> hold(g_lock);
    // A repeated start keeps the existing cache and its indexes.
    if (!g_cache.load()) g_cache.store(new CPDPageAnnotInfoCache());
}

void CPDPageAnnotInfoCache::Stop() noexcept {
    CPDPageAnnotInfoCache* cache = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        cache = g_cache.exchange(nullptr);
    }
    // Deleted after the lock is given up, because the destructor's releases can reach Forget,
    // which locks it again. The pointer is already null by then, so Forget returns at once.
    delete cache;
}

void PDAnnotInfoCacheInit() {
    if (VornInitCountIsZero()) CPDPageAnnotInfoCache::Start();
}

void PDAnnotInfoCacheTerm() {
    if (VornInitCountIsZero()) CPDPageAnnotInfoCache::Stop();
}
