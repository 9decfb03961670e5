/*
 * Stores the handles by value in the stack object's own container. Pop reads through Top, so an
 * empty stack raises the same error from either and is left unchanged.
 */
#include "cos/CosStack.h"

#include "support/KEExceptions.h"

_t_CosStack* _t_CosStack::Create() { return new _t_CosStack(); }

void _t_CosStack::Delete(_t_CosStack* stack) noexcept { delete stack; }

int32_t _t_CosStack::Size(const _t_CosStack* stack) noexcept { return int32_t(stack->handles.size()); }

void _t_CosStack::Push(_t_CosStack* stack, CosObj obj) { stack->handles.push(obj); }

CosObj _t_CosStack::Top(const _t_CosStack* stack) {
    if (stack->handles.empty()) KERaiseFatal(kCosErrStackEmpty);
    return stack->handles.top();
}

CosObj _t_CosStack::Pop(_t_CosStack* stack) {
    const CosObj top = Top(stack);
    stack->handles.pop();
    return top;
}
