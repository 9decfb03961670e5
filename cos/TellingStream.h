// A reader over a byte range of a stream that others read too: the client
// stream a stream object refers to, or the stream a document was opened
// from. Every reader keeps its own position and leaves the shared stream
// where it found it, so any number of them, and the stream's owner, can
// read in turn.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"

class TellingStreamRec : public KEIStmRec {
public:
    // The bytes [start, start + length) of source; positions count from
    // start.
    TellingStreamRec(const KEIOStmPtr& source, uint64_t start, uint64_t length);
    ~TellingStreamRec() override;

    KEIOStmPtr SeekTo(int64_t position) override;
    // Origin 1 counts from the range's start, 2 from this reader's
    // position, 3 from the range's end. Before the start sets the fail bit.
    KEIOStmPtr Seek(int64_t offset, int32_t origin) override;
    int32_t FillBuffer(bool markEnd) override;
    int32_t Mode() override { return kModeRead | kModeSeek; }

private:
    KEIOStmPtr source_;
    uint64_t start_;
    uint64_t length_;
};

KEIOStmPtr& CosTellingStreamOpen(KEIOStmPtr& out, const KEIOStmPtr& source, uint64_t start, uint64_t length);
