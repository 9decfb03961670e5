// The writer state: its set-up by flags, and the q levels it opens and
// closes in the written stream.
#include <gtest/gtest.h>

#include "tests/pde/content/PDEEmitTestUtil.h"

namespace {

using PDEEmitStateTest = PDEEmitTest;

// A field marked as known is not written until its value changes, so the masks decide what the
// first run has to spell out. The font size of 1 and the scaling of 100 are there under each set
// of flags, known or not.
TEST_F(PDEEmitStateTest, FlagsSetUpTheInitialLevel) {
    struct Case {
        PDEEmitFlags flags;
        uint32_t gstateKnown;
        uint32_t textKnown;
        uint32_t precision;
    };
    const Case cases[] = {
        {0, 0, 0, 3},
        {0x1, 0x7FF, 0x3F, 3},
        {0x80, 0xFFFFFFFFu, 0xFFFFFFFFu, 3},
        {0x200, 0, 0, 5},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(0, Begin(test.flags)) << test.flags;
        ASSERT_EQ(1u, emit_->stack.size());
        EXPECT_EQ(test.gstateKnown, emit_->top->gstate.flags) << test.flags;
        EXPECT_EQ(test.textKnown, emit_->top->textState.flags) << test.flags;
        EXPECT_EQ(test.precision, content_->precision) << test.flags;
        EXPECT_EQ(1.0f, emit_->top->textState.fontSize);
        EXPECT_EQ(100.0f, emit_->top->textState.hScale);
        EXPECT_EQ("", Written());
    }
}

TEST_F(PDEEmitStateTest, LevelsCopyTheirParentAndWriteTheirOperators) {
    ASSERT_EQ(0, Begin(0x400));
    emit_->top->gstate.lineWidth = 4;
    // The argument says whether the operator is written: two levels are opened, but only the first
    // writes a q. The pops run in reverse order with the matching arguments, which keeps q and Q
    // balanced.
    ASSERT_EQ(0, KECatchRaise([&] {
        emit_->PushState(true);
        emit_->top->gstate.lineWidth = 7;
        emit_->PushState(false);
    }));
    EXPECT_EQ(3u, emit_->stack.size());
    EXPECT_EQ(7.0f, emit_->top->gstate.lineWidth);
    ASSERT_EQ(0, KECatchRaise([&] {
        emit_->PopState(false);
        emit_->PopState(true);
    }));
    // The 7 set on the inner levels is gone, as each level holds its own copy of the values.
    EXPECT_EQ(4.0f, emit_->top->gstate.lineWidth);
    // Flag 0x400: operators end with a space.
    EXPECT_EQ("q Q ", Written());
}

}  // namespace
