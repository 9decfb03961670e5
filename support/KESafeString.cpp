/*
 * Copies, joins, measures and formats strings within a stated size, and ends the process when a
 * bound or a required pointer is violated. Checks funnel through Fail into KESafeStrFatal, which
 * reports and aborts, so code after a failed check does not run. Several routines leave a
 * truncated, terminated or empty destination before failing. Wide reports are formatted into a
 * stack buffer and written as ASCII bytes.
 */
#include "support/KESafeString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

const wchar_t kBadParameter[] = L"Bad parameter";
const wchar_t kTooSmall[] = L"Destination too small";

[[noreturn]] void Fail(const wchar_t* routine, const wchar_t* message) { KESafeStrFatal(message, routine, nullptr, 0); }

// Formats a wide report and writes it as bytes, so that the report works
// whatever orientation the stream already has.
void WriteWide(FILE* stream, const wchar_t* format, va_list args) {
    wchar_t wide[1024];
    const int n = vswprintf(wide, sizeof(wide) / sizeof(wide[0]), format, args);
    // A result that does not fit the 1024 wide characters, terminator included, makes vswprintf
    // return a negative value, and the whole text is dropped rather than cut.
    if (n < 0) return;
    char narrow[4096];
    size_t used = 0;
    for (int i = 0; i < n && used + 1 < sizeof(narrow); ++i) {
        const wchar_t c = wide[i];
        narrow[used++] = (c >= 0 && c < 0x80) ? char(c) : '?';
    }
    fwrite(narrow, 1, used, stream);
    fflush(stream);
}

void ReportTo(FILE* stream, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteWide(stream, format, args);
    va_end(args);
}

const wchar_t* Printable(const wchar_t* s) { return s ? s : L"(null)"; }

}  // namespace

// Each line is flushed as it is written, because abort does not promise to flush stdio buffers.
void KESafeStrFatal(const wchar_t* message, const wchar_t* routine, const wchar_t* file, int32_t line) {
    ReportTo(stdout, L"Invalid parameter detected in function %ls. File: %ls Line: %d\n", Printable(routine),
             Printable(file), line);
    ReportTo(stdout, L"Expression: %ls\n", Printable(message));
    ReportTo(stderr, L"*** Buffer overflow error '%ls' in file %ls, line %d.\n", Printable(message), Printable(file),
             line);
    abort();
}

int KEvwprintf_safe(const wchar_t* format, va_list args) {
    if (!format) Fail(L"KEvwprintf_safe", kBadParameter);
    va_list copy;
    // The arguments are walked twice, once here for the length and once in WriteWide for the
    // output, and a va_list cannot be reused after the first walk.
    va_copy(copy, args);
    wchar_t wide[1024];
    const int n = vswprintf(wide, sizeof(wide) / sizeof(wide[0]), format, copy);
    va_end(copy);
    WriteWide(stdout, format, args);
    return n;
}

int KESafeStrReportW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = KEvwprintf_safe(format, args);
    va_end(args);
    return n;
}

size_t KEstrnlen_safe(const char* string, size_t maxSize) {
    if (!string) Fail(L"KEstrnlen_safe", kBadParameter);
    const size_t length = strnlen(string, maxSize);
    // strnlen yields maxSize when it finds no terminator in range, so a maxSize of 8 accepts at
    // most 7 characters.
    if (length >= maxSize) Fail(L"KEstrnlen_safe", L"String greater than maxSize");
    return length;
}

void KEstrcpy_safe(char* destination, size_t destinationSize, const char* source) {
    if (!destination || !source) Fail(L"KEstrcpy_safe", kBadParameter);
    const size_t length = strnlen(source, destinationSize);
    if (length >= destinationSize) {
        // With a size of 4, "abcd" leaves "abc" and a terminator before the abort. A size of 0
        // also lands here, and nothing is written.
        if (destinationSize > 0) {
            memcpy(destination, source, destinationSize - 1);
            destination[destinationSize - 1] = '\0';
        }
        Fail(L"KEstrcpy_safe", kTooSmall);
    }
    memcpy(destination, source, length + 1);
}

void KEstrncpy_safe(char* destination, size_t destinationSize, const char* source, size_t count) {
    if (!destination || !source) Fail(L"KEstrncpy_safe", kBadParameter);
    // Reads no more than count bytes, so the source needs no terminator within them. Taking 3
    // characters of "abcdef" fits a 4-byte destination; taking 4 does not.
    const size_t length = strnlen(source, count);
    if (length >= destinationSize) {
        if (destinationSize > 0) {
            memcpy(destination, source, destinationSize - 1);
            destination[destinationSize - 1] = '\0';
        }
        Fail(L"KEstrncpy_safe", kTooSmall);
    }
    memcpy(destination, source, length);
    destination[length] = '\0';
}

static void Concatenate(const wchar_t* routine, char* destination, size_t destinationSize, const char* source,
                        size_t count) {
    if (!destination || !source) Fail(routine, kBadParameter);
    const size_t used = strnlen(destination, destinationSize);
    if (used >= destinationSize) Fail(routine, L"Destination not null terminated");
    const size_t length = strnlen(source, count);
    if (used + length >= destinationSize) {
        // The source holds more than room characters here, so the copy stays inside it. With a
        // size of 8 and 5 used, 2 characters are added and the last byte is the terminator.
        const size_t room = destinationSize - used - 1;
        memcpy(destination + used, source, room);
        destination[destinationSize - 1] = '\0';
        Fail(routine, kTooSmall);
    }
    memcpy(destination + used, source, length);
    destination[used + length] = '\0';
}

void KEstrcat_safe(char* destination, size_t destinationSize, const char* source) {
    // SIZE_MAX lifts the count limit, leaving the source's terminator to end the copy.
    Concatenate(L"KEstrcat_safe", destination, destinationSize, source, SIZE_MAX);
}

void KEstrncat_safe(char* destination, size_t destinationSize, const char* source, size_t count) {
    Concatenate(L"KEstrncat_safe", destination, destinationSize, source, count);
}

int KEvsprintf_safe(char* buffer, size_t size, const char* format, va_list args) {
    if (!format) {
        if (buffer && size > 0) buffer[0] = '\0';
        Fail(L"KEvsprintf_safe", kBadParameter);
    }
    if (!buffer) Fail(L"KEvsprintf_safe", kBadParameter);
    const int length = vsnprintf(buffer, size, format, args);
    // vsnprintf returns the length the full output would need, so a result equal to size already
    // means that the last character was lost to the terminator.
    if (length < 0 || size_t(length) >= size) Fail(L"KEvsprintf_safe", L"Buffer too small");
    return length;
}

int KEvsnprintf_safe(char* buffer, size_t size, size_t count, const char* format, va_list args) {
    if (!buffer || !format) {
        if (buffer && !format && size > 0) buffer[0] = '\0';
        Fail(L"KEvsnprintf_safe", kBadParameter);
    }
    if (count == 0) {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    if (size == 0) Fail(L"KEvsnprintf_safe", L"Buffer too small");
    // Room for the smaller of count and size - 1 characters, plus the terminator: size 8 gives 4
    // for a count of 3 and 8 for a count of 20.
    const size_t limit = (count < size - 1 ? count : size - 1) + 1;
    const int length = vsnprintf(buffer, limit, format, args);
    // Truncation is accepted while count is below size. With a size of 8, a 10-character output
    // returns 10 for a count of 7 but aborts for a count of 8.
    if (length < 0 || (size_t(length) >= size && count >= size)) Fail(L"KEvsnprintf_safe", L"Buffer too small");
    return length;
}

int KEsnprintf_safe(char* buffer, size_t count, const char* format, ...) {
    if (!buffer || !format) {
        if (buffer && !format) buffer[0] = '\0';
        Fail(L"KEvsnprintf_safe", kBadParameter);
    }
    if (count == 0) {
        buffer[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, count + 1, format, args);
    va_end(args);
    return length;
}
