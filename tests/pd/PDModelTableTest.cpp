// The PDModel table's two variants: the same entries in each, only the
// save entries replaceable, and no table for a newer version.
#include <gtest/gtest.h>

#include "include/PDModel.h"
#include "support/KEAtom.h"
#include "support/KEHFT.h"
#include "tests/LibraryFixture.h"

namespace {

using PDModelTableTest = LibraryTest;

TEST_F(PDModelTableTest, VariantsServeTheSameEntries) {
    const KEAtom name = KEAtomFromString("PDModel");
    KEHFT main = KEHFTFindByName(name, PDMODEL_HFT_VERSION);
    KEHFT second = KEHFTFindByNameSecond(name, PDMODEL_HFT_VERSION);
    ASSERT_NE(nullptr, main);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(main, second);
    EXPECT_EQ(PDMODEL_HFT_VERSION, KEHFTGetVersion(main));
    for (int32_t selector = 1; selector <= PDModelSel_Count; ++selector) {
        EXPECT_EQ(main[selector], second[selector]) << "selector " << selector;
        const bool save = selector == PDModelSel_PDDocSave || selector == PDModelSel_PDDocSaveWithParams;
        EXPECT_EQ(save ? 1 : 0, KEHFTEntryIsReplaceable(main, selector) != 0) << "selector " << selector;
    }
    EXPECT_EQ(nullptr, KEHFTFindByName(name, PDMODEL_HFT_VERSION + 1));
    EXPECT_EQ(nullptr, KEHFTFindByNameSecond(name, PDMODEL_HFT_VERSION + 1));
    // A second request gives the thread's cached table.
    EXPECT_EQ(main, KEHFTFindByName(name, PDMODEL_HFT_VERSION));
}

}  // namespace
