// Form elements: creation, box, parsing on demand and writing back.
#include "pde/PDEForm.h"

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDECosObj.h"
#include "pde/PDEFormAtoms.h"
#include "pde/PDETextItem.h"
#include "pde/content/PDEContentEmit.h"
#include "pde/content/PDEContentParse.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

using namespace pdeform;

namespace {

// SetContent raises this for a null or wrongly typed content; an XObject that is no stream raises
// KE_ERR_BAD_PARAMETER.
constexpr KEErrorCode kWrongObject = 0x40100002;
constexpr KEDoubleMatrix kIdentity = {1, 0, 0, 1, 0, 0};

void RequireStream(CosObj obj) {
    if (CosObjGetType(obj) != kCosStream) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

}  // namespace

_t_PDEForm::_t_PDEForm(CosObj xobject, const CosObj* resources, const KEDoubleMatrix* m,
                       const CountedPointer<RefCountedObj>& state)
    : _t_PDEGraphicElement(xobject, m),
      keptResources(CosNullObj()),
      textState(PDETextStateDefault),
      parseState(state) {
    RequireStream(xobject);
    // The XObject's own entry wins. What is kept here serves GetContent as a fallback and is not
    // written to the dictionary.
    if (resources && !CosObjIsNull(*resources) && !CosDictKnown(XObjectDict(), kAtomResources))
        keptResources = *resources;
    RecomputeBox();
}

// The base starts detached and CopyConstruct fills it in. content and parseState stay empty, so
// the copy parses the stream itself on its first GetContent instead of sharing the source's parsed
// content.
_t_PDEForm::_t_PDEForm(const _t_PDEForm& source, uint32_t flags)
    : _t_PDEGraphicElement(CosNullObj(), nullptr), keptResources(CosNullObj()), textState(source.textState) {
    CopyConstruct(source, flags);
}

_t_PDEForm::~_t_PDEForm() {
    font.Reset();
    parseState.Reset();
    content.Reset();
}

void _t_PDEForm::CopyConstruct(const _t_PDEForm& source, uint32_t flags) {
    _t_PDEGraphicElement::CopyConstruct(source, flags);
    keptResources = source.keptResources;
    textState = source.textState;
    emitFlags = source.emitFlags;
    font = source.font;
}

CosObj _t_PDEForm::XObject() { return wrapper ? wrapper->GetCosObj() : CosNullObj(); }

CosObj _t_PDEForm::XObjectDict() {
    const CosObj obj = XObject();
    return CosObjGetType(obj) == kCosStream ? CosStreamDict(obj) : obj;
}

// For example, a form Matrix that scales by 2 and a placement that moves by (10, 0) take the point
// (1, 1) to (2, 2) and then to (12, 2). Without a readable Matrix the placement stands alone.
KEDoubleMatrix _t_PDEForm::EffectiveMatrix() {
    KEDoubleMatrix form;
    if (!PDECosDictGetMatrix(XObjectDict(), kAtomMatrix, &form)) return matrix;
    KEDoubleMatrix result;
    // The form's own matrix maps first, the placement after it.
    KEDoubleMatrixConcat(&result, &matrix, &form);
    return result;
}

// The box is derived, so a change of the matrix, the XObject or its BBox must be followed by this
// call. A BBox of 0 0 10 10 without a form Matrix, placed by a move of (5, 5), gives 5 5 15 15.
void _t_PDEForm::RecomputeBox() {
    KEDoubleRect box;
    if (!PDECosDictGetRect(XObjectDict(), kAtomBBox, &box)) {
        bbox = kPDEUnsetBox;
        return;
    }
    const KEDoubleMatrix effective = EffectiveMatrix();
    KEDoubleMatrixTransformRect(&bbox, &effective, &box);
}

void _t_PDEForm::SetMatrix(const KEDoubleMatrix* m) {
    if (!m) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    matrix = *m;
    RecomputeBox();
}

void _t_PDEForm::SetCosObj(CosObj obj, uint16_t) {
    RequireStream(obj);
    PDECountedPointer<_t_PDEObject> held;
    PDECosObjAcquireWrapper(&held, obj);
    wrapper = held;
    // The cached content was parsed from the former stream; if it stayed, GetContent would return
    // it for the new one. keptResources is left alone and remains the fallback.
    content.Reset();
    // The box follows the new XObject's "BBox" and "Matrix".
    RecomputeBox();
}

int32_t _t_PDEForm::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    if (!_t_PDEGraphicElement::EnumResources(proc, clientData)) return 0;
    return proc(this, this, clientData) ? 1 : 0;
}

void _t_PDEForm::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) {
    PDECountedPointer<_t_PDEForm> copy = PDEMakeCounted<_t_PDEForm>(*this, flags);
    *out = PDECountedPointer<_t_PDEElement>(copy.get());
}

void _t_PDEForm::GetContent(PDECountedPointer<_t_PDEContent>* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (content) {
        *out = content;
        return;
    }
    const CosObj stream = XObject();
    RequireStream(stream);
    const CosObj dict = XObjectDict();
    CosObj resources = CosDictGet(dict, kAtomResources);
    if (CosObjIsNull(resources)) resources = keptResources;
    PDECountedPointer<_t_PDEContent> parsed;
    PDEContentParse(&parsed, stream, CosObjIsNull(resources) ? nullptr : &resources, font.get());
    PDEContentAttrs attrs = parsed->attrs;
    attrs.flags |= PDE_CONTENT_FORM;
    attrs.formMatrix = kIdentity;
    PDECosDictGetMatrix(dict, kAtomMatrix, &attrs.formMatrix);
    attrs.formBBox = {0, 0, 0, 0};
    PDECosDictGetRect(dict, kAtomBBox, &attrs.formBBox);
    PDEContentSetAttrs(parsed.get(), &attrs);
    // Cached last, so a raise while parsing or setting attributes leaves the form without content
    // and the next call starts over.
    content = parsed;
    *out = parsed;
}

void _t_PDEForm::SetContent(const PDECountedPointer<_t_PDEContent>& next) {
    if (!next || next->GetType() != kPDEContent) KERaiseFatal(kWrongObject);
    const CosObj stream = XObject();
    RequireStream(stream);
    const CosObj dict = CosStreamDict(stream);
    _t_CosDoc* doc = PDECosObjGetDoc(stream);
    const PDEContentAttrs attrs = next->attrs;

    // The XObject's own filters encode the new data, so that the data can
    // be copied under the dictionary it already has. The record is freed
    // with this frame, also when writing fails.
    const uint32_t filterCount = PDEFilterArrayFromCosDict(dict, nullptr);
    KE_vector<uint32_t> filterWords;
    PDEFilterArray* filters = nullptr;
    if (filterCount) {
        // Sizes the record in whole 32-bit words: the specs, one more word, and 3 to round up. A
        // total of 30 bytes gives 33 / 4 = 8 words, or 32 bytes.
        filterWords.assign((size_t(filterCount) * sizeof(PDEFilterSpec) + sizeof(uint32_t) + 3) / 4, 0);
        filters = reinterpret_cast<PDEFilterArray*>(filterWords.data());
        PDEFilterArrayFromCosDict(dict, filters);
    }

    CosObj written = CosNullObj();
    CosObj resources = CosNullObj();
    // The content goes to a separate stream first, so a raise in the writer comes before the
    // XObject's dictionary or data is touched.
    PDEContentEmitStream(next.get(), emitFlags | kPDEFormEmitBase, &attrs, sizeof attrs, doc, filters, &written,
                         &resources);
    const CosObj writtenDict = CosStreamDict(written);
    const CosObj box = CosDictGet(writtenDict, kAtomBBox);
    if (!CosObjIsNull(box)) CosDictPut(dict, kAtomBBox, PDECosObjCopyToDoc(doc, box, false));
    // Only the data moves into the existing stream object, so the wrapper and references to the
    // XObject stay valid.
    CosStreamCopyData(&written, &stream, &dict);
    if (next->mcInfo) next->mcInfo->StreamWritten(stream);
    RecomputeBox();
    // The new data refers to the resources the writer returned, so the former Resources must not
    // stay beside it.
    CosDictPut(dict, kAtomResources, resources);
    // Shared, not copied: later edits to next show through GetContent but reach the stream only
    // with another SetContent.
    content = next;
}

_t_PDEForm* PDEFormCreate(const CosObj* xobject, const CosObj* resources, const KEDoubleMatrix* m) {
    if (!xobject) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    RequireStream(*xobject);
    const CosObj dict = CosStreamDict(*xobject);
    if (resources && !CosObjIsNull(*resources) && !CosDictKnown(dict, kAtomResources)) {
        _t_CosDoc* doc = PDECosObjGetDoc(*xobject);
        const CosObj given = *resources;
        if (CosObjIsDocObj(given) && PDECosObjGetDoc(given) != doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        // An indirect dictionary is referenced as it is, which works only within one document;
        // hence the check above. Once it is stored, the constructor finds Resources and keeps
        // nothing itself.
        CosDictPut(dict, kAtomResources,
                   CosObjIsIndirect(given) ? given : PDECosObjCopyDirectToDoc(doc, given, false));
    }
    return PDENewObject<_t_PDEForm>(*xobject, resources, m, CountedPointer<RefCountedObj>());
}
