/*
 * Ties a wrapper to its Cos object through three things: a registration with the document's
 * content state, a place in that state's live set and an external reference. The constructor takes
 * them, SetCosObj carries them over to another object, and the destructor or Detach gives them up.
 */
#include "pde/PDECosObj.h"

#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDEDoc.h"
#include "pde/PDEGlobals.h"
#include "support/KEExceptions.h"

namespace {

_t_PDEDoc* HomeOf(CosObj obj) {
    return CosObjIsDocObj(obj) ? PDEDocFromCosDoc(CosObjGetDocRecord(obj)) : nullptr;
}

}  // namespace

_t_PDECosObj::_t_PDECosObj(CosObj obj) : cosObj(obj) {
    _t_PDEDoc* state = HomeOf(obj);
    if (!state) return;
    CosObjAcquire(obj);
    // The destructor does not run when a constructor fails, so a raise is caught here and the
    // registration and reference are undone by hand, each in its own catch so that one failure
    // does not skip the other.
    const KEErrorCode code = KECatchRaise([&] {
        PDEDocRegister(obj, this);
        state->liveWrappers.insert(this);
    });
    holdsRef = true;
    if (code) {
        KECatchRaise([&] { PDEDocUnregister(obj, this); });
        KECatchRaise([&] { CosObjRelease(obj); });
        KERaiseFatal(code);
    }
    home = state;
}

void _t_PDECosObj::DropRef() noexcept {
    if (!holdsRef) return;
    // Cleared first, so that a second call releases nothing.
    holdsRef = false;
    const CosObj obj = cosObj;
    KECatchRaise([&] { CosObjRelease(obj); });
}

_t_PDECosObj::~_t_PDECosObj() {
    // Kept because home is cleared before the scratch test at the end.
    _t_PDEDoc* was = home;
    if (home) home->liveWrappers.erase(this);
    home = nullptr;
    DropRef();
    const CosObj obj = cosObj;
    KECatchRaise([&] { PDEDocUnregister(obj, this); });
    PDEDocForgetWrapperEverywhere(this);
    // The scratch document closes with its last wrapper.
    if (was && was->isScratch && was->liveWrappers.empty()) PDEScratchDocCloseIfEmpty();
}

void _t_PDECosObj::Detach() noexcept {
    if (home) home->liveWrappers.erase(this);
    home = nullptr;
    DropRef();
    const CosObj obj = cosObj;
    KECatchRaise([&] { PDEDocUnregister(obj, this); });
    PDEDocForgetWrapperEverywhere(this);
    // Cleared last, as the steps above still need the object. The destructor later finds no home
    // and no reference to give up.
    cosObj = CosNullObj();
}

void _t_PDECosObj::GetCosObjInto(CosObj* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *out = GetCosObj();
}

CosObj _t_PDECosObj::GetCosObjForDoc(_t_CosDoc* target) {
    if (!CosObjIsDocObj(cosObj)) return cosObj;
    CosObj found;
    if (PDEDocGetCosForWrapper(target, this, &found)) return found;
    const CosObj copy = PDECosObjCopyToDoc(target, cosObj, true);
    // Lets the next call for this target return above instead of copying again.
    PDEDocRegister(copy, this);
    return copy;
}

void _t_PDECosObj::SetCosObj(CosObj obj, uint16_t move) {
    if (CosObjEqual(obj, cosObj)) return;
    _t_PDEDoc* next = HomeOf(obj);
    // Without move, a wrapper that already has a home stays in that live set even when the new
    // object belongs to another document.
    if (move && next != home) {
        if (next) next->liveWrappers.insert(this);
        if (home) home->liveWrappers.erase(this);
        home = next;
    }
    // A wrapper that stays in its old set keeps a home there; one that had
    // none joins the new object's document.
    if (!home && next) {
        next->liveWrappers.insert(this);
        home = next;
    }
    PDEDocUnregister(cosObj, this);
    // Must come before cosObj changes, since DropRef releases whatever cosObj holds.
    DropRef();
    cosObj = obj;
    PDEDocRegister(obj, this);
    if (next) {
        CosObjAcquire(obj);
        holdsRef = true;
    }
}

void PDECosObjAcquireWrapper(PDECountedPointer<_t_PDEObject>* out, CosObj obj) {
    _t_PDEObject* found = nullptr;
    if (PDEDocFindByCosObj(obj, &found)) {
        *out = PDECountedPointer<_t_PDEObject>(found);
        return;
    }
    *out = PDEMakeCounted<_t_PDECosObj>(obj);
}
