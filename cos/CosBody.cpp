/*
 * Code shared by the body classes: attaching children, charging memory to the storage and
 * rebuilding a body from its packed form. The charge is reported as pairs of old and new size, so
 * each change must be reported exactly once for the storage's total to hold.
 */
#include "cos/CosBody.h"

#include "cos/ArrayBody.h"
#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/StringBody.h"

_t_CosDoc* CosBody::GetDoc() const noexcept { return storage_->doc; }

void CosBody::AttachToSelf(CosObj value, CosObj self, bool strict) {
    _t_CosDoc* doc = storage_ ? storage_->doc : nullptr;
    if (doc && CosHandleIsDocObj(self) && CosHandleDocIndex(self) == doc->index)
        CosObjAttachIn(doc, value, self, strict);
    else
        CosObjAttach(value, self, strict);
}

// MemorySize is virtual, so this and UnregisterFootprint must be called from the concrete class,
// while its part of the object exists.
void CosBody::RegisterFootprint() noexcept { storage_->AdjustMemory(0, MemorySize()); }

void CosBody::UnregisterFootprint() noexcept { storage_->AdjustMemory(MemorySize(), 0); }

SizeTracker::~SizeTracker() { body_->GetStorage()->AdjustMemory(before_, body_->MemorySize()); }

CosBody* CosBody::NewFromPacked(CosStorageManager* storage, uint8_t type, StructuredDataBuffer& buffer) {
    CosBody* body;
    switch (type) {
        case kCosString:
            body = new StringBody(storage);
            break;
        case kCosDict:
            body = new DictBody(storage);
            break;
        case kCosArray:
            body = new ArrayBody(storage, 0);
            break;
        default:
            return nullptr;
    }
    // When Unpack raises, deleting the body also takes its memory charge back, before the error
    // goes on to the caller.
    try {
        body->Unpack(buffer);
    } catch (...) {
        delete body;
        throw;
    }
    return body;
}
