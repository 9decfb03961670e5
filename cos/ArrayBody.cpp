/*
 * Holds an array's elements as handles and keeps their attachment, running enumerations, weak
 * marks and memory charge in step as they change. InsertAt, RemoveAt and SetLength snapshot the
 * running enumerations before they touch the vector, and move or drop the weak marks afterwards.
 * Where a value is stored, room is made first, then the value is attached, then it is written, so
 * a raise on the way leaves the elements as they were. Changes to the elements call MarkChanged,
 * which cuts the link to the spill record the body was rebuilt from.
 */
#include "cos/ArrayBody.h"

#include <algorithm>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosPackedValue.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "support/KEExceptions.h"

namespace {

// Elements are counted in signed 32 bits.
constexpr uint64_t kMaxElements = INT32_MAX;

}  // namespace

ArrayBody::ArrayBody(CosStorageManager* storage, int32_t room) : CosBody(storage) {
    if (room > 0) elements_.reserve(size_t(room));
    // Comes after the reserve, so that the first charge already covers the room taken; MemorySize
    // counts capacity, not elements.
    RegisterFootprint();
}

ArrayBody::~ArrayBody() { UnregisterFootprint(); }

CosObj ArrayBody::Get(int32_t i) const noexcept {
    if (i < 0 || size_t(i) >= elements_.size()) return CosNullObj();
    return elements_[size_t(i)];
}

int32_t ArrayBody::IndexOf(CosObj value) const {
    for (size_t i = 0; i < elements_.size(); ++i)
        if (CosObjEqual(elements_[i], value)) return int32_t(i);
    return -1;
}

void ArrayBody::SnapshotEnumerations() {
    for (ECRec* rec = enumerations_; rec; rec = rec->previous) {
        if (rec->copied) continue;
        // Both bounds are clamped to the present count. With 5 elements and the procedure running
        // on element 1, the cursor is already 2: elements 2, 3 and 4 are copied, and the record
        // restarts at cursor 0 with end 3.
        const size_t from = std::min<size_t>(rec->cursor, elements_.size());
        const size_t to = std::min<size_t>(rec->end, elements_.size());
        rec->copy.assign(elements_.begin() + ptrdiff_t(from), elements_.begin() + ptrdiff_t(std::max(from, to)));
        rec->cursor = 0;
        rec->end = uint32_t(rec->copy.size());
        rec->copied = true;
    }
}

void ArrayBody::Reserve(uint64_t count) {
    if (count > kMaxElements) KERaiseFatal(COS_ERR_ARRAY_CANNOT_GROW);
    if (count <= elements_.capacity()) return;
    // Room grows geometrically; when that much cannot be had, exactly what
    // is needed is tried.
    const uint64_t doubled = std::max<uint64_t>(uint64_t(elements_.capacity()) * 2, 4);
    // Capacity 4 and count 5 ask for 8; capacity 100 and count 500 ask for 500. The cap keeps
    // doubling from passing the signed 32-bit count.
    const uint64_t wanted = std::min<uint64_t>(std::max(doubled, count), kMaxElements);
    // Reports the new capacity on each way out, so callers that start their own tracker after
    // Reserve do not count this growth again.
    SizeTracker track(this);
    if (KECatchRaise([&] { elements_.reserve(size_t(wanted)); }) == 0) return;
    if (KECatchRaise([&] { elements_.reserve(size_t(count)); }) == 0) return;
    KERaiseFatal(COS_ERR_ARRAY_CANNOT_GROW);
}

KE_vector<uint32_t>* ArrayBody::WeakList(CosObj self) const {
    auto& lists = GetDoc()->weakIndexes;
    auto found = lists.find(self);
    return found == lists.end() ? nullptr : &found->second;
}

void ArrayBody::InsertAt(int32_t i, CosObj value, CosObj self, bool strict) {
    MarkChanged();
    const size_t count = elements_.size();
    SnapshotEnumerations();
    // Room comes before the attach: once value is attached, the insert below needs no allocation
    // that could fail and leave it attached without a slot.
    Reserve(uint64_t(count) + 1);
    SizeTracker track(this);
    AttachToSelf(value, self, strict);
    const size_t at = i < 0 ? 0 : std::min(size_t(i), count);
    elements_.insert(elements_.begin() + ptrdiff_t(at), value);
    if (at < count) {
        // Marks at or behind the insertion point move up with their elements: inserting at 2 turns
        // marks 1 and 3 into 1 and 4. The list stays sorted, as the binary searches in IsWeak and
        // SetWeak need. An append moves no element and skips this.
        if (KE_vector<uint32_t>* marks = WeakList(self))
            for (uint32_t& mark : *marks)
                if (mark >= at) ++mark;
    }
}

void ArrayBody::ReserveMore(size_t count) {
    MarkChanged();
    SnapshotEnumerations();
    SizeTracker track(this);
    Reserve(uint64_t(elements_.size()) + count);
}

void ArrayBody::AppendReserved(CosObj value, CosObj self, bool strict) {
    // Checked before the attach, so that running out of reserved room leaves value unattached. It
    // also means push_back never reallocates here.
    if (elements_.size() == elements_.capacity()) KERaiseFatal(COS_ERR_ARRAY_CANNOT_GROW);
    MarkChanged();
    AttachToSelf(value, self, strict);
    elements_.push_back(value);
}

bool ArrayBody::Put(int32_t i, CosObj value, CosObj self, bool strict) {
    MarkChanged();
    if (i < 0) return false;
    const size_t count = elements_.size();
    if (size_t(i) < count) {
        const CosObj old = elements_[size_t(i)];
        // Storing the same handle again must stop here: going on would attach it and then detach
        // it as the old element.
        if (CosObjSame(old, value)) return false;
        AttachToSelf(value, self, strict);
        // Replacing keeps the count, so no snapshot is taken: an enumeration still walking in
        // place sees the new value if it has not reached i, while one that already holds a copy
        // sees the old.
        elements_[size_t(i)] = value;
        storage_->DetachChild(old, self);
        return true;
    }
    SnapshotEnumerations();
    Reserve(uint64_t(i) + 1);
    SizeTracker track(this);
    AttachToSelf(value, self, strict);
    // Fills the gap with nulls: Put at 5 in an array of 2 makes elements 2 to 4 null. Existing
    // weak marks lie below the old count and stay valid.
    elements_.resize(size_t(i) + 1, CosNullObj());
    elements_[size_t(i)] = value;
    return true;
}

bool ArrayBody::RemoveAt(int32_t i, CosObj self) {
    MarkChanged();
    if (i < 0 || size_t(i) >= elements_.size()) return false;
    SnapshotEnumerations();
    // The handle is kept aside because DetachChild needs it after the erase has overwritten the
    // slot.
    const CosObj old = elements_[size_t(i)];
    {
        SizeTracker track(this);
        elements_.erase(elements_.begin() + i);
    }
    storage_->DetachChild(old, self);
    if (KE_vector<uint32_t>* marks = WeakList(self)) {
        const uint32_t removed = uint32_t(i);
        // The removed element's own mark goes first, then those behind it step down: removing 3
        // turns marks 1, 3 and 5 into 1 and 4. In the other order, a mark at 4 would become 3 and
        // be erased too.
        marks->erase(std::remove(marks->begin(), marks->end(), removed), marks->end());
        for (uint32_t& mark : *marks)
            if (mark > removed) --mark;
    }
    return true;
}

bool ArrayBody::RemoveValue(CosObj value, CosObj self) {
    const int32_t at = IndexOf(value);
    return at >= 0 && RemoveAt(at, self);
}

bool ArrayBody::SetLength(int32_t n, CosObj self) {
    MarkChanged();
    if (n < 0) return false;
    const size_t count = elements_.size();
    if (size_t(n) == count) return false;
    SnapshotEnumerations();
    if (size_t(n) > count) {
        Reserve(uint64_t(n));
        SizeTracker track(this);
        elements_.resize(size_t(n), CosNullObj());
        return true;
    }
    // The tail is detached while its handles can still be read; cutting 5 elements to 2 detaches
    // elements 2, 3 and 4 and later drops the marks from 2 up.
    for (size_t k = size_t(n); k < count; ++k) storage_->DetachChild(elements_[k], self);
    {
        SizeTracker track(this);
        elements_.resize(size_t(n));
    }
    if (KE_vector<uint32_t>* marks = WeakList(self)) {
        const uint32_t cut = uint32_t(n);
        marks->erase(std::remove_if(marks->begin(), marks->end(), [cut](uint32_t mark) { return mark >= cut; }),
                     marks->end());
    }
    return true;
}

bool ArrayBody::Enum(CosObjEnumProc proc, void* clientData) {
    // The end is fixed at the start, so elements appended during the walk are not visited.
    ECRec rec{enumerations_, 0, uint32_t(elements_.size()), false, {}};
    enumerations_ = &rec;
    // Unlinks the record also when proc raises; the record lives on this stack frame and must not
    // stay in the chain after it.
    struct Restore {
        ArrayBody* body;
        ECRec* rec;
        ~Restore() { body->enumerations_ = rec->previous; }
    } restore{this, &rec};
    while (rec.cursor < rec.end) {
        CosObj element = CosNullObj();
        if (rec.copied)
            element = rec.copy[rec.cursor];
        else if (rec.cursor < elements_.size())
            element = elements_[rec.cursor];
        // Moves on before the call, so that a snapshot taken inside proc starts with the next
        // element and the current one is not visited twice.
        ++rec.cursor;
        // Only the low 16 bits of the result count: 0x10000 stops the walk just as 0 does.
        if (uint16_t(proc(element, CosNullObj(), clientData)) == 0) return false;
    }
    return true;
}

bool ArrayBody::IsWeak(int32_t i, CosObj self) const {
    if (i < 0 || size_t(i) >= elements_.size()) return false;
    const KE_vector<uint32_t>* marks = WeakList(self);
    return marks && std::binary_search(marks->begin(), marks->end(), uint32_t(i));
}

bool ArrayBody::SetWeak(int32_t i, bool on, CosObj self) {
    if (i < 0 || size_t(i) >= elements_.size()) return false;
    const uint32_t index = uint32_t(i);
    KE_vector<uint32_t>* marks = WeakList(self);
    if (on) {
        // The document's list is made on the first mark only; clearing a mark never creates one.
        if (!marks) marks = &GetDoc()->weakIndexes[self];
        auto at = std::lower_bound(marks->begin(), marks->end(), index);
        if (at != marks->end() && *at == index) return false;
        // Inserting at the lower bound keeps the list sorted and free of duplicates.
        marks->insert(at, index);
        return true;
    }
    if (!marks) return false;
    auto at = std::lower_bound(marks->begin(), marks->end(), index);
    if (at == marks->end() || *at != index) return false;
    marks->erase(at);
    return true;
}

void ArrayBody::ReleaseChildren(bool destroy, CosObj self) {
    MarkChanged();
    SizeTracker track(this);
    // Ends the running enumerations, so that they do not go on to visit children being released,
    // not even from their copies.
    for (ECRec* rec = enumerations_; rec; rec = rec->previous) rec->cursor = rec->end;
    for (const CosObj element : elements_) {
        if (!CosHandleIsDirectComposite(element)) continue;
        if (destroy)
            storage_->QueueChildFree(element, self);
        else
            storage_->DetachChild(element, self);
    }
    elements_.clear();
}

uint32_t ArrayBody::PackedSize() const noexcept {
    // Computed in 64 bits so that a large count cannot wrap; above the limit the answer is 0,
    // which means no packed form.
    const uint64_t room = kCosPackedCountRoom + uint64_t(kCosPackedValueRoom) * elements_.size();
    return room > kCosPackedBodyLimit ? 0 : uint32_t(room);
}

void ArrayBody::Pack(StructuredDataBuffer& buffer) const {
    const uint32_t own = GetDoc()->index;
    buffer.PutVarint(elements_.size());
    for (const CosObj element : elements_) CosPackValue(buffer, element, own);
}

void ArrayBody::Unpack(StructuredDataBuffer& buffer) {
    MarkChanged();
    const uint32_t count = buffer.GetVarint32();
    // Every value takes a byte at least.
    if (count > kMaxElements || count > buffer.Size() - buffer.Cursor()) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    // Values are read as this body's document's objects, or refused.
    const uint32_t own = GetDoc()->index;
    // Values are read into a separate vector, so a refused one leaves the present elements in
    // place. They are stored without AttachToSelf.
    KE_vector<CosObj> elements(count, CosNullObj());
    for (CosObj& element : elements) {
        if (!CosUnpackValue(buffer, own, &element) || (CosHandleIsDocObj(element) && CosHandleDocIndex(element) != own))
            KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    }
    SizeTracker track(this);
    elements_.swap(elements);
}
