#include "cos/DictBody.h"

#include <algorithm>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosPackedValue.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "support/KEExceptions.h"

namespace {

// Room taken at once on a size hint; more comes by growth.
constexpr int32_t kMaxHintedRoom = 1024;
// Dictionaries up to this size are kept in order on every change.
constexpr size_t kSmall = 32;

bool SameKey(const DictBody::Key& a, const DictBody::Key& b) noexcept {
    return a.name == b.name || strcmp(a.name ? a.name : "", b.name ? b.name : "") == 0;
}

bool EntryLess(const DictBody::Entry& a, const DictBody::Entry& b) noexcept { return CNSALess()(a.first, b.first); }

}  // namespace

DictBody::DictBody(CosStorageManager* storage, int32_t room) : CosBody(storage) {
    if (room > 0) entries_.reserve(size_t(room < kMaxHintedRoom ? room : kMaxHintedRoom));
    RegisterFootprint();
}

DictBody::~DictBody() {
    HandOverEnumerations();
    UnregisterFootprint();
}

void DictBody::BeforeChange() {
    MarkChanged();
    for (CosDictEnumRec* rec = storage_->dictEnumerations; rec; rec = rec->previous) {
        if (rec->body != this || rec->copied) continue;
        // Nothing changed since the enumeration began: the entries are
        // still settled, in the order it walks them.
        rec->copy.assign(entries_.begin() + ptrdiff_t(rec->cursor), entries_.begin() + ptrdiff_t(rec->end));
        rec->cursor = 0;
        rec->end = uint32_t(rec->copy.size());
        rec->copied = true;
    }
}

void DictBody::HandOverEnumerations() noexcept {
    CosDictEnumRec* taker = nullptr;
    for (CosDictEnumRec* rec = storage_->dictEnumerations; rec; rec = rec->previous) {
        if (rec->body != this || rec->copied) continue;
        rec->copied = true;
        if (!taker) {
            // The first takes the entries themselves, which costs nothing.
            rec->copy.swap(entries_);
            taker = rec;
            continue;
        }
        // A nested enumeration of the same dictionary: a copy of the first
        // one's entries, or an end when there is no room for it.
        KECatchRaise([&] { rec->copy = taker->copy; });
        if (rec->copy.size() != taker->copy.size()) rec->cursor = rec->end = 0;
    }
}

size_t DictBody::Seek(const Key& key, bool* found) const noexcept {
    const CNSALess less;
    size_t low = 0, high = sorted_;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (less(entries_[mid].first, key))
            low = mid + 1;
        else
            high = mid;
    }
    *found = low < sorted_ && !less(key, entries_[low].first);
    return low;
}

size_t DictBody::Locate(const Key& key) const noexcept {
    bool found = false;
    const size_t at = Seek(key, &found);
    if (found) return at;
    for (size_t i = sorted_; i < entries_.size(); ++i)
        if (SameKey(entries_[i].first, key)) return i;
    return entries_.size();
}

void DictBody::Settle() const noexcept {
    if (sorted_ < entries_.size()) {
        // Sorting and merging move entries only; a merge without room for a
        // buffer still completes, more slowly.
        std::sort(entries_.begin() + ptrdiff_t(sorted_), entries_.end(), EntryLess);
        std::inplace_merge(entries_.begin(), entries_.begin() + ptrdiff_t(sorted_), entries_.end(), EntryLess);
    }
    if (removed_ != 0)
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const Entry& entry) { return CosObjIsZero(entry.second); }),
                       entries_.end());
    sorted_ = uint32_t(entries_.size());
    removed_ = 0;
}

size_t DictBody::UpperBound(const Key& key) const noexcept {
    Settle();
    bool found = false;
    const size_t at = Seek(key, &found);
    return found ? at + 1 : at;
}

void DictBody::Reserve(size_t count) {
    if (count <= entries_.capacity()) return;
    // Most dictionaries are small: up to five entries (120 bytes, a small
    // block) the room grows one entry at a time, then by half.
    const size_t capacity = entries_.capacity();
    const size_t grown = capacity < 5 ? capacity + 1 : capacity + capacity / 2;
    entries_.reserve(grown > count ? grown : count);
}

void DictBody::InsertNew(const Key& key, CosObj value) noexcept {
    MarkChanged();
    // The caller made room: nothing here allocates.
    const size_t count = entries_.size();
    if (sorted_ == count && (count == 0 || CNSALess()(entries_.back().first, key))) {
        entries_.push_back(Entry(key, value));
        ++sorted_;
        return;
    }
    if (count < kSmall && sorted_ == count && removed_ == 0) {
        bool found = false;
        const size_t at = Seek(key, &found);
        entries_.insert(entries_.begin() + ptrdiff_t(at), Entry(key, value));
        ++sorted_;
        return;
    }
    // Out of order in a larger dictionary: into the tail, which is settled
    // once it outgrows about the square root of the ordered part.
    entries_.push_back(Entry(key, value));
    size_t limit = 8;
    while (limit * limit < sorted_) limit *= 2;
    if (entries_.size() - sorted_ > limit) Settle();
}

CosObj DictBody::Get(const Key& key) const {
    const size_t at = Locate(key);
    return at < entries_.size() ? entries_[at].second : CosNullObj();
}

bool DictBody::Known(const Key& key) const {
    const size_t at = Locate(key);
    return at < entries_.size() && CosObjGetType(entries_[at].second) != kCosNull;
}

bool DictBody::Put(const Key& key, CosObj value, CosObj self, bool strict) {
    BeforeChange();
    const Key own = CosCanonicalNameKey(GetDoc(), key);
    if (CosObjIsZero(value)) return Remove(own, self);
    const size_t at = Locate(own);
    if (at == entries_.size()) {
        {
            SizeTracker track(this);
            Reserve(entries_.size() + 1);
        }
        AttachToSelf(value, self, strict);
        InsertNew(own, value);
        return true;
    }
    const CosObj old = entries_[at].second;
    if (CosObjSame(old, value)) return false;
    AttachToSelf(value, self, strict);
    entries_[at].second = value;
    // A removed key comes back.
    if (CosObjIsZero(old)) --removed_;
    storage_->DetachChild(old, self);
    return true;
}

void DictBody::FillOrdered(const Entry* entries, size_t count, CosObj self, bool strict) {
    BeforeChange();
    if (!entries_.empty()) {
        for (size_t i = 0; i < count; ++i) Put(entries[i].first, entries[i].second, self, strict);
        return;
    }
    {
        SizeTracker track(this);
        Reserve(count);
    }
    for (size_t i = 0; i < count; ++i) {
        AttachToSelf(entries[i].second, self, strict);
        entries_.push_back(entries[i]);
        ++sorted_;
    }
}

bool DictBody::Remove(const Key& key, CosObj self) {
    BeforeChange();
    const size_t at = Locate(key);
    if (at == entries_.size() || CosObjIsZero(entries_[at].second)) return false;
    const CosObj old = entries_[at].second;
    {
        SizeTracker track(this);
        if (at >= sorted_ || entries_.size() <= kSmall) {
            entries_.erase(entries_.begin() + ptrdiff_t(at));
            if (at < sorted_) --sorted_;
        } else {
            // In a larger dictionary the entry stays, without a value, until
            // the entries are next settled.
            entries_[at].second = CosNullObj();
            ++removed_;
            if (removed_ * 2 > entries_.size()) Settle();
        }
        // A dictionary that lost most of its entries gives the room back.
        if (entries_.empty())
            Map().swap(entries_);
        else if (entries_.capacity() >= 16 && entries_.size() * 4 <= entries_.capacity())
            KECatchRaise([&] { entries_.shrink_to_fit(); });
    }
    storage_->DetachChild(old, self);
    return true;
}

int32_t DictBody::CountNonNull() const {
    int32_t count = 0;
    for (const auto& entry : entries_)
        if (CosObjGetType(entry.second) != kCosNull) ++count;
    return count;
}

bool DictBody::Enum(CosObjEnumProc proc, void* clientData) {
    Settle();
    CosDictEnumRec rec{storage_->dictEnumerations, this, 0, uint32_t(entries_.size()), false, {}};
    storage_->dictEnumerations = &rec;
    struct Restore {
        CosStorageManager* storage;
        CosDictEnumRec* rec;
        ~Restore() { storage->dictEnumerations = rec->previous; }
    } restore{storage_, &rec};
    _t_CosDoc* doc = GetDoc();
    while (rec.cursor < rec.end) {
        // A copy of the entry: proc may change the dictionary under it.
        const Entry entry = rec.copied ? rec.copy[rec.cursor] : entries_[rec.cursor];
        ++rec.cursor;
        if (CosObjGetType(entry.second) == kCosNull) continue;
        const CosObj name = CosNewNameFromKey(doc, false, entry.first);
        if (uint16_t(proc(name, entry.second, clientData)) == 0) return false;
    }
    return true;
}

bool DictBody::IsWeak(const Key& key, CosObj self) const {
    const auto& sets = GetDoc()->weakKeys;
    auto found = sets.find(self);
    return found != sets.end() && found->second.count(key) != 0;
}

bool DictBody::SetWeak(const Key& key, bool on, CosObj self) {
    _t_CosDoc* doc = GetDoc();
    auto found = doc->weakKeys.find(self);
    if (on) {
        if (found != doc->weakKeys.end() && found->second.count(key)) return false;
        const Key own = CosCanonicalNameKey(doc, key);
        return doc->weakKeys[self].insert(own).second;
    }
    return found != doc->weakKeys.end() && found->second.erase(key) != 0;
}

void DictBody::ReleaseChildren(bool destroy, CosObj self) {
    BeforeChange();
    SizeTracker track(this);
    for (const auto& entry : entries_) {
        if (!CosHandleIsDirectComposite(entry.second)) continue;
        if (destroy)
            storage_->QueueChildFree(entry.second, self);
        else
            storage_->DetachChild(entry.second, self);
    }
    Map().swap(entries_);
    sorted_ = 0;
    removed_ = 0;
}

uint32_t DictBody::PackedSize() const noexcept {
    // A name word takes five bytes at most.
    const uint64_t room = kCosPackedCountRoom + uint64_t(5 + kCosPackedValueRoom) * ElementCount();
    return room > kCosPackedBodyLimit ? 0 : uint32_t(room);
}

void DictBody::Pack(StructuredDataBuffer& buffer) const {
    Settle();
    _t_CosDoc* doc = GetDoc();
    buffer.PutVarint(entries_.size());
    for (const auto& entry : entries_) {
        buffer.PutVarint(CosNameWordOfKey(doc, entry.first));
        CosPackValue(buffer, entry.second, doc->index);
    }
}

void DictBody::Unpack(StructuredDataBuffer& buffer) {
    BeforeChange();
    _t_CosDoc* doc = GetDoc();
    SizeTracker track(this);
    const uint32_t count = buffer.GetVarint32();
    // Every entry takes two bytes at least.
    if (count > (buffer.Size() - buffer.Cursor()) / 2) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    if (entries_.empty()) entries_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = buffer.GetVarint32();
        CosObj value;
        // A dictionary holds no null value, and only objects of its own
        // document.
        if (!CosUnpackValue(buffer, doc->index, &value) || CosObjIsZero(value) ||
            (CosHandleIsDocObj(value) && CosHandleDocIndex(value) != doc->index))
            KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        const Key key = CosKeyOfNameWord(doc, word);
        // Records hold their keys in order: each one goes at the end.
        if (sorted_ == entries_.size() && (entries_.empty() || CNSALess()(entries_.back().first, key))) {
            Reserve(entries_.size() + 1);
            InsertNew(key, value);
            continue;
        }
        const size_t at = Locate(key);
        if (at < entries_.size()) {
            entries_[at].second = value;
            continue;
        }
        Reserve(entries_.size() + 1);
        InsertNew(key, value);
    }
}
