// Unit-test fixture: the calling thread is initialised for each test.
#pragma once

#include <gtest/gtest.h>

#include "include/VornInit.h"

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, VornInit(nullptr)); }
    void TearDown() override { VornTerm(); }
};
