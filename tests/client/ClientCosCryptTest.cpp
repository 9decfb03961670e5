/*
 * Runs the C check cos_crypt_entries as a test and shows its reason on failure.
 */
#include <gtest/gtest.h>

extern "C" int cos_crypt_entries(char* why, size_t size);

TEST(ClientCos, CryptEntries) {
    char why[256] = "";
    EXPECT_EQ(0, cos_crypt_entries(why, sizeof why)) << why;
}
