// Error reports to a client procedure, and the numbering of codes.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "include/KEErrors.h"

struct KEErrorReporter {
    void (*report)(int32_t code, void* clientData, const char* prefix, const char* message);
    void* clientData;
    const char* const* formats;
    const char* prefix;
};

// First number of the code's system in one consecutive numbering, or -1.
int32_t KEErrorSystemMap(KEErrorCode code) noexcept;
// For a system-13 code, the position of its errno in the fixed list;
// otherwise the low 16 bits of the code.
int32_t KEErrnoToErrorCode(KEErrorCode code) noexcept;

// Each report formats its message, hands it to the reporter and raises 514.
[[noreturn]] void KEErrorReporterReportV(const KEErrorReporter* reporter, int32_t code, const char* format,
                                         va_list args);
[[noreturn]] void KEErrorReporterReport(const KEErrorReporter* reporter, int32_t code, const char* format, ...);
[[noreturn]] void KEErrorReporterReportIndex(const KEErrorReporter* reporter, int32_t code, int32_t index, ...);
[[noreturn]] void KEErrorReporterAssertFail(const KEErrorReporter* reporter);
[[noreturn]] void KEErrorReporterFErrAssert(const KEErrorReporter* reporter, const char* file, long line);
[[noreturn]] void KEErrorReporterCantHappen(const KEErrorReporter* reporter, const char* file, long line);
// Raises 514 with the reported-error mark as its detail.
[[noreturn]] void KEErrorReporterRaise();
int KEsprintfBounded(char* buffer, const char* format, ...);
