// Entries that act on any content object: type, references, dumps, tags.
#include "include/KEErrors.h"
#include "pde/PDEGlobals.h"
#include "pde/PDEObject.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

namespace {

// Stands in for a missing callback in PDEObjectDump, so that DumpTypeLine is handed a callable
// one.
int32_t DumpNothing(PDEObject, const char*, void*) { return 0; }

// Content type codes lie below kPDETypeLimit (37), so the mask to one byte leaves them unchanged.
PDEType PDEObjectGetType(PDEObject obj) { return PDECheckObject(obj)->GetType() & 0xFF; }

void PDEObjectAcquire(PDEObject obj) { PDECheckObject(obj)->AddRef(); }

void PDEObjectRelease(PDEObject obj) {
    // A null handle is ignored, so a caller may release a handle it never filled.
    if (obj) obj->Release();
}

void PDEObjectDump(PDEObject obj, uint32_t level, PDEDumpProc proc, void* clientData) {
    _t_PDEObject* object = PDECheckObject(obj);
    // DumpTypeLine is not virtual: the lines a class adds in its own Dump do not appear here. The
    // line is written one level deeper than the caller's level.
    object->DumpTypeLine(level + 1, proc ? proc : DumpNothing, clientData);
}

void PDEObjectDumpAll(PDEDumpProc proc, void* clientData) {
    // Unlike PDEObjectDump, a null callback is an error here, and it is raised even when there are
    // no globals to dump.
    if (!proc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Without globals there is nothing to list, and the call returns without invoking proc.
    if (PDEGlobals* globals = PDEGlobalsGet()) globals->DumpAll(0, proc, clientData);
}

void PDEObjectSetTag(PDEObject obj, void* clientID, uint32_t key, void* value) {
    PDECheckObject(obj)->SetTag(clientID, key, value);
}

void* PDEObjectGetTag(PDEObject obj, void* clientID, uint32_t key) {
    return PDECheckObject(obj)->GetTag(clientID, key);
}

void PDEObjectRemoveTag(PDEObject obj, void* clientID, uint32_t key) {
    PDECheckObject(obj)->RemoveTag(clientID, key);
}

}  // namespace

void PDEServeObjectEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEObjectGetType, PDEObjectGetType);
    PDE_SERVE_READ(procs, PDEObjectAcquire, PDEObjectAcquire);
    PDE_SERVE_READ(procs, PDEObjectRelease, PDEObjectRelease);
    PDE_SERVE_READ(procs, PDEObjectDump, PDEObjectDump);
    PDE_SERVE_READ(procs, PDEObjectDumpAll, PDEObjectDumpAll);
    PDE_SERVE_WRITE(procs, PDEObjectSetTag, PDEObjectSetTag);
    PDE_SERVE_WRITE(procs, PDEObjectGetTag, PDEObjectGetTag);
    PDE_SERVE_WRITE(procs, PDEObjectRemoveTag, PDEObjectRemoveTag);
}

void PDEServeGlobalEntries(PDFEditProcs& procs) { PDE_SERVE_WRITE(procs, PDEScratchDocSave, PDEScratchDocSave); }
