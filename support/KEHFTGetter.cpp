#include "support/KEHFTGetter.h"

#include "support/KEHFT.h"
#include "support/KELifecycle.h"
#include "support/KEReentrantLock.h"

namespace {
// Serialises the first build of each process-wide table, so that two
// threads asking at once get one table.
KEStaticLock g_buildLock;
}  // namespace

KEHFT KEHFTGetOrBuild(KEHFTServer* server, uint32_t version, const KEHFTTableSpec& spec, KEHFT* processTable,
                      KEHFT* threadTable) {
    if (version > spec.version) return nullptr;
    if (threadTable && *threadTable) return *threadTable;
    KEHFT table;
    {
        KELockHolder hold(g_buildLock);
        if (!*processTable) {
            const KEHFTDescriptor descriptor{24, spec.count, spec.version, 0, nullptr};
            KEHFT fresh = KEHFTNew(server, &descriptor);
            spec.fill(fresh);
            *processTable = fresh;
        }
        table = *processTable;
    }
    if (threadTable) *threadTable = table;
    return table;
}

void KEHFTDestroyShared(KEHFT* processTable, KEHFT* threadTable) {
    if (VornInitCountIsZero()) {
        KELockHolder hold(g_buildLock);
        KEHFTDestroy(*processTable);
        *processTable = nullptr;
    }
    if (threadTable) *threadTable = nullptr;
}
