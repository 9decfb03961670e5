// The two dictionary computations of content reading and writing: a "gs"
// over a state in force keeps every parameter of that state the new
// dictionary does not set; and the dictionary written to move from one
// state to the next puts back the defaults of what the next one leaves out.
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEExtGState.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomSA = 720;
constexpr KEAtom kAtomOP = 721;
constexpr KEAtom kAtomBG = 722;
constexpr KEAtom kAtomUCR = 723;
constexpr KEAtom kAtomTR = 724;
constexpr KEAtom kAtomHT = 725;
constexpr KEAtom kAtomSM = 727;
constexpr KEAtom kAtomOp = 728;
constexpr KEAtom kAtomOPM = 729;
constexpr KEAtom kAtomUCR2 = 730;
constexpr KEAtom kAtomBG2 = 731;
constexpr KEAtom kAtomTR2 = 732;
constexpr KEAtom kAtomDefault = 740;
constexpr KEAtom kAtomNone = 1607;
constexpr KEAtom kAtomCA = 1851;
constexpr KEAtom kAtomCa = 1850;
constexpr KEAtom kAtomBM = 1852;
constexpr KEAtom kAtomTK = 1853;
constexpr KEAtom kAtomNormal = 1864;
constexpr KEAtom kAtomSMask = 1868;
constexpr KEAtom kAtomAIS = 1869;

struct KeyPair {
    KEAtom first;
    KEAtom second;
};
constexpr KeyPair kPairs[] = {{kAtomBG, kAtomBG2}, {kAtomUCR, kAtomUCR2}, {kAtomTR, kAtomTR2}};

bool IsPairKey(KEAtom key) noexcept {
    for (const KeyPair& pair : kPairs)
        if (key == pair.first || key == pair.second) return true;
    return false;
}

// Present with a value other than null.
bool Has(CosObj dict, KEAtom key) { return !CosObjIsNull(CosDictGet(dict, key)); }

int32_t CountEntries(CosObj dict) {
    int32_t count = 0;
    CosObjEnum(
        dict,
        [](CosObj, CosObj value, void* data) -> KEBool16 {
            if (!CosObjIsNull(value)) ++*static_cast<int32_t*>(data);
            return 1;
        },
        &count);
    return count;
}

// A value of one dictionary placed into a dictionary of target: indirect
// objects of target and scalars as they are, anything else copied.
CosObj ValueForDoc(_t_CosDoc* target, CosObj value) {
    if (CosObjIsIndirect(value) && PDECosObjGetDoc(value) == target) return value;
    return PDECosObjCopyToDoc(target, value, false);
}

// Keeps the changed flag of a document over a scope.
class DirtyScope {
public:
    explicit DirtyScope(_t_CosDoc* doc) : guard_(doc) {}
    ~DirtyScope() { guard_.Restore(); }

private:
    PDECosDocDirtyGuard guard_;
};

}  // namespace

void PDEExtGStateCopyToDoc(PDECountedPointer<_t_PDEExtGState>* out, _t_PDEExtGState* inForce, CosObj newDict,
                           const KEDoubleMatrix* matrix) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!inForce) {
        PDEExtGStateAcquireFromCosObj(out, &newDict, matrix);
        return;
    }
    const CosObj d = inForce->GetCosObj();
    DirtyScope dirty(PDECosObjGetDoc(d));
    CosObj merged = newDict;
    if (!CosObjEqual(newDict, d)) {
        _t_CosDoc* target = PDECosObjGetDoc(newDict);
        const CosObj k = PDECosObjCopyToDoc(target, newDict, CosObjIsIndirect(newDict) != 0);
        if (Has(k, kAtomOP) && !Has(k, kAtomOp)) CosDictPut(k, kAtomOp, ValueForDoc(target, CosDictGet(k, kAtomOP)));
        for (const KeyPair& pair : kPairs) {
            if (Has(k, pair.first) || Has(k, pair.second)) continue;
            if (Has(d, pair.second))
                CosDictPut(k, pair.second, ValueForDoc(target, CosDictGet(d, pair.second)));
            else if (Has(d, pair.first))
                CosDictPut(k, pair.first, ValueForDoc(target, CosDictGet(d, pair.first)));
        }
        struct Inherit {
            CosObj k;
            _t_CosDoc* target;
        } inherit = {k, target};
        CosObjEnum(
            d,
            [](CosObj key, CosObj value, void* data) -> KEBool16 {
                auto* in = static_cast<Inherit*>(data);
                const KEAtom atom = CosNameValue(key);
                if (CosObjIsNull(value) || IsPairKey(atom) || Has(in->k, atom)) return 1;
                CosDictPut(in->k, atom, ValueForDoc(in->target, value));
                return 1;
            },
            &inherit);
        if (CountEntries(k) == CountEntries(newDict)) {
            // Nothing inherited: the copy is not needed.
            if (CosObjIsIndirect(k)) CosObjDestroy(k);
        } else {
            merged = k;
        }
    }
    PDEExtGStateAcquireFromCosObj(out, &merged, matrix);
}

namespace {

// Walks the reset rules over the keys the state in force sets and the
// result lacks. Without apply it only answers whether anything would
// change; with apply it changes r.
bool ResetKeys(CosObj prev, CosObj r, _t_CosDoc* doc, bool apply) {
    bool changed = false;
    const auto reset = [&](KEAtom key, auto makeValue) {
        if (!Has(prev, key) || Has(r, key)) return false;
        changed = true;
        if (apply) CosDictPut(r, key, makeValue());
        return true;
    };
    const auto boolean = [&](bool value) { return [=] { return CosNewBoolean(doc, false, value); }; };
    const auto real = [&](double value) { return [=] { return CosNewReal(doc, false, value); }; };
    const auto name = [&](KEAtom value) { return [=] { return CosNewName(doc, false, value); }; };

    reset(kAtomSA, boolean(false));
    reset(kAtomOP, boolean(false));
    reset(kAtomOp, [&] {
        const CosObj op = CosDictGet(r, kAtomOP);
        return CosObjIsNull(op) ? CosNewBoolean(doc, false, false) : ValueForDoc(doc, op);
    });
    reset(kAtomOPM, [&] { return CosNewInteger(doc, false, 0); });
    reset(kAtomTK, boolean(true));
    for (const KeyPair& pair : kPairs) {
        const bool hasFirst = Has(r, pair.first);
        const bool hasSecond = Has(r, pair.second);
        if (hasFirst && hasSecond) {
            // The second key wins; dropping the first is no change.
            if (apply) CosDictRemove(r, pair.first);
        } else if (!hasFirst && !hasSecond && (Has(prev, pair.first) || Has(prev, pair.second))) {
            changed = true;
            if (apply) CosDictPut(r, pair.second, CosNewName(doc, false, kAtomDefault));
        }
    }
    reset(kAtomHT, name(kAtomDefault));
    reset(kAtomSM, real(1.0));
    reset(kAtomCA, real(1.0));
    reset(kAtomCa, real(1.0));
    reset(kAtomSMask, name(kAtomNone));
    reset(kAtomAIS, boolean(false));
    reset(kAtomBM, name(kAtomNormal));
    return changed;
}

}  // namespace

CosObj PDEExtGStateBuildDict(_t_PDEExtGState* inForce, _t_PDEExtGState* next, _t_CosDoc* doc) {
    if (!next) {
        if (!inForce || !doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        const CosObj r = CosNewDict(doc, true, 8);
        ResetKeys(inForce->GetCosObj(), r, doc, true);
        return r;
    }
    const CosObj e = next->GetCosObj();
    if (!inForce) return e;
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj prev = inForce->GetCosObj();
    // The copy is made only when something is to be put back: the reset
    // rules read only which keys are present, and the copy has e's keys.
    if (!ResetKeys(prev, e, doc, false)) return e;
    const CosObj r = PDECosObjCopyToDoc(doc, e, true);
    ResetKeys(prev, r, doc, true);
    return r;
}
