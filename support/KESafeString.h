// Bounded string routines. A violated bound is a programming error: the
// routine prints a three-line report and aborts the process.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

size_t KEstrnlen_safe(const char* string, size_t maxSize);
void KEstrcpy_safe(char* destination, size_t destinationSize, const char* source);
void KEstrncpy_safe(char* destination, size_t destinationSize, const char* source, size_t count);
void KEstrcat_safe(char* destination, size_t destinationSize, const char* source);
void KEstrncat_safe(char* destination, size_t destinationSize, const char* source, size_t count);
int KEvsprintf_safe(char* buffer, size_t size, const char* format, va_list args);
int KEvsnprintf_safe(char* buffer, size_t size, size_t count, const char* format, va_list args);
// Writes at most count characters and a terminator (the buffer holds
// count + 1 bytes); returns the length of the whole output.
int KEsnprintf_safe(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int KEvwprintf_safe(const wchar_t* format, va_list args);
int KESafeStrReportW(const wchar_t* format, ...);
[[noreturn]] void KESafeStrFatal(const wchar_t* message, const wchar_t* routine, const wchar_t* file, int32_t line);

// Formatting into a buffer whose size is fixed by the instance.
template <size_t N>
int KEsprintf_safe(char (&buffer)[N], const char* format, ...) __attribute__((format(printf, 2, 3)));

template <size_t N>
int KEsprintf_safe(char (&buffer)[N], const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = KEvsprintf_safe(buffer, N, format, args);
    va_end(args);
    return length;
}
