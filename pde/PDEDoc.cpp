/*
 * Keeps, for each document, two maps that tie indirect Cos objects to their wrappers, plus a
 * record of objects copied in from elsewhere. Lookups go from a Cos document to its state through
 * the globals, then into maps that exist only after a first entry. Registering and unregistering
 * change both directions together, so that neither map names a pairing the other has dropped. When
 * a document goes, its live wrappers are first moved to the scratch document, and the destructor
 * detaches those still left.
 */
#include "pde/PDEDoc.h"

#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDECosObj.h"
#include "pde/PDEGlobals.h"
#include "support/KEExceptions.h"

namespace {

// A live wrapper that is no page-content object: a broken set.
constexpr KEErrorCode kNotAnObject = 0x40100002;

_t_PDEDoc* StateOf(CosObj obj) { return PDEDocFromCosDoc(CosObjGetDocRecord(obj)); }

// Removes the Cos-to-wrapper entry of obj when it names wrapper.
void DropCosEntry(PDEDocResRec& maps, CosObj obj, _t_PDEObject* wrapper) noexcept {
    // The entry may belong to another wrapper, since the first one registered for an object keeps
    // it; that one must survive.
    auto it = maps.cosToWrapper.find(obj);
    if (it != maps.cosToWrapper.end() && it->second == wrapper) maps.cosToWrapper.erase(it);
}

}  // namespace

_t_PDEDoc::_t_PDEDoc(_t_CosDoc* doc) : cosDoc(doc) {}

_t_PDEDoc::~_t_PDEDoc() {
    // Leaves the globals first, so that no lookup by document finds this state while it is being
    // taken apart.
    PDEGlobalsRemoveDoc(this);
    // Wrappers still living here (nowhere to move them) keep nothing of a
    // document that is going.
    KE_vector<_t_PDEObject*> left;
    // The loop below runs over a copy, so it does not depend on the set staying unchanged during
    // Detach. The catch keeps a failed allocation from raising out of the destructor.
    KECatchRaise([&] { left.assign(liveWrappers.begin(), liveWrappers.end()); });
    for (_t_PDEObject* wrapper : left) static_cast<_t_PDECosObj*>(wrapper)->Detach();
    liveWrappers.clear();
    delete maps;
}

PDEDocResRec& _t_PDEDoc::Maps() {
    if (!maps) maps = new PDEDocResRec;
    return *maps;
}

void _t_PDEDoc::DumpObjects(uint32_t level, PDEDumpProc proc, void* clientData) {
    // Dump runs the caller's proc, which may make or drop wrappers; the copy keeps the iteration
    // valid if the set changes.
    KE_vector<_t_PDEObject*> wrappers(liveWrappers.begin(), liveWrappers.end());
    for (_t_PDEObject* wrapper : wrappers) wrapper->Dump(level + 1, proc, clientData);
}

void _t_PDEDoc::MoveWrappersToScratch() {
    if (liveWrappers.empty()) return;
    _t_CosDoc* scratchCosDoc = PDEScratchCosDocAcquire();
    _t_PDEDoc* scratch = PDEDocFromCosDoc(scratchCosDoc);
    scratch->isScratch = true;
    KE_vector<_t_PDEObject*> wrappers(liveWrappers.begin(), liveWrappers.end());
    for (_t_PDEObject* object : wrappers) {
        // The type is tested before the cast to _t_PDECosObj. A raise here stops the loop, with
        // the wrappers handled so far already in the scratch document.
        if (object->GetType() >= kPDETypeLimit) KERaiseFatal(kNotAnObject);
        auto* wrapper = static_cast<_t_PDECosObj*>(object);
        // Inserted there before it is erased here: if the insertion raises, the wrapper is still
        // in this document's live set.
        scratch->liveWrappers.insert(wrapper);
        liveWrappers.erase(wrapper);
        wrapper->home = scratch;
        CosObj moved = CosNullObj();
        // A copy that fails leaves the wrapper with the null object.
        KECatchRaise([&] { moved = wrapper->GetCosObjForDoc(scratchCosDoc); });
        // A wrapper that cannot take even its new object is detached, and the loop goes on with
        // the others.
        const KEErrorCode code = KECatchRaise([&] { wrapper->SetCosObj(moved, 0); });
        if (code) wrapper->Detach();
    }
    liveWrappers.clear();
}

// The PDEDocResRec itself stays allocated, so a reference obtained from Maps() remains valid.
// extGStateCache is not touched.
void _t_PDEDoc::ClearMaps() {
    if (!maps) return;
    maps->wrapperToCos.clear();
    maps->cosToWrapper.clear();
    maps->copies.clear();
    maps->extGStates.clear();
}

_t_PDEDoc* PDEDocFromCosDoc(_t_CosDoc* cosDoc) {
    _t_PDEDoc* state = cosDoc ? PDEGlobalsFindDoc(cosDoc) : nullptr;
    if (!state) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return state;
}

bool PDEDocFindByCosObj(CosObj obj, _t_PDEObject** out) {
    // An object without a document is answered here, because StateOf would raise for it.
    if (!CosObjIsDocObj(obj)) return false;
    _t_PDEDoc* state = StateOf(obj);
    if (!CosObjIsIndirect(obj) || !state->maps) return false;
    auto it = state->maps->cosToWrapper.find(obj);
    if (it == state->maps->cosToWrapper.end()) return false;
    if (out) *out = it->second;
    return true;
}

bool PDEDocGetCosForWrapper(_t_CosDoc* cosDoc, _t_PDEObject* wrapper, CosObj* out) {
    _t_PDEDoc* state = PDEDocFromCosDoc(cosDoc);
    if (!state->maps) return false;
    auto it = state->maps->wrapperToCos.find(wrapper);
    if (it == state->maps->wrapperToCos.end()) return false;
    if (out) *out = it->second;
    return true;
}

// Direct objects are ignored. If W stands for A and is then registered for B, A loses its entry
// and both maps pair W with B. If another wrapper already holds B, nothing changes.
void PDEDocRegister(CosObj obj, _t_PDEObject* wrapper) {
    if (!CosObjIsDocObj(obj) || !CosObjIsIndirect(obj)) return;
    PDEDocResRec& maps = StateOf(obj)->Maps();
    // The first wrapper of an object keeps it.
    if (maps.cosToWrapper.count(obj)) return;
    maps.cosToWrapper.emplace(obj, wrapper);
    auto it = maps.wrapperToCos.find(wrapper);
    if (it == maps.wrapperToCos.end()) {
        const KEErrorCode code = KECatchRaise([&] { maps.wrapperToCos.emplace(wrapper, obj); });
        if (code) {
            // Takes back the first insertion, so that a failure leaves both maps as they were.
            maps.cosToWrapper.erase(obj);
            KERaiseFatal(code);
        }
        return;
    }
    // The wrapper's earlier object here no longer names it.
    DropCosEntry(maps, it->second, wrapper);
    it->second = obj;
}

void PDEDocUnregister(CosObj obj, _t_PDEObject* wrapper) {
    if (!CosObjIsDocObj(obj) || !CosObjIsIndirect(obj)) return;
    // Looks the state up without raising: a wrapper may be unregistered after its document's state
    // has gone.
    _t_PDEDoc* state = PDEGlobalsFindDoc(CosObjGetDocRecord(obj));
    if (!state || !state->maps) return;
    DropCosEntry(*state->maps, obj, wrapper);
    auto it = state->maps->wrapperToCos.find(wrapper);
    // The wrapper may have been registered for a newer object since; that entry must stay.
    if (it != state->maps->wrapperToCos.end() && CosObjSame(it->second, obj)) state->maps->wrapperToCos.erase(it);
}

void PDEDocForgetWrapperEverywhere(_t_PDEObject* wrapper) noexcept {
    PDEGlobalsForEachDoc(
        [](_t_PDEDoc* state, void* data) {
            if (!state->maps) return;
            auto* object = static_cast<_t_PDEObject*>(data);
            auto it = state->maps->wrapperToCos.find(object);
            if (it == state->maps->wrapperToCos.end()) return;
            // Must come before the erase below, as the Cos object is read from the entry being
            // removed.
            DropCosEntry(*state->maps, it->second, object);
            state->maps->wrapperToCos.erase(it);
        },
        wrapper);
}

// copy is read as well as written. The first call for a source with C1 stores C1 and answers
// false; a later call with C2 leaves the map alone, sets *copy to C1 and answers true.
bool PDEDocRecordCopy(_t_CosDoc* cosDoc, CosObj source, CosObj* copy) {
    PDEDocResRec& maps = PDEDocFromCosDoc(cosDoc)->Maps();
    auto it = maps.copies.find(source);
    if (it != maps.copies.end()) {
        *copy = it->second;
        return true;
    }
    maps.copies.emplace(source, *copy);
    return false;
}
