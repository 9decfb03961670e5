// Whether data read for an object is used as stored or must be decrypted.
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosUpdateFile.h"

bool CosFileContext::IsPlainData(bool forced, CosObj obj, const KEIOStmPtr& dataStream) const {
    if (forced) return true;
    // The encryption dictionary is stored as it is.
    if (!CosObjIsZero(crypt.encryptDict) && CosObjSame(obj, crypt.encryptDict)) return true;
    // What a save target writes into its output is encrypted for it;
    // anything it writes elsewhere (the members of an object stream) is
    // plain, encrypted with the stream that holds it.
    if (isTarget) return !(dataStream && output && dataStream.get() == output.get());
    // A document read from a client's stream reads everything from it but
    // data kept elsewhere (memory, temporary files).
    KEFile own = file;
    if (!own && stream) own = stream->GetKEFile();
    if (!own) return false;
    // Data of this file, or of an update being merged into it, is
    // decrypted; data from anywhere else (memory, temporary files, client
    // streams) is taken as it is.
    KEIOStmRec* s = dataStream.get();
    const KEFile from = s ? s->GetKEFile() : nullptr;
    if (!from) return true;
    return from != own && !(alternate && from == alternate->file);
}
