// Save targets: a file context made for the duration of a save from the
// document's source context. It records the number every written object
// has in the new file, where the object was written, which numbers are
// free, and which cross-reference sections the new file holds. Its output
// stream writes the destination, positions counted from the header.
#pragma once

#include <cstdint>

#include "cosfile/read/CosFileContext.h"
#include "files/KEIOStm.h"
#include "include/KEFileSys.h"

// Kinds of target.
constexpr uint8_t kCosTargetFull = 1;
constexpr uint8_t kCosTargetIncremental = 2;
constexpr uint8_t kCosTargetAutoSave = 3;
constexpr uint8_t kCosTargetLinearized = 4;

// A cross-reference table would start beyond the offsets its lines can
// hold (ten digits), or an offset to list is beyond them.
constexpr KEErrorCode kCosErrTableTooFar = 0x400A0019;
// The largest offset an entry line of a classic table can hold.
constexpr uint64_t kCosMaxTableOffset = 9999999999ull;
// An object that an object stream cannot hold (a stream, an object of
// another generation than 0, the encryption dictionary).
constexpr KEErrorCode kCosErrNotCompressible = 0x40010038;
// The object given to fill is not an object stream.
constexpr KEErrorCode kCosErrNotObjStm = 0x4001002B;

// New targets over the destination file (which the caller keeps open and
// closes). A failure while building frees the target and propagates; the
// source is never changed.
CosFileContext* CosFileContextNewFullTarget(CosFileContext* source, KEFile destination);
CosFileContext* CosFileContextNewIncrTarget(CosFileContext* source, KEFile destination);
CosFileContext* CosFileContextNewAutoSaveTarget(CosFileContext* source, KEFile destination);
CosFileContext* CosFileContextNewLinTarget(CosFileContext* source, KEFile destination);

// Raises when the stream is in error: a write that did not reach its
// destination is never taken for success.
void CosSaveCheckOutput(const KEIOStmPtr& out);
// Writes the buffered bytes out to the file and raises on failure.
void CosSaveFlushOutput(const KEIOStmPtr& out);
