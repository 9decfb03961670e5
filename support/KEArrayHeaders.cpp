/*
 * Hands out fixed-size array headers from two block pools per thread, one for dynamic and one for
 * small arrays. Taking the first header builds the pool and giving back the last destroys it, as
 * the live count kept beside the pool decides. Pool and count sit in the thread's globals, so no
 * lock is taken, and a header has to be given back on the thread that took it.
 */
#include "support/KEArrayHeaders.h"

#include <cstring>
#include <initializer_list>

#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KEThreadContext.h"

namespace {

// 33 headers per block, 200 preallocated.
constexpr int32_t kPreallocatedHeaders = 200;

struct PoolSlot {
    KEBlockPool** pool;
    int32_t* live;
};

// The slot points into the thread's globals, so writes through it change the real pool and count.
PoolSlot SlotOf(KEThreadGlobals* globals, KEArrayKind kind) {
    KERuntimeSlice& runtime = globals->runtime;
    if (kind == KEArrayKind::Dynamic) return {&runtime.arrayPool, &runtime.liveArrays};
    return {&runtime.smallArrayPool, &runtime.liveSmallArrays};
}

}  // namespace

void* KEArrayHeaderTake(KEArrayKind kind) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) KERaiseFatal(KE_ERR_GENERAL);
    const PoolSlot slot = SlotOf(globals, kind);
    if (!*slot.pool) {
        KEBlockPool* pool = nullptr;
        if (KECatchRaise([&] {
                pool = KEBlockPoolNew(int32_t(kKEArrayHeaderBytes), 0, 0, kPreallocatedHeaders, 0);
            }))
            KERaiseFatal(KE_ERR_NO_MEMORY);
        *slot.pool = pool;
    }
    void* header = KEBlockPoolTryAlloc(*slot.pool);
    if (!header) {
        // With no header live, no later give would come to destroy this pool.
        if (*slot.live == 0) {
            KEBlockPoolDestroy(*slot.pool);
            *slot.pool = nullptr;
        }
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    ++*slot.live;
    memset(header, 0, kKEArrayHeaderBytes);
    return header;
}

void KEArrayHeaderGive(KEArrayKind kind, void* header) noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!header || !globals) return;
    const PoolSlot slot = SlotOf(globals, kind);
    // Without a pool the header went with it at shutdown.
    if (!*slot.pool) return;
    KEBlockPoolFree(*slot.pool, header);
    if (--*slot.live <= 0) {
        KEBlockPoolDestroy(*slot.pool);
        *slot.pool = nullptr;
        *slot.live = 0;
    }
}

void KEArraysTerm() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) return;
    // A give that comes after this finds no pool and returns without touching the header.
    for (KEArrayKind kind : {KEArrayKind::Dynamic, KEArrayKind::Small}) {
        const PoolSlot slot = SlotOf(globals, kind);
        KEBlockPoolDestroy(*slot.pool);
        *slot.pool = nullptr;
        *slot.live = 0;
    }
}
