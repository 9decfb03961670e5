/*
 * Runs two cross-reference walk checks, sound revisions and refusals.
 */
#include <gtest/gtest.h>

#include "xref_walk_checks.h"

// A result other than 0 fails the test and prints why.
#define XREF_WALK_CHECK(suite, name, fn)          \
    TEST(suite, name) {                           \
        char why[256] = "";                       \
        EXPECT_EQ(0, fn(why, sizeof why)) << why; \
    }

XREF_WALK_CHECK(ClientXrefWalk, Revisions, cos_xref_walk_revisions)
XREF_WALK_CHECK(ClientXrefWalk, Refusals, cos_xref_walk_refusals)
