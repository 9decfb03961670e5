// Stream data kept in a scratch file and shared by the readers over it: the
// record holds the file open for its whole life (no name leads to it, so it
// could not be opened again) and the file goes with the record.
#pragma once

#include <cstdint>

#include "files/KEPathClasses.h"
#include "include/KEFileSys.h"
#include "support/KEAlloc.h"
#include "support/KESmartPointer.h"

class StreamDataInTempRec : public KEAlloc {
public:
    explicit StreamDataInTempRec(const tams::ke::File& file) : file(file) {}
    ~StreamDataInTempRec() override = default;
    StreamDataInTempRec(const StreamDataInTempRec&) = delete;
    StreamDataInTempRec& operator=(const StreamDataInTempRec&) = delete;

    // The file, for one more reader; raises when the record holds none.
    KEFile OpenFile();
    // Drops one reader's use.
    void CloseFile() noexcept;

    tams::ke::File file;
    int32_t openCount = 0;
};

using StreamDataInTempPtr = SmartPointer<StreamDataInTempRec, delete_function<StreamDataInTempRec>>;
