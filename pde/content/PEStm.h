// The content emitter's output stream: a growable byte buffer in memory that
// moves its data into an encrypted temporary file once it reaches a memory
// limit, can seek back and overwrite, and hands its whole data to a reader
// at the end.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"
#include "include/KEStm.h"
#include "support/KERefCounted.h"

class PEStmRec : public RefCountedObj {
public:
    // In memory with a limit, spilled to the temporary file, in memory
    // without a limit.
    enum Mode : uint16_t { kMemory = 1, kSpilled = 2, kUnbounded = 3 };

    PEStmRec() noexcept = default;
    // Frees the buffer; closes and removes the spill file.
    ~PEStmRec() override;
    PEStmRec(const PEStmRec&) = delete;
    PEStmRec& operator=(const PEStmRec&) = delete;

    // Sets mode, growth step and memory limit from the requested limit
    // (negative: unbounded) and growth (0 or less: the default step).
    void SetLimits(int32_t limit, int32_t growth) noexcept;
    // Adds one growth step to the buffer while it is below the memory
    // limit; false at the limit (a stream without a buffer always gets one).
    bool Grow();
    // Writes length bytes (zeros for null data) at the position; returns
    // the bytes written.
    uint64_t Write(const void* data, uint64_t length);
    // Reads up to length bytes from the position; returns the bytes read.
    uint64_t Read(void* out, uint64_t length);
    // Moves to an absolute position, never past the end of the data.
    void SeekTo(uint64_t position);
    // Extends the data with zeros or cuts it to size.
    void SetSize(uint64_t size);
    uint64_t Size() const;
    uint64_t Tell() const noexcept { return uint64_t(windowStart) + uint64_t(position); }
    // Writes the window's unwritten bytes to the spill file.
    void FlushWindow();
    // Opens the spill file in the temporary-file system (encrypted there)
    // and switches to the spilled mode.
    void OpenSpillFile();

    uint8_t* buffer = nullptr;   // memory, or once spilled the window onto the file
    int32_t capacity = 0;        // allocated size of buffer
    int32_t growth = 0;          // bytes added at each growth step
    int32_t memoryLimit = 0;     // largest capacity before spilling
    int64_t windowStart = 0;     // file offset of buffer[0]; 0 in memory
    int32_t windowEnd = 0;       // valid bytes in buffer
    int32_t position = 0;        // position within buffer
    KEFile spillFile = nullptr;  // the temporary file, or null
    int32_t userValue = 0;       // kept for the owner
    uint16_t mode = 0;
    bool dirty = false;          // buffer holds bytes not yet in the file

private:
    // Moves the window to the next part of the file after a full flush.
    void AdvanceWindow() noexcept;
};

using PEStm = PEStmRec*;

// A new stream with one reference. The emitter uses limit 102400 and
// growth 51200 (steps of 53248, spilling past 106496 bytes).
void PEStmRecNew(PEStm* out, int32_t memoryLimit, int32_t growth);
// The same with limit 131072 and the default growth.
void PEStmRecNewDefault(PEStm* out);
void PEStmRecAddRef(PEStm stm) noexcept;
// Drops one reference; the last one destroys the stream. Null is ignored.
void PEStmRecRelease(PEStm stm) noexcept;

uint64_t PEStmWrite(PEStm stm, const void* data, uint64_t length);
uint64_t PEStmRead(PEStm stm, void* out, uint64_t length);
void PEStmSeek(PEStm stm, uint64_t position);
uint64_t PEStmTell(PEStm stm);
uint64_t PEStmGetSize(PEStm stm);
void PEStmSetSize(PEStm stm, uint64_t size);

// A read stream (ended with KEStmClose) over the whole data. It holds a
// reference on the stream, so the stream lives at least as long. An
// in-memory stream is read in place: it must not be written while the
// reader is open. A spilled stream is read through the stream itself,
// which moves its position.
KEStm PEStmOpenReader(PEStm stm);
