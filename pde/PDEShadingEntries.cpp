// Entries on shadings, patterns, soft masks and transparency groups.
#include "cos/CosDocHandle.h"
#include "include/KEErrors.h"
#include "pde/PDEPattern.h"
#include "pde/PDEShading.h"
#include "pde/PDESoftMask.h"
#include "pde/PDEXGroup.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

namespace {

// Each Check helper passes the client's opaque handle to PDECheckAs with the expected type code,
// so the entries below never reach a member through a handle of another type.
_t_PDEShading* CheckShading(const void* obj) { return PDECheckAs<_t_PDEShading>(obj, kPDEShading); }
_t_PDESoftMask* CheckMask(const void* obj) { return PDECheckAs<_t_PDESoftMask>(obj, kPDESoftMask); }
_t_PDEXGroup* CheckGroup(const void* obj) { return PDECheckAs<_t_PDEXGroup>(obj, kPDEXGroup); }

// The object's own Cos object; any page-content object answers.
void GetCosObjOf(const void* obj, CosObj* out) {
    // The handle is looked at before out, so the object check comes first when both arguments are
    // bad.
    _t_PDEObject* object = PDECheckObject(obj);
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    object->GetCosObjInto(out);
}

// Turns a counted pointer into the raw handle a client receives. The extra AddRef is the client's
// own reference: made's holder drops its reference when it goes out of scope, and a newly created
// object would be gone with it. made must not be empty, because AddRef is called on it directly.
template <class T>
T* Handed(const PDECountedPointer<T>& made) {
    T* result = made.get();
    result->AddRef();
    return result;
}

// Shadings.
void PDEShadingGetCosObj(PDEShading shading, CosObj* obj) {
    // Only a shading is accepted here, while the pattern, mask and group versions go through
    // GetCosObjOf and take whatever PDECheckObject accepts.
    _t_PDEShading* object = CheckShading(shading);
    if (!obj) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *obj = object->GetCosObj();
}

PDEShading PDEShadingCreateFromCosObj(const CosObj* obj, const KEDoubleMatrix* matrix) {
    // obj is dereferenced for the constructor, so null has to be refused first. A good pointer can
    // still fail, since the constructor raises 0x40000003 for a bad "ColorSpace".
    if (!obj) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return PDENewObject<_t_PDEShading>(*obj, matrix);
}

// Patterns.
void PDEPatternGetCosObj(PDEPattern pattern, CosObj* obj) { GetCosObjOf(pattern, obj); }

PDEPattern PDEPatternCreateFromCosObj(const CosObj* obj) {
    // The template argument picks the wrapper class; masks and groups are acquired the same way
    // further down.
    return reinterpret_cast<PDEPattern>(PDECosWrapperAcquire<_t_PDEPattern>(obj));
}

// Soft masks.
PDESoftMask PDESoftMaskCreateFromCosObj(const CosObj* obj) {
    return reinterpret_cast<PDESoftMask>(PDECosWrapperAcquire<_t_PDESoftMask>(obj));
}

PDESoftMask PDESoftMaskCreate(CosDoc doc, int32_t kind, PDEForm form) {
    // The document is checked while the arguments are evaluated, so a bad document is reported
    // before a bad kind, the reverse of PDEXGroupCreate. A form that is not null makes Create
    // raise.
    return Handed(_t_PDESoftMask::Create(CosDocCheck(doc), kind, form));
}

PDESoftMask PDESoftMaskCreateNone(void) { return Handed(_t_PDESoftMask::CreateNone()); }

void PDESoftMaskGetCosObj(PDESoftMask mask, CosObj* obj) { GetCosObjOf(mask, obj); }

// Gives -1 for a dictionary mask, which lets a client tell the two sorts of mask apart.
KEAtom PDESoftMaskGetName(PDESoftMask mask) { return CheckMask(mask)->GetName(); }

PDEForm PDESoftMaskAcquireXGroup(PDESoftMask mask, const KEDoubleMatrix* matrix) {
    // A null result means a name mask; a dictionary mask raises whether or not it has "G".
    return static_cast<PDEForm>(CheckMask(mask)->AcquireXGroup(matrix));
}

void PDESoftMaskSetXGroup(PDESoftMask mask, PDEForm form) { CheckMask(mask)->SetXGroup(form); }

int32_t PDESoftMaskGetBackdropColor(PDESoftMask mask, float* values, int32_t count) {
    // A client can call twice, first with null values to learn the size and then with a buffer.
    // For a backdrop of three numbers the first call gives 3, and a second call with count 2
    // copies two.
    return CheckMask(mask)->GetBackdropColor(values, count);
}

void PDESoftMaskSetBackdropColor(PDESoftMask mask, const float* values, int32_t count) {
    CheckMask(mask)->SetBackdropColor(values, count);
}

CosObj PDESoftMaskGetTransferFn(PDESoftMask mask) { return CheckMask(mask)->GetTransferFn(); }

void PDESoftMaskSetTransferFn(PDESoftMask mask, CosObj function) { CheckMask(mask)->SetTransferFn(function); }

// Transparency groups.
PDEXGroup PDEXGroupCreateFromCosObj(const CosObj* obj) {
    return reinterpret_cast<PDEXGroup>(PDECosWrapperAcquire<_t_PDEXGroup>(obj));
}

PDEXGroup PDEXGroupCreate(CosDoc doc, int32_t kind) {
    // The kind is refused before the document is looked at.
    if (kind != _t_PDEXGroup::kTransparency) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Create returns a counted pointer that ends with this statement, so Handed must add the
    // client's reference within it.
    return Handed(_t_PDEXGroup::Create(CosDocCheck(doc), kind));
}

void PDEXGroupGetCosObj(PDEXGroup group, CosObj* obj) { GetCosObjOf(group, obj); }

KEBool16 PDEXGroupGetKnockout(PDEXGroup group) { return CheckGroup(group)->GetKnockout() ? 1 : 0; }

// Any nonzero value counts as true, so 2 sets the flag just as 1 does.
void PDEXGroupSetKnockout(PDEXGroup group, KEBool16 value) { CheckGroup(group)->SetKnockout(value != 0); }

KEBool16 PDEXGroupGetIsolated(PDEXGroup group) { return CheckGroup(group)->GetIsolated() ? 1 : 0; }

void PDEXGroupSetIsolated(PDEXGroup group, KEBool16 value) { CheckGroup(group)->SetIsolated(value != 0); }

PDEColorSpace PDEXGroupGetColorSpace(PDEXGroup group) {
    // This local pointer releases its reference on return, so Handed adds one for the client
    // first. A group without a space gives null and skips Handed, which cannot take an empty
    // pointer.
    PDECountedPointer<_t_PDEColorSpace> space;
    CheckGroup(group)->GetColorSpace(&space);
    return space ? Handed(space) : nullptr;
}

void PDEXGroupSetColorSpace(PDEXGroup group, PDEColorSpace space) { CheckGroup(group)->SetColorSpace(space); }

}  // namespace

// The entries above are local to this file, so clients reach them only through the rows filled
// here, and a new entry needs its row too. Creators and setters go in with PDE_SERVE_WRITE,
// getters with PDE_SERVE_READ.
void PDEServeShadingEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEShadingGetCosObj, PDEShadingGetCosObj);
    PDE_SERVE_WRITE(procs, PDEShadingCreateFromCosObj, PDEShadingCreateFromCosObj);
    PDE_SERVE_READ(procs, PDEPatternGetCosObj, PDEPatternGetCosObj);
    PDE_SERVE_WRITE(procs, PDEPatternCreateFromCosObj, PDEPatternCreateFromCosObj);
    PDE_SERVE_WRITE(procs, PDESoftMaskCreateFromCosObj, PDESoftMaskCreateFromCosObj);
    PDE_SERVE_WRITE(procs, PDESoftMaskCreate, PDESoftMaskCreate);
    PDE_SERVE_WRITE(procs, PDESoftMaskCreateNone, PDESoftMaskCreateNone);
    PDE_SERVE_READ(procs, PDESoftMaskGetCosObj, PDESoftMaskGetCosObj);
    PDE_SERVE_READ(procs, PDESoftMaskGetName, PDESoftMaskGetName);
    PDE_SERVE_READ(procs, PDESoftMaskAcquireXGroup, PDESoftMaskAcquireXGroup);
    PDE_SERVE_WRITE(procs, PDESoftMaskSetXGroup, PDESoftMaskSetXGroup);
    PDE_SERVE_READ(procs, PDESoftMaskGetBackdropColor, PDESoftMaskGetBackdropColor);
    PDE_SERVE_WRITE(procs, PDESoftMaskSetBackdropColor, PDESoftMaskSetBackdropColor);
    PDE_SERVE_READ(procs, PDESoftMaskGetTransferFn, PDESoftMaskGetTransferFn);
    PDE_SERVE_WRITE(procs, PDESoftMaskSetTransferFn, PDESoftMaskSetTransferFn);
    PDE_SERVE_WRITE(procs, PDEXGroupCreateFromCosObj, PDEXGroupCreateFromCosObj);
    PDE_SERVE_WRITE(procs, PDEXGroupCreate, PDEXGroupCreate);
    PDE_SERVE_READ(procs, PDEXGroupGetCosObj, PDEXGroupGetCosObj);
    PDE_SERVE_READ(procs, PDEXGroupGetKnockout, PDEXGroupGetKnockout);
    PDE_SERVE_WRITE(procs, PDEXGroupSetKnockout, PDEXGroupSetKnockout);
    PDE_SERVE_READ(procs, PDEXGroupGetIsolated, PDEXGroupGetIsolated);
    PDE_SERVE_WRITE(procs, PDEXGroupSetIsolated, PDEXGroupSetIsolated);
    PDE_SERVE_READ(procs, PDEXGroupGetColorSpace, PDEXGroupGetColorSpace);
    PDE_SERVE_WRITE(procs, PDEXGroupSetColorSpace, PDEXGroupSetColorSpace);
}
