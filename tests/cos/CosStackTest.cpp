// The stack of handles used by explicit-stack walks.
#include <gtest/gtest.h>

#include "cos/CosStack.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using CosStackTest = CosTest;

// Handles come back last in, first out: a goes in before b, so Pop yields b and then a, while Top
// hands out b and leaves the size at 2.
TEST_F(CosStackTest, PushTopPopAndUnderflow) {
    _t_CosStack* stack = _t_CosStack::Create();
    EXPECT_EQ(0, _t_CosStack::Size(stack));
    // Reading an empty stack raises 0x2002001A from Top and Pop alike, and the stack stays usable
    // afterwards. The same code is expected again once the two handles are popped.
    EXPECT_EQ(0x2002001A, Raised([&] { (void)_t_CosStack::Top(stack); }));
    EXPECT_EQ(0x2002001A, Raised([&] { (void)_t_CosStack::Pop(stack); }));
    const CosObj a = CosMakeObj(0x08000000u, 1);
    const CosObj b = CosMakeDocHandle(true, 3, 7, 42);
    _t_CosStack::Push(stack, a);
    _t_CosStack::Push(stack, b);
    EXPECT_EQ(2, _t_CosStack::Size(stack));
    EXPECT_TRUE(CosObjSame(b, _t_CosStack::Top(stack)));
    EXPECT_EQ(2, _t_CosStack::Size(stack));
    EXPECT_TRUE(CosObjSame(b, _t_CosStack::Pop(stack)));
    EXPECT_TRUE(CosObjSame(a, _t_CosStack::Pop(stack)));
    EXPECT_EQ(0, _t_CosStack::Size(stack));
    EXPECT_EQ(0x2002001A, Raised([&] { (void)_t_CosStack::Pop(stack); }));
    // Many handles, then the stack goes with whatever it still holds.
    for (uint32_t i = 0; i < 10000; ++i) _t_CosStack::Push(stack, CosMakeObj(0x08000000u, i));
    EXPECT_EQ(10000, _t_CosStack::Size(stack));
    EXPECT_EQ(9999u, _t_CosStack::Top(stack).payload);
    // Delete takes a stack that still holds 10000 handles, so callers need not drain it first, and
    // it accepts null.
    _t_CosStack::Delete(stack);
    _t_CosStack::Delete(nullptr);
}

}  // namespace
