// Extended graphics states: the object that stands for an ExtGState
// parameter dictionary of page resources. A state without a matrix is shared:
// one dictionary of a document has one such state (the document's map keeps
// it, without a reference). A state made for a dictionary with a soft mask
// also carries the transformation matrix in force where it was set, and
// belongs to its user alone.
#pragma once

#include "pde/PDEObject.h"

struct _t_PDEExtGState : public _t_PDEObject {
    // Shares the wrapper; no matrix.
    explicit _t_PDEExtGState(const PDECountedPointer<_t_PDEObject>& dictWrapper) noexcept;
    ~_t_PDEExtGState() override;

    // The wrapper of dict, the matrix copied; an unshared state.
    static _t_PDEExtGState* ConstructWithMatrix(CosObj dict, const KEDoubleMatrix& matrix);
    // A new indirect dictionary with /Type /ExtGState; not entered in the
    // document's map.
    static _t_PDEExtGState* ConstructNew(_t_CosDoc* doc);

    PDEType GetType() const override { return kPDEExtGState; }
    const char* GetTypeName() const override { return "PDEExtGState"; }
    CosObj GetCosObj() override;
    void GetCosObjInto(CosObj* out) override;
    CosObj GetCosObjForDoc(_t_CosDoc* target) override;
    void SetCosObj(CosObj obj, uint16_t move) override;

    bool EqualsCosObj(CosObj obj);
    bool EqualsOther(_t_PDEExtGState& other);
    // False without a matrix; raises 0x40000003 for a null out.
    bool GetMatrixInto(KEDoubleMatrix* out) const;
    bool MatrixEquals(const _t_PDEExtGState& other) const noexcept;
    bool HasTextKnockout();

    PDECountedPointer<_t_PDEObject> wrapper;
    KEDoubleMatrix matrix = {1, 0, 0, 1, 0, 0};
    uint16_t hasMatrix = 0;
};

// The state for a dictionary, one reference in *out. With a matrix and a
// soft-mask dictionary under "SMask", a new unshared state holding the
// matrix; otherwise the document's shared state, made when missing. Raises
// 0x40000003 for a null dict, or when the dictionary's document has no
// content state.
void PDEExtGStateAcquireFromCosObj(PDECountedPointer<_t_PDEExtGState>* out, const CosObj* dict,
                                   const KEDoubleMatrix* matrix);
// The state a further "gs" makes over the state in force: the new
// dictionary completed with what it does not set of the one in force.
void PDEExtGStateCopyToDoc(PDECountedPointer<_t_PDEExtGState>* out, _t_PDEExtGState* inForce, CosObj newDict,
                           const KEDoubleMatrix* matrix);
// The dictionary that moves from the state in force to the new one (null:
// back to the defaults of every parameter the state in force set).
CosObj PDEExtGStateBuildDict(_t_PDEExtGState* inForce, _t_PDEExtGState* next, _t_CosDoc* doc);
