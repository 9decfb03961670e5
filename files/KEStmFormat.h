// The library's own formatted output and input over procedure-table
// streams, used instead of the runtime's printf and scanf family so that
// text goes straight into stream buffers and numbers print the same on
// every platform.
//
// Output directives: "%", flags ("-", "+", " ", "#", "0", and "^", which
// drops trailing fraction zeros of fixed-notation reals), a width and a
// precision (digits or "*"), "h" (ignored) or "l" (64-bit integers), and one
// of d u D U o O x X c s f e E g G. Infinities print "Infinity" and NaNs
// "NaN"; reals keep at most 17 significant digits.
//
// Input directives: "%", "*" (no assignment), a width, "h" or "l" (or an
// upper-case letter for "l"), and one of c s [ e f (reals) o x (octal and
// hexadecimal integers) or another letter (decimal integers). Only spaces,
// tabs and newlines count as white space. Strings ("%s", "%[") must be
// given a width, the size of their destination less one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "include/KEStm.h"

// Writes to a stream; returns the characters produced, or -1 when the
// stream's error flag is set at the end.
int32_t KEvfprintf(KEStm stm, const char* format, va_list args);
int32_t KEfprintf(KEStm stm, const char* format, ...);

// Writes at most size - 1 characters and a terminating NUL into buffer
// (nothing with a size of 0). Returns the characters the whole text has,
// including those that did not fit.
int32_t KEvsprintf(char* buffer, size_t size, const char* format, va_list args);
int32_t KEsprintf(char* buffer, size_t size, const char* format, ...);

// Formats into memory that allocProc(length, clientData) supplies: the
// format "%s" takes its string argument as the text, any other format is
// formatted into a 500-character scratch buffer first. The text is copied
// without a terminating NUL; returns the memory, or null when allocProc
// gave none.
using KEFormatAllocProc = void* (*)(size_t length, void* clientData);
void* KEvFormatToAlloc(KEFormatAllocProc allocProc, void* clientData, const char* format, va_list args);
void* KEFormatToAlloc(KEFormatAllocProc allocProc, void* clientData, const char* format, ...);

// Writes the bytes of a NUL-terminated string; returns the last byte's put
// result (0 for an empty or null string).
int32_t KEStmPuts(const char* string, KEStm stm);

// Reads from a stream; returns the number of fields assigned, or -1 when
// the input ended before the first one.
int32_t KEvfscanf(KEStm stm, const char* format, va_list args);
int32_t KEfscanf(KEStm stm, const char* format, ...);
// The same over a NUL-terminated string, which is never written to.
int32_t KEvsscanf(const char* string, const char* format, va_list args);
int32_t KEsscanf(const char* string, const char* format, ...);
