// The graphics-state and clip writers under refused allocations: every
// refusal raises the out-of-memory code and loses nothing.
#include <gtest/gtest.h>

#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "pde/PDEClip.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEPath.h"
#include "pde/content/PDEEmitState.h"
#include "support/KELifecycle.h"
#include "tests/files/RefusingAllocatorNode.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

// Runs the same sequence of emitter calls again and again, refusing the first allocation request
// on one pass, the second on the next and so on, until a pass ends before it reaches its refusal.
// Each pass builds a fresh document, path and state with refusals off, arms the counter, runs the
// writers and tears everything down. Live blocks are checked once, after VornTerm, so a block lost
// in an earlier pass still shows up there.
TEST(PDEEmitGStateAllocFailure, WritersSurviveRefusals) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    refusing::Push(0);
    long n = 1;
    for (; n < 20000; ++n) {
        refusing::g_counts.refuseAt = 0;
        _t_PDDoc* doc = nullptr;
        PDECountedPointer<_t_PDEContent> content;
        PDECountedPointer<_t_PDEPath> path;
        _t_PDEGraphicStatePriv* state = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] {
            doc = PDDocCreate();
            _t_CosDoc* cos = doc->cosDoc;
            content = PDEMakeCounted<_t_PDEContent>();
            PDECountedPointer<_t_PDEClip> clip = PDEMakeCounted<_t_PDEClip>();
            for (float x : {0.0f, 5.0f}) {
                PDECountedPointer<_t_PDEPath> edge = PDEMakeCounted<_t_PDEPath>(nullptr, 0);
                edge->AddSegment(kPDERect, x, x, 10, 10, 0, 0);
                edge->SetPaintOp(PDE_PATH_FILL);
                clip->elements.push_back(PDECountedPointer<_t_PDEElement>(edge.get()));
            }
            path = PDEMakeCounted<_t_PDEPath>(nullptr, 0);
            path->clip = clip;
            // Not the identity, so EmitMatrix has a change to write.
            const KEDoubleMatrix moved = {2, 0, 0, 2, 1, 1};
            path->SetMatrix(&moved);
            state = new _t_PDEGraphicStatePriv;
            PDEColorSpaceAcquireFromName(&state->fill.space, KEAtomFromString("DeviceRGB"));
            state->fill.components[0] = 1;
            state->lineWidth = 3;
            // Marks the fields filled in above: 0x3 for the fill colour and 0x20 for the line
            // width. 0x800 follows once the dictionary is in place.
            state->flags = 0x23;
            const CosObj half = CosNewDict(cos, true, 1);
            CosDictPut(half, KEAtomFromString("CA"), CosNewFloat(cos, false, 0.5f));
            PDEExtGStateAcquireFromCosObj(&state->extGState, &half, nullptr);
            state->flags |= 0x800;
        }));
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        _t_PDEEmitState* emit = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            emit = new _t_PDEEmitState(content.get(), 0, nullptr, doc->cosDoc, nullptr);
            emit->EmitElementClip(path.get());
            emit->EmitGState(*state, 3);
            emit->EmitMatrix(path.get(), true);
            // A default state after the filled one makes the writer handle the opposite change,
            // from set fields to unset ones.
            _t_PDEGraphicStatePriv plain;
            emit->EmitGState(plain, 3);
            emit->SetClip(nullptr);
        });
        // Taken before the teardown, whose own requests could push the count up to n and hide that
        // the writers finished without a refusal.
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        // Still null if the constructor was refused, and deleting null does nothing. It goes first
        // because it was given raw pointers to content and to the document's cosDoc.
        delete emit;
        delete state;
        path.Reset();
        content.Reset();
        EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); })) << n;
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    // At least five passes must have had a request to refuse; fewer would mean the writers hardly
    // ran.
    EXPECT_GT(n, 5);
    VornTerm();
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
