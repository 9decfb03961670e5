/*
 * Checks the cache budget, the spill pass hook and the function table of the Cos layer. The budget
 * and the hook live in the object that CosGlobalsGet returns, so a value set in one step stays in
 * force for the next. Usage is pushed over and under the budget with a 20 MiB string, while
 * counters at file scope record what the installed pass sees.
 */
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosHFT.h"
#include "cos/CosObjAPI.h"
#include "cos/CosScalars.h"
#include "include/CosObj.h"
#include "support/KEAtom.h"
#include "support/KEHFT.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using GlobalsTest = CosTest;

constexpr uint32_t kMiB = 1048576;

// The hook receives only the storage manager, so the passes report through these globals. A test
// sets them before it installs a pass that reads them.
int g_passes;
int g_depth;
int g_deepest;
_t_CosDoc* g_doc;

void CountPass(CosStorageManager*) { ++g_passes; }

// A pass that itself makes the usage grow.
void GrowingPass(CosStorageManager*) {
    ++g_passes;
    // The depth would reach 2 if the string created below started a pass inside this one.
    if (++g_depth > g_deepest) g_deepest = g_depth;
    CosNewString(g_doc, 0, "grown", 5);
    --g_depth;
}

}  // namespace

TEST_F(GlobalsTest, BudgetClamps) {
    CosGlobals* globals = CosGlobalsGet();
    EXPECT_EQ(30 * kMiB, globals->docBudget);
    EXPECT_EQ(30 * kMiB, globals->totalBudget);  // one open document
    struct Case {
        int32_t asked;
        uint32_t budget;
    } cases[] = {{int32_t(5 * kMiB), 5 * kMiB}, {-1, 5 * kMiB},          {0, kMiB},
                 {1, kMiB},                     {int32_t(600 * kMiB), 512 * kMiB}, {INT32_MAX, 512 * kMiB},
                 {int32_t(30 * kMiB), 30 * kMiB}};
    // The order matters: the last case puts back the 30 MiB that the totals below are computed
    // from.
    for (const Case& c : cases) {
        CosSetObjCacheBudget(c.asked);
        EXPECT_EQ(c.budget, globals->docBudget) << c.asked;
        EXPECT_EQ(c.budget, globals->totalBudget) << c.asked;
    }
    // The total grows with the open documents up to the cap.
    std::vector<_t_CosDoc*> more;
    // With the fixture's document this makes 17, and 17 * 30 = 510 MiB still fits under the 512
    // MiB cap. One more would give 540, which is cut to 512.
    for (int i = 0; i < 16; ++i) more.push_back(CosDocCheck(CosDocCreate(0)));
    EXPECT_EQ(17 * 30 * kMiB, globals->totalBudget);
    more.push_back(CosDocCheck(CosDocCreate(0)));
    EXPECT_EQ(512 * kMiB, globals->totalBudget);
    for (_t_CosDoc* d : more) CosDocClose(CosDocHandle(d));
    EXPECT_EQ(30 * kMiB, globals->totalBudget);
    EXPECT_EQ(KE_ERR_GENERAL,
              Raised([] { CosGlobalsInit(nullptr, [](CosDoc, KEFileSys, KEPathName) -> KEBool16 { return 1; }); }));
}

TEST_F(GlobalsTest, SpillPassesStartWhenUsagePassesTheBudget) {
    CosGlobals* globals = CosGlobalsGet();
    CosGlobalsSetSpillPass(CountPass);
    g_passes = 0;
    const std::string bytes(20 * kMiB, 'x');
    const CosObj big = CosNewString(doc, 1, bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(0, g_passes);
    EXPECT_GT(globals->usage, 20 * kMiB);
    CosSetObjCacheBudget(int32_t(40 * kMiB));
    EXPECT_EQ(0, g_passes);
    // Lowering the budget below the current usage starts a pass at once, without waiting for the
    // next growth.
    CosSetObjCacheBudget(int32_t(10 * kMiB));
    EXPECT_EQ(1, g_passes);
    // Over the budget, every growth starts a pass; shrinking never does.
    CosNewString(doc, 0, "y", 1);
    // CountPass frees nothing, so usage is still above 10 MiB and even one byte of text starts
    // another pass.
    EXPECT_LT(1, g_passes);
    const int passes = g_passes;
    CosObjDestroy(big);
    EXPECT_EQ(passes, g_passes);
    EXPECT_LT(globals->usage, 10 * kMiB);
    CosNewString(doc, 0, "z", 1);
    EXPECT_EQ(passes, g_passes);
    // No pass starts while one runs.
    CosNewString(doc, 1, bytes.data(), int32_t(bytes.size()));
    // The big string just created went through CountPass, so the counters start again before
    // GrowingPass is installed.
    g_passes = g_depth = g_deepest = 0;
    g_doc = doc;
    CosGlobalsSetSpillPass(GrowingPass);
    CosNewArray(doc, 1, 0);
    EXPECT_LT(0, g_passes);
    EXPECT_EQ(1, g_deepest);
    // GrowingPass writes into this test's document, so it must not stay installed after the test.
    CosGlobalsSetSpillPass(nullptr);
}

TEST_F(GlobalsTest, TheTableServesItsBuiltSelectors) {
    KEHFT table = KEHFTFindByName(KEAtomFromString("Cos"), COS_HFT_VERSION);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(table, KEHFTFindByName(KEAtomFromString("Cos"), 0x10000));
    EXPECT_EQ(nullptr, KEHFTFindByName(KEAtomFromString("Cos"), 0x90001));
    EXPECT_EQ(CosSel_Count, KEHFTGetHeader(table)->count);
    const KEHFTProc notBuilt = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);
    int32_t served = 0;
    // Selectors run from 1 to CosSel_Count inclusive. A selector without an implementation holds
    // the shared KEHFTEntryNotImplemented procedure, not null, so the count below changes whenever
    // one is implemented.
    for (int32_t selector = 1; selector <= CosSel_Count; ++selector)
        if (table[selector] != notBuilt) ++served;
    EXPECT_EQ(107, served);
    for (int32_t selector : {CosSel_CosLinNoOp})
        EXPECT_EQ(notBuilt, table[selector]) << selector;
}
