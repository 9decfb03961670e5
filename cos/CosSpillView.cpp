/*
 * Reads the value of an object waiting in the cache file straight from its record, so that the
 * object need not be rebuilt. Read fetches the record, has its header checked and lets ReadBody
 * decode the elements into the view; anything that does not decode exactly is refused, and the
 * caller takes the usual way. KeptDict leaves one such view with the document's storage, where the
 * dictionary lookups and KeptOnly reuse it while KeptHolds confirms it, and where Read may take it
 * over. Streams go through SpilledStream, which checks the record but gets the dictionary from the
 * body in memory.
 */
#include "cos/CosSpillView.h"

#include <algorithm>
#include <cstring>

#include "cos/CacheFileMgr.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosIndexedStore.h"
#include "cos/CosNames.h"
#include "cos/CosPackedValue.h"
#include "cos/CosSpill.h"
#include "cos/CosStorage.h"
#include "cos/StreamBody.h"
#include "support/KEExceptions.h"

namespace {

// A value a record of document docIndex may hold.
bool OfDocument(CosObj value, uint32_t docIndex) noexcept {
    // Values that are no document object name no document, so they pass; a handle must carry this
    // document's index.
    return !CosHandleIsDocObj(value) || CosHandleDocIndex(value) == docIndex;
}

bool SameHandle(CosObj a, CosObj b) noexcept { return a.tag == b.tag && a.payload == b.payload; }

// Whether kept is the view of obj, whose slot is entry, and its record
// still holds what was read: the slot names the same record, and no
// record's space was given back since (only then can a record's bytes
// change).
bool KeptHolds(const CosSpillKeptView& kept, CosObj obj, const RecyclableIndexedStorageEntry& entry,
               const CacheFileMgr* cache) noexcept {
    return kept.valid && cache && SameHandle(kept.obj, obj) && kept.location == entry.Units() &&
           kept.frees == cache->frees;
}

}  // namespace

bool CosSpillView::Read(CosObj obj) {
    record_.reset();
    count_ = 0;
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(obj, &storage);
    if (!entry || entry->SpilledType() > kCosArray) return false;
    // The view the document keeps gives what reading the record gives.
    if (CosSpillKeptView* kept = storage->keptDict_.get();
        kept && KeptHolds(*kept, obj, *entry, storage->cacheMgr_)) {
        // TakeFrom empties the kept view, so it must stop counting as valid: the next KeptDict
        // then reads the record again instead of handing out an empty dictionary.
        kept->valid = false;
        TakeFrom(kept->view);
        return true;
    }
    const uint8_t flags = entry->Flags();
    bool sound = false;
    // A raise while reading or decoding leaves sound false, so damage ends as a plain refusal
    // below.
    const KEErrorCode code = KECatchRaise([&] {
        uint64_t headerDigest = 0;
        record_.emplace(storage->ReadRecord(*entry, &headerDigest));
        CosSpillReadHeader(*record_, obj, storage->doc->index, entry->StreamKept(), header_);
        sound = header_.type <= kCosArray && ReadBody(storage->doc->index);
    });
    // Lack of memory says nothing about the record, so it is raised again rather than reported as
    // a refusal.
    if (code == KE_ERR_NO_MEMORY) KERaiseFatal(code);
    if (!sound) {
        record_.reset();
        count_ = 0;
        return false;
    }
    // The hex and report marks come from the slot's flags, since the record's header does not
    // carry them.
    hex_ = (flags & 2u) != 0;
    reportMark_ = (flags & 4u) != 0;
    return true;
}

bool CosSpillView::ReadBody(uint32_t docIndex) {
    StructuredDataBuffer& buffer = *record_;
    const uint32_t end = header_.bodyStart + header_.packed;
    switch (header_.type) {
        case kCosString: {
            const uint32_t length = buffer.GetVarint32();
            // The length is compared with what remains, not added to the cursor first, so a huge
            // length cannot wrap round. With the body at 12 and 6 bytes packed, a one-byte length
            // of 5 leaves the cursor at 13, and 13 + 5 meets the end at 18.
            if (length > 0x7FFFFFFFu || length > buffer.Size() - buffer.Cursor()) return false;
            count_ = length;
            bytesAt_ = buffer.Cursor();
            return buffer.Cursor() + length == end;
        }
        case kCosArray:
        case kCosDict: {
            // A dictionary's keys as a rebuilt body would order them: one
            // that does not follow the one before (out of order, or a repeat)
            // is left to the rebuild.
            const bool dict = header_.type == kCosDict;
            // This count comes from the record, so it is held against the bytes left before it
            // sizes more_. The cursor is tested first, because end minus a cursor past it would
            // wrap to a large number.
            const uint32_t count = buffer.GetVarint32();
            // Every element takes a byte at least.
            if (buffer.Cursor() > end || count > end - buffer.Cursor()) return false;
            more_.clear();
            // With 20 elements, 0 to 15 go inline and more_ gets 4; element 16 is more_[0].
            if (count > kInlineItems) more_.resize(count - kInlineItems);
            const CNSALess less;
            NOV_NT_MT::CNOVStringAtom previous{};
            for (uint32_t i = 0; i < count; ++i) {
                Item& item = i < kInlineItems ? inline_[i] : more_[i - kInlineItems];
                const uint32_t word = dict ? buffer.GetVarint32() : 0;
                item.name = nullptr;
                if (!CosUnpackValue(buffer, docIndex, &item.value) || !OfDocument(item.value, docIndex)) return false;
                if (!dict) continue;
                // A null value in a dictionary is refused, as Find returns null for an absent key.
                if (CosObjIsZero(item.value)) return false;
                const NOV_NT_MT::CNOVStringAtom key = CosKeyOfNameWord(nullptr, word);
                if (i != 0 && !less(previous, key)) return false;
                previous = key;
                item.name = key.name;
            }
            // Set once every element has passed, so a body refused midway leaves the count at the
            // 0 that Read gave it.
            count_ = count;
            return buffer.Cursor() == end;
        }
        default:
            // Scalars and null: the header holds everything.
            return true;
    }
}

// Compares the key texts one by one; after a refused Read the count is 0, so nothing is found.
CosObj CosSpillView::Find(const char* key) const {
    if (header_.type != kCosDict) return CosNullObj();
    for (uint32_t i = 0; i < count_; ++i)
        if (strcmp(Key(i), key) == 0) return Element(i);
    return CosNullObj();
}

bool CosSpillDictLookup(CosObj dict, const char* key, CosObj* value) {
    const CosSpillView* view = CosSpillView::KeptDict(dict);
    if (!view) return false;
    *value = view->Find(key);
    return true;
}

// A key absent from a readable record gives null at once; the dictionary itself is asked only when
// the lookup fails. The key and atom must therefore name the same key.
CosObj CosSpillDictGet(CosObj dict, const char* key, KEAtom atom) {
    CosObj value = CosNullObj();
    return CosSpillDictLookup(dict, key, &value) ? value : CosDictGet(dict, atom);
}

const CosSpillView* CosSpillView::KeptDict(CosObj dict) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(dict, &storage);
    if (!entry || entry->SpilledType() != kCosDict) return nullptr;
    std::unique_ptr<CosSpillKeptView>& kept = storage->keptDict_;
    if (kept && KeptHolds(*kept, dict, *entry, storage->cacheMgr_)) return &kept->view;
    if (!kept) kept.reset(new CosSpillKeptView);
    CosSpillKeptView& fresh = *kept;
    // Cleared before Read, which looks at this same kept view: were it still valid, Read could try
    // to take the view from itself. It also stays cleared if Read refuses or raises.
    fresh.valid = false;
    const uint64_t location = entry->Units();
    if (!fresh.view.Read(dict) || fresh.view.Type() != kCosDict || !storage->cacheMgr_) return nullptr;
    fresh.obj = dict;
    fresh.location = location;
    // Any later free in the cache file changes this count and so retires the view, even when the
    // space given back belonged to another object.
    fresh.frees = storage->cacheMgr_->frees;
    fresh.valid = true;
    return &fresh.view;
}

const CosSpillView* CosSpillView::KeptOnly(CosObj obj) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(obj, &storage);
    if (!entry || !storage->keptDict_) return nullptr;
    const CosSpillKeptView& kept = *storage->keptDict_;
    return KeptHolds(kept, obj, *entry, storage->cacheMgr_) ? &kept.view : nullptr;
}

// Inline items are copied and the longer tail is swapped over: of 20 entries, 16 are copied and 4
// change hands. The string position is an offset into the record, so it stays right when the
// buffer moves.
void CosSpillView::TakeFrom(CosSpillView& other) noexcept {
    record_.reset();
    if (other.record_) record_.emplace(std::move(*other.record_));
    header_ = other.header_;
    count_ = other.count_;
    bytesAt_ = other.bytesAt_;
    std::copy(other.inline_, other.inline_ + std::min(other.count_, kInlineItems), inline_);
    more_.clear();
    more_.swap(other.more_);
    hex_ = other.hex_;
    reportMark_ = other.reportMark_;
    other.record_.reset();
    other.count_ = 0;
}

bool CosSpillView::SpilledStream(CosObj stream, CosSpilledStream* found) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(stream, &storage);
    // Without a body kept in memory the dictionary cannot be had from here, so such a stream is
    // refused.
    if (!entry || entry->SpilledType() != kCosStream || !entry->StreamKept()) return false;
    const uint32_t docIndex = storage->doc->index;
    bool sound = false;
    CosSpillHeader header;
    const KEErrorCode code = KECatchRaise([&] {
        uint64_t headerDigest = 0;
        StructuredDataBuffer record = storage->ReadRecord(*entry, &headerDigest);
        // Passing true tells the header check that the body waits outside the record.
        CosSpillReadHeader(record, stream, docIndex, true, header);
        sound = header.type == kCosStream;
    });
    if (code == KE_ERR_NO_MEMORY) KERaiseFatal(code);
    if (!sound) return false;
    const auto kept = storage->spilledStreams_.find(
        CosStorageManager::SlotKey(CosHandleIsIndirect(stream), CosHandleSlot(stream)));
    if (kept == storage->spilledStreams_.end() || !kept->second) return false;
    auto* body = static_cast<StreamBody*>(kept->second);
    const CosObj dict = body->Dict();
    // The dictionary must be an object of the stream's own document; null or a handle into another
    // one is refused.
    if (CosObjIsZero(dict) || !CosHandleIsDocObj(dict) || CosHandleDocIndex(dict) != docIndex) return false;
    // Written after the last check, so a refusal leaves the caller's structure untouched.
    found->body = body;
    found->doc = storage->doc;
    found->xrefStm = header.xrefStm != 0;
    found->reportMark = (entry->Flags() & 4u) != 0;
    return true;
}

bool CosSpillView::StreamDict(CosObj stream, CosObj* dict) {
    CosSpilledStream found;
    if (!SpilledStream(stream, &found)) return false;
    *dict = found.body->Dict();
    return true;
}
