/*
 * Hands out function tables that are built once per process and remembered per thread.
 * KEHFTGetOrBuild looks in the calling thread's record first, then reads or builds the
 * process-wide table under one lock and copies its pointer into that record. The variant functions
 * apply this to a server with two tables, using the variant number to pick the spec, the
 * process-wide table and the thread slot. Servers are made, and servers and tables destroyed, only
 * while the init count is zero.
 */
#include "support/KEHFTGetter.h"

#include "support/KEHFT.h"
#include "support/KELifecycle.h"
#include "support/KEReentrantLock.h"
#include "support/KEThreadContext.h"
#include "support/KEThreadKeys.h"

namespace {
// Serialises the first build of each process-wide table, so that two
// threads asking at once get one table.
KEStaticLock g_buildLock;
}  // namespace

KEHFT KEHFTGetOrBuild(KEHFTServer* server, uint32_t version, const KEHFTTableSpec& spec, KEHFT* processTable,
                      KEHFT* threadTable) {
    // With spec version 5, a request for 6 gets null, while 5 or 0 gets the same table.
    if (version > spec.version) return nullptr;
    if (threadTable && *threadTable) return *threadTable;
    KEHFT table;
    {
        KELockHolder hold(g_buildLock);
        if (!*processTable) {
            const KEHFTDescriptor descriptor{24, spec.count, spec.version, 0, nullptr};
            KEHFT fresh = KEHFTNew(server, &descriptor);
            // Filled before it is stored in *processTable, so no thread can pick up a half-filled
            // table.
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

namespace {

KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

template <int Variant>
KEHFT VariantGetter(KEHFTServer* server, uint32_t version, void* data) {
    auto& variants = *static_cast<KEHFTVariantServer*>(data);
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, variants.spec[Variant], &variants.table[Variant],
                           slice ? &(slice->*variants.tableSlot[Variant]) : nullptr);
}

template <int Variant>
void VariantDestroyer(KEHFTServer*, void* data) {
    auto& variants = *static_cast<KEHFTVariantServer*>(data);
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&variants.table[Variant], slice ? &(slice->*variants.tableSlot[Variant]) : nullptr);
}

}  // namespace

void KEHFTVariantServerCreate(KEHFTVariantServer& variants) {
    if (VornInitCountIsZero())
        variants.server = KEHFTServerNewEx(variants.name, VariantGetter<0>, VariantDestroyer<0>, VariantGetter<1>,
                                           VariantDestroyer<1>, &variants);
    if (KEHFTSlice* slice = Slice()) slice->*variants.serverSlot = variants.server;
}

void KEHFTVariantServerDestroy(KEHFTVariantServer& variants) {
    if (VornInitCountIsZero() && variants.server) {
        // Runs both variant destroyers with &variants as their data, and these destroy the two
        // process-wide tables.
        KEHFTServerDestroy(variants.server);
        variants.server = nullptr;
    }
    if (KEHFTSlice* slice = Slice()) {
        slice->*variants.serverSlot = nullptr;
        slice->*variants.tableSlot[0] = nullptr;
        slice->*variants.tableSlot[1] = nullptr;
    }
}
