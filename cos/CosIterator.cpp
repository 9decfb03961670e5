/*
 * Walks the entries of an array, dictionary or stream one at a time. CosObjReusableIterator picks
 * an implementation by the object's type in Reset and forwards Next to it until the entries run
 * out. Each implementation's constructor calls Start to fetch the object's master and check its
 * type; on a mismatch it takes no body, and its Next returns false.
 */
#include "cos/CosIterator.h"

#include "cos/ArrayBody.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/DictBody.h"
#include "cos/StreamBody.h"

ObjMaster* CosObjIteratorImplBase::Start(uint8_t expectedType) {
    CosObjGetMaster(holder_, obj_);
    if (!holder_) return nullptr;
    hasWeak_ = holder_->weakMarks != 0;
    return holder_->GetType() == expectedType ? holder_.get() : nullptr;
}

ArrayIteratorImpl::ArrayIteratorImpl(CosObj array) : CosObjIteratorImplBase(array) {
    if (ObjMaster* master = Start(kCosArray)) body_ = master->GetArrayBody();
}

bool ArrayIteratorImpl::Next(CosObj* key, CosObj* value, bool* weak) {
    // The count is read again on each call, so entries appended during the walk are visited too.
    if (!body_ || next_ >= body_->Count()) return false;
    if (key) *key = CosEncodeInlineInteger(next_);
    if (value) *value = body_->Get(next_);
    if (weak) *weak = hasWeak_ && body_->IsWeak(next_, holder_->handle);
    ++next_;
    return true;
}

CosObjIteratorImplBase* ArrayIteratorImpl::Clone() const {
    // The constructor fetches the master again; only the position has to be copied.
    ArrayIteratorImpl* copy = new ArrayIteratorImpl(obj_);
    copy->next_ = next_;
    return copy;
}

DictIteratorImpl::DictIteratorImpl(CosObj dict) : CosObjIteratorImplBase(dict) {
    if (ObjMaster* master = Start(kCosDict)) {
        body_ = master->GetDictBody();
        doc_ = CosObjGetDocRecord(dict);
    }
}

bool DictIteratorImpl::Next(CosObj* key, CosObj* value, bool* weak) {
    if (!body_) return false;
    const DictBody::Map& entries = body_->Entries();
    // Resumes by key, not by index, so removing the entry just returned neither skips nor repeats
    // a neighbour. After B in A, B, C the search gives 2; with B removed it gives 1, which is
    // still C.
    const size_t index = started_ ? body_->UpperBound(last_) : 0;
    if (index >= entries.size()) return false;
    const auto at = entries.begin() + ptrdiff_t(index);
    if (key) *key = CosNewNameFromKey(doc_, false, at->first);
    if (value) *value = at->second;
    if (weak) *weak = hasWeak_ && body_->IsWeak(at->first, holder_->handle);
    last_ = at->first;
    started_ = true;
    return true;
}

CosObjIteratorImplBase* DictIteratorImpl::Clone() const {
    DictIteratorImpl* copy = new DictIteratorImpl(obj_);
    copy->started_ = started_;
    copy->last_ = last_;
    return copy;
}

CosObjReusableIterator::~CosObjReusableIterator() { delete impl_; }

void CosObjReusableIterator::Reset(CosObj obj) {
    delete impl_;
    // Cleared before the type lookup and the allocations, so that if one throws the destructor
    // does not delete the old implementation twice.
    impl_ = nullptr;
    switch (CosObjGetType(obj)) {
        case kCosArray:
            impl_ = new ArrayIteratorImpl(obj);
            break;
        case kCosDict:
            impl_ = new DictIteratorImpl(obj);
            break;
        case kCosStream:
            // A stream's entries are those of its dictionary.
            impl_ = new DictIteratorImpl(CosStreamDict(obj));
            break;
        default:
            // Scalars and strings have no entries.
            break;
    }
}

bool CosObjReusableIterator::Next(CosObj* key, CosObj* value, bool* weak) {
    if (!impl_) return false;
    if (impl_->Next(key, value, weak)) return true;
    // Dropped at the end of the walk, so later calls return false until the next Reset.
    delete impl_;
    impl_ = nullptr;
    return false;
}
