/*
 * Checks the untyped handles that clients pass in, and gives the object, element and Cos-element
 * classes their default behaviour. The defaults are of two kinds: some give a neutral answer, such
 * as a null object or a 1 to go on, and others raise until a class overrides them. Cos elements
 * reach their Cos object through a counted wrapper, which may be absent. Client tags hang on any
 * object, in a list that is made when first needed.
 */
#include "pde/PDEObject.h"

#include "cos/CosHandle.h"
#include "include/KEErrors.h"
#include "pde/PDECosObj.h"
#include "support/KEExceptions.h"
#include "pde/PDEClip.h"
#include "support/KESafeString.h"

namespace {

// A Cos element's wrapper and a class without a matrix answer these.
const KEDoubleMatrix kZeroMatrix = {0, 0, 0, 0, 0, 0};

constexpr KEErrorCode kWrongObject = 0x40100002;

}  // namespace

// An operation a class does not have. A raise of code 0 would reach the
// client as no error at all, so it is refused as a wrong object.
void PDERaiseUnsupported() { KERaiseFatal(kWrongObject); }

// Accepts any known type. The type is read through a virtual call, so a pointer that is not null
// must be the address of a live _t_PDEObject; the check cannot recognise anything else.
_t_PDEObject* PDECheckObject(const void* obj) {
    auto* object = static_cast<_t_PDEObject*>(const_cast<void*>(obj));
    if (!object || object->GetType() >= kPDETypeLimit) KERaiseFatal(kWrongObject);
    return object;
}

// The type must match exactly: a handle to a group is refused where a container is asked for,
// though both are elements.
_t_PDEObject* PDECheckType(const void* obj, PDEType type) {
    auto* object = static_cast<_t_PDEObject*>(const_cast<void*>(obj));
    if (!object || object->GetType() != type) KERaiseFatal(kWrongObject);
    return object;
}

// Tells page elements from other objects such as colour spaces. A new element type must be added
// to this list, or PDERequireElement will refuse it.
bool PDEObjectIsElement(const void* obj) noexcept {
    if (!obj) return false;
    switch (static_cast<const _t_PDEObject*>(obj)->GetType()) {
        case kPDEText:
        case kPDEPath:
        case kPDEImage:
        case kPDEForm:
        case kPDEPS:
        case kPDEPlace:
        case kPDEContainer:
        case kPDEShading:
        case kPDEGroup:
        case kPDEUnknown:
        case kPDEBeginContainer:
        case kPDEEndContainer:
        case kPDEBeginGroup:
        case kPDEEndGroup:
            return true;
        default:
            return false;
    }
}

_t_PDEElement* PDERequireElement(const void* obj) {
    if (!PDEObjectIsElement(obj)) KERaiseFatal(kWrongObject);
    // The cast down to an element is valid only because the type was tested just before; null was
    // refused there too.
    return static_cast<_t_PDEElement*>(const_cast<_t_PDEObject*>(static_cast<const _t_PDEObject*>(obj)));
}

_t_PDEObject::~_t_PDEObject() { delete tags_; }

void _t_PDEObject::Dump(uint32_t level, PDEDumpProc proc, void* clientData) { DumpTypeLine(level, proc, clientData); }

void _t_PDEObject::DumpTypeLine(uint32_t, PDEDumpProc proc, void* clientData) {
    if (!proc) return;
    char line[80];
    KEsprintf_safe(line, "    Type: %s   Refcount: %d", GetTypeName(), static_cast<int>(refCount));
    proc(this, line, clientData);
}

CosObj _t_PDEObject::GetCosObj() { return CosNullObj(); }

void _t_PDEObject::GetCosObjInto(CosObj*) {}

CosObj _t_PDEObject::GetCosObjForDoc(_t_CosDoc*) { return CosNullObj(); }

void _t_PDEObject::SetCosObj(CosObj, uint16_t) {}

// A result of 1 lets the enumeration go on and 0 stops it, so an object without resources must
// answer 1.
int32_t _t_PDEObject::EnumResources(PDEResourceEnumProc, void*) { return 1; }

void _t_PDEObject::GetBBox(KEDoubleRect*) { PDERaiseUnsupported(); }

void _t_PDEObject::SetMatrix(const KEDoubleMatrix*) { PDERaiseUnsupported(); }

const KEDoubleMatrix* _t_PDEObject::GetMatrix() { PDERaiseUnsupported(); }

void _t_PDEObject::SetTag(void* clientId, uint32_t key, void* value) {
    // A null value means removal, which lets a null from GetTag stand for a missing tag.
    if (!value) {
        RemoveTag(clientId, key);
        return;
    }
    PDECountedPointer<PDETag> tag(new PDETag(clientId, key, value));
    if (!tags_) tags_ = new KE_list<PDECountedPointer<PDETag>>;
    tags_->push_back(tag);
}

void* _t_PDEObject::GetTag(void* clientId, uint32_t key) const noexcept {
    if (!tags_) return nullptr;
    for (const PDECountedPointer<PDETag>& tag : *tags_)
        if (tag->clientId == clientId && tag->key == key) return tag->value;
    return nullptr;
}

void _t_PDEObject::RemoveTag(void* clientId, uint32_t key) noexcept {
    if (!tags_) return;
    for (auto it = tags_->begin(); it != tags_->end(); ++it) {
        if ((*it)->clientId == clientId && (*it)->key == key) {
            // Erasing invalidates the iterator, so the loop must be left at once.
            tags_->erase(it);
            return;
        }
    }
}

int32_t _t_PDEElement::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    if (!clip) return 1;
    return clip->EnumResources(proc, clientData) ? 1 : 0;
}

void _t_PDEElement::GetBBox(KEDoubleRect* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Puts reversed edges in order, in the stored box as well: left 300 and right 100 become 100
    // and 300. An unset box is returned unchanged, so callers have to test for it.
    if (!PDEBoxIsUnset(bbox)) {
        if (bbox.left > bbox.right) std::swap(bbox.left, bbox.right);
        if (bbox.bottom > bbox.top) std::swap(bbox.bottom, bbox.top);
    }
    *out = bbox;
}

// This matrix is all zeros and not the identity: used as a transform it would send every point to
// the origin.
const KEDoubleMatrix* _t_PDEElement::GetMatrix() { return &kZeroMatrix; }

bool _t_PDEElement::CanBeInClip() { return false; }

void _t_PDEElement::Copy(PDECountedPointer<_t_PDEElement>*, uint32_t) { PDERaiseUnsupported(); }

bool _t_PDEElement::HasGState(PDEGraphicState*, uint32_t) { return false; }

void _t_PDEElement::GetGState(PDEGraphicState*, uint32_t) { KERaiseFatal(kWrongObject); }

void _t_PDEElement::NotSupported17() { KERaiseFatal(kWrongObject); }

void _t_PDEElement::SetGState(const _t_PDEGraphicStatePriv*) { KERaiseFatal(kWrongObject); }

void _t_PDEElement::NotifyAdded(_t_PDEContent*) {}

void _t_PDEElement::NotifyRemoved(_t_PDEContent*) {}

void _t_PDEElement::SetMCInfo(const CountedPointer<PEMCInfoRec>&) { KERaiseFatal(kWrongObject); }

// A plain element visits just itself, and a 0 from proc stops the walk. Containers override this
// to walk their group.
int32_t _t_PDEElement::Walk(PDEWalkProc proc, void* clientData) { return proc(this, clientData) ? 1 : 0; }

void _t_PDEElement::GetContent(PDECountedPointer<_t_PDEContent>*) { PDERaiseUnsupported(); }

void _t_PDEElement::SetContent(const PDECountedPointer<_t_PDEContent>&) { PDERaiseUnsupported(); }

CosObj _t_PDECosElement::GetCosObj() { return wrapper ? wrapper->GetCosObj() : CosNullObj(); }

void _t_PDECosElement::GetCosObjInto(CosObj* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *out = GetCosObj();
}

CosObj _t_PDECosElement::GetCosObjForDoc(_t_CosDoc* target) {
    return wrapper ? wrapper->GetCosObjForDoc(target) : CosNullObj();
}

// The wrapper is fetched into a local first, so if that raises the element keeps its old one. The
// second argument has no effect here.
void _t_PDECosElement::SetCosObj(CosObj obj, uint16_t) {
    PDECountedPointer<_t_PDEObject> found;
    PDECosObjAcquireWrapper(&found, obj);
    wrapper = found;
}
