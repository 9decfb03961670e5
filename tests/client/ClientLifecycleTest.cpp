/*
 * Runs the start-up, shut-down and allocator checks, then examines the built shared object from
 * outside. The SharedObject tests do not call the library: they pass the path in
 * SORVIK_SHARED_OBJECT to nm and readelf and read the text those tools print.
 */
#include "ClientCheck.h"

#include <cstdio>
#include <set>
#include <string>

#include "client_checks.h"


CLIENT_CHECK(ClientLifecycle, InitWithNullRecord, client_init_null)
CLIENT_CHECK(ClientLifecycle, CountingAllocatorIsUsedAndBalanced, client_counting_allocator)
CLIENT_CHECK(ClientLifecycle, IncompleteAllocatorIsIgnored, client_incomplete_allocator_is_ignored)
CLIENT_CHECK(ClientLifecycle, NestedInitialisation, client_nesting)
CLIENT_CHECK(ClientLifecycle, FirstThreadTerminatesFirst, client_two_threads_first_leaves_first)
CLIENT_CHECK(ClientLifecycle, RestartWithOtherMemoryProcedures, client_restart_with_other_procs)
CLIENT_CHECK(ClientLifecycle, ThreadLocalData, client_thread_local_data)
CLIENT_CHECK(ClientLifecycle, RecordLayouts, client_record_layouts)
CLIENT_CHECK(ClientLifecycle, RaiseWithoutFrameReportsAndExits, client_raise_without_frame_reports_and_exits)

TEST(SharedObject, ExportsExactlyTheFourEntryFunctions) {
    // Only defined dynamic symbols are listed, so what the library imports from others does not
    // count.
    const std::string command = std::string("nm -D --defined-only ") + SORVIK_SHARED_OBJECT;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::set<std::string> symbols;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char address[64], kind[8], name[400];
        // Each width leaves a byte for the terminator, as 63 for address[64]. A line with fewer
        // than three fields is skipped.
        if (sscanf(line, "%63s %7s %399s", address, kind, name) == 3) symbols.insert(name);
    }
    // A non-zero status means nm itself failed, which would otherwise look like a library with
    // wrong exports.
    ASSERT_EQ(0, pclose(pipe));
    // The sets must be equal: one export too many fails as surely as one missing.
    EXPECT_EQ((std::set<std::string>{"VornGetCoreHFT", "VornInit", "VornInitThreadLocalData", "VornTerm"}), symbols);
}

TEST(SharedObject, SonameIsMajorVersion) {
    const std::string command = std::string("readelf -d ") + SORVIK_SHARED_OBJECT;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char line[512];
    while (fgets(line, sizeof line, pipe)) output += line;
    pclose(pipe);
    // The soname carries the major version alone, while the path tested next must also hold the
    // minor one.
    EXPECT_NE(std::string::npos, output.find("Library soname: [libSorvik.so.11]")) << output;
    EXPECT_NE(std::string::npos, std::string(SORVIK_SHARED_OBJECT).find("libSorvik.so.11.0"));
}
