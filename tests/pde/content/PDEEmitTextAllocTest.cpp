// The text writer under refused allocations: every refusal raises the
// out-of-memory code, leaks nothing and leaves the document closable.
#include <gtest/gtest.h>

#include <string>

#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "pde/PDEText.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEEmitState.h"
#include "support/KELifecycle.h"
#include "tests/files/RefusingAllocatorNode.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

// Writes the same small content again and again, refusing the first memory request, then the
// second, and so on, until a run finishes without reaching the refused one. Each round builds its
// own document with refusals off, turns them on just for the writer, and then tears everything
// down. Lost blocks are counted once, after the library has been shut down.
TEST(PDEEmitTextAllocFailure, WriterSurvivesRefusals) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    refusing::Push(0);
    // The text passes through strings, a TJ array, line moves and a font change, so that requests
    // from many parts of the writer get their turn.
    const std::string text = "BT /F1 10 Tf 72 700 Td [(Hello) -250 (World)] TJ 0 -12 TD (next) Tj /F2 8 Tf (x) ' ET";
    long n = 1;
    for (; n < 20000; ++n) {
        refusing::g_counts.refuseAt = 0;
        _t_PDDoc* doc = nullptr;
        PDECountedPointer<_t_PDEContent> content;
        ASSERT_EQ(0, KECatchRaise([&] {
            doc = PDDocCreate();
            _t_CosDoc* cos = doc->cosDoc;
            const CosObj fonts = CosNewDict(cos, false, 2);
            for (const char* name : {"F1", "F2"}) {
                const CosObj font = CosNewDict(cos, true, 2);
                CosDictPut(font, KEAtomFromString("Type"), CosNewNameFromString(cos, false, "Font"));
                CosDictPut(fonts, KEAtomFromString(name), font);
            }
            const CosObj resources = CosNewDict(cos, false, 1);
            CosDictPut(resources, KEAtomFromString("Font"), fonts);
            KEStm stm = KEStmNewMemoryReader(text.data(), int32_t(text.size()));
            const CosObj stream = CosNewStream(CosDocHandle(cos), 1, stm, 0, 0, CosNewDict(cos, false, 1),
                                               CosNullObj(), int32_t(text.size()));
            KEStmClose(stm);
            PDEContentParse(&content, stream, &resources);
            auto* first = static_cast<_t_PDEText*>(content->elements[0].get());
            first->runs[0]->actualText = {'H', 0x1F600};
        }));
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        _t_PDEEmitState* emit = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            // Construction is inside the catch because it can be refused too; emit then stays null
            // and the delete below does nothing.
            emit = new _t_PDEEmitState(content.get(), 0, nullptr, doc->cosDoc, nullptr);
            for (const auto& elem : content->elements)
                if (elem->GetType() == kPDEText) emit->EmitText(static_cast<_t_PDEText*>(elem.get()), false, false);
            emit->EndText();
        });
        // Read before the clean-up, whose own requests could otherwise be counted as the writer's.
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        // The writer goes before the content it writes, and both go before their document.
        delete emit;
        content.Reset();
        EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); })) << n;
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    // Shows that the writer did ask for memory several times, so the loop has tested something.
    EXPECT_GT(n, 5);
    VornTerm();
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
