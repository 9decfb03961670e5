// A stream object presenting a plain KEStm. Its exception mask is 0: it
// never raises on its own.
#pragma once

#include "files/KEIOStm.h"

class KEIOStmOnAnKEStm : public KEIOStmRec {
public:
    // A null stream is replaced by a dead one that the object owns.
    KEIOStmOnAnKEStm(KEStm stm, bool leaveOpen);
    ~KEIOStmOnAnKEStm() override;

    KEIOStmPtr Unget() override;
    KEIOStmPtr Read(void* destination, int32_t n) override;
    KEIOStmPtr Write(const void* source, int32_t n) override;
    KEIOStmPtr Flush() override;
    int64_t Tell() override;
    KEIOStmPtr SeekTo(int64_t position) override;
    KEIOStmPtr Seek(int64_t offset, int32_t origin) override;
    int32_t FillBuffer(bool markEnd) override;
    int32_t FlushBuffer(int32_t byte) override;
    int32_t Mode() override;
    // A reader answers for the stream it presents.
    bool DecodeFailed() override;

    KEStm Wrapped() const noexcept { return stm_; }

private:
    KEStm stm_;
    int32_t lastByte_ = -1;  // -1: none
    uint8_t leaveOpen_;
    int64_t position_ = 0;   // bytes read
    bool ownsDeadStream_ = false;
};
