// The page-content layer's per-thread record: the content state of each
// open Cos document, and the scratch document that receives objects whose
// own document has closed while clients still hold their wrappers.
#pragma once

#include <cstdint>

#include "include/PDFEdit.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
struct _t_PDDoc;
struct _t_PDEDoc;
struct _t_PDEColorSpace;
struct _t_PDEGraphicStatePriv;
struct PDEGraphicStateRC;
struct PDEGStateLess;
struct _t_PDEAttr;
struct PDEAttrLess;

struct PDEGlobals : public KEAlloc {
    PDEGlobals() = default;
    // Closes the scratch document and destroys every document's state.
    ~PDEGlobals() override;
    PDEGlobals(const PDEGlobals&) = delete;
    PDEGlobals& operator=(const PDEGlobals&) = delete;

    virtual void DumpAll(uint32_t level, PDEDumpProc proc, void* clientData);

    // Owned: each value is destroyed with the record.
    KE_map<_t_CosDoc*, _t_PDEDoc*> docs;
    _t_PDDoc* scratchDoc = nullptr;
    _t_CosDoc* scratchCosDoc = nullptr;
    // The default graphics state (one reference, made on first use) and
    // every other live interned state; the graphics-state code owns both.
    PDEGraphicStateRC* defaultGState = nullptr;
    KE_set<_t_PDEGraphicStatePriv*, PDEGStateLess>* gstates = nullptr;
    // DeviceGray, DeviceRGB, DeviceCMYK, one reference each once made; the
    // colour-space code owns them.
    _t_PDEColorSpace* deviceSpaces[3] = {};
    // Interned image attribute records and filter lists; the interning
    // code owns the set, holders own the blobs.
    KE_set<_t_PDEAttr*, PDEAttrLess>* attrs = nullptr;
};

// The calling thread's record; null before the layer started on it.
PDEGlobals* PDEGlobalsGet() noexcept;
// As above; raises 0x40000001 when the layer has not started.
PDEGlobals& PDEGlobalsRequire();

_t_PDEDoc* PDEGlobalsFindDoc(_t_CosDoc* cosDoc) noexcept;
// Enters the state under its Cos document, destroying one already there.
void PDEGlobalsAddDoc(_t_PDEDoc* doc);
void PDEGlobalsRemoveDoc(_t_PDEDoc* doc) noexcept;
void PDEGlobalsForEachDoc(void (*proc)(_t_PDEDoc* doc, void* data), void* data);

// The scratch document's Cos document, or null when there is none.
_t_CosDoc* PDEScratchCosDocGet() noexcept;
// The scratch document's Cos document, made when absent.
_t_CosDoc* PDEScratchCosDocAcquire();
void PDEScratchDocClose() noexcept;
// Closes the scratch document when no wrapper lives in it.
void PDEScratchDocCloseIfEmpty() noexcept;
// Saves the scratch document into its own file when it exists.
void PDEScratchDocSave(void);

// Asks the document of obj for a permission (object type, operation). An
// object of no document passes; an object of a Cos document that has no
// document of the model passes only while that document is not encrypted.
// Anything raised while asking counts as a refusal.
bool PDEDocCheckPermission(CosObj obj, int32_t objectType, int32_t operation);
// As above; a refusal raises 0x40030028.
void PDEDocRequirePermission(CosObj obj, int32_t objectType, int32_t operation);
