// Graphics-state and colour operators with every allocation refused in
// turn: q copies, ExtGState combination, DeviceN values and patterns either
// succeed or raise the out-of-memory code, and nothing leaks (the leak
// checker runs at exit).
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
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
#include "support/KEAtom.h"
#include "support/KELifecycle.h"

namespace {

// Builds one document with a resources dictionary and a content stream, then parses that same
// stream again and again, each pass refusing an allocation request one later than the pass before.
// The passes end with the first one that finishes before its chosen request comes up. Counting and
// refusing go through the shared refusing::g_counts, which the test resets before each parse and
// reads after it. The document must outlive the passes, and the block count is taken only after
// the library has shut down.
void Put(CosObj dict, const char* key, CosObj value) { CosDictPut(dict, KEAtomFromString(key), value); }

// ExtGStates GS1 and GS2, a DeviceN space, a Pattern space and a pattern.
CosObj Resources(_t_CosDoc* doc) {
    const CosObj resources = CosNewDict(doc, 0, 4);
    const CosObj ext = CosNewDict(doc, 0, 2);
    const CosObj gs1 = CosNewDict(doc, 0, 1);
    Put(gs1, "CA", CosNewFloat(doc, 0, 0.5f));
    Put(ext, "GS1", gs1);
    const CosObj gs2 = CosNewDict(doc, 0, 1);
    Put(gs2, "ca", CosNewFloat(doc, 0, 0.25f));
    Put(ext, "GS2", gs2);
    Put(resources, "ExtGState", ext);
    const CosObj spaces = CosNewDict(doc, 0, 2);
    const CosObj names = CosNewArray(doc, 0, 2);
    CosArrayPut(names, 0, CosNewNameFromString(doc, 0, "A"));
    CosArrayPut(names, 1, CosNewNameFromString(doc, 0, "B"));
    // The two names in the second entry fix the number of tints, so the operands 0.1 0.2 of scn
    // match this space exactly.
    const CosObj deviceN = CosNewArray(doc, 0, 4);
    CosArrayPut(deviceN, 0, CosNewNameFromString(doc, 0, "DeviceN"));
    CosArrayPut(deviceN, 1, names);
    CosArrayPut(deviceN, 2, CosNewNameFromString(doc, 0, "DeviceCMYK"));
    CosArrayPut(deviceN, 3, CosNewDict(doc, 0, 1));
    Put(spaces, "DN", deviceN);
    const CosObj pattern = CosNewArray(doc, 0, 2);
    CosArrayPut(pattern, 0, CosNewNameFromString(doc, 0, "Pattern"));
    CosArrayPut(pattern, 1, CosNewNameFromString(doc, 0, "DeviceRGB"));
    Put(spaces, "PRGB", pattern);
    Put(resources, "ColorSpace", spaces);
    const CosObj patterns = CosNewDict(doc, 0, 1);
    const CosObj p0 = CosNewDict(doc, 0, 1);
    Put(p0, "PatternType", CosNewInteger64(doc, 0, 1));
    Put(patterns, "P0", p0);
    Put(resources, "Pattern", patterns);
    return resources;
}

TEST(PDEParserGStateAlloc, OperatorsSurviveRefusals) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    // Every request of the library passes the node, whatever the pools hold.
    refusing::Push(0);
    // GS2 is set while GS1 is in effect, so CA and ca have to be combined in a new dictionary. The
    // inner q copies a state that already holds an ExtGState, and each q has its Q.
    const std::string ops =
        "q 2 0 0 2 0 0 cm /GS1 gs q /GS2 gs /DN cs 0.1 0.2 scn /PRGB CS 1 0 0 /P0 SCN "
        "[3 1] 0 d 0 1 0 1 k /Perceptual ri Q Q";
    _t_PDDoc* doc = nullptr;
    CosObj contents = {};
    CosObj resources = {};
    ASSERT_EQ(0, KECatchRaise([&] {
        doc = PDDocCreate();
        resources = Resources(doc->cosDoc);
        KEStm stm = KEStmNewMemoryReader(ops.data(), int32_t(ops.size()));
        contents = CosNewStream(CosDocHandle(doc->cosDoc), 1, stm, 0, 0, CosNewDict(doc->cosDoc, 0, 1),
                                CosNullObj(), int32_t(ops.size()));
        KEStmClose(stm);
    }));
    long n = 1;
    for (; n < 20000; ++n) {
        PDECountedPointer<_t_PDEContent> content;
        // Counting restarts with each pass, so n means the nth request of this parse alone and
        // setup requests don't shift it.
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        const KEErrorCode code = KECatchRaise([&] { PDEContentParse(&content, contents, &resources); });
        // If a full parse makes 40 requests, pass 40 still reaches its refusal, while pass 41
        // counts only 40 and must return 0.
        const bool reached = refusing::g_counts.requests >= n;
        // Disarmed before the content is released, so the cleanup can't meet the refusal.
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        content = PDECountedPointer<_t_PDEContent>();
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    // At the break n is one more than the requests of a full parse; a tiny value would mean the
    // node saw hardly any of them.
    EXPECT_GT(n, 3);
    EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); }));
    VornTerm();
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
