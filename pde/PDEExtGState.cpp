// The ExtGState object, its sharing per document, and the document's cache
// of the dictionaries written as resources.
#include "pde/PDEExtGState.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDECosObj.h"
#include "pde/PDEDoc.h"
#include "pde/PDEGlobals.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

namespace {

constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomExtGState = 695;
constexpr KEAtom kAtomSMask = 1868;
constexpr KEAtom kAtomTK = 1853;

// The document map entry of a shared state's wrapper goes when it names
// this state.
void ForgetShared(_t_PDEExtGState* state, _t_PDEObject* wrapper) noexcept {
    // The catch keeps this function noexcept, as the destructor needs, even if finding the
    // document raises.
    KECatchRaise([&] {
        _t_CosDoc* cosDoc = PDECosObjGetDoc(wrapper->GetCosObj());
        _t_PDEDoc* doc = cosDoc ? PDEGlobalsFindDoc(cosDoc) : nullptr;
        if (!doc || !doc->maps) return;
        auto it = doc->maps->extGStates.find(wrapper);
        // A state from ConstructNew is not in the map, yet another state may be entered under the
        // same wrapper; comparing the state keeps that one's entry.
        if (it != doc->maps->extGStates.end() && it->second == state) doc->maps->extGStates.erase(it);
    });
}

}  // namespace

_t_PDEExtGState::_t_PDEExtGState(const PDECountedPointer<_t_PDEObject>& dictWrapper) noexcept
    : wrapper(dictWrapper) {}

_t_PDEExtGState::~_t_PDEExtGState() {
    // The map holds plain pointers, so a shared state must remove its own entry before it dies.
    // This has to precede the Reset, since the wrapper is both the key and the way to the
    // document. States with a matrix were never entered.
    if (!hasMatrix && wrapper) ForgetShared(this, wrapper.get());
    wrapper.Reset();
}

_t_PDEExtGState* _t_PDEExtGState::ConstructWithMatrix(CosObj dict, const KEDoubleMatrix& matrix) {
    PDECountedPointer<_t_PDEObject> found;
    PDECosObjAcquireWrapper(&found, dict);
    auto* state = new _t_PDEExtGState(found);
    state->matrix = matrix;
    state->hasMatrix = 1;
    return state;
}

// Takes no reference for the caller, who must add one. The dictionary belongs to doc and starts
// with only its /Type.
_t_PDEExtGState* _t_PDEExtGState::ConstructNew(_t_CosDoc* doc) {
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj dict = CosNewDict(doc, true, 4);
    CosDictPut(dict, kAtomType, CosNewName(doc, false, kAtomExtGState));
    PDECountedPointer<_t_PDEObject> found;
    PDECosObjAcquireWrapper(&found, dict);
    return new _t_PDEExtGState(found);
}

CosObj _t_PDEExtGState::GetCosObj() { return wrapper ? wrapper->GetCosObj() : CosNullObj(); }

void _t_PDEExtGState::GetCosObjInto(CosObj* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *out = GetCosObj();
}

CosObj _t_PDEExtGState::GetCosObjForDoc(_t_CosDoc* target) {
    return wrapper ? wrapper->GetCosObjForDoc(target) : CosNullObj();
}

// A shared state that changes dictionary leaves the map under its old
// dictionary: the entry would otherwise outlive the state.
void _t_PDEExtGState::SetCosObj(CosObj obj, uint16_t) {
    PDECountedPointer<_t_PDEObject> found;
    PDECosObjAcquireWrapper(&found, obj);
    // The same wrapper means the same dictionary: the state keeps its map entry.
    if (found.get() == wrapper.get()) return;
    // Done while wrapper is still the old key. The state is not entered under the new dictionary,
    // so a later acquire for that one does not find this state.
    if (!hasMatrix && wrapper) ForgetShared(this, wrapper.get());
    wrapper = found;
}

bool _t_PDEExtGState::EqualsCosObj(CosObj obj) { return PDECosObjEqualDeep(GetCosObj(), obj); }

bool _t_PDEExtGState::EqualsOther(_t_PDEExtGState& other) { return EqualsCosObj(other.GetCosObj()); }

bool _t_PDEExtGState::GetMatrixInto(KEDoubleMatrix* out) const {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!hasMatrix) return false;
    *out = matrix;
    return true;
}

// Two states that both lack a matrix do not count as equal here.
bool _t_PDEExtGState::MatrixEquals(const _t_PDEExtGState& other) const noexcept {
    return hasMatrix && other.hasMatrix && KEDoubleMatrixEqual(&matrix, &other.matrix);
}

// Only the presence of the key counts: a dictionary with /TK false also answers true.
bool _t_PDEExtGState::HasTextKnockout() { return CosDictKnown(GetCosObj(), kAtomTK) != 0; }

void PDEExtGStateAcquireFromCosObj(PDECountedPointer<_t_PDEExtGState>* out, const CosObj* dict,
                                   const KEDoubleMatrix* matrix) {
    if (!dict || !out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (matrix) {
        const CosObj mask = CosDictGet(*dict, kAtomSMask);
        // A mask given as a name, such as /None, needs no matrix; the call then goes on to the
        // shared state and the matrix is dropped.
        if (!CosObjIsNull(mask) && CosObjGetType(mask) != kCosName) {
            *out = PDECountedPointer<_t_PDEExtGState>(_t_PDEExtGState::ConstructWithMatrix(*dict, *matrix));
            return;
        }
    }
    _t_PDEDoc* doc = PDEDocFromCosDoc(PDECosObjGetDoc(*dict));
    PDECountedPointer<_t_PDEObject> found;
    PDECosObjAcquireWrapper(&found, *dict);
    PDEDocResRec& maps = doc->Maps();
    auto it = maps.extGStates.find(found.get());
    // A pointer found here is to a living state, because the destructor and SetCosObj take their
    // entries out.
    if (it != maps.extGStates.end()) {
        *out = PDECountedPointer<_t_PDEExtGState>(it->second);
        return;
    }
    // Held by a counted pointer before it is entered: if the insertion raises, the new state is
    // freed and the map keeps no pointer to it.
    PDECountedPointer<_t_PDEExtGState> made(new _t_PDEExtGState(found));
    maps.extGStates[found.get()] = made.get();
    *out = made;
}

// Compares dict by value with each cached state in turn, so the time grows with the cache. Two
// separate dictionaries with equal content give one state, the first one cached.
_t_PDEExtGState* _t_PDEDoc::FindOrAddExtGState(CosObj dict) {
    for (const PDECountedPointer<_t_PDEObject>& cached : extGStateCache) {
        auto* state = static_cast<_t_PDEExtGState*>(cached.get());
        if (state->EqualsCosObj(dict)) return state;
    }
    PDECountedPointer<_t_PDEExtGState> state;
    PDEExtGStateAcquireFromCosObj(&state, &dict, nullptr);
    // The cache's reference keeps the state alive once the local pointer is gone, which is what
    // makes the plain pointer returned below usable. It also keeps the state's entry in
    // extGStates.
    extGStateCache.push_back(PDECountedPointer<_t_PDEObject>(state.get()));
    return state.get();
}
