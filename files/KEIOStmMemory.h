// A stream object reading a caller's memory block in place.
#pragma once

#include "files/KEIOStm.h"

class KEIOMemRdStm : public KEIOStmRec {
public:
    KEIOMemRdStm(const void* data, int32_t length, KEIOMemReleaseProc release, void* clientData);
    ~KEIOMemRdStm() override;

    KEIOStmPtr Unget() override;
    KEIOStmPtr Read(void* destination, int32_t n) override;
    int64_t Tell() override;
    KEIOStmPtr SeekTo(int64_t position) override;
    KEIOStmPtr Seek(int64_t offset, int32_t origin) override;
    int32_t FillBuffer(bool markEnd) override;
    int32_t FlushBuffer(int32_t byte) override;
    int32_t Mode() override { return kModeRead | kModeSeek; }

    uint8_t* end;
    KEIOMemReleaseProc release;
    void* clientData;
    bool positionLost = false;  // after a seek outside the block, until the next good seek
};
