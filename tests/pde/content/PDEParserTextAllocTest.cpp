// Reading text with every allocation refused in turn: a refusal raises the
// out-of-memory code, the read yields no content, and nothing leaks.
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/content/PDEContentParse.h"
#include "support/KEAtom.h"
#include "support/KELifecycle.h"
#include "tests/files/RefusingAllocatorNode.h"

namespace {

// Runs in two text objects, a TJ, clip text and a clipping path gathered
// at ET, and a place whose clip record ET rewrites.
const char kContent[] =
    "BT /F1 10 Tf 5 5 Td (AB) Tj [(C) -250 (D)] TJ ET BT (E) ' ET "
    "BT 0 0 9 9 re W n /P MP 5 Tr (F) Tj ET";

// The document and stream are built once, and each round reads that same stream with request n
// refused. So a failed read must also leave both fit for the next round.
TEST(PDEParserTextAlloc, ReadingTextSurvivesRefusals) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    // Goes in before the document is made, so the document's own requests pass the node too.
    refusing::Push(0);
    _t_PDDoc* doc = nullptr;
    CosObj stream = {};
    CosObj resources = {};
    ASSERT_EQ(0, KECatchRaise([&] {
        doc = PDDocCreate();
        _t_CosDoc* cos = doc->cosDoc;
        resources = CosNewDict(cos, 0, 1);
        const CosObj fonts = CosNewDict(cos, 0, 1);
        const CosObj font = CosNewDict(cos, 1, 1);
        CosDictPut(font, KEAtomFromString("Type"), CosNewNameFromString(cos, 0, "Font"));
        CosDictPut(fonts, KEAtomFromString("F1"), font);
        CosDictPut(resources, KEAtomFromString("Font"), fonts);
        const std::string data(kContent);
        KEStm stm = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
        stream = CosNewStream(CosDocHandle(cos), 1, stm, 0, 0, CosNewDict(cos, 0, 1), CosNullObj(),
                              int32_t(data.size()));
        KEStmClose(stm);
    }));
    long n = 1;
    for (; n < 20000; ++n) {
        PDECountedPointer<_t_PDEContent> content;
        // Zeroed right before the read, so n counts this read's requests and not those of earlier
        // rounds.
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        const KEErrorCode code = KECatchRaise([&] { PDEContentParse(&content, stream, &resources); });
        // If a read makes 40 requests, rounds 1 to 40 each have one refused; round 41 counts only
        // 40, must succeed, and ends the loop.
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        // Code 0 is accepted even when a request was refused, since a read may get by without that
        // block.
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        if (code) EXPECT_FALSE(content) << n;
        content = PDECountedPointer<_t_PDEContent>();
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    // Were no requests counted, the loop would stop at n = 1 having tested nothing; this catches
    // that.
    EXPECT_GT(n, 10);
    EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); }));
    VornTerm();
    // Checked only after the close and VornTerm, as blocks the document or library still held
    // would count as lost.
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
