// Marked content with every allocation refused in turn: containers closed
// into the clip, closed the ordinary way and left open at the end either
// read or raise the out-of-memory code, and nothing leaks (the leak checker
// runs at exit).
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/StreamBody.h"
#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "tests/files/RefusingAllocatorNode.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/content/PDEContentParse.h"
#include "support/KELifecycle.h"

namespace {

TEST(PDEParserMarkedAlloc, ContainersSurviveRefusals) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    // Every request of the library passes the node, whatever the pools hold.
    refusing::Push(0);
    const std::string ops =
        "0 0 9 9 re W n /O BMC /A MP 1 1 8 8 re W n /I <</K 1>> BDC 2 2 7 7 re W n /B MP EMC EMC "
        "/S BMC /C MP EMC q /D BMC 0 0 1 1 re f EMC Q /T BMC 0 0 1 1 re W n /U BMC /E MP";
    _t_PDDoc* doc = nullptr;
    CosObj contents = {};
    ASSERT_EQ(0, KECatchRaise([&] {
        doc = PDDocCreate();
        KEStm stm = KEStmNewMemoryReader(ops.data(), int32_t(ops.size()));
        contents = CosNewStream(CosDocHandle(doc->cosDoc), 1, stm, 0, 0, CosNewDict(doc->cosDoc, 0, 1),
                                CosNullObj(), int32_t(ops.size()));
        KEStmClose(stm);
    }));
    long n = 1;
    for (; n < 20000; ++n) {
        PDECountedPointer<_t_PDEContent> content;
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        const KEErrorCode code = KECatchRaise([&] { PDEContentParse(&content, contents, nullptr); });
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        content = PDECountedPointer<_t_PDEContent>();
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    EXPECT_GT(n, 3);
    EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); }));
    VornTerm();
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
