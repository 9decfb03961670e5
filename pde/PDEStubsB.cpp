// Placeholders until the per-document object map lands.
#include "pde/PDECosObj.h"
#include "pde/PDEDoc.h"

// Empties out, so the caller cannot mistake an earlier pointer for a result.
void PDECosObjAcquireWrapper(PDECountedPointer<_t_PDEObject>* out, CosObj) { out->Reset(); }
_t_PDEDoc::_t_PDEDoc(_t_CosDoc* doc) : cosDoc(doc) {}
// The document owns maps. Deleting null does nothing, so maps may still be unset here.
_t_PDEDoc::~_t_PDEDoc() { delete maps; }
void _t_PDEDoc::DumpObjects(uint32_t, PDEDumpProc, void*) {}
void PDEDocCreateHook(PDDoc) {}
void PDEDocReleaseHook(PDDoc) {}
void PDEDocDidSaveHook(PDDoc, uint32_t) {}

#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "support/KEExceptions.h"

// Raises, so that no caller takes a null object for a copy.
CosObj PDECosObjCopyToDoc(_t_CosDoc*, CosObj, bool) { KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED); }
CosObj PDECosObjCopyToDocWithOC(_t_CosDoc*, CosObj, bool) { KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED); }
