/*
 * Runs checks of the library's tables, error frames, atoms and warnings, grouped into three
 * suites. The macro is defined here, and ClientCheck.h is not included.
 */
#include <gtest/gtest.h>

#include "client_checks.h"

// The names of suite and test are joined by TEST into one class name, so a pair may be used once
// only. Keep this in mind for ClientTamsSupport, a suite name that ClientTextTest.cpp also uses.
#define CLIENT_CHECK(suite, name, fn)              \
    TEST(suite, name) {                            \
        char why[256] = "";                        \
        EXPECT_EQ(0, fn(why, sizeof why)) << why;  \
    }

CLIENT_CHECK(ClientCore, TablesByNameAndVersion, client_tables_by_name_and_version)
CLIENT_CHECK(ClientCore, FramesAndErrorCodes, client_frames_and_error_codes)
CLIENT_CHECK(ClientCore, RaiseInsideLockedAllocationFreesTheLock, client_raise_inside_locked_allocation)
CLIENT_CHECK(ClientCore, Atoms, client_atoms)
CLIENT_CHECK(ClientCore, ThreadsMakeTheSameAtoms, client_threads_make_the_same_atoms)
CLIENT_CHECK(ClientCore, ExtensionsAndConfiguration, client_extensions_and_configuration)
CLIENT_CHECK(ClientCore, ExtensionNameNeedsAnExtension, client_host_extension_name)
CLIENT_CHECK(ClientTamsSupport, OwnServerAndTables, client_own_server_and_tables)
CLIENT_CHECK(ClientTamsSupport, UnbuiltEntriesRaise, client_unbuilt_entries_raise)
CLIENT_CHECK(ClientWarnings, Handlers, client_warning_handlers)
CLIENT_CHECK(ClientTamsSupport, ClockAndMatrices, client_clock_and_matrices)
