// A form element: one painting of a form XObject. It parses the XObject's
// stream into a content on first demand, writes an edited content back into
// the same stream, and re-emits its content when it is copied into another
// document.
#pragma once

#include "pde/PDEClip.h"
#include "pde/PDEContent.h"
#include "pde/PDEFont.h"
#include "pde/PDEGraphicElement.h"

// Emit flags a form always hands to the content writer.
constexpr PDEEmitFlags kPDEFormEmitBase = 0x12;

struct _t_PDEForm : public _t_PDEGraphicElement {
    // xobject must be a stream (0x40000003 otherwise). resources (may be
    // null) are kept only when the XObject has no "Resources" of its own;
    // parseState is what the content reader hands over, null otherwise.
    _t_PDEForm(CosObj xobject, const CosObj* resources, const KEDoubleMatrix* matrix,
               const CountedPointer<RefCountedObj>& parseState);
    // A copy as Copy makes it (see CopyConstruct).
    _t_PDEForm(const _t_PDEForm& source, uint32_t flags);
    ~_t_PDEForm() override;

    PDEType GetType() const override { return kPDEForm; }
    const char* GetTypeName() const override { return "PDEForm"; }
    CosObj GetCosObjForDoc(_t_CosDoc* target) override;
    void SetCosObj(CosObj obj, uint16_t move) override;
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    void SetMatrix(const KEDoubleMatrix* matrix) override;
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
    void GetContent(PDECountedPointer<_t_PDEContent>* out) override;
    void SetContent(const PDECountedPointer<_t_PDEContent>& content) override;

    // The base copied with flags; the same kept resources, text state and
    // emit flags; no content and no parse state.
    void CopyConstruct(const _t_PDEForm& source, uint32_t flags);
    // The XObject's stream (the null object once detached).
    CosObj XObject();
    // The XObject's dictionary.
    CosObj XObjectDict();
    // The form's "Matrix" followed by the placement matrix.
    KEDoubleMatrix EffectiveMatrix();
    // The XObject's "BBox" under the effective matrix into the element's box.
    void RecomputeBox();

    CosObj keptResources;
    PDECountedPointer<_t_PDEContent> content;
    PDETextStateRec textState;
    PDEEmitFlags emitFlags = kPDEFormEmitBase;
    CountedPointer<RefCountedObj> parseState;
    // The font in effect where the form is drawn: the current font when its
    // content is read (none when the form is drawn before any font is set).
    PDECountedPointer<_t_PDEFont> font;
};

// The creating entry's work: when the XObject has no "Resources", the given
// dictionary (which must be in the XObject's document; a direct one is
// copied) becomes its "Resources"; then a new form holding one reference.
_t_PDEForm* PDEFormCreate(const CosObj* xobject, const CosObj* resources, const KEDoubleMatrix* matrix);

// The bookkeeping that keeps a form that paints itself from being copied
// forever: while a form's XObject is being written into a document, the
// pair (its wrapper, that document) is marked; a second entry for the same
// pair raises 0x40000004. Marks live on the stack of the writing call.
class PDEFormCopyMark {
public:
    PDEFormCopyMark(const _t_PDEObject* wrapper, const _t_CosDoc* target);
    ~PDEFormCopyMark();
    PDEFormCopyMark(const PDEFormCopyMark&) = delete;
    PDEFormCopyMark& operator=(const PDEFormCopyMark&) = delete;
    static bool IsMarked(const _t_PDEObject* wrapper, const _t_CosDoc* target) noexcept;

private:
    const _t_PDEObject* wrapper_;
    const _t_CosDoc* target_;
    PDEFormCopyMark* next_;
};
