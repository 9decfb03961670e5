// Page and form contents read as one stream: a contents array of streams
// reads as their decoded data one after another, with one space between
// each two, as a content parser must see them.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "include/CosObj.h"

class MultiSourceRdStmRec : public KEIStmRec {
public:
    explicit MultiSourceRdStmRec(CosObj array);
    ~MultiSourceRdStmRec() override;

    int64_t Tell() override { return int64_t(total_) - count; }
    int32_t FillBuffer(bool markEnd) override;
    bool DecodeFailed() override { return decodeFailed_; }

private:
    CosObj array_;
    int32_t count_;
    int32_t index_ = 0;
    KEIOStmPtr current_;
    uint64_t total_ = 0;
    bool decodeFailed_ = false;
};

// The decoded contents: a stream, or an array of streams (elements are
// opened when reached; one that is not a stream raises 0x20010014 then).
// Anything else raises 0x2001000F.
KEIOStmPtr& CosContentsOpenStm(KEIOStmPtr& out, CosObj contents);
