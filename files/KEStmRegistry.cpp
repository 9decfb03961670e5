// The registry of live streams: a hash set of records under one lock.
#include "files/KEStmRegistry.h"

#include <new>
#include <unordered_set>

#include "support/KEExceptions.h"
#include "support/KEReentrantLock.h"

namespace {

struct Registry {
    KEReentrantLock lock;
    std::unordered_set<const _t_KEStmRec*> live;
};

// Made on first use and never destroyed: records may still be freed while
// the process exits, after static objects have gone.
Registry& TheRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

}  // namespace

bool KEStmRegister(KEStm stm) {
    if (!stm) return false;
    Registry& registry = TheRegistry();
    KELockHolder hold(registry.lock);
    try {
        registry.live.insert(stm);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void KEStmUnregister(KEStm stm) noexcept {
    if (!stm) return;
    Registry& registry = TheRegistry();
    KELockHolder hold(registry.lock);
    registry.live.erase(stm);
}

bool KEStmIsLive(KEStm stm) noexcept {
    if (!stm) return false;
    Registry& registry = TheRegistry();
    KELockHolder hold(registry.lock);
    return registry.live.count(stm) != 0;
}

KEStm KEStmCheck(KEStm stm) {
    if (!KEStmIsLive(stm)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return stm;
}
