// Stream data kept in a temporary file and shared by the readers over it:
// the file is opened for reading on first use and closed when the last
// reader lets go; the path (and with it the file) goes with the record.
#pragma once

#include <cstdint>

#include "files/KEPathClasses.h"
#include "include/KEFileSys.h"
#include "support/KEAlloc.h"
#include "support/KESmartPointer.h"

class StreamDataInTempRec : public KEAlloc {
public:
    explicit StreamDataInTempRec(const tams::ke::PathName& path) : path(path) {}
    ~StreamDataInTempRec() override;
    StreamDataInTempRec(const StreamDataInTempRec&) = delete;
    StreamDataInTempRec& operator=(const StreamDataInTempRec&) = delete;

    // The file open for reading, opening it first when it is closed; each
    // call counts one opening. Open errors are raised.
    KEFile OpenFile();
    // Drops one opening; the last closes the file.
    void CloseFile() noexcept;

    tams::ke::PathName path;
    KEFile file = nullptr;
    int32_t openCount = 0;
};

using StreamDataInTempPtr = SmartPointer<StreamDataInTempRec, delete_function<StreamDataInTempRec>>;
