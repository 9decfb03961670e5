// The decoded data of an object stream as the object-stream loader reads
// it. Decoding is bounded: a few bytes of Flate data (or of Flate over
// Flate) can inflate to gigabytes, so every byte read from the object
// streams of one file is counted against a budget that grows with the
// file's size, and the reader raises once the count goes beyond it. Moving
// back to a position seeks when the data under the reader can (a stream
// kept without filters); moving forward reads and drops bytes.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "include/CosObj.h"
#include "support/KEContainers.h"

class TokenQueue;

// Object-stream data beyond the budget, or asked to move backwards.
constexpr KEErrorCode kCosErrBadObjStm = 0x2002001F;
// The data ended before a position it was asked to move to.
constexpr KEErrorCode kCosErrObjStmShort = 0x20020020;

// The object streams of a file may decode to this many bytes in all, and
// to this many more for each byte of the file: far beyond what real files
// hold.
constexpr uint64_t kCosObjStmMinBudget = uint64_t(1) << 25;
constexpr uint64_t kCosObjStmBudgetPerByte = 64;

uint64_t CosObjStmDataBudget(uint64_t fileLength) noexcept;

class ObjStmDataStm : public KEIStmRec {
public:
    // Bytes taken from source are added to *used (which must outlive the
    // reader); beyond budget the reader raises 0x2002001F.
    ObjStmDataStm(const KEIOStmPtr& source, uint64_t* used, uint64_t budget);
    ~ObjStmDataStm() override;

    int32_t FillBuffer(bool markEnd) override;
    // Only where the data under the reader seeks; a failed seek raises.
    KEIOStmPtr SeekTo(int64_t position) override;
    int32_t Mode() override;

    // How many more bytes the reader may deliver: what it holds and what
    // the budget leaves.
    uint64_t Reachable() const noexcept;
    // Whether the data stopped because its filters could not decode it
    // (the reader then raised 0x400A0006): the bytes are damaged, where
    // the same code from a failing file is not.
    bool DecodeStopped() const noexcept { return decodeStopped_; }

private:
    KEIOStmPtr source_;
    uint64_t* used_;
    uint64_t budget_;
    bool decodeStopped_ = false;
};

// The decoded data of an object stream of a document read from a file,
// counted against the file's budget.
KEIOStmPtr& CosObjStmOpenData(KEIOStmPtr& out, CosObj objStm);

// Reads count header pairs (object number, offset) into byOffset, a later
// pair at the same offset replacing the earlier one; numbers above
// maxNumber or negative, and offsets that are no integers, end the reading
// with false. For the readers that only look (the catalog's version, the
// repair scan): the loader raises its own codes instead.
bool CosObjStmReadPairs(TokenQueue& queue, int32_t count, uint32_t maxNumber, KE_map<uint64_t, uint32_t>* byOffset);

// Moves a stream to an absolute position: forward by CosStmSkipTo, back by
// seeking when the stream's mode has the seek bit (else 0x2002001F).
void CosStmMoveTo(const KEIOStmPtr& stream, uint64_t position);
// Moves a stream that cannot seek forward by reading and dropping bytes in
// chunks of 1024. A position behind the stream's raises 0x2002001F, as does
// one that object-stream data could reach only beyond its budget; data that
// ends first raises 0x20020020.
void CosStmSkipTo(const KEIOStmPtr& stream, uint64_t position);
