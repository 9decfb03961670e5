#include "cosfile/read/StreamDataInTemp.h"

#include "files/KEFileAPI.h"
#include "support/KEExceptions.h"

StreamDataInTempRec::~StreamDataInTempRec() {
    if (file) {
        KEFile open = file;
        file = nullptr;
        openCount = 0;
        KECatchRaise([&] { KEFileClose(open); });
    }
}

KEFile StreamDataInTempRec::OpenFile() {
    if (!file) {
        KEFile opened = nullptr;
        const KEErrorCode error =
            KEFileSysOpenFile(path.GetFileSys(), path.GetPath(), KE_FILE_MODE_READ, &opened);
        if (error != 0 || !opened) KERaiseFatal(error != 0 ? error : KE_ERR_FILE_CANNOT_OPEN);
        file = opened;
        openCount = 0;
    }
    ++openCount;
    return file;
}

void StreamDataInTempRec::CloseFile() noexcept {
    if (!file || --openCount > 0) return;
    KEFile open = file;
    file = nullptr;
    openCount = 0;
    KECatchRaise([&] { KEFileClose(open); });
}
