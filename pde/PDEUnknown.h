// The element that stands for an operator the content reader does not
// know: it keeps the operator's name so that the content can be written
// back as it was read.
#pragma once

#include "pde/PDEObject.h"
#include "support/KEAtom.h"

struct _t_PDEUnknown : public _t_PDEElement {
    explicit _t_PDEUnknown(KEAtom op) noexcept : opName(op) {}
    ~_t_PDEUnknown() override = default;

    PDEType GetType() const override { return kPDEUnknown; }
    const char* GetTypeName() const override { return "PDEUnknown"; }
    // The same operator; no clip, the box unset.
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;

    KEAtom opName;
};
