#include "pde/PDEGroup.h"

#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "support/KEExceptions.h"

// The walks hold the content: a callback may replace it meanwhile.
int32_t _t_PDEGroup::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    const PDECountedPointer<_t_PDEContent> held = content;
    return held ? held->EnumResources(proc, clientData) : 1;
}

void _t_PDEGroup::GetBBox(KEDoubleRect* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Without content the caller's rectangle is left as it was.
    if (content) content->GetBBox(out);
}

void _t_PDEGroup::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) { *out = CopyGroup(flags); }

PDECountedPointer<_t_PDEGroup> _t_PDEGroup::CopyGroup(uint32_t flags) const {
    PDECountedPointer<_t_PDEGroup> copy = PDEMakeCounted<_t_PDEGroup>();
    copy->bbox = bbox;
    if (flags & 2) copy->clip = clip;
    // A group without content gives a copy without content.
    if (content) {
        PDECountedPointer<_t_PDEContent> child = PDEMakeCounted<_t_PDEContent>();
        child->CopyConstruct(*content, flags);
        copy->content = child;
    }
    return copy;
}

int32_t _t_PDEGroup::Walk(PDEWalkProc proc, void* clientData) {
    const PDECountedPointer<_t_PDEContent> held = content;
    return held ? held->WalkElems(proc, clientData) : 1;
}

void _t_PDEGroup::GetContent(PDECountedPointer<_t_PDEContent>* out) { *out = content; }

void _t_PDEGroup::SetContent(const PDECountedPointer<_t_PDEContent>& newContent) { content = newContent; }

// The flat markers carry nothing: a copy is a new marker, so that a list or
// group holding one can be copied.
void _t_PDEBeginGroup::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t) {
    *out = PDEMakeCounted<_t_PDEBeginGroup>();
}

void _t_PDEEndGroup::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t) { *out = PDEMakeCounted<_t_PDEEndGroup>(); }
