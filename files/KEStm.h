// Procedure-table streams: the record, the contract of its procedures and
// the helpers every kind of stream shares. The kinds themselves live in
// their own files (memory vectors, client procedures, the counting sink).
//
// Streams never raise: procedures report failure by -1 (0 items for bulk
// reads and writes) together with the end-of-data and error flags. Only
// the constructors named below raise, for lack of memory.
#pragma once

#include <cstdint>

#include "include/KEStm.h"

// Kind names that code tests for.
inline constexpr const char kKEStmKindIOStm[] = "KEIOStm";

// Error codes of the stream layer.
inline constexpr int32_t kKEErrStmFailed = 0x400A0006;
inline constexpr int32_t kKEErrStmTooLarge = 0x400A0007;
inline constexpr int32_t kKEErrFileNotReady = 0x400A0013;

// Allocation. A plain record is preceded by one zeroed word, the shape of
// the record embedded in a stream object (whose reference count sits
// there). privateSize zeroed bytes follow the record; reach them with
// KEStmPrivate. The record is live (KEStmRegistry.h) until KEStmFree. Null
// when memory is short.
KEStm KEStmAlloc(const KEStmProcs* procs, size_t privateSize);
// Ends the record's life, zeroes it, installs the "Closed" table and
// releases the block; null is ignored.
void KEStmFree(KEStm stm) noexcept;
template <class T>
inline T* KEStmPrivate(KEStm stm) noexcept {
    return reinterpret_cast<T*>(stm + 1);
}

// A dead stream: every procedure fails; closing it frees nothing, so its
// owner releases it with KEStmDisposeClosed. Null when memory is short.
KEStm KEStmNewClosed();
void KEStmDisposeClosed(KEStm stm) noexcept;
extern const KEStmProcs kKEStmClosedProcs;

// Dispatch for library code: the handle is not checked.
int32_t KEStmRead(void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm);
int32_t KEStmWrite(const void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm);
int32_t KEStmClose(KEStm stm);
int32_t KEStmFlush(KEStm stm);
// The same for clients (TamsSupport 35, 36, 37 and 91): a stream that is not
// live (null, closed, not made by the library) raises 0x40000003. Close
// returns -1 when the stream could not complete its data: a writer's last
// bytes were refused, or decoding failed in a reader's filters.
int32_t KEStmReadChecked(void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm);
int32_t KEStmWriteChecked(const void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm);
int32_t KEStmCloseChecked(KEStm stm);
int32_t KEStmFlushChecked(KEStm stm);

// Flags.
int32_t KEStmSetError(KEStm stm) noexcept;
int32_t KEStmSetEOF(KEStm stm) noexcept;
void KEStmClearEOFAndError(KEStm stm) noexcept;
inline bool KEStmIsReader(KEStm stm) noexcept { return (stm->flags & KE_STM_FLAG_READ) != 0; }
inline bool KEStmIsWriter(KEStm stm) noexcept { return (stm->flags & KE_STM_FLAG_WRITE) != 0; }

// Shared procedures of the kinds' tables.
int32_t KEStmMemRead(void* destination, int32_t itemSize, int32_t itemCount, KEStm stm);
int32_t KEStmMemWrite(const void* source, int32_t itemSize, int32_t itemCount, KEStm stm);
int32_t KEFilterUngetByte(int32_t byte, KEStm stm);
int32_t KEStmFlushDefault(KEStm stm);
int32_t KEStmCloseDefault(KEStm stm);
int32_t KEStmAvailableDefault(KEStm stm);
// Flush-byte procedure for filters: drains the buffer through the flush
// slot, then stores the byte.
int32_t KEStmFlushThenPut(int32_t byte, KEStm stm);

// Procedures that only fail or do nothing, for tables.
int32_t KEStmFailNoArgs(KEStm stm);
int32_t KEStmFailByte(int32_t byte, KEStm stm);
int32_t KEStmNoRead(void* destination, int32_t itemSize, int32_t itemCount, KEStm stm);
int32_t KEStmNoWrite(const void* source, int32_t itemSize, int32_t itemCount, KEStm stm);
int32_t KEStmFailSeek(KEStm stm, int64_t offset, int32_t whence);
uint8_t* KEStmNoWindow(KEStm stm, int32_t offset, int32_t length);

// Memory vectors over the caller's bytes ("ReadFromCharVec",
// "WriteToCharVec"); closing frees only the record. Null when memory is
// short.
KEStm KEStmNewCharVec(uint8_t* data, int32_t length, bool forReading);

// Streams that call a client procedure for every buffer ("ClientProcStm").
// The procedure receives the address of the record's base field (it may
// install or replace the buffer there), the bytes the stream used of the
// current buffer, 1 on the last call, and the client data. A reader returns
// the fresh bytes now at *baseField (0 at the end, negative on error); a
// writer, after taking the used bytes, returns the room of the next buffer
// (0: no more output, negative: error). direction 0 makes a reader, 1 a
// writer. Null when memory is short.
using KEStmClientProc = int32_t (*)(uint8_t** baseField, int32_t used, int32_t final, void* clientData);
KEStm KEStmNewClientProc(KEStmClientProc proc, uint16_t direction, void* clientData);
// TamsSupport 47: a writer handing each 2048-byte chunk to writeProc.
// Raises 0x40000002 when it cannot be made.
KEStm KEStmNewProcWriter(KEStmWriteProc writeProc, KEStmDoneProc doneProc, void* clientData);

// A sink that only counts the bytes written to it ("CountStm"). Raises
// 0x40000002 when it cannot be made.
KEStm KEStmNewCountStm();

// Forwarders over a stream's table.
int64_t KEStmTell64(KEStm stm);
int32_t KEStmSeekVia(KEStm stm, int64_t offset, int32_t whence);
int32_t KEStmUngetVia(int32_t byte, KEStm stm);
int32_t KEStmFlushB(KEStm stm);
