/*
 * Checks that KEGigaVector, addressed by a full 32-bit index, builds its tree of pages on demand
 * and never moves an element. Page counts are compared around calls of At, which builds missing
 * pages even when its result is unused. The last test relies on deep copies and on Clear returning
 * to the four starting pages.
 */
#include <gtest/gtest.h>

#include "cos/KEGigaVector.h"
#include "tests/LibraryFixture.h"

namespace {

using GigaVectorTest = LibraryTest;

// An element that counts how many of its kind are alive.
struct Counted {
    static inline int alive = 0;
    // Not zero, so a constructed element can be told from memory that was only zeroed.
    int value = 7;
    Counted() noexcept { ++alive; }
    Counted(const Counted& other) noexcept : value(other.value) { ++alive; }
    ~Counted() { --alive; }
};

}  // namespace

TEST_F(GigaVectorTest, TheFirstLeafNeedsNoPages) {
    KEGigaVector<uint32_t> vector;
    const uint32_t pages = vector.PageCount();
    EXPECT_EQ(4u, pages);  // top, second level, third level, leaf 0
    for (uint32_t i = 0; i < 256; ++i) vector.At(i) = i;
    EXPECT_EQ(pages, vector.PageCount());
    EXPECT_EQ(255u, vector.HighestIndex());
    vector.At(256);
    EXPECT_EQ(pages + 1, vector.PageCount());
}

TEST_F(GigaVectorTest, TheLastIndexBuildsOnePath) {
    KEGigaVector<uint32_t> vector;
    const uint32_t pages = vector.PageCount();
    // This index shares only the top page with index 0, so its path adds a second-level page, a
    // third-level page and a leaf: three in all.
    vector.At(0xFFFFFFFFu) = 5;
    EXPECT_EQ(pages + 3, vector.PageCount());
    EXPECT_EQ(0xFFFFFFFFu, vector.HighestIndex());
    EXPECT_EQ(5u, vector.At(0xFFFFFFFFu));
    // First slot of the same 256-element leaf, so it reads 0 and adds no page.
    EXPECT_EQ(0u, vector.At(0xFFFFFF00u));
    EXPECT_EQ(pages + 3, vector.PageCount());
}

TEST_F(GigaVectorTest, ReferencesStayValidAcrossLeaves) {
    KEGigaVector<uint64_t> vector;
    uint64_t& ten = vector.At(10);
    uint64_t& threeHundred = vector.At(300);
    for (uint64_t round = 0; round < 4; ++round) {
        vector.At(10) = round;
        vector.At(300) = round + 100;
        vector.At(70000 + round * 65536) = round;  // new pages elsewhere
        EXPECT_EQ(&ten, &vector.At(10));
        EXPECT_EQ(&threeHundred, &vector.At(300));
        EXPECT_EQ(round, ten);
        EXPECT_EQ(round + 100, threeHundred);
    }
}

TEST_F(GigaVectorTest, CopiesAreIndependentAndClearStartsAgain) {
    {
        // The inner scope destroys both vectors before the count of live elements is checked.
        KEGigaVector<Counted> vector;
        vector.At(3).value = 30;
        vector.At(0x12345678u).value = 40;
        KEGigaVector<Counted> copy(vector);
        EXPECT_EQ(0x12345678u, copy.HighestIndex());
        EXPECT_EQ(vector.PageCount(), copy.PageCount());
        EXPECT_EQ(30, copy.At(3).value);
        EXPECT_EQ(40, copy.At(0x12345678u).value);
        copy.At(3).value = 31;
        EXPECT_EQ(30, vector.At(3).value);
        vector.Clear();
        EXPECT_EQ(0u, vector.HighestIndex());
        EXPECT_EQ(4u, vector.PageCount());
        EXPECT_EQ(7, vector.At(3).value);
        EXPECT_EQ(7, vector.At(0x12345678u).value);
        EXPECT_EQ(31, copy.At(3).value);
    }
    EXPECT_EQ(0, Counted::alive);
}
