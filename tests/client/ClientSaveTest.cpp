/*
 * Runs nine Cos save checks as the ClientSave suite, with failing writes tested apart for full
 * saves and updates.
 */
#include <gtest/gtest.h>

#include "save_checks.h"

// The function's result is compared with 0, and why is printed only if they differ. The buffer is
// local to the test, so no message carries over from one check to the next.
#define SAVE_CLIENT_CHECK(suite, name, fn)        \
    TEST(suite, name) {                           \
        char why[256] = "";                       \
        EXPECT_EQ(0, fn(why, sizeof why)) << why; \
    }

SAVE_CLIENT_CHECK(ClientSave, BuiltDocument, cos_save_built_document)
SAVE_CLIENT_CHECK(ClientSave, ChangedFile, cos_save_changed_file)
SAVE_CLIENT_CHECK(ClientSave, FailingWrites, cos_save_failing_writes)
SAVE_CLIENT_CHECK(ClientSave, UpdateFailingWrites, cos_save_update_failing_writes)
SAVE_CLIENT_CHECK(ClientSave, RenameRefused, cos_save_rename_refused)
SAVE_CLIENT_CHECK(ClientSave, UpdateToOtherFile, cos_save_update_to_other_file)
SAVE_CLIENT_CHECK(ClientSave, FullOverExistingFile, cos_save_full_over_existing_file)
SAVE_CLIENT_CHECK(ClientSave, SucceedsOnceRenamed, cos_save_succeeds_once_renamed)
SAVE_CLIENT_CHECK(ClientSave, UpdateOfChangedFile, cos_save_update_of_changed_file)
