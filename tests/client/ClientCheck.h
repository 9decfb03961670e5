// Runs a C client check as a test: the check returns 0 or writes why it
// failed.
#pragma once

#include <gtest/gtest.h>

#define CLIENT_CHECK(suite, name, fn)              \
    TEST(suite, name) {                            \
        char why[256] = "";                        \
        EXPECT_EQ(0, fn(why, sizeof why)) << why;  \
    }
