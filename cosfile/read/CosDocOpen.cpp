// Cos#37: a document read from a file named by a path, or from a file the
// client already opened.
#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEFileAPI.h"
#include "support/KEExceptions.h"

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
        // The structure cannot be rebuilt by scanning here, so a file
        // whose structure cannot be read is refused whatever the flags say.
        doc->fileContext->Open(params->headerPrefix);
        doc->SetDirty(false);
    });
    if (code != 0) {
        if (doc) CosDocFree(doc);
        if (owns && !handedOver) KEFileClose(file);
        KERaiseFatal(code);
    }
    return doc;
}
