// Entries on form elements, PostScript elements and generic XObjects.
#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEForm.h"
#include "pde/PDEFormAtoms.h"
#include "pde/PDEPattern.h"
#include "pde/PDEXGroup.h"
#include "pde/PDEXObject.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

using namespace pdeform;

namespace {

_t_PDEForm* CheckForm(const void* obj) { return PDECheckAs<_t_PDEForm>(obj, kPDEForm); }

template <class T>
T* Handed(const PDECountedPointer<T>& held) {
    // The local counted pointer gives up its reference when the entry returns; the one added here
    // belongs to the caller, who must release it. held must not be empty.
    T* result = held.get();
    result->AddRef();
    return result;
}

void PDEFormGetCosObj(PDEForm form, CosObj* obj) {
    _t_PDEForm* object = CheckForm(form);
    if (!obj) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    object->GetCosObjInto(obj);
}

PDEXGroup PDEFormGetXGroup(PDEForm form) {
    const CosObj group = CosDictGet(CheckForm(form)->XObjectDict(), kAtomGroup);
    if (CosObjIsNull(group)) return nullptr;
    return reinterpret_cast<PDEXGroup>(PDECosWrapperAcquire<_t_PDEXGroup>(&group));
}

KEBool16 PDEFormHasXGroup(PDEForm form) { return CosDictKnown(CheckForm(form)->XObjectDict(), kAtomGroup) ? 1 : 0; }

PDEEmitFlags PDEFormGetEmitFlags(PDEForm form) { return CheckForm(form)->emitFlags; }

PDEContent PDEFormAcquireContent(PDEForm form) {
    _t_PDEForm* object = CheckForm(form);
    PDECountedPointer<_t_PDEContent> content;
    // Parses the stream if no content is cached; later calls hand out the same object until it is
    // replaced or dropped, so callers share its edits.
    object->GetContent(&content);
    return reinterpret_cast<PDEContent>(Handed(content));
}

void PDEFormSetXGroup(PDEForm form, PDEXGroup group) {
    _t_PDEForm* object = CheckForm(form);
    _t_PDEXGroup* attrs = PDECheckAs<_t_PDEXGroup>(group, kPDEXGroup);
    const CosObj dict = object->XObjectDict();
    _t_CosDoc* doc = PDECosObjGetDoc(dict);
    CosObj value = attrs->GetCosObj();
    // A group of another document cannot be referenced from here, so it is copied. One that
    // belongs to this document, or to none, is stored as it is.
    if (CosObjIsDocObj(value) && PDECosObjGetDoc(value) != doc) value = PDECosObjCopyToDoc(doc, value, false);
    CosDictPut(dict, kAtomGroup, value);
    // The next GetContent parses the stream again. Edits to a content acquired earlier that were
    // not passed to SetContent are missing from the new one.
    object->content.Reset();
}

void PDEFormSetContent(PDEForm form, PDEContent content) {
    _t_PDEForm* object = CheckForm(form);
    _t_PDEContent* given = PDECheckAs<_t_PDEContent>(content, kPDEContent);
    // Writes into the XObject's stream at once, so other forms that parse the same XObject
    // afterwards read the new data.
    object->SetContent(PDECountedPointer<_t_PDEContent>(given));
}

PDEForm PDEFormDuplicate(PDEForm form) {
    _t_PDEForm* object = CheckForm(form);
    const CosObj xobject = object->XObject();
    // The XObject itself is copied within its document, so SetContent on the duplicate writes to a
    // stream of its own. Placement and kept resources carry over; emit flags, text state and font
    // start at their defaults.
    const CosObj copy = PDECosObjCopyAll(PDECosObjGetDoc(xobject), xobject, CosObjIsIndirect(xobject) != 0);
    return reinterpret_cast<PDEForm>(
        PDENewObject<_t_PDEForm>(copy, &object->keptResources, &object->matrix, CountedPointer<RefCountedObj>()));
}

void PDEObjectGetBBoxUnchecked(PDEObject obj, KEDoubleRect* bbox) {
    // Any page-content object; a handle that is none is still refused.
    _t_PDEObject* object = PDECheckObject(obj);
    if (!bbox) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    object->GetBBox(bbox);
}

void PDEFormSetEmitFlags(PDEForm form, PDEEmitFlags flags) {
    _t_PDEForm* object = CheckForm(form);
    // Of the two lowest bits only the second may be set: 0x12 & 3 is 2 and passes, while 0x13
    // gives 3 and 0x10 gives 0, and both raise. Writing adds kPDEFormEmitBase, so 0x02 is stored
    // as given but emitted as 0x12.
    if ((flags & 3) != 2) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    object->emitFlags = flags;
}

void PDEFormGetEffectiveMatrix(PDEForm form, KEDoubleMatrix* matrix) {
    _t_PDEForm* object = CheckForm(form);
    if (!matrix) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *matrix = object->EffectiveMatrix();
}

PDEForm PDEFormCreateFromCosObj(const CosObj* xobject, const CosObj* resources, const KEDoubleMatrix* matrix) {
    return reinterpret_cast<PDEForm>(PDEFormCreate(xobject, resources, matrix));
}

PDEPS PDEPSCreate(const CosObj* xobject) {
    if (!xobject) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return reinterpret_cast<PDEPS>(PDENewObject<_t_PDEPS>(*xobject, nullptr));
}

void PDEPSGetCosObj(PDEObject obj, CosObj* cosObj) {
    _t_PDEObject* object = PDECheckObject(obj);
    if (!cosObj) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    object->GetCosObjInto(cosObj);
}

PDEObject PDEXObjectCreate(const CosObj* xobject) {
    return reinterpret_cast<PDEObject>(PDECosWrapperAcquire<_t_PDEXObject>(xobject));
}

}  // namespace

// The functions above have internal linkage, so callers elsewhere reach them through this table; a
// new entry needs its line here.
void PDEServeFormEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEFormGetCosObj, PDEFormGetCosObj);
    PDE_SERVE_READ(procs, PDEFormGetXGroup, PDEFormGetXGroup);
    PDE_SERVE_READ(procs, PDEFormHasXGroup, PDEFormHasXGroup);
    PDE_SERVE_READ(procs, PDEFormGetEmitFlags, PDEFormGetEmitFlags);
    // Acquiring content is served as a write: GetContent may store a newly parsed content in the
    // form.
    PDE_SERVE_WRITE(procs, PDEFormAcquireContent, PDEFormAcquireContent);
    PDE_SERVE_WRITE(procs, PDEFormSetXGroup, PDEFormSetXGroup);
    PDE_SERVE_WRITE(procs, PDEFormSetContent, PDEFormSetContent);
    PDE_SERVE_WRITE(procs, PDEFormDuplicate, PDEFormDuplicate);
    PDE_SERVE_WRITE(procs, PDEObjectGetBBoxUnchecked, PDEObjectGetBBoxUnchecked);
    PDE_SERVE_WRITE(procs, PDEFormSetEmitFlags, PDEFormSetEmitFlags);
    PDE_SERVE_WRITE(procs, PDEFormGetEffectiveMatrix, PDEFormGetEffectiveMatrix);
    PDE_SERVE_WRITE(procs, PDEFormCreateFromCosObj, PDEFormCreateFromCosObj);
    PDE_SERVE_WRITE(procs, PDEPSCreate, PDEPSCreate);
    PDE_SERVE_READ(procs, PDEPSGetCosObj, PDEPSGetCosObj);
    PDE_SERVE_WRITE(procs, PDEXObjectCreate, PDEXObjectCreate);
}
