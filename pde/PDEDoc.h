// The page-content state of one document: which wrapper exists for each
// indirect Cos object, which Cos object stands for a wrapper in this
// document, the live wrappers (moved to the thread's scratch document when
// the document closes), and the cache of graphics-state dictionaries for
// output. Its life follows the document record's through the document
// layer's hooks.
#pragma once

#include "cos/CosHandle.h"
#include "include/PDModel.h"
#include "pde/PDEObject.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_PDEExtGState;

// The maps of a document, each made on its first entry.
struct PDEDocResRec : public KEAlloc {
    ~PDEDocResRec() override = default;
    KE_map<_t_PDEObject*, CosObj> wrapperToCos;
    KE_map<CosObj, _t_PDEObject*, CosObjLess> cosToWrapper;
    // Source objects of other documents and their copies made here.
    KE_map<CosObj, CosObj, CosObjLess> copies;
    KE_map<_t_PDEObject*, _t_PDEExtGState*> extGStates;
};

struct _t_PDEDoc : public KEAlloc {
    explicit _t_PDEDoc(_t_CosDoc* cosDoc);
    ~_t_PDEDoc() override;
    _t_PDEDoc(const _t_PDEDoc&) = delete;
    _t_PDEDoc& operator=(const _t_PDEDoc&) = delete;

    virtual void DumpObjects(uint32_t level, PDEDumpProc proc, void* clientData);
    // Moves every live wrapper to the scratch document (their objects are
    // copied there) and empties the live set.
    void MoveWrappersToScratch();
    // Empties the maps; wrappers and the live set stay.
    void ClearMaps();
    // The maps, made on first use.
    PDEDocResRec& Maps();
    // The cached state whose dictionary equals dict by value, else the
    // state of dict appended to the cache; no reference for the caller.
    _t_PDEExtGState* FindOrAddExtGState(CosObj dict);

    _t_CosDoc* cosDoc;
    KE_set<_t_PDEObject*> liveWrappers;
    PDEDocResRec* maps = nullptr;
    // The graphics-state dictionaries of output, each held once.
    KE_vector<PDECountedPointer<_t_PDEObject>> extGStateCache;
    // The thread's scratch document: its wrappers have nowhere to move.
    bool isScratch = false;
};

// Raises 0x40000003 for null or for a document without content state.
_t_PDEDoc* PDEDocFromCosDoc(_t_CosDoc* cosDoc);
// True and the wrapper (no reference added) when obj is indirect and
// registered; raises 0x40000003 when obj's document has no content state.
bool PDEDocFindByCosObj(CosObj obj, _t_PDEObject** out);
bool PDEDocGetCosForWrapper(_t_CosDoc* cosDoc, _t_PDEObject* wrapper, CosObj* out);
void PDEDocRegister(CosObj obj, _t_PDEObject* wrapper);
void PDEDocUnregister(CosObj obj, _t_PDEObject* wrapper);
void PDEDocForgetWrapperEverywhere(_t_PDEObject* wrapper) noexcept;
// True and the earlier copy in *copy when source was copied into cosDoc
// before; otherwise records *copy and answers false.
bool PDEDocRecordCopy(_t_CosDoc* cosDoc, CosObj source, CosObj* copy);

// The document layer's hooks: made with the document record, dropped with
// it, told after a save.
void PDEDocCreateHook(PDDoc doc);
void PDEDocReleaseHook(PDDoc doc);
void PDEDocDidSaveHook(PDDoc doc, uint32_t saveFlags);
