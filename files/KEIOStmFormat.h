// Formatted output onto stream objects, the layer every byte of PDF syntax
// a save produces goes through: a printf-like writer with its own small
// set of conversion codes, real numbers in positional notation (never an
// exponent), line ends (always the single byte LF), text, and a copy loop
// between streams. A second set of the same operations works on
// procedure-table streams (KEStm).
//
// Every failure raises: a write the stream refuses raises even when the
// stream's own exception mask is 0 (0x400A0006 for stream objects), so that
// nothing half-written is ever taken for success.
//
// Conversion codes of KEStmPrintf and KEStmCPrintf (no flags, widths or
// precisions): %% one '%'; %d int32_t; %u uint32_t; %B int64_t; %U
// uint64_t; %F double as KEStmWriteReal with 6 digits; %f double with
// exactly five decimals (nothing when the text would need more than 38
// characters); %s NUL-terminated text; %a an atom's name. A line feed in the
// format writes a line end. A '%' ending the format ends the write; any
// other code raises 0x40010002, as do a null %s text and an atom naming
// nothing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"

namespace tams::ke {
class File;
}

// An unknown conversion code, or a short single write of a KEStm twin.
constexpr KEErrorCode kKEErrBadFormat = 0x40010002;

// One byte through the stream's buffer; the stream's flush operation takes
// it when the buffer is full. A refused byte raises.
void KEStmPutByteChecked(KEIOStmRec* stream, int32_t byte);
inline void KEStmPutByte(KEIOStmRec* stream, int32_t byte) {
    if (--stream->count < 0) {
        KEStmPutByteChecked(stream, byte);
        return;
    }
    *stream->cur++ = uint8_t(byte);
}
inline void KEStmPutByte(const KEIOStmPtr& stream, int32_t byte) { KEStmPutByte(stream.get(), byte); }
// Raises 0x400A0006 when the stream's failure state is set.
void KEStmCheckState(KEIOStmRec* stream);

void KEStmPrintf(const KEIOStmPtr& stream, const char* format, ...);
void KEStmVPrintf(const KEIOStmPtr& stream, const char* format, va_list args);
// |x| with (digits & 0xFF) significant digits at most 39: "0.0" for either
// zero, "1.0" for 1, else the digits rounded with trailing zeros dropped,
// at least one digit on each side of the point. Infinities and NaNs raise
// 0x4000000C and write nothing.
void KEStmWriteReal(const KEIOStmPtr& stream, uint32_t digits, double x);
// The text KEStmWriteReal writes, with a NUL, into a buffer of at least
// kKERealTextSize bytes; returns its length.
constexpr size_t kKERealTextSize = 400;
int32_t KEFormatRealPositional(char* buffer, uint32_t digits, double x);
void KEStmWriteBytes(const KEIOStmPtr& stream, const void* data, int64_t length);
void KEStmWriteCString(const KEIOStmPtr& stream, const char* text);
void KEStmWriteLine(const KEIOStmPtr& stream, const char* text);
void KEStmPutEOL(const KEIOStmPtr& stream);
void KEStmWriteEOL(const KEIOStmPtr& stream);
void KEStmWriteSpaceEOL(const KEIOStmPtr& stream);
// The size of the file under the stream; with no file, found by seeking to
// the end and back.
int64_t KEStmGetLength(const KEIOStmPtr& stream);
// Copies up to count bytes (all for a negative count; a source with a file
// copies at most the file's size) through a buffer of 4 KiB to 128 KiB.
// An empty destination only reads. Returns the bytes read. A destination
// left failing raises 0x400A0007, a failing source 0x400A0006, no buffer
// 0x40000002.
int64_t KEStmCopy(int64_t count, const KEIOStmPtr& source, const KEIOStmPtr& destination);
// Standard printf formatting into 50 bytes; a text of 50 bytes or more
// raises 0x4000000C. Returns the length.
int32_t KEsprintf50_safe(char buffer[50], const char* format, ...);

// The twins over procedure-table streams. A short single write raises
// 0x40010002; a short write while copying 0x400A0007.
void KEStmCPrintf(KEStm stream, const char* format, ...);
void KEStmCWriteExact(KEStm stream, const void* data, int32_t length);
void KEStmCWriteCString(KEStm stream, const char* text);
void KEStmCWriteEOL(KEStm stream);
void KEStmCWriteLine(KEStm stream, const char* text);
void KEStmCPutEOL(KEStm stream);
void KEStmCWriteSpaceEOL(KEStm stream);
// The copy loop over KEStm streams; a null destination only reads.
int64_t KEStmCopyData(int64_t count, KEStm source, KEStm destination);

// Appends all of an open file, from its start, to the destination.
void CosStmAppendFile(const tams::ke::File& file, const KEIOStmPtr& destination);
