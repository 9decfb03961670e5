/*
 * Runs four Cos repair checks, each through the wrapper macro below.
 */
#include <gtest/gtest.h>

#include "repair_checks.h"

// Passing is a return of 0. Since why is an array, sizeof gives its full 256 bytes as the limit.
#define REPAIR_CLIENT_CHECK(suite, name, fn)      \
    TEST(suite, name) {                           \
        char why[256] = "";                       \
        EXPECT_EQ(0, fn(why, sizeof why)) << why; \
    }

REPAIR_CLIENT_CHECK(ClientRepair, OnlyWhenAsked, cos_repair_only_when_asked)
REPAIR_CLIENT_CHECK(ClientRepair, MovedSectionAndObjects, cos_repair_moved_section_and_objects)
REPAIR_CLIENT_CHECK(ClientRepair, Refusals, cos_repair_refusals)
REPAIR_CLIENT_CHECK(ClientRepair, StreamLength, cos_repair_stream_length)
