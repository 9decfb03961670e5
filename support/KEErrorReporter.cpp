/*
 * Formats a failure message, passes it to a client's report procedure and then leaves by raising
 * KE_ERR_REPORTED, so the reporting functions do not return to their callers. They build the
 * message in a local buffer of fixed size, or use a constant one, and end in Deliver. Separately,
 * two lookups turn an error code into a system's first number and a position within that system.
 */
#include "support/KEErrorReporter.h"

#include <cerrno>
#include <cstdint>

#include "support/KEExceptions.h"
#include "support/KESafeString.h"

namespace {

// Indexed by system number: system 13 starts at 498, while -1 marks a system without a range, such
// as 12.
constexpr int32_t kSystemFirst[20] = {26,  39,  97,  236, 385, 370, -1,  159, 149, 420,
                                      0,   426, -1,  498, -1,  361, 397, 391, 366, 425};

struct ErrnoPosition {
    int32_t error;
    int32_t position;
};

// Pairs this platform's errno values with fixed positions, so the result does not depend on how
// the platform numbers them.
constexpr ErrnoPosition kErrnoTable[28] = {
    {0, 0},        {EDOM, 1},    {ERANGE, 2},   {EPERM, 3},     {ENOENT, 4},    {ESRCH, 5},    {EINTR, 6},
    {EIO, 7},      {ENXIO, 8},   {EBADF, 9},    {EAGAIN, 10},   {ENOMEM, 11},   {EACCES, 12},  {EEXIST, 13},
    {ENOTDIR, 14}, {EISDIR, 15}, {ENFILE, 16},  {EMFILE, 17},   {ENOSPC, 18},   {EROFS, 19},   {EMLINK, 20},
    {EDQUOT, 21},  {ELOOP, 22},  {EMULTIHOP, 23}, {ENAMETOOLONG, 24}, {EFAULT, 25}, {ENOLINK, 26}, {EOVERFLOW, 27},
};

constexpr size_t kMessageBytes = 150;

const char* PrefixOf(const KEErrorReporter* reporter) { return reporter->prefix ? reporter->prefix : ""; }

[[noreturn]] void Deliver(const KEErrorReporter* reporter, int32_t code, const char* message) {
    // The message lives in the caller's stack frame, so the client must copy it to keep it after
    // the procedure returns.
    reporter->report(code, reporter->clientData, PrefixOf(reporter), message);
    KERaiseFatal(KE_ERR_REPORTED);
}

}  // namespace

int32_t KEErrorSystemMap(KEErrorCode code) noexcept {
    const int32_t system = KE_ERROR_SYSTEM(code);
    return system < 20 ? kSystemFirst[system] : -1;
}

int32_t KEErrnoToErrorCode(KEErrorCode code) noexcept {
    const int32_t low = KE_ERROR_NUMBER(code);
    if (KE_ERROR_SYSTEM(code) == KE_SYS_ERRNO) {
        // The low 16 bits are read as signed, to compare with errno values as plain ints. ENOENT
        // gives 4; an errno missing from the table falls through and returns its own low bits.
        const int32_t error = int16_t(low);
        for (const ErrnoPosition& entry : kErrnoTable)
            if (entry.error == error) return entry.position;
    }
    return low;
}

void KEErrorReporterReportV(const KEErrorReporter* reporter, int32_t code, const char* format, va_list args) {
    char message[kMessageBytes];
    KEvsprintf_safe(message, sizeof(message), format, args);
    Deliver(reporter, code, message);
}

void KEErrorReporterReport(const KEErrorReporter* reporter, int32_t code, const char* format, ...) {
    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    KEvsprintf_safe(message, sizeof(message), format, args);
    // This has to come before Deliver, which never returns.
    va_end(args);
    Deliver(reporter, code, message);
}

void KEErrorReporterReportIndex(const KEErrorReporter* reporter, int32_t code, int32_t index, ...) {
    char message[kMessageBytes];
    va_list args;
    va_start(args, index);
    // The index is used as it comes: it must select an entry of the reporter's formats, and the
    // arguments must match that entry.
    KEvsprintf_safe(message, sizeof(message), reporter->formats[index], args);
    va_end(args);
    Deliver(reporter, code, message);
}

void KEErrorReporterAssertFail(const KEErrorReporter* reporter) {
    Deliver(reporter, 21, "Fatal code assertion failure\n");
}

void KEErrorReporterFErrAssert(const KEErrorReporter* reporter, const char* file, long line) {
    char message[kMessageBytes];
    KEsprintfBounded(message, "%s line %ld KEFErrAssertFail\n", file, line);
    Deliver(reporter, 21, message);
}

void KEErrorReporterCantHappen(const KEErrorReporter* reporter, const char* file, long line) {
    char message[kMessageBytes];
    KEsprintfBounded(message, "%s line %ld KECantHappenFail\n", file, line);
    Deliver(reporter, 21, message);
}

void KEErrorReporterRaise() {
    // Unlike Deliver, this calls no report procedure and adds the mark as detail.
    KERaiseFatal(KE_ERR_REPORTED, reinterpret_cast<void*>(uintptr_t(KE_REPORTED_ERROR_MARK)));
}

int KEsprintfBounded(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The size is assumed, not passed in: the buffer must hold at least 150 bytes.
    const int length = KEvsprintf_safe(buffer, kMessageBytes, format, args);
    va_end(args);
    return length;
}
