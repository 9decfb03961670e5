// Whether data read for an object is used as stored or must be decrypted.
#include "cosfile/read/CosFileContext.h"

bool CosFileContext::IsPlainData(bool forced, CosObj obj, const KEIOStmPtr& dataStream) const {
    (void)obj;
    if (forced) return true;
    // A document read from a client's stream reads everything from it.
    if (!file) return false;
    // Data of this file is decrypted; data from anywhere else (memory,
    // temporary files, client streams) is taken as it is.
    KEIOStmRec* s = dataStream.get();
    return !(s && s->GetKEFile() == file);
}
