// Painting with every allocation refused in turn: a refusal raises the
// out-of-memory code, the path and the pending clip operator are reset all
// the same, the reader goes on with the next path, and nothing leaks (the
// leak checker runs at exit).
#include <gtest/gtest.h>

#include <string>

#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "tests/files/RefusingAllocatorNode.h"
#include "pde/PDEClip.h"
#include "pde/content/PDEOperators.h"
#include "pde/content/PDEParseState.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "cos/CosContainers.h"
#include "support/KELifecycle.h"

namespace {

void Op(_t_PDEState* state, const char* op, std::initializer_list<double> numbers) {
    for (double v : numbers) {
        PEContRd::Operand& operand = state->operands.Push();
        operand.kind = PEContRd::kOperandReal;
        operand.realValue = v;
    }
    const std::string spelling(op);
    PDEOperatorLookup(spelling.data(), spelling.size())(state);
}

// A long stroke continuing the previous one (merged), then a filled path
// that also clips.
void BuildPaths(_t_PDEState* state) {
    Op(state, "m", {0, 0});
    Op(state, "l", {10, 0});
    Op(state, "S", {});
    Op(state, "m", {10, 0});
    for (int i = 0; i < 200; ++i) Op(state, "l", {double(i), 1});
}

TEST(PDEParserPathAlloc, PaintingSurvivesRefusals) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    // Every request of the library passes the node, whatever the pools hold.
    refusing::Push(0);
    _t_PDDoc* doc = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { doc = PDDocCreate(); }));
    long n = 1;
    for (; n < 20000; ++n) {
        refusing::g_counts.refuseAt = 0;
        PDECountedPointer<_t_PDEContent> content;
        _t_PDEState* state = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] {
            content = PDEMakeCounted<_t_PDEContent>();
            state = new _t_PDEState(content.get(), CosNewArray(doc->cosDoc, 0, 1), CosNullObj(), nullptr);
            state->current->gstate.lineCap = 1;
            state->current->gstate.lineJoin = 1;
            BuildPaths(state);
        }));
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        const KEErrorCode code = KECatchRaise([&] {
            Op(state, "S", {});
            Op(state, "re", {0, 0, 5, 5});
            Op(state, "W", {});
            Op(state, "f", {});
        });
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        // Whatever failed, the path and the pending clip are gone and the
        // next path paints.
        EXPECT_EQ(0u, state->pathUsed) << n;
        EXPECT_EQ(7u, state->lastPathOp) << n;
        EXPECT_EQ(0u, state->current->pendingClipOp) << n;
        // A refused cut-back keeps the larger buffer; a failed paint consumed
        // the refusal, so its cut-back went through.
        if (code) EXPECT_LE(state->pathCapacity, 1024u) << n;
        const int32_t before = content->Count();
        EXPECT_EQ(0, KECatchRaise([&] {
            Op(state, "re", {1, 1, 2, 2});
            Op(state, "f", {});
        })) << n;
        EXPECT_EQ(before + 1, content->Count()) << n;
        delete state;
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
