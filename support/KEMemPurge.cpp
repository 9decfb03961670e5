// Per-thread low-memory purge procedures, run in descending priority when a
// caller needs memory back.
#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEThreadContext.h"

// One registration in the calling thread's list, which is kept sorted by descending priority.
// Nodes live in that thread's purgePool.
struct KEMemPurgeNode {
    KEMemPurgeNode* next;
    KEMemPurgeProc proc;
    void* clientData;
    uint32_t priority;
};

void KEMemPurgeProcAdd(KEMemPurgeProc proc, void* clientData, uint32_t priority) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) KERaiseFatal(KE_ERR_GENERAL);
    KERuntimeSlice& slice = globals->runtime;
    if (!slice.purgePool) slice.purgePool = KEBlockPoolNew(sizeof(KEMemPurgeNode), 0, 0, 0, 0);
    auto* node = static_cast<KEMemPurgeNode*>(KEBlockPoolAlloc(slice.purgePool));
    *node = {nullptr, proc, clientData, priority};
    ++slice.purgeCount;
    // Equal priorities are passed over, so they run in the order they were added: a new 3 joining
    // 5, 3, 1 lands between the old 3 and the 1.
    KEMemPurgeNode** link = &slice.purgeHead;
    while (*link && (*link)->priority >= priority) link = &(*link)->next;
    node->next = *link;
    *link = node;
}

// Removes the first node that matches both the procedure and its data; a pair added twice needs
// two removals.
void KEMemPurgeProcRemove(KEMemPurgeProc proc, void* clientData) noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) return;
    KERuntimeSlice& slice = globals->runtime;
    for (KEMemPurgeNode** link = &slice.purgeHead; *link; link = &(*link)->next) {
        KEMemPurgeNode* node = *link;
        if (node->proc != proc || node->clientData != clientData) continue;
        *link = node->next;
        KEBlockPoolFree(slice.purgePool, node);
        // The pool goes with its last node, and the next KEMemPurgeProcAdd makes a new one.
        if (--slice.purgeCount == 0) {
            KEBlockPoolDestroy(slice.purgePool);
            slice.purgePool = nullptr;
            slice.purgeHead = nullptr;
        }
        return;
    }
}

uint16_t KEMemPurge(size_t bytesNeeded) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) return 0;
    KERuntimeSlice& slice = globals->runtime;
    // A purge procedure that asks for memory back itself gets 0 instead of starting a nested walk.
    if (slice.purging) return 0;
    for (KEMemPurgeNode* node = slice.purgeHead; node;) {
        // Read before the call, because the procedure may remove its own registration and so free
        // this node.
        KEMemPurgeNode* next = node->next;
        uint16_t result = 0;
        slice.purging = 1;
        // Catching the raise here lets the purging flag be cleared and the walk go on; a procedure
        // that raised counts as having freed nothing.
        const KEErrorCode code = KECatchRaise([&] { result = node->proc(bytesNeeded, node->clientData); });
        slice.purging = 0;
        if (code) result = 0;
        // The walk stops early only when the procedure reports success and more than bytesNeeded
        // is available; an exact match goes on to the next node.
        if (result != 0 && bytesNeeded < KEMemGetAvailable()) return 1;
        node = next;
    }
    return 0;
}

size_t KEMemReclaim(size_t bytesNeeded) {
    const size_t before = KEMemGetAvailable();
    if (before >= bytesNeeded) return 0;
    KEMemPurge(bytesNeeded);
    const size_t after = KEMemGetAvailable();
    // Memory may also shrink meanwhile; the test keeps the unsigned difference from wrapping.
    return after > before ? after - before : 0;
}
