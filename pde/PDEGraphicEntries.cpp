// Entries on elements' boxes, graphics states, clips, matrices and copies,
// the default graphics state, and the operator of an unknown element.
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEContent.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEGraphicElement.h"
#include "pde/PDEUnknown.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

namespace {

// Whether walking from clip (its elements, their clips, and the contents
// of groups and containers among them) reaches elem: such a clip set on
// elem would hold elem through itself and never be freed.
bool ClipReaches(_t_PDEClip* clip, _t_PDEElement* elem) {
    // An explicit stack, so deep nesting does not use up the call stack. For example, if the clip
    // holds a group whose content holds elem, the walk goes clip, group, content, elem and returns
    // true.
    KE_vector<_t_PDEObject*> pending;
    KE_set<_t_PDEObject*> seen;
    pending.push_back(clip);
    while (!pending.empty()) {
        _t_PDEObject* node = pending.back();
        pending.pop_back();
        if (node == elem) return true;
        // Each object is expanded once. This ends the walk on shared or circular structures.
        if (!seen.insert(node).second) continue;
        const PDEType type = node->GetType();
        if (type == kPDEClip) {
            for (const PDECountedPointer<_t_PDEElement>& child : static_cast<_t_PDEClip*>(node)->elements)
                pending.push_back(child.get());
            continue;
        }
        if (type == kPDEContent) {
            for (const PDECountedPointer<_t_PDEElement>& child : static_cast<_t_PDEContent*>(node)->elements)
                pending.push_back(child.get());
            continue;
        }
        // The cast relies on what gets pushed: clips, contents and elements only, and the first
        // two were handled above.
        auto* element = static_cast<_t_PDEElement*>(node);
        if (element->clip) pending.push_back(element->clip.get());
        if (type == kPDEGroup || type == kPDEContainer) {
            PDECountedPointer<_t_PDEContent> content;
            element->GetContent(&content);
            if (content) pending.push_back(content.get());
        }
    }
    return false;
}

void PDEElementGetBBox(PDEElement elem, KEDoubleRect* bbox) {
    _t_PDEElement* element = PDERequireElement(elem);
    if (!bbox) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    element->GetBBox(bbox);
}

void PDEElementGetGState(PDEElement elem, PDEGraphicState* state, uint32_t size) {
    PDERequireElement(elem)->GetGState(state, size);
}

// The pointer is borrowed: no reference is added, and null means the element has no clip. A caller
// that keeps it past the element's next clip change needs its own reference.
PDEClip PDEElementGetClip(PDEElement elem) { return PDERequireElement(elem)->clip.get(); }

KEBool16 PDEElementHasGState(PDEElement elem, PDEGraphicState* state, uint32_t size) {
    // Something that is not an element gets the answer 0 here, before PDERequireElement is
    // reached.
    if (!PDEObjectIsElement(elem)) return 0;
    return PDERequireElement(elem)->HasGState(state, size) ? 1 : 0;
}

// Forwards to the function of the same name without the suffix, which fills the client's record
// and gives the caller one reference to each colour space it writes.
void PDEGraphicStateInitDefaultEntry(PDEGraphicState* state, uint32_t size) { PDEGraphicStateInitDefault(state, size); }

KEAtom PDEUnknownGetOpName(PDEUnknown elem) { return PDECheckAs<_t_PDEUnknown>(elem, kPDEUnknown)->opName; }

void PDEElementGetMatrix(PDEElement elem, KEDoubleMatrix* matrix) {
    _t_PDEElement* element = PDERequireElement(elem);
    if (!matrix) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *matrix = *element->GetMatrix();
}

// The client's record is converted into a private state first, so the element never keeps a
// pointer to it. Bytes beyond size count as zero, not as defaults: a record too short to include
// the line width sets a width of 0, not 1. Only an all-zero soft mask matrix is read as the
// identity.
void PDEElementSetGState(PDEElement elem, const PDEGraphicState* state, uint32_t size) {
    _t_PDEElement* element = PDERequireElement(elem);
    if (!state) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    _t_PDEGraphicStatePriv priv;
    priv.FromPublic(state, size);
    element->SetGState(&priv);
}

void PDEElementSetClip(PDEElement elem, PDEClip clip) {
    _t_PDEElement* element = PDERequireElement(elem);
    PDECountedPointer<_t_PDEClip> next;
    if (clip) {
        auto* object = PDECheckAs<_t_PDEClip>(clip, kPDEClip);
        // Checked before the element changes, so a refused clip leaves the old one in place.
        if (ClipReaches(object, element)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        next = PDECountedPointer<_t_PDEClip>(object);
    }
    // A null clip arrives here as an empty pointer and removes the element's clip.
    element->clip = next;
}

PDEElement PDEElementCopy(PDEElement elem, uint32_t flags) {
    PDECountedPointer<_t_PDEElement> copy;
    PDERequireElement(elem)->Copy(&copy, flags);
    // An empty result means the element produced no copy, which is reported as unsupported instead
    // of returning null.
    if (!copy) PDERaiseUnsupported();
    _t_PDEElement* result = copy.get();
    // The caller owns the reference the counted pointer had.
    result->AddRef();
    return result;
}

void PDEElementSetMatrix(PDEElement elem, const KEDoubleMatrix* matrix) {
    _t_PDEElement* element = PDERequireElement(elem);
    if (!matrix) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    element->SetMatrix(matrix);
}

}  // namespace

// The functions above are local to this unit, so clients reach them through this table.
// PDEElementCopy is served as a write although it takes a source element; the remaining writes set
// something on the element they are given.
void PDEServeGraphicEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEElementGetBBox, PDEElementGetBBox);
    PDE_SERVE_READ(procs, PDEElementGetGState, PDEElementGetGState);
    PDE_SERVE_READ(procs, PDEElementGetClip, PDEElementGetClip);
    PDE_SERVE_READ(procs, PDEElementHasGState, PDEElementHasGState);
    PDE_SERVE_READ(procs, PDEGraphicStateInitDefault, PDEGraphicStateInitDefaultEntry);
    PDE_SERVE_READ(procs, PDEUnknownGetOpName, PDEUnknownGetOpName);
    PDE_SERVE_READ(procs, PDEElementGetMatrix, PDEElementGetMatrix);
    PDE_SERVE_WRITE(procs, PDEElementSetGState, PDEElementSetGState);
    PDE_SERVE_WRITE(procs, PDEElementSetClip, PDEElementSetClip);
    PDE_SERVE_WRITE(procs, PDEElementCopy, PDEElementCopy);
    PDE_SERVE_WRITE(procs, PDEElementSetMatrix, PDEElementSetMatrix);
}
