// A stack of object handles for walks that keep their own stack instead of
// recursing (page and name trees, object copy). It owns only its storage,
// not the objects whose handles it holds.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

constexpr int32_t kCosErrStackEmpty = 0x2002001A;

struct _t_CosStack : public KEAlloc {
    static _t_CosStack* Create();
    // A null stack is ignored.
    static void Delete(_t_CosStack* stack) noexcept;
    static int32_t Size(const _t_CosStack* stack) noexcept;
    static void Push(_t_CosStack* stack, CosObj obj);
    // An empty stack raises 0x2002001A.
    static CosObj Top(const _t_CosStack* stack);
    static CosObj Pop(_t_CosStack* stack);

    KE_stack<CosObj> handles;
};
