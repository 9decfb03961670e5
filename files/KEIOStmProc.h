// A buffered stream object reading through a client's procedures.
#pragma once

#include "files/KEIOStm.h"

class KEProcIStmRec : public KEIStmRec {
public:
    KEProcIStmRec(const KEStmProcReaderRec& procs, void* clientData, int32_t bufferSize);
    ~KEProcIStmRec() override;

    KEIOStmPtr SeekTo(int64_t position) override;
    KEIOStmPtr Seek(int64_t offset, int32_t origin) override;
    int32_t FillBuffer(bool markEnd) override;
    int32_t Mode() override { return procs_.seekProc ? kModeRead | kModeSeek : kModeRead; }

private:
    KEStmProcReaderRec procs_;  // the fields the client's record covers; the others null
    void* clientData_;
    uint8_t done_ = 0;          // the read procedure has reported the end
    int64_t lengthCache_ = -1;  // -1: not asked yet
};
