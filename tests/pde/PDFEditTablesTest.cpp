// The two variants of each content table: the same entries except where
// the first asks a permission before doing what the second does.
#include <gtest/gtest.h>

#include <set>

#include "include/PDFEdit.h"
#include "support/KEAtom.h"
#include "support/KEHFT.h"
#include "tests/LibraryFixture.h"

namespace {

using PDFEditTablesTest = LibraryTest;

void ExpectVariants(const char* name, uint32_t version, int32_t count, const std::set<int32_t>& differing) {
    const KEAtom atom = KEAtomFromString(name);
    KEHFT first = KEHFTFindByName(atom, version);
    KEHFT second = KEHFTFindByNameSecond(atom, version);
    ASSERT_NE(nullptr, first) << name;
    ASSERT_NE(nullptr, second) << name;
    EXPECT_NE(first, second);
    EXPECT_EQ(version, KEHFTGetVersion(first));
    for (int32_t selector = 1; selector <= count; ++selector) {
        if (differing.count(selector))
            EXPECT_NE(first[selector], second[selector]) << name << " selector " << selector;
        else
            EXPECT_EQ(first[selector], second[selector]) << name << " selector " << selector;
        EXPECT_FALSE(KEHFTEntryIsReplaceable(first, selector)) << name << " selector " << selector;
    }
    EXPECT_EQ(nullptr, KEHFTFindByName(atom, version + 1));
    EXPECT_EQ(nullptr, KEHFTFindByNameSecond(atom, version + 1));
}

TEST_F(PDFEditTablesTest, VariantsDifferOnlyWherePermissionIsAsked) {
    ExpectVariants("PDFEditRead", PDFEDITREAD_HFT_VERSION, PDFEditReadSel_Count,
                   {PDFEditReadSel_PDEContentCreateFromCosObjChecked, PDFEditReadSel_PDEContainerGetContentChecked});
    ExpectVariants("PDFEditWrite", PDFEDITWRITE_HFT_VERSION, PDFEditWriteSel_Count,
                   {PDFEditWriteSel_PDEContainerCreateChecked});
    // The first page-content table also asks before the write-back that
    // answers instead of raising.
    ExpectVariants("PagePDEContent", PAGEPDECONTENT_HFT_VERSION, PagePDEContentSel_Count,
                   {PagePDEContentSel_PagePDEContentAcquire, PagePDEContentSel_PagePDEContentSetContentNoRaise,
                    PagePDEContentSel_PagePDEContentSetContent});
}

}  // namespace
