/*
 * Tests the bounded string routines, the error code maps and the error reporter. A bounds
 * violation ends the process, so those cases run in death-test children and are judged by their
 * output and signal. The reporter instead calls a callback and then raises, so its tests catch the
 * raise and inspect what the callback stored.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/KEErrorReporter.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"
#include "support/KEStringUtils.h"
#include "tests/LibraryFixture.h"

namespace {

// Wraps the call in a variadic function because KEvsnprintf_safe takes a va_list. The size is that
// of the buffer, while count limits the characters written. The result is held in n so that va_end
// runs before returning.
int VsnprintfHelper(char* buffer, size_t size, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = KEvsnprintf_safe(buffer, size, count, format, args);
    va_end(args);
    return n;
}

}  // namespace

TEST(SafeStringDeathTest, ViolationsPrintTheReportAndAbort) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything. That is
        // why the buffer they share is static.
        void (*violate)();
        // The routine named in the report can differ from the one called: KEsprintf_safe reports
        // as KEvsprintf_safe, and KEstrdupOrFatal as KEstrnlen_safe, because the check sits in the
        // inner routine.
        const char* routine;
        const char* message;
    };
    // Each violation runs in a child process, so what one case writes here does not reach the
    // next.
    static char small[8];
    const Case cases[] = {
        {"strcpy too small", [] { KEstrcpy_safe(small, sizeof(small), "0123456789"); }, "KEstrcpy_safe",
         "Destination too small"},
        {"strcpy null", [] { KEstrcpy_safe(small, sizeof(small), nullptr); }, "KEstrcpy_safe", "Bad parameter"},
        {"strnlen unterminated", [] { KEstrnlen_safe("abcdef", 3); }, "KEstrnlen_safe",
         "String greater than maxSize"},
        {"strnlen null", [] { KEstrnlen_safe(nullptr, 3); }, "KEstrnlen_safe", "Bad parameter"},
        {"strncpy too small", [] { KEstrncpy_safe(small, sizeof(small), "0123456789", 9); }, "KEstrncpy_safe",
         "Destination too small"},
        {"strcat unterminated",
         [] {
             // Fills all eight bytes, leaving no terminator from which the append could start.
             memset(small, 'x', sizeof(small));
             KEstrcat_safe(small, sizeof(small), "a");
         },
         "KEstrcat_safe", "Destination not null terminated"},
        {"strcat too small",
         [] {
             // Four characters plus four more and the terminator need 9 bytes, one more than the
             // buffer has.
             strcpy(small, "abcd");
             KEstrcat_safe(small, sizeof(small), "efgh");
         },
         "KEstrcat_safe", "Destination too small"},
        {"strncat too small",
         [] {
             // The limit of 4 takes "efgh" from the source, so again 4 + 4 + 1 = 9 bytes are
             // needed.
             strcpy(small, "abcd");
             KEstrncat_safe(small, sizeof(small), "efghij", 4);
         },
         "KEstrncat_safe", "Destination too small"},
        {"sprintf too small", [] { KEsprintf_safe(small, "%s", "0123456789"); }, "KEvsprintf_safe",
         "Buffer too small"},
        {"sprintf null format", [] { KEsprintf_safe(small, nullptr); }, "KEvsprintf_safe", "Bad parameter"},
        {"vsnprintf too small", [] { VsnprintfHelper(small, 4, 10, "%s", "0123456789"); }, "KEvsnprintf_safe",
         "Buffer too small"},
        {"snprintf null", [] { KEsnprintf_safe(nullptr, 4, "x"); }, "KEvsnprintf_safe", "Bad parameter"},
        {"strdupOrFatal null", [] { KEstrdupOrFatal(nullptr); }, "KEstrnlen_safe", "Bad parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library is initialised inside the statement, and so in the child that dies. The
        // parentheses are escaped because the expected text is a regular expression.
        EXPECT_DEATH(
            {
                VornInit(nullptr);
                c.violate();
            },
            std::string("Buffer overflow error '") + c.message + "' in file \\(null\\), line 0");
        // The first two report lines go to standard output.
        EXPECT_EXIT(
            {
                VornInit(nullptr);
                dup2(2, 1);
                c.violate();
            },
            ::testing::KilledBySignal(SIGABRT),
            std::string("Invalid parameter detected in function ") + c.routine +
                "\\. File: \\(null\\) Line: 0\nExpression: " + c.message);
    }
}

TEST(SafeString, BoundedRoutinesWithinTheirBounds) {
    char buffer[8];
    KEstrcpy_safe(buffer, sizeof(buffer), "abc");
    KEstrcat_safe(buffer, sizeof(buffer), "def");
    EXPECT_STREQ("abcdef", buffer);
    // Six characters, one more and the terminator fill the 8 bytes exactly, which is still
    // allowed.
    KEstrncat_safe(buffer, sizeof(buffer), "xyz", 1);
    EXPECT_STREQ("abcdefx", buffer);
    KEstrncpy_safe(buffer, sizeof(buffer), "0123456789", 3);
    EXPECT_STREQ("012", buffer);
    EXPECT_EQ(3u, KEstrnlen_safe(buffer, sizeof(buffer)));
    EXPECT_EQ(5, KEsprintf_safe(buffer, "%d", 12345));
    EXPECT_STREQ("12345", buffer);
    // snprintf writes count characters and returns the whole length.
    EXPECT_EQ(10, KEsnprintf_safe(buffer, 4, "%s", "0123456789"));
    EXPECT_STREQ("0123", buffer);
    // A count of 0 writes just the terminator and returns 0, not the length of the text.
    EXPECT_EQ(0, KEsnprintf_safe(buffer, 0, "%s", "abc"));
    EXPECT_STREQ("", buffer);
    // vsnprintf: count below the size truncates without failing.
    EXPECT_EQ(10, VsnprintfHelper(buffer, sizeof(buffer), 3, "%s", "0123456789"));
    EXPECT_STREQ("012", buffer);
}

TEST(ErrorNumbering, SystemAndErrnoMaps) {
    struct Case {
        KEErrorCode code;
        int32_t system, errnoPosition;
    };
    // The system follows the upper half of the code: the 0x400D rows give 498, and upper halves
    // without a system give -1. The errno position is mostly the lower half as a number, such as
    // 0x63 to 99, but 0x400D0002 gives 4 and 0x400D004B gives 27 instead of 75.
    const Case cases[] = {
        {0x400D0002, 498, 4},  {0x400D0063, 498, 99}, {0x400A0006, 0, 6},    {0x400B0000, 426, 0},
        {0x40140000, -1, 0},   {0x400D004B, 498, 27}, {0x40000003, 26, 3},   {0x40060001, -1, 1},
        {0x400D0000, 498, 0},  {0x400D0016, 498, 22}, {0x400C0010, -1, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.system, KEErrorSystemMap(c.code)) << std::hex << c.code;
        EXPECT_EQ(c.errnoPosition, KEErrnoToErrorCode(c.code)) << std::hex << c.code;
    }
}

namespace {
struct Reported {
    int32_t code = 0;
    std::string prefix, message;
};
// Assigning to std::string copies the texts, so the test can read them after the raise has unwound
// the reporter's frames. Both pointers must be non-null, even when the reporter has no prefix.
void Record(int32_t code, void* data, const char* prefix, const char* message) {
    auto* r = static_cast<Reported*>(data);
    r->code = code;
    r->prefix = prefix;
    r->message = message;
}
}  // namespace

using ErrorReporterTest = LibraryTest;

TEST_F(ErrorReporterTest, ReportsThenRaises514) {
    Reported reported;
    static const char* const formats[] = {"first %d", "second %s"};
    KEErrorReporter reporter{Record, &reported, formats, nullptr};
    EXPECT_EQ(KE_ERR_REPORTED, KECatchRaise([&] { KEErrorReporterReport(&reporter, 7, "value %d", 42); }));
    EXPECT_EQ(7, reported.code);
    // The reporter's prefix was null, and the callback received an empty string in its place.
    EXPECT_EQ("", reported.prefix);
    EXPECT_EQ("value 42", reported.message);
    reporter.prefix = "pre";
    // Index 1 picks "second %s" from the formats table. The prefix reaches the callback separately
    // and is not joined to the message.
    EXPECT_EQ(KE_ERR_REPORTED, KECatchRaise([&] { KEErrorReporterReportIndex(&reporter, 8, 1, "x"); }));
    EXPECT_EQ("second x", reported.message);
    EXPECT_EQ("pre", reported.prefix);
    EXPECT_EQ(KE_ERR_REPORTED, KECatchRaise([&] { KEErrorReporterAssertFail(&reporter); }));
    EXPECT_EQ(21, reported.code);
    EXPECT_EQ("Fatal code assertion failure\n", reported.message);
    KECatchRaise([&] { KEErrorReporterCantHappen(&reporter, "f.c", 12); });
    EXPECT_EQ("f.c line 12 KECantHappenFail\n", reported.message);
    KECatchRaise([&] { KEErrorReporterFErrAssert(&reporter, "g.c", 3); });
    EXPECT_EQ("g.c line 3 KEFErrAssertFail\n", reported.message);
}

TEST_F(ErrorReporterTest, RaiseCarriesTheReportedMark) {
    void* detail = nullptr;
    try {
        KELibraryFrame frame;
        // The raise leaves by a C++ exception, so the frame is unwound before the handler runs.
        KEErrorReporterRaise();
    } catch (const _KEExceptionInfo& info) {
        EXPECT_EQ(KE_ERR_REPORTED, info.code);
        detail = info.detail;
    }
    // The detail holds a marker value in a pointer field. It is compared as an integer and must
    // not be dereferenced.
    EXPECT_EQ(uintptr_t(KE_REPORTED_ERROR_MARK), reinterpret_cast<uintptr_t>(detail));
}
