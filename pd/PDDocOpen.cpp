// Opening PDF files as documents: the open entries, the shared core that
// makes the record over a new Cos document, and the load that reads the
// file's structure, catalog and page-tree root, authorises the open and
// derives the version flags.
#include "pd/PDDocOpen.h"

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepair.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEStmHolders.h"
#include "pd/PDContentHooks.h"
#include "pd/PDDoc.h"
#include "pd/PDDocProps.h"
#include "pd/PDNames.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Files read as byte ranges arrive (status bits 1 and 2).
constexpr uint32_t kStatusRanged = 0x3u;

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }

void ReadCatalogEntries(_t_PDDoc* doc) {
    doc->catalog = doc->cosDoc->root;
    if (!IsDict(doc->catalog)) KERaiseFatal(PD_ERR_BAD_CATALOG);
    doc->pagesRoot = CosDictGet(doc->catalog, kPDAtomPages);
    doc->outlines = CosDictGet(doc->catalog, kPDAtomOutlines);
}

void SetVersionFlags(_t_PDDoc* doc) {
    int16_t major = 0;
    int16_t minor = 0;
    uint32_t level = 0;
    doc->GetVersionInfo(&major, &minor, nullptr, &level);
    if (major > 1) doc->flags |= PD_DOC_NEWER_MAJOR_VERSION;
    if ((major == 1 && minor > 9) || level > 10) doc->flags |= PD_DOC_NEWER_MINOR_VERSION;
    if (major == 0 || (major == 1 && minor <= 8)) doc->flags |= PD_DOC_OLD_VERSION;
}

// Reads the file into the new record's Cos document. Any failure closes
// the document; an unreadable file's generic Cos failure becomes the
// document layer's open failure.
void PDDocLoad(_t_PDDoc* doc, KEFile file, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData,
               bool repair) {
    doc->file = file;
    bool fixDate = false;
    const auto load = [&] {
        _t_CosDoc* cosDoc = doc->cosDoc;
        cosDoc->fileContext = new CosFileContext(cosDoc, file, false);
        fixDate = (KEFileGetStatusFlags(file) & kStatusRanged) == 0;
        CosDocLoadStructure(cosDoc, nullptr, repair);
        // The catalog of an encrypted file may sit in an object stream,
        // which only the file key opens: it is read once authorised.
        const bool encrypted = cosDoc->fileContext->NamesEncryption();
        if (!encrypted) ReadCatalogEntries(doc);
        if (KEMemGetAvailable() < 50000) KERaiseFatal(KE_ERR_NO_MEMORY);
        if (!authProc && !authProcEx) authProc = PDDocDefaultAuthProc;
        PDDocAuthorizeOpen(doc, authProc, authProcEx, clientData);
        if (encrypted) ReadCatalogEntries(doc);
        SetVersionFlags(doc);
        doc->file = file;
        if (cosDoc->fileContext->repaired) PDDocSetFlags(doc, PD_DOC_NEEDS_SAVE);
        if (fixDate) doc->FixCreationDate();
    };
    KEErrorCode code = 0;
    try {
        code = KECatchRaise(load);
    } catch (...) {
        // A failure that is no raise (thrown by a lower layer) closes the
        // document too: it must not stay on the list of open documents.
        PDDocClose(doc);
        throw;
    }
    if (code == 0) return;
    PDDocClose(doc);
    if (KE_ERROR_SYSTEM(code) == KE_SYS_COS && KE_ERROR_NUMBER(code) == 4) KERaiseFatal(PD_ERR_OPEN_FAILED);
    KERaiseFatal(code);
}

// The view area and clip a viewer shows: "CropBox" unless the viewer
// preferences name other boxes.
void ReadViewBoxes(_t_PDDoc* doc) {
    doc->viewArea = kPDAtomCropBox;
    doc->viewClip = kPDAtomCropBox;
    const CosObj prefs = CosDictGet(doc->catalog, kPDAtomViewerPreferences);
    if (!IsDict(prefs)) return;
    const CosObj area = CosDictGet(prefs, kPDAtomViewArea);
    if (CosObjGetType(area) == kCosName) doc->viewArea = CosNameValue(area);
    const CosObj clip = CosDictGet(prefs, kPDAtomViewClip);
    if (CosObjGetType(clip) == kCosName) doc->viewClip = CosNameValue(clip);
}

}  // namespace

_t_PDDoc* PDDocOpenCore(KEFile file, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData, bool repair) {
    if (KEMemGetAvailable() <= 119999) {
        KEMemReclaim(120100);
        if (KEMemGetAvailable() < 120000) KERaiseFatal(PD_ERR_LOW_MEMORY);
    }
    KEFileFlag4Saver flag4;
    flag4.Set(file, true, true);
    _t_PDDoc* doc = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        _t_CosDoc* cosDoc = CosDocAlloc((KEFileGetStatusFlags(file) & kStatusRanged) != 0);
        const KEErrorCode made = KECatchRaise([&] { doc = new _t_PDDoc(cosDoc); });
        if (made != 0) {
            CosDocFree(cosDoc);
            KERaiseFatal(made);
        }
        PDDocLoad(doc, file, authProc, authProcEx, clientData, repair);
        const KEErrorCode settled = KECatchRaise([&] {
            ReadViewBoxes(doc);
            doc->appendOnly = doc->IsAppendOnly() ? 1 : 0;
            PDContentHookCreated(doc);
        });
        if (settled != 0) {
            PDDocClose(doc);
            KERaiseFatal(settled);
        }
    });
    flag4.Restore();
    if (code != 0) KERaiseFatal(code);
    return doc;
}

_t_PDDoc* PDDocOpenByPath(KEPathName path, KEFileSys fileSys, PDAuthProc authProc, PDAuthProcEx authProcEx,
                          void* clientData, bool repair) {
    if (!path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!fileSys) fileSys = KEFileSysGetDefault();
    if (_t_PDDoc* open = PDDocFindOpenByPath(path, fileSys)) {
        // The record is shared only with a caller whose own authorisation
        // lets it open the document.
        PDDocAuthorizeOpen(open, authProc ? authProc : authProcEx ? nullptr : PDDocDefaultAuthProc, authProcEx,
                           clientData);
        ++open->refCount;
        return open;
    }
    KEFile file = nullptr;
    const KEErrorCode opened = KEFileSysOpenFile(fileSys, path, KE_FILE_MODE_READ, &file);
    if (opened != 0 || !file) KERaiseFatal(opened != 0 ? opened : KE_ERR_BAD_PARAMETER);
    _t_PDDoc* doc = nullptr;
    const KEErrorCode code =
        KECatchRaise([&] { doc = PDDocOpenCore(file, authProc, authProcEx, clientData, repair); });
    if (code != 0) {
        // No record holds the file any more.
        KEFileClose(file);
        KERaiseFatal(code);
    }
    doc->flags |= PD_DOC_OPENED;
    doc->ownsFile = 1;
    doc->openCompleted = 1;
    return doc;
}

PDDoc PDDocOpen(KEPathName path, KEFileSys fileSys, PDAuthProc authProc, KEBool16 repair) {
    return PDDocOpenByPath(path, fileSys, authProc, nullptr, nullptr, repair != 0);
}

PDDoc PDDocOpenEx(KEPathName path, KEFileSys fileSys, PDAuthProcEx authProcEx, void* clientData, KEBool16 repair) {
    return PDDocOpenByPath(path, fileSys, nullptr, authProcEx, clientData, repair != 0);
}

PDDoc PDDocOpenFromFile(KEFile file, PDAuthProcEx authProcEx, void* clientData, KEBool16 repair) {
    if (!file) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (_t_PDDoc* open = PDDocFindOpenByFile(file)) {
        PDDocAuthorizeOpen(open, authProcEx ? nullptr : PDDocDefaultAuthProc, authProcEx, clientData);
        ++open->refCount;
        return open;
    }
    _t_PDDoc* doc = PDDocOpenCore(file, nullptr, authProcEx, clientData, repair != 0);
    doc->flags |= PD_DOC_OPENED;
    doc->ownsFile = 0;
    doc->openCompleted = 1;
    return doc;
}
