/*
 * Checks the library's memory helpers: fill, copy, move, compare and allocation. Each call is
 * judged by both its return value and the bytes it leaves behind, because the null and zero-length
 * rules differ from those of the C functions.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/CryptoGlue.h"
#include "tests/LibraryFixture.h"

namespace {

class CryptoGlueTest : public LibraryTest {};

TEST_F(CryptoGlueTest, FillCopyAndMoveTolerateNullAndEmpty) {
    uint8_t buffer[8];
    memset(buffer, 0xEE, sizeof buffer);
    // The fill value is cut to its low byte, so 0x1AB writes 0xAB.
    EXPECT_EQ(buffer, CryptoGlueMemSet(buffer, 0x1AB, 8));
    for (uint8_t b : buffer) EXPECT_EQ(0xAB, b);
    // A zero length returns null even for a valid buffer, so the result cannot simply stand in for
    // the destination.
    EXPECT_EQ(nullptr, CryptoGlueMemSet(buffer, 0, 0));
    EXPECT_EQ(nullptr, CryptoGlueMemSet(nullptr, 0, 8));

    EXPECT_EQ(buffer, CryptoGlueMemCopy(buffer, nullptr, 8));  // a null source zero-fills
    for (uint8_t b : buffer) EXPECT_EQ(0, b);
    memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(nullptr, CryptoGlueMemCopy(buffer, nullptr, 0));
    EXPECT_EQ(0xEE, buffer[0]);
    EXPECT_EQ(nullptr, CryptoGlueMemCopy(nullptr, "abc", 3));

    char text[] = "abcdefgh";
    // Source and destination overlap: "abcde" lands on offsets 2 to 6, leaving "ab" before it and
    // "h" after it.
    EXPECT_EQ(text + 2, CryptoGlueMemMove(text + 2, text, 5));
    EXPECT_STREQ("ababcdeh", text);
    EXPECT_EQ(text, CryptoGlueMemMove(text, nullptr, 2));
    EXPECT_EQ(0, text[0]);

    char moved[] = "0123456789";
    CryptoMemMove(moved, moved + 3, 7);
    EXPECT_EQ(0, memcmp(moved, "3456789789", 10));
    CryptoMemMove(nullptr, moved, 0);
}

TEST_F(CryptoGlueTest, CompareFollowsLibraryNullRules) {
    EXPECT_EQ(0, CryptoGlueMemCompare("abc", "abc", 3));
    EXPECT_NE(0, CryptoGlueMemCompare("abc", "abd", 3));
    // The two null cases are not symmetric: a null first argument counts as equal, a null second
    // one yields 1.
    EXPECT_EQ(0, CryptoGlueMemCompare(nullptr, "abc", 3));
    EXPECT_EQ(1, CryptoGlueMemCompare("abc", nullptr, 3));
}

TEST_F(CryptoGlueTest, AllocationThroughLibraryMemory) {
    void* block = CryptoGlueAlloc(32);
    ASSERT_NE(nullptr, block);
    memset(block, 7, 32);
    block = CryptoGlueRealloc(block, 64);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(7, static_cast<uint8_t*>(block)[31]);
    block = CryptoGlueRealloc(block, 0);  // counts as one byte
    ASSERT_NE(nullptr, block);
    static_cast<uint8_t*>(block)[0] = 1;
    CryptoGlueFree(block);
    CryptoGlueFree(nullptr);
    void* fresh = CryptoGlueRealloc(nullptr, 16);
    ASSERT_NE(nullptr, fresh);
    CryptoGlueFree(fresh);
}

}  // namespace
