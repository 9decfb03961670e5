#include "cos/CosJBIG2GlobalsCache.h"

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/ObjMaster.h"
#include "jbig2/JBIG2Segment.h"
#include "support/KEAlloc.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

struct CosJBIG2GlobalsEntry : public KEAllocNoVD {
    CosJBIG2GlobalsEntry* prev = nullptr;
    CosJBIG2GlobalsEntry* next = nullptr;
    // The key: the document (its serial tells a later document in the same
    // record apart), the stream and the stream's modification serial.
    const _t_CosDoc* doc = nullptr;
    uint32_t docSerial = 0;
    CosObj stream = CosNullObj();
    uint32_t hash = 0;
    uint64_t modSerial = 0;
    // The decoded segments and the globals bytes they point into.
    JBIG2SegmentList* segments = nullptr;
    uint32_t count = 0;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // Open decode filters that hold the entry.
    uint32_t pins = 0;
    // False once the entry left the cache.
    bool linked = false;
};

namespace {

// Filled entries a thread keeps at most. Documents that share one globals
// stream among their images need one; a document with a globals stream
// per image gains nothing from the cache, and the bound keeps the decoded
// dictionaries of such a document from piling up until it is closed.
constexpr uint32_t kMaxFilledEntries = 8;

// The thread's entries, least recently used first.
struct Cache {
    CosJBIG2GlobalsEntry* head = nullptr;
    CosJBIG2GlobalsEntry* tail = nullptr;
};

thread_local Cache tCache;

void Unlink(CosJBIG2GlobalsEntry* e) noexcept {
    if (!e->linked) return;
    (e->prev ? e->prev->next : tCache.head) = e->next;
    (e->next ? e->next->prev : tCache.tail) = e->prev;
    e->prev = e->next = nullptr;
    e->linked = false;
}

void Append(CosJBIG2GlobalsEntry* e) noexcept {
    e->prev = tCache.tail;
    e->next = nullptr;
    (tCache.tail ? tCache.tail->next : tCache.head) = e;
    tCache.tail = e;
    e->linked = true;
}

void Free(CosJBIG2GlobalsEntry* e) noexcept {
    JBIG2SegmentListFree(e->segments);
    KEMemFree(e->bytes);
    delete e;
}

// Takes the entry out of the cache; its segments go now unless a filter
// still holds it.
void Drop(CosJBIG2GlobalsEntry* e) noexcept {
    Unlink(e);
    if (e->pins == 0) Free(e);
}

bool KeeperFind(void* entry, JBIG2SegmentList** segments, uint32_t* count, const uint8_t** bytes,
                uint32_t* length) noexcept {
    const auto* e = static_cast<const CosJBIG2GlobalsEntry*>(entry);
    if (!e || !e->segments) return false;
    *segments = e->segments;
    *count = e->count;
    *bytes = e->bytes;
    *length = e->length;
    return true;
}

// Drops the least recently used filled entries that no filter holds while
// more than the bound are filled.
void Trim() noexcept {
    uint32_t filled = 0;
    for (CosJBIG2GlobalsEntry* e = tCache.head; e; e = e->next) filled += e->segments ? 1 : 0;
    for (CosJBIG2GlobalsEntry* e = tCache.head; e && filled > kMaxFilledEntries;) {
        CosJBIG2GlobalsEntry* next = e->next;
        if (e->segments && e->pins == 0) {
            Drop(e);
            --filled;
        }
        e = next;
    }
}

// Only an entry still in the cache and still empty takes segments: another
// filter of the same globals may have filled it first, and a dropped entry
// serves no later image.
void KeeperKeep(void* entry, JBIG2SegmentList* segments, uint32_t count, uint8_t* bytes, uint32_t length) noexcept {
    auto* e = static_cast<CosJBIG2GlobalsEntry*>(entry);
    if (!e || !e->linked || e->segments) {
        JBIG2SegmentListFree(segments);
        KEMemFree(bytes);
        return;
    }
    e->segments = segments;
    e->count = count;
    e->bytes = bytes;
    e->length = length;
    Trim();
}

void KeeperRelease(void* entry) noexcept { CosJBIG2GlobalsEntryRelease(static_cast<CosJBIG2GlobalsEntry*>(entry)); }

template <class Visit>
void ForEach(Visit&& visit) noexcept {
    for (CosJBIG2GlobalsEntry* e = tCache.head; e;) {
        CosJBIG2GlobalsEntry* next = e->next;
        visit(e);
        e = next;
    }
}

}  // namespace

const KEJBIG2GlobalsKeeper kCosJBIG2GlobalsKeeper = {KeeperFind, KeeperKeep, KeeperRelease};

CosJBIG2GlobalsEntry* CosJBIG2GlobalsCacheFindOrAdd(CosObj globals) noexcept {
    CosJBIG2GlobalsEntry* found = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        if (!CosHandleIsIndirect(globals) || CosObjGetType(globals) != kCosStream) return;
        _t_CosDoc* doc = CosObjGetDocRecord(globals);
        ObjMasterHolder master;
        CosObjGetMaster(master, globals);
        if (!doc || !master) return;
        const uint64_t modSerial = master->serial;
        const uint32_t hash = CosObjGetID(globals);
        for (CosJBIG2GlobalsEntry* e = tCache.head; e; e = e->next) {
            if (e->doc != doc || e->docSerial != doc->docSerial || e->hash != hash || !CosObjEqual(e->stream, globals))
                continue;
            if (e->modSerial == modSerial) {
                // The most recently used entry goes last.
                Unlink(e);
                Append(e);
                ++e->pins;
                found = e;
                return;
            }
            // Decoded from the stream as it was before an edit.
            Drop(e);
            break;
        }
        auto* e = new CosJBIG2GlobalsEntry;
        e->doc = doc;
        e->docSerial = doc->docSerial;
        e->stream = globals;
        e->hash = hash;
        e->modSerial = modSerial;
        e->pins = 1;
        Append(e);
        found = e;
    });
    // Without an entry the image decodes as if there were no cache.
    return code == 0 ? found : nullptr;
}

bool CosJBIG2GlobalsEntryFilled(const CosJBIG2GlobalsEntry* entry) noexcept { return entry && entry->segments; }

void CosJBIG2GlobalsEntryRelease(CosJBIG2GlobalsEntry* entry) noexcept {
    if (!entry || entry->pins == 0) return;
    if (--entry->pins != 0) return;
    if (!entry->linked) {
        Free(entry);
    } else if (!entry->segments) {
        Unlink(entry);
        Free(entry);
    }
}

void CosJBIG2GlobalsCacheDropDoc(const _t_CosDoc* doc) noexcept {
    ForEach([doc](CosJBIG2GlobalsEntry* e) {
        if (e->doc == doc) Drop(e);
    });
}

void CosJBIG2GlobalsCacheDropAll() noexcept {
    ForEach([](CosJBIG2GlobalsEntry* e) { Drop(e); });
}

uint32_t CosJBIG2GlobalsCacheCount(const _t_CosDoc* doc) noexcept {
    uint32_t n = 0;
    ForEach([&](CosJBIG2GlobalsEntry* e) { n += !doc || e->doc == doc; });
    return n;
}

uint32_t CosJBIG2GlobalsCacheFilledCount(const _t_CosDoc* doc) noexcept {
    uint32_t n = 0;
    ForEach([&](CosJBIG2GlobalsEntry* e) { n += (!doc || e->doc == doc) && e->segments; });
    return n;
}
