// The registry of live streams: hash sets of records, spread over shards by
// the record's address so that threads working on their own streams seldom
// wait for each other. Each shard has its own lock.
#include "files/KEStmRegistry.h"

#include <cstdint>
#include <new>
#include <unordered_set>

#include "support/KEExceptions.h"
#include "support/KEReentrantLock.h"

namespace {

constexpr size_t kShardCount = 64;

struct alignas(64) Registry {
    KEReentrantLock lock;
    std::unordered_set<const _t_KEStmRec*> live;
};

// Made on first use and never destroyed: records may still be freed while
// the process exits, after static objects have gone.
Registry& TheRegistry(KEStm stm) {
    static Registry* shards = new Registry[kShardCount];
    const auto address = uint64_t(reinterpret_cast<uintptr_t>(stm));
    return shards[((address >> 4) * 0x9E3779B97F4A7C15ull >> 58) % kShardCount];
}

}  // namespace

bool KEStmRegister(KEStm stm) {
    if (!stm) return false;
    Registry& registry = TheRegistry(stm);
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
    Registry& registry = TheRegistry(stm);
    KELockHolder hold(registry.lock);
    registry.live.erase(stm);
}

bool KEStmIsLive(KEStm stm) noexcept {
    if (!stm) return false;
    Registry& registry = TheRegistry(stm);
    KELockHolder hold(registry.lock);
    return registry.live.count(stm) != 0;
}

KEStm KEStmCheck(KEStm stm) {
    if (!KEStmIsLive(stm)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return stm;
}
