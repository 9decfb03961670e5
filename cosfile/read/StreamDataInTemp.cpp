/*
 * Hands one scratch file to several readers and counts them; the count itself closes nothing.
 */
#include "cosfile/read/StreamDataInTemp.h"

#include "support/KEExceptions.h"

KEFile StreamDataInTempRec::OpenFile() {
    KEFile open = file.GetKEFile();
    if (!open) KERaiseFatal(KE_ERR_FILE_CANNOT_OPEN);
    ++openCount;
    return open;
}

void StreamDataInTempRec::CloseFile() noexcept {
    if (openCount > 0) --openCount;
}
