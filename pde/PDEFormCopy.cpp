// Writing a form's XObject into another document: its content is emitted
// again there, once per target document, and the XObject's own entries
// that matter for painting follow it.
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEDoc.h"
#include "pde/PDEForm.h"
#include "pde/PDEFormAtoms.h"
#include "pde/content/PDEContentEmit.h"
#include "support/KEExceptions.h"

using namespace pdeform;

namespace {

// The innermost mark of the calling thread.
thread_local PDEFormCopyMark* gMarks = nullptr;

void PutCopy(_t_CosDoc* target, CosObj from, CosObj to, KEAtom key, bool indirect) {
    const CosObj value = CosDictGet(from, key);
    if (!CosObjIsNull(value)) CosDictPut(to, key, PDECosObjCopyToDoc(target, value, indirect));
}

// "Ref" of a reference XObject: the file name and the page travel; the
// dictionary is kept only when both were there.
void CopyRef(_t_CosDoc* target, CosObj from, CosObj to) {
    const CosObj ref = CosDictGet(from, kAtomRef);
    if (CosObjGetType(ref) != kCosDict) return;
    const CosObj made = CosNewDict(target, true, 3);
    bool complete = false;
    const KEErrorCode code = KECatchRaise([&] {
        const CosObj file = CosDictGet(ref, kAtomF);
        const bool hasFile = CosObjGetType(file) == kCosString;
        if (hasFile) CosDictPut(made, kAtomF, PDECosObjCopyToDoc(target, file, false));
        const bool hasPage = !CosObjIsNull(CosDictGet(ref, kAtomPage));
        PutCopy(target, ref, made, kAtomPage, false);
        PutCopy(target, ref, made, kAtomID, false);
        complete = hasFile && hasPage;
        if (complete) CosDictPut(to, kAtomRef, made);
    });
    if (code || !complete) KECatchRaise([&] { CosObjDestroy(made); });
    if (code) KERaiseFatal(code);
}

}  // namespace

PDEFormCopyMark::PDEFormCopyMark(const _t_PDEObject* wrapper, const _t_CosDoc* target)
    : wrapper_(wrapper), target_(target), next_(gMarks) {
    gMarks = this;
}

PDEFormCopyMark::~PDEFormCopyMark() { gMarks = next_; }

bool PDEFormCopyMark::IsMarked(const _t_PDEObject* wrapper, const _t_CosDoc* target) noexcept {
    for (const PDEFormCopyMark* mark = gMarks; mark; mark = mark->next_)
        if (mark->wrapper_ == wrapper && mark->target_ == target) return true;
    return false;
}

CosObj _t_PDEForm::GetCosObjForDoc(_t_CosDoc* target) {
    if (!target) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj xobject = XObject();
    if (CosObjGetType(xobject) != kCosStream) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The form's own document must keep content state (0x40000003).
    PDEDocFromCosDoc(PDECosObjGetDoc(xobject));
    CosObj found;
    if (PDEDocGetCosForWrapper(target, wrapper.get(), &found)) return found;

    // A form that paints itself, directly or through other forms, would
    // come back here before its copy is registered: refuse it.
    if (PDEFormCopyMark::IsMarked(wrapper.get(), target)) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    const PDEFormCopyMark mark(wrapper.get(), target);

    PDECountedPointer<_t_PDEContent> body;
    GetContent(&body);
    const CosObj dict = CosStreamDict(xobject);
    const PDEContentAttrs attrs = {};
    PDEFilterArray flate = {};
    flate.count = 1;
    flate.spec[0].decodeParms = CosNullObj();
    flate.spec[0].encodeParms = CosNullObj();
    flate.spec[0].name = kAtomFlateDecode;
    const PDEFilterArray* filters = CosDictKnown(dict, kAtomFilter) ? &flate : nullptr;
    CosObj stream = CosNullObj();
    CosObj resources = CosNullObj();
    PDEContentEmitStream(body.get(), emitFlags | kPDEFormEmitBase, &attrs, sizeof attrs, target, filters, &stream,
                         &resources);
    if (body->mcInfo) body->mcInfo->StreamWritten(stream);
    PDEDocRegister(stream, wrapper.get());

    const CosObj made = CosStreamDict(stream);
    // The writer makes a plain content stream; painting it with "Do" needs
    // it to say what it is.
    CosDictPut(made, kAtomType, CosNewName(target, false, kAtomXObject));
    CosDictPut(made, kAtomSubtype, CosNewName(target, false, kAtomForm));
    PutCopy(target, dict, made, kAtomBBox, false);
    PutCopy(target, dict, made, kAtomMatrix, false);
    PutCopy(target, dict, made, kAtomOPI, true);
    PutCopy(target, dict, made, kAtomGroup, true);
    const CosObj oc = CosDictGet(dict, kAtomOC);
    if (!CosObjIsNull(oc)) {
        const CosObj copied = PDECosObjCopyToDocWithOC(target, oc, true);
        if (!CosObjIsNull(copied)) CosDictPut(made, kAtomOC, copied);
    }
    CopyRef(target, dict, made);
    CosDictPut(made, kAtomResources, resources);
    return stream;
}
