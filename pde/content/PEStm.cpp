// The content emitter's output stream. Data decrypted from a document may
// pass through it, so a spilled stream only ever goes to the encrypted
// temporary-file system, and its file is removed when the stream dies.
#include "pde/content/PEStm.h"

#include <algorithm>
#include <cstring>

#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEIOStm.h"
#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr int64_t kStep = 4096;
constexpr int64_t kUnboundedStep = 0x8000;
// Growth steps are kept small enough that capacity arithmetic stays in
// 32 bits.
constexpr int64_t kLargestStep = 0x40000000;
constexpr int32_t kNoLimit = 0x7FFFFFFF;

// For values from zero up and a positive step: 5000 with step 4096 gives 9095 / 4096 = 2 steps, or
// 8192, and 0 stays 0. Working in 64 bits keeps a value near the 32-bit maximum from overflowing.
int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// The stream read through its own Read, from a cursor of the reader's.
struct SpillReader {
    // A counted reference, taken in PEStmOpenReader and given back in SpillRelease; it keeps the
    // temporary file alive as long as the reader.
    PEStm stm;
    uint64_t offset;
};

int32_t SpillRead(void* buffer, int32_t capacity, void* data) {
    SpillReader* reader = static_cast<SpillReader*>(data);
    uint64_t got = 0;
    const KEErrorCode code = KECatchRaise([&] {
        // Seeking on every call lets several readers share one stream. It also moves the stream's
        // own position, so a writer must seek again before it goes on.
        reader->stm->SeekTo(reader->offset);
        got = reader->stm->Read(buffer, uint64_t(capacity > 0 ? capacity : 0));
    });
    // A raise becomes the callback's failure value, and the offset stays where it was.
    if (code) return -1;
    reader->offset += got;
    return int32_t(got);
}

void SpillRelease(void* data) {
    SpillReader* reader = static_cast<SpillReader*>(data);
    PEStmRecRelease(reader->stm);
    KEMemFree(reader);
}

void MemoryRelease(void* data, const void*) { PEStmRecRelease(static_cast<PEStm>(data)); }

// The handle of a new stream object; the object lives as long as the handle.
KEStm HandOut(KEIOStmPtr& stream) {
    KEStm stm = KEIOStmGetKEStm(stream);
    stream.Reset();
    return stm;
}

}  // namespace

PEStmRec::~PEStmRec() {
    // Bytes not yet flushed are dropped with the buffer, as the file they would go to is removed
    // next.
    KEMemFree(buffer);
    if (spillFile) {
        KEFile file = spillFile;
        spillFile = nullptr;
        // A destructor cannot raise: a failing close still drops the handle.
        (void)KECatchRaise([&] { (void)KEFileCloseAndRemove(file); });
    }
}

// A negative limit means memory only; otherwise the limit is rounded up to whole steps. With limit
// 5000 and no requested growth the step is 4096 and the limit 8192.
void PEStmRec::SetLimits(int32_t limit, int32_t requested) noexcept {
    int64_t step = kStep;
    int64_t unbounded = kUnboundedStep;
    if (requested > 0) {
        step = std::min(RoundUp(requested, kStep), kLargestStep);
        unbounded = std::max(step, kUnboundedStep);
    }
    if (limit < 0) {
        mode = kUnbounded;
        growth = int32_t(unbounded);
        memoryLimit = kNoLimit;
    } else {
        mode = kMemory;
        growth = int32_t(step);
        // The largest multiple of the step that fits when rounding up would not.
        memoryLimit = int32_t(std::min(RoundUp(limit, step), int64_t(kNoLimit) / step * step));
    }
}

// Returns false once the memory limit is reached, which tells Write to spill or, for an unbounded
// stream, to raise.
bool PEStmRec::Grow() {
    // The first buffer is not held to the limit: even with limit 0 one step is allocated, since a
    // spilled stream needs it as its window.
    if (!buffer) {
        buffer = static_cast<uint8_t*>(KEMemAllocOrRaise(size_t(growth)));
        capacity = growth;
        return true;
    }
    if (capacity >= memoryLimit) return false;
    const int64_t wanted = std::min(int64_t(capacity) + growth, int64_t(memoryLimit));
    buffer = static_cast<uint8_t*>(KEMemReallocOrRaise(buffer, size_t(wanted)));
    capacity = int32_t(wanted);
    return true;
}

// Each round either fills the room left or makes more. With limit and step 4096, writing 10000
// bytes fills the buffer, spills, flushes at 0 and again at 4096, and leaves 1808 bytes in a
// window starting at 8192. Null data writes zeros, which SetSize relies on.
uint64_t PEStmRec::Write(const void* data, uint64_t length) {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    uint64_t done = 0;
    while (done < length) {
        const uint64_t room = buffer ? uint64_t(capacity - position) : 0;
        if (room == 0) {
            if (Grow()) continue;
            // An unbounded stream never spills: its buffer is simply full.
            if (mode == kUnbounded) KERaiseFatal(KE_ERR_NO_MEMORY);
            if (!spillFile) OpenSpillFile();
            // The flush must come first: it writes at windowStart, which the advance then moves.
            FlushWindow();
            AdvanceWindow();
            continue;
        }
        const uint64_t n = std::min(room, length - done);
        if (from)
            memcpy(buffer + position, from + done, size_t(n));
        else
            memset(buffer + position, 0, size_t(n));
        position += int32_t(n);
        // Overwriting earlier bytes must not shorten the window, so its end only moves forward
        // here.
        windowEnd = std::max(windowEnd, position);
        dirty = true;
        done += n;
    }
    return done;
}

void PEStmRec::OpenSpillFile() {
    KEFileSys fs = KEFileSysGetTempFileSys();
    // Made under a fresh name in one step; the temporary mode has the file
    // encrypted on disk.
    const KEFileMode fileMode =
        KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE | KE_FILE_MODE_TEMPORARY);
    KEFile file = nullptr;
    KEPathName path = nullptr;
    const KEErrorCode error = KEFileOpenNewTemp(fs, nullptr, fileMode, &file, &path);
    // The path is not needed later, as the file is closed and removed through its handle; it is
    // released on failure too.
    if (path) KEFileSysReleasePathName(fs, path);
    if (error == KE_ERR_FILE_GENERAL) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    if (error) KERaiseFatal(error);
    // File and mode change only after a successful open, so a failure leaves an intact memory
    // stream.
    spillFile = file;
    mode = kSpilled;
}

void PEStmRec::FlushWindow() {
    if (!dirty || !buffer || !spillFile) return;
    const uint64_t wanted = uint64_t(windowEnd);
    // A short write raises with the window still marked dirty, so its bytes are not taken for
    // stored.
    if (KEFileWriteAt(spillFile, uint64_t(windowStart), buffer, wanted) != wanted)
        KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    dirty = false;
}

// Write calls this on a full, flushed window, so the new start is again a multiple of the
// capacity, as SeekTo computes it.
void PEStmRec::AdvanceWindow() noexcept {
    windowStart += windowEnd;
    windowEnd = 0;
    position = 0;
}

uint64_t PEStmRec::Size() const {
    const uint64_t inWindow = uint64_t(windowStart) + uint64_t(windowEnd);
    if (!spillFile) return inWindow;
    const int64_t onDisk = KEFileGetEOF64(spillFile);
    // Either side may reach further: 1808 unflushed bytes at 8192 make 10000 while the file has
    // 8192, but after a seek back to 0 only the file knows the full length.
    return std::max(inWindow, uint64_t(onDisk > 0 ? onDisk : 0));
}

void PEStmRec::SeekTo(uint64_t p) {
    if (!spillFile) {
        // Positions past the end are cut to the end, so a seek never leaves a gap.
        position = int32_t(std::min(p, uint64_t(windowEnd)));
        return;
    }
    p = std::min(p, Size());
    // The window's end is excluded, so that a seek there loads the following window, which Read
    // depends on.
    if (p >= uint64_t(windowStart) && p < uint64_t(windowStart) + uint64_t(windowEnd)) {
        position = int32_t(p - uint64_t(windowStart));
        return;
    }
    FlushWindow();
    // Windows start at multiples of the capacity: with 4096, position 10000 gives start 8192 and
    // position 1808 inside the window.
    const uint64_t start = p / uint64_t(capacity) * uint64_t(capacity);
    // An empty window first: a read that fails leaves no stale bytes
    // standing for the file's.
    windowStart = int64_t(start);
    windowEnd = 0;
    position = 0;
    const uint64_t got = KEFileReadAt(spillFile, start, buffer, uint64_t(capacity), 0);
    windowEnd = int32_t(std::min(got, uint64_t(capacity)));
    position = int32_t(p - start);
}

uint64_t PEStmRec::Read(void* out, uint64_t length) {
    uint8_t* to = static_cast<uint8_t*>(out);
    if (!spillFile) {
        const uint64_t n = std::min(length, uint64_t(windowEnd - position));
        // An unwritten stream has no buffer, so nothing is copied when there is nothing to read.
        if (n) memcpy(to, buffer + position, size_t(n));
        position += int32_t(n);
        return n;
    }
    const uint64_t size = Size();
    const uint64_t at = Tell();
    length = at < size ? std::min(length, size - at) : 0;
    uint64_t done = 0;
    while (done < length) {
        // Does little while bytes remain in the window; at its end it brings in the next one.
        SeekTo(Tell());
        const uint64_t n = std::min(length - done, uint64_t(windowEnd - position));
        // Ends the loop when the file yields fewer bytes than its size promised.
        if (n == 0) break;
        memcpy(to + done, buffer + position, size_t(n));
        position += int32_t(n);
        done += n;
    }
    return done;
}

void PEStmRec::SetSize(uint64_t s) {
    const uint64_t size = Size();
    if (s > size) {
        // Growing appends zeros from the current end and leaves the position at the new end.
        SeekTo(size);
        Write(nullptr, s - size);
        return;
    }
    if (s == size) return;
    // Brings the window holding s into memory first, so the subtraction below stays within it.
    // Cutting 10000 bytes to 5000 with capacity 4096 loads the window at 4096 and ends it at 904.
    SeekTo(s);
    if (spillFile) KEFileSetEOF64(spillFile, int64_t(s));
    windowEnd = int32_t(s - uint64_t(windowStart));
}

void PEStmRecNew(PEStm* out, int32_t memoryLimit, int32_t growth) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *out = nullptr;
    PEStm stm = new PEStmRec;
    stm->SetLimits(memoryLimit, growth);
    // This reference belongs to the caller, who gives it back with PEStmRecRelease.
    stm->AddRef();
    *out = stm;
}

// Keeps up to 128 KiB in memory before spilling, with the default growth step of 4096.
void PEStmRecNewDefault(PEStm* out) { PEStmRecNew(out, 0x20000, 0); }

void PEStmRecAddRef(PEStm stm) noexcept {
    if (stm) stm->AddRef();
}

void PEStmRecRelease(PEStm stm) noexcept {
    if (stm) stm->Release();
}

uint64_t PEStmWrite(PEStm stm, const void* data, uint64_t length) {
    if (!stm) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return stm->Write(data, length);
}

uint64_t PEStmRead(PEStm stm, void* out, uint64_t length) {
    if (!stm || (!out && length)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return stm->Read(out, length);
}

void PEStmSeek(PEStm stm, uint64_t position) {
    if (!stm) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    stm->SeekTo(position);
}

uint64_t PEStmTell(PEStm stm) {
    if (!stm) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return stm->Tell();
}

uint64_t PEStmGetSize(PEStm stm) {
    if (!stm) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return stm->Size();
}

void PEStmSetSize(PEStm stm, uint64_t size) {
    if (!stm) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    stm->SetSize(size);
}

KEStm PEStmOpenReader(PEStm stm) {
    if (!stm) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (stm->mode == PEStmRec::kSpilled) {
        // A failing flush raises here, before anything has been allocated that would need freeing.
        stm->FlushWindow();
        SpillReader* reader = static_cast<SpillReader*>(KEMemAllocOrRaise(sizeof(SpillReader)));
        reader->stm = stm;
        reader->offset = 0;
        stm->AddRef();
        KEStmProcReaderRec procs{};
        procs.size = sizeof procs;
        procs.readProc = SpillRead;
        procs.releaseProc = SpillRelease;
        procs.bufferSize = 4096;
        // Until the reader exists, its state is still ours to free.
        KEIOStmPtr object;
        const KEErrorCode code = KECatchRaise([&] { KEIOStmNewProcReader(object, &procs, reader); });
        if (code) {
            SpillRelease(reader);
            KERaiseFatal(code);
        }
        return HandOut(object);
    }
    if (stm->mode != PEStmRec::kMemory && stm->mode != PEStmRec::kUnbounded) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Keeps the buffer alive for the reader; MemoryRelease gives the reference back. The reader is
    // told the length as it is now.
    stm->AddRef();
    KEIOStmPtr object;
    const KEErrorCode code = KECatchRaise(
        [&] { KEIOStmNewMemoryReader(object, stm->buffer, stm->windowEnd, MemoryRelease, stm); });
    if (code) {
        stm->Release();
        KERaiseFatal(code);
    }
    return HandOut(object);
}
