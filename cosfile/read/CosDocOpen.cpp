// Cos#37: a document read from a file named by a path, or from a file the
// client already opened; and the reading of a file's structure with the
// fall back to a repair when the caller allows it.
#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepair.h"
#include "files/KEFileAPI.h"
#include "support/KEExceptions.h"

void CosDocLoadStructure(_t_CosDoc* doc, const char* headerPrefix, bool allowRepair) {
    CosFileContext* context = doc->fileContext;
    context->repairAllowed = allowRepair;
    if (doc->openError == 0) {
        doc->openError = KECatchRaise([&] { context->Open(headerPrefix); });
        if (doc->openError == 0) return;
    }
    // An unreadable cross-reference structure, or a file without a usable
    // header, is rebuilt by scanning when the caller allows it.
    const bool badHeader = doc->openError == kCosErrBadHeader && !context->repaired;
    if (doc->openError != kCosErrCannotOpen && !badHeader) KERaiseFatal(doc->openError);
    if (!allowRepair) KERaiseFatal(doc->openError);
    if (badHeader) context->AssumeHeader();

    doc->serialCounter = 1;
    doc->dirtySerial = 0;
    doc->dirtyTime = 0;
    doc->fileMajorVersion = doc->majorVersion = context->headerMajor;
    doc->fileMinorVersion = doc->minorVersion = context->headerMinor;
    context->RebuildGuarded();
    if (!CosObjIsZero(doc->root)) context->ResolveCatalogVersion();
}

CosDoc CosDocOpen(const CosDocOpenParams* params) {
    if (!params || params->size < 40 || params->size > 65536) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEFile file = nullptr;
    bool owns = false;
    if (params->size >= 48 && params->file) {
        file = params->file;
    } else {
        if (!params->path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        const KEErrorCode opened = KEFileSysOpenFile(params->fileSys, params->path, KE_FILE_MODE_READ, &file);
        if (opened != 0 || !file) KERaiseFatal(opened != 0 ? opened : KE_ERR_BAD_PARAMETER);
        owns = true;
    }
    _t_CosDoc* doc = nullptr;
    bool handedOver = false;
    const KEErrorCode code = KECatchRaise([&] {
        doc = CosDocAlloc((KEFileGetStatusFlags(file) & 0x3u) != 0);
        doc->fileContext = new CosFileContext(doc, file, owns);
        handedOver = true;
        CosDocLoadStructure(doc, params->headerPrefix, (params->flags & COS_DOC_OPEN_REPAIR) != 0);
        doc->SetDirty(false);
    });
    if (code != 0) {
        if (doc) CosDocFree(doc);
        if (owns && !handedOver) KEFileClose(file);
        KERaiseFatal(code);
    }
    return CosDocHandle(doc);
}
