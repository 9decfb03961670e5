/*
 * Runs the document-save checks as tests, then has qpdf read two of the files they write. The
 * tests that need those two files make them again by calling the check, so none relies on another
 * having run first or in a given order.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClientCheck.h"
#include "docsave_checks.h"

// These two leave their saved files for the qpdf check below; run alone,
// they remove them.
TEST(ClientDocSave, CreateAndInfo) {
    char why[256] = "";
    // EXPECT rather than ASSERT lets the test go on after a failure, so the file is still removed.
    EXPECT_EQ(0, docsave_create_and_info(why, sizeof why)) << why;
    std::remove(docsave_created_output);
}

TEST(ClientDocSave, Destinations) {
    char why[256] = "";
    // As above, a failed check is recorded and the clean-up still runs.
    EXPECT_EQ(0, docsave_destinations(why, sizeof why)) << why;
    std::remove(docsave_full_output);
}

CLIENT_CHECK(ClientDocSave, CancelKeepsFile, docsave_cancel_keeps_file)
CLIENT_CHECK(ClientDocSave, CopiesAndUpdateFile, docsave_copies_and_update_file)
CLIENT_CHECK(ClientDocSave, HooksAndReplacedEntry, docsave_hooks_and_replaced_entry)
CLIENT_CHECK(ClientDocSave, Compressed, docsave_compressed)
CLIENT_CHECK(ClientDocSave, FailedSavesKeepDestination, docsave_failed_saves_keep_destination)
CLIENT_CHECK(ClientDocSave, FullDisk, docsave_full_disk)
CLIENT_CHECK(ClientDocSave, UnwritableDestinations, docsave_unwritable_destinations)
CLIENT_CHECK(ClientDocSave, UpdateOfChangedFile, docsave_update_of_changed_file)

// Other readers accept what the saves wrote.
TEST(ClientDocSave, OutputsPassQpdfCheck) {
    char why[512] = {};
    // ASSERT stops here on failure, as qpdf would otherwise judge a file that was not properly
    // written.
    ASSERT_EQ(docsave_create_and_info(why, sizeof why), 0) << why;
    ASSERT_EQ(docsave_destinations(why, sizeof why), 0) << why;
    for (const char* path : {docsave_created_output, docsave_full_output}) {
        // The single quotes keep a path with spaces as one shell word.
        const std::string command = std::string("qpdf --check '") + path + "' >/dev/null 2>&1";
        // qpdf exits with 0 for no findings, 2 for errors and 3 for warnings, so a mere warning
        // fails too, as does a machine without qpdf, where the shell returns 127.
        EXPECT_EQ(std::system(command.c_str()), 0) << path;
        std::remove(path);
    }
}
