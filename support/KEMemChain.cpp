// The allocator chain: client or system allocator at the bottom, the
// small-block allocator on top. Written only under the library lock while
// the process initialisation count is 0; read without a lock.
#include <cstdlib>
#include <cstring>

#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "support/KEMemFailures.h"
#include "support/KESmallBlock.h"

namespace {

// Top of the chain, where KEMemAlloc and its siblings start. While it is null they return null and
// KEMemFree does nothing.
KEAllocatorNode* g_head = nullptr;
// Set by KEMemProcsInstall alone, so a chain built directly through KEAllocatorChainInstall leaves
// it false.
bool g_installed = false;
KEAllocatorNode g_clientNode;
KEAllocatorNode g_systemNode;
KEAllocatorNode g_smallNode;

// The client's procedures with the data pointer they take as first argument. The Client functions
// below adapt them to the chain's table, whose entries carry no such argument.
struct ClientProcs {
    void* (*mallocProc)(void*, size_t);
    void* (*reallocProc)(void*, void*, size_t);
    void (*freeProc)(void*, void*);
    size_t (*memAvailableProc)(void*);
    void* clientData;
};
ClientProcs g_client;

// Per thread, so counting needs no lock and a KEMemFailureWatch does not see the refusals of other
// threads.
thread_local uint32_t t_failures = 0;

void* Counted(void* block) noexcept {
    if (!block) ++t_failures;
    return block;
}

void* ClientMalloc(size_t size) { return g_client.mallocProc(g_client.clientData, size); }
void* ClientRealloc(void* block, size_t size) { return g_client.reallocProc(g_client.clientData, block, size); }
void ClientFree(void* block) { g_client.freeProc(g_client.clientData, block); }
// The client supplies no calloc, so this one multiplies, allocates and clears. A product that does
// not fit gives null before the client is asked; count 3 and size 8 ask it for 24 bytes.
void* ClientCalloc(uint32_t count, size_t size) {
    size_t bytes = 0;
    if (!KECallocProductFits(count, size, &bytes)) return nullptr;
    void* block = g_client.mallocProc(g_client.clientData, bytes);
    if (block) memset(block, 0, bytes);
    return block;
}
size_t ClientAvailable() {
    // KEAllocatorChainInstall does not insist on this procedure, so it may be null here.
    return g_client.memAvailableProc ? g_client.memAvailableProc(g_client.clientData) : kKEMemAvailable;
}

void* SystemMalloc(size_t size) { return malloc(size); }
void* SystemCalloc(uint32_t count, size_t size) { return calloc(count, size); }
void* SystemRealloc(void* block, size_t size) { return realloc(block, size); }
void SystemFree(void* block) { free(block); }
size_t SystemAvailable() { return kKEMemAvailable; }

const KEAllocatorProcs kClientProcs = {nullptr,       nullptr,    ClientMalloc,   ClientCalloc,
                                       ClientRealloc, ClientFree, ClientAvailable};
const KEAllocatorProcs kSystemProcs = {nullptr,       nullptr,    SystemMalloc,   SystemCalloc,
                                       SystemRealloc, SystemFree, SystemAvailable};

}  // namespace

// Puts a node on top of the chain. The table is copied into the node, but the node itself is
// linked in place and must stay alive as long as the chain uses it. Null procs leave the chain as
// it is.
void KEAllocatorChainPush(KEAllocatorNode* node, const KEAllocatorProcs* procs) noexcept {
    if (!procs) return;
    node->next = g_head;
    node->procs = *procs;
    g_head = node;
    if (procs->init) procs->init(node, procs, g_head);
}

// Builds the chain from the bottom up. The client's procedures are taken only when malloc, realloc
// and free are all given, so blocks do not come from one source and go back to another. With flags
// 0 the small-block allocator goes on top; with flags 1 the bottom allocator stands alone.
void KEAllocatorChainInstall(void* (*mallocProc)(void*, size_t), void* (*reallocProc)(void*, void*, size_t),
                             void (*freeProc)(void*, void*), size_t (*memAvailableProc)(void*), void* clientData,
                             int32_t flags, int32_t) noexcept {
    if (mallocProc && reallocProc && freeProc) {
        // Filled before the push, since the functions in kClientProcs read it.
        g_client = {mallocProc, reallocProc, freeProc, memAvailableProc, clientData};
        KEAllocatorChainPush(&g_clientNode, &kClientProcs);
    } else {
        KEAllocatorChainPush(&g_systemNode, &kSystemProcs);
    }
    if (!(flags & 1)) KEAllocatorChainPush(&g_smallNode, &kKESmallBlockProcs);
}

void KEMemProcsInstall(void* (*mallocProc)(void*, size_t), void* (*reallocProc)(void*, void*, size_t),
                       void (*freeProc)(void*, void*), size_t (*memAvailableProc)(void*), void* clientData,
                       int32_t* result) noexcept {
    // A second installation is refused and the first chain stays in place.
    if (g_installed) {
        *result = KE_ERR_BAD_PARAMETER;
        return;
    }
    KEAllocatorChainInstall(mallocProc, reallocProc, freeProc, memAvailableProc, clientData, 0, 0);
    *result = 0;
    g_installed = true;
}

void KEMemProcsUninstall(int32_t* result) noexcept {
    g_installed = false;
    *result = 0;
}

bool KEMemProcsInstalled() noexcept { return g_installed; }

int32_t KEAllocatorChainReset() noexcept {
    // The result is 0 here too, so it does not tell the caller whether the chain was reset.
    if (!VornInitCountIsZero()) return 0;
    // Runs from the top down, so an allocator ends while those under it still work. The nodes and
    // g_client are cleared only afterwards, because the walk needs the links and the client
    // functions need g_client.
    for (KEAllocatorNode* node = g_head; node; node = node->next)
        if (node->procs.term) node->procs.term();
    for (KEAllocatorNode* node : {&g_clientNode, &g_systemNode, &g_smallNode}) *node = KEAllocatorNode{};
    g_client = ClientProcs{};
    g_head = nullptr;
    g_installed = false;
    return 0;
}

uint32_t KEMemFailureCount() noexcept { return t_failures; }

void* KEMemAlloc(size_t size) { return Counted(g_head ? g_head->procs.malloc(size) : nullptr); }

void* KEMemCalloc(uint32_t count, size_t size) { return Counted(g_head ? g_head->procs.calloc(count, size) : nullptr); }

void* KEMemRealloc(void* block, size_t size) {
    if (!g_head) return Counted(nullptr);
    // A null block becomes a plain allocation here, so the chain's realloc is not handed a null.
    if (!block) return Counted(g_head->procs.malloc(size));
    return Counted(g_head->procs.realloc(block, size));
}

void KEMemFree(void* block) noexcept {
    if (g_head && block) g_head->procs.free(block);
}

// A missing chain raises the same out-of-memory code as a refused allocation, since both arrive
// here as null.
void* KEMemAllocOrRaise(size_t size) {
    void* block = KEMemAlloc(size);
    if (!block) KERaiseFatal(KE_ERR_NO_MEMORY);
    return block;
}

void* KEMemCallocOrRaise(uint32_t count, size_t size) {
    void* block = KEMemCalloc(count, size);
    if (!block) KERaiseFatal(KE_ERR_NO_MEMORY);
    return block;
}

void* KEMemReallocOrRaise(void* block, size_t size) {
    void* grown = KEMemRealloc(block, size);
    if (!grown) KERaiseFatal(KE_ERR_NO_MEMORY);
    return grown;
}

size_t KEMemGetAvailable() noexcept { return kKEMemAvailable; }
