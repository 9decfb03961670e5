// The one road by which a Cos document is written to a file: the request
// is checked, a saver chosen, a target context built over the
// destination, the saver's passes run, and the written file becomes the
// document's file (or, for a copy, the document stays where it was).
#pragma once

#include <cstdint>

#include "cosfile/save/SaveCallbacks.h"
#include "include/CosObj.h"
#include "include/KEFileSys.h"
#include "include/KEProgress.h"

struct _t_CosDoc;
class KEProgressMonitorC;
// A linearization plan, made by the document layer for a linearized save.
struct _t_CosLin;

// Linearized saves are not built yet; neither are saves of a file stored
// encrypted whose key was never installed, nor auto-saves of encrypted
// documents.
constexpr KEErrorCode kCosErrSaveNotBuilt = 0x400B0007;
// An update's file no longer ends where the document read it (another
// hand cut or extended it): nothing is appended.
constexpr KEErrorCode kCosErrSourceChanged = 0x20020003;
// What a severity-3 failure inside a save is reported as.
constexpr KEErrorCode kCosErrSaveFailed = 0x30010024;
// The monitor's cancel code.
constexpr KEErrorCode kCosErrSaveCancelled = 0x4000000A;

// The key a save encrypts with: none (length 0) writes every string and
// stream in the clear. With a key, the document's encryption dictionary
// (CosDocGetEncryptDict) is written unencrypted and named by the trailer;
// versions 1 to 3 encrypt with RC4 under per-object keys of the file key,
// versions 4 and 5 with the document's own crypt filters (or, when it has
// none, the file's) and the default filters it sets (else those the
// encryption dictionary names).
struct CosSaveCryptInfo {
    const uint8_t* key = nullptr;
    int32_t keyLength = 0;
    int32_t cryptVersion = 1;
};

// Where a save writes: an open file, or a path of a file system (a full
// save, or an update written as a copy of the document's file with the
// changes after it; the file is made there, or replaces the one there).
// Neither: the document's own file.
struct CosSaveDestination {
    KEFile file = nullptr;
    KEFileSys fs = nullptr;
    KEPathName path = nullptr;
    // file is a private file of the caller's with nothing in it to keep: a
    // full save writes it in place.
    bool inPlace = false;
};

// The driver. A full save writes a new file beside its destination that
// replaces the destination once complete (a destination file whose file
// system cannot rename is written in place); into the document's own file
// (destination null or that file), the document then goes on with the new
// file, into a client's open file, that handle reads the new file from
// then on. An update is appended to its destination (null: the document's
// own file), dropping the dropCount newest revisions first, and refused
// with kCosErrSourceChanged when the file it extends no longer ends where
// the document read it; an auto-save (flag 0x1000) appends to the
// auto-save file given as destination. Once the new file is in place the
// save succeeds: a later step that fails is sent to the warning handlers
// (KE_WARNING_XREF, KE_WARNING_SAVE_AFTERMATH). A linearization plan asks
// for a linearized file, which is not built yet (0x400B0007). monitor must
// be given.
void CosDocSave(_t_CosDoc* doc, KEFile destination, CosSaveFlags flags, const char* header,
                const CosSaveCryptInfo& crypt, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                ObjSaveFunction* saveFn, int32_t dropCount = 0, const _t_CosLin* linPlan = nullptr);
void CosDocSaveTo(_t_CosDoc* doc, const CosSaveDestination& destination, CosSaveFlags flags, const char* header,
                  const CosSaveCryptInfo& crypt, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                  ObjSaveFunction* saveFn, int32_t dropCount = 0, const _t_CosLin* linPlan = nullptr);

// Tells the warning handlers (KE_WARNING_XREF, KE_WARNING_SAVE_AFTERMATH)
// of code, a failure after doc's save had succeeded; nothing for 0.
void CosSaveWarnAfterSave(_t_CosDoc* doc, KEErrorCode code) noexcept;

// Whether an update cannot keep the document valid and only a full save
// will do: the document has no file it was read from, its file had to be
// repaired, the encryption changes, or (unless ignoreVersion) its version
// is no longer the one its file has.
bool CosDocNeedsFullSave(_t_CosDoc* doc, const CosSaveCryptInfo& crypt, bool ignoreVersion);

// Fills save-observer slot 1 to 3 of the calling thread (other slots are
// ignored).
using CosSaveObserverProc = void (*)(CosDoc doc, uint16_t phase, void* clientData, uint32_t flags);
void CosSetSaveObserver(CosSaveObserverProc proc, int32_t slot, void* clientData);

// The driver over client procedures; the monitor raises 0x4000000A when
// cancelled.
void CosDocSaveWithProcs(_t_CosDoc* doc, KEFile destination, CosSaveFlags flags, const char* header,
                         const uint8_t* key, int32_t keyLength, int32_t cryptVersion, CosSaveObjProc saveProc,
                         void* saveData, const KEProgressMonitorProcs* monitorProcs, void* monitorData,
                         KECancelProc cancelProc, void* cancelData, CosObjOffsetProc64 offsetProc,
                         void* offsetData);

// Checks and copies the client's record (size 1 to 65536, else
// 0x40000003), then saves.
void CosDocSaveWithParamsRec(_t_CosDoc* doc, KEFile destination, CosSaveFlags flags, const CosSaveParams* params);

// Cos#40: a full save without the cross-reference part unless flags ask
// for it (0x20).
void CosDocSaveToFile(CosDoc doc, KEFile file, CosSaveFlags flags, CosSaveParams* params);
// Cos#45: file null saves into the document's own file (an update opens it
// for writing for the duration).
void CosDocSaveWithParams(CosDoc doc, KEFile file, CosSaveFlags flags, CosSaveParams* params);
