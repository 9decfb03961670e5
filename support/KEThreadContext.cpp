/*
 * Keeps each thread's globals, client data and exception context under three pthread keys, and
 * links the globals records into a process-wide registry. KEThreadKeysCreate must succeed first,
 * because it makes both the keys and the registry lock. KEThreadGlobalsCreate then allocates and
 * registers a thread's record and adds its exception context, and KEThreadGlobalsDestroy undoes
 * this. Thread-local mirrors cache two of the keys, so those are written through SetSpecific. A
 * snapshot carries one thread's pointers to another, which works on byte copies.
 */
#include "support/KEThreadContext.h"

#include <atomic>
#include <cstring>
#include <new>

#include "support/KEMem.h"
#include "support/KEReentrantLock.h"

namespace {

pthread_key_t g_globalsKey;
pthread_key_t g_clientKey;
pthread_key_t g_exceptionKey;

// A mirror holds only for the key generation it was read in, and every
// change of a key's value on this thread (all made below) drops it.
void* ReadMirrored(pthread_key_t key, KEThreadKeyMirror& mirror) noexcept {
    // Loaded before the value, so that keys recreated in between leave the mirror stamped with an
    // outdated generation.
    const uint64_t generation = ke_thread_keys::generation.load(std::memory_order_acquire);
    void* value = pthread_getspecific(key);
    mirror = {generation, value};
    return value;
}

// pthread_setspecific for the globals and exception keys.
int SetSpecific(pthread_key_t key, const void* value) noexcept {
    // Zero marks a mirror as stale, because KEThreadKeysCreate raises the generation to at least 1
    // before it sets valid.
    ke_thread_keys::globals.generation = 0;
    ke_thread_keys::exception.generation = 0;
    return pthread_setspecific(key, value);
}

// The thread registry, guarded by its own lock (allocated with the keys).
struct Registry {
    KEThreadGlobals* head = nullptr;
    // Last registrationId given out. Unlike thread numbers, these ids are not reused while any
    // thread is registered.
    int32_t counter = 0;
    int32_t count = 0;
    // Largest thread number given out; it grows only when the freed stack is empty.
    int32_t highest = 0;
    int32_t* freed = nullptr;  // stack of freed thread numbers
    int32_t freedCount = 0;
    int32_t freedCapacity = 0;
};
Registry g_registry;
KEReentrantLock* g_registryLock = nullptr;

KEStaticLock g_serialLock;
// Incremented before use, so the first serial is 1 and KEThreadGetSerial can return 0 for a thread
// without a context.
int32_t g_serialCounter = 0;
int32_t g_firstSerial = 0;
bool g_firstSet = false;

void FreedStackDelete() {
    KEMemFree(g_registry.freed);
    g_registry.freed = nullptr;
    g_registry.freedCount = g_registry.freedCapacity = 0;
}

// The caller holds the registry lock. Capacity starts at 8 and doubles, and starts again at 8
// after FreedStackDelete.
void FreedStackPush(int32_t number) {
    if (g_registry.freedCount == g_registry.freedCapacity) {
        const int32_t capacity = g_registry.freedCapacity ? g_registry.freedCapacity * 2 : 8;
        void* grown = KEMemRealloc(g_registry.freed, sizeof(int32_t) * size_t(capacity));
        if (!grown) return;  // the number is not reused
        g_registry.freed = static_cast<int32_t*>(grown);
        g_registry.freedCapacity = capacity;
    }
    g_registry.freed[g_registry.freedCount++] = number;
}

struct SnapshotKey {
    pthread_key_t key;
    void* value;
};

}  // namespace

// Holds the saving thread's own pointers, not copies, so its records must stay alive until
// KEThreadContextRestore has copied them.
struct KEThreadContextSnapshot {
    SnapshotKey globals;
    SnapshotKey exception;
    SnapshotKey client;
};

namespace ke_thread_keys {
std::atomic<bool> valid{false};
std::atomic<uint64_t> generation{0};
thread_local KEThreadKeyMirror globals;
thread_local KEThreadKeyMirror exception;

void* ReadGlobals() noexcept { return ReadMirrored(g_globalsKey, globals); }
void* ReadException() noexcept { return ReadMirrored(g_exceptionKey, exception); }
}  // namespace ke_thread_keys

// A record already stored under the key is replaced, not freed.
int32_t KEThreadSetGlobals(KEThreadGlobals* globals) noexcept {
    if (!ke_thread_keys::valid) return KE_ERR_NO_MEMORY;
    return SetSpecific(g_globalsKey, globals) == 0 ? 0 : KE_ERR_NO_MEMORY;
}

bool KEThreadIsInitialized() noexcept { return KEThreadGetGlobals() != nullptr; }

uint32_t KEThreadClientDataKey() noexcept { return uint32_t(g_clientKey); }

// Each failure deletes the keys made so far, so an error return leaves none behind.
int32_t KEThreadKeysCreate() noexcept {
    if (pthread_key_create(&g_globalsKey, nullptr) != 0) return KE_ERR_GENERAL;
    if (pthread_key_create(&g_clientKey, nullptr) != 0) {
        pthread_key_delete(g_globalsKey);
        return KE_ERR_GENERAL;
    }
    if (pthread_key_create(&g_exceptionKey, nullptr) != 0) {
        pthread_key_delete(g_clientKey);
        pthread_key_delete(g_globalsKey);
        return KE_ERR_GENERAL;
    }
    void* lockMemory = KEMemAlloc(sizeof(KEReentrantLock));
    if (!lockMemory) {
        pthread_key_delete(g_exceptionKey);
        pthread_key_delete(g_clientKey);
        pthread_key_delete(g_globalsKey);
        return KE_ERR_GENERAL;
    }
    // Built in KEMemAlloc memory, which is why KEThreadKeysDelete runs the destructor by hand and
    // then calls KEMemFree.
    g_registryLock = new (lockMemory) KEReentrantLock(0);
    // Raised before valid is published, so a thread that sees the new keys as valid also sees
    // mirrors of earlier keys as outdated.
    ke_thread_keys::generation.fetch_add(1, std::memory_order_acq_rel);
    ke_thread_keys::valid.store(true, std::memory_order_release);
    return 0;
}

// The keys have no destructors, so each thread's records must be destroyed beforehand;
// KEThreadGlobalsDestroy also needs the registry lock freed here.
int32_t KEThreadKeysDelete() noexcept {
    if (g_registryLock) {
        g_registryLock->Destroy();
        g_registryLock->~KEReentrantLock();
        KEMemFree(g_registryLock);
        g_registryLock = nullptr;
    }
    ke_thread_keys::valid.store(false, std::memory_order_release);
    int32_t result = 0;
    // Carries on after a failure so that every key gets its delete call; any failure is reported
    // as KE_ERR_GENERAL.
    for (pthread_key_t key : {g_globalsKey, g_clientKey, g_exceptionKey})
        if (pthread_key_delete(key) != 0 && result == 0) result = KE_ERR_GENERAL;
    return result;
}

// Gives the record a fresh id but reuses thread numbers, latest freed first. If threads 1, 2 and 3
// are registered and 2 leaves, the next one gets registrationId 4 and threadNumber 2.
void KEThreadRegister(KEThreadGlobals* globals) noexcept {
    {
        KELockHolder hold(*g_registryLock);
        globals->nextRegistered = g_registry.head;
        g_registry.head = globals;
        globals->registrationId = ++g_registry.counter;
        ++g_registry.count;
        if (g_registry.freedCount > 0) {
            globals->threadNumber = g_registry.freed[--g_registry.freedCount];
            if (g_registry.freedCount == 0) FreedStackDelete();
        } else {
            globals->threadNumber = ++g_registry.highest;
        }
    }
    // Stays null when memory is short, since the nothrow form of new is used.
    globals->identity = new (std::nothrow) pthread_t(pthread_self());
    globals->pageContentCacheIndex[0] = -1;
    globals->pageContentCacheIndex[1] = -1;
}

void KEThreadUnregister(KEThreadGlobals* globals) noexcept {
    {
        KELockHolder hold(*g_registryLock);
        FreedStackPush(globals->threadNumber);
        // Walks the links rather than the records, so removing the head needs no special case.
        for (KEThreadGlobals** link = &g_registry.head; *link; link = &(*link)->nextRegistered) {
            if (*link == globals) {
                *link = globals->nextRegistered;
                --g_registry.count;
                break;
            }
        }
    }
    delete globals->identity;
    globals->identity = nullptr;
}

// Returns 0 at once when the thread already has a context, so repeated calls are harmless.
int32_t KEExceptionContextCreate() noexcept {
    if (pthread_getspecific(g_exceptionKey)) return 0;
    auto* context = static_cast<KEExceptionContext*>(KEMemAlloc(sizeof(KEExceptionContext)));
    if (!context) return KE_ERR_NO_MEMORY;
    memset(context, 0, sizeof(*context));
    if (SetSpecific(g_exceptionKey, context) != 0) {
        KEMemFree(context);
        return KE_ERR_GENERAL;
    }
    context->clientPool = KEClientFramePoolCreate();
    if (!context->clientPool) {
        // The key is cleared before the memory is freed, so it does not keep pointing at a freed
        // context.
        SetSpecific(g_exceptionKey, nullptr);
        KEMemFree(context);
        return KE_ERR_NO_MEMORY;
    }
    KELockHolder hold(g_serialLock);
    context->serial = ++g_serialCounter;
    return 0;
}

int32_t KEExceptionContextDestroy() noexcept {
    auto* context = static_cast<KEExceptionContext*>(pthread_getspecific(g_exceptionKey));
    if (!context) return 0;
    KEClientFramePoolDestroy(context->clientPool);
    KEMemFree(context);
    return SetSpecific(g_exceptionKey, nullptr) == 0 ? 0 : KE_ERR_GENERAL;
}

// May be called again on the same thread. If only the exception context failed, the globals stay
// registered and the next call retries just that step.
int32_t KEThreadGlobalsCreate() noexcept {
    if (!pthread_getspecific(g_globalsKey)) {
        auto* globals = static_cast<KEThreadGlobals*>(KEMemAlloc(sizeof(KEThreadGlobals)));
        if (!globals) return KE_ERR_NO_MEMORY;
        memset(globals, 0, sizeof(*globals));
        if (SetSpecific(g_globalsKey, globals) != 0) {
            KEMemFree(globals);
            return KE_ERR_GENERAL;
        }
        KEThreadRegister(globals);
    }
    const int32_t result = KEExceptionContextCreate();
    // The first thread to get this far becomes the one KEThreadIsFirst recognises, until the
    // registry empties.
    if (result == 0 && !g_firstSet) {
        g_firstSerial = KEThreadGetSerial();
        g_firstSet = true;
    }
    return result;
}

// Frees only the record and its identity; whatever the module slices point to must have been
// released earlier.
void KEThreadGlobalsDestroy() noexcept {
    if (auto* globals = static_cast<KEThreadGlobals*>(pthread_getspecific(g_globalsKey))) {
        // Must precede the free, because other threads walk the registry and read the records
        // linked there.
        KEThreadUnregister(globals);
        KEMemFree(globals);
        SetSpecific(g_globalsKey, nullptr);
    }
    KEExceptionContextDestroy();
    KELockHolder hold(*g_registryLock);
    // With the last thread gone, ids and serials start over, so the next thread to initialise
    // counts as first again.
    if (g_registry.count == 0) {
        g_firstSerial = 0;
        g_firstSet = false;
        g_registry.counter = 0;
        {
            // Taken while the registry lock is held; KEExceptionContextCreate takes this lock
            // alone, so the two are not acquired in opposite orders here.
            KELockHolder serial(g_serialLock);
            g_serialCounter = 0;
        }
        FreedStackDelete();
    }
}

int32_t VornClientThreadDataSet(void* data) noexcept {
    // The client key has no mirror, so it is set directly rather than through SetSpecific.
    return pthread_setspecific(g_clientKey, data) == 0 ? 0 : KE_ERR_GENERAL;
}

// The lock covers only the search, so the caller must ensure that the found thread stays
// registered while the record is in use.
KEThreadGlobals* KEThreadFindById(int32_t id) noexcept {
    if (!g_registryLock) return nullptr;
    KELockHolder hold(*g_registryLock);
    for (KEThreadGlobals* globals = g_registry.head; globals; globals = globals->nextRegistered)
        if (globals->registrationId == id) return globals;
    return nullptr;
}

int32_t KEThreadRegisteredCount() noexcept {
    if (!g_registryLock) return 0;
    KELockHolder hold(*g_registryLock);
    return g_registry.count;
}

int32_t KEThreadGetSerial() noexcept {
    KEExceptionContext* context = KEExceptionContextGet();
    return context ? context->serial : 0;
}

bool KEThreadIsFirst() noexcept {
    KEExceptionContext* context = KEExceptionContextGet();
    return context && g_firstSet && context->serial == g_firstSerial;
}

KEThreadContextSnapshot* KEThreadContextSave() {
    auto* snapshot = static_cast<KEThreadContextSnapshot*>(KEMemAllocOrRaise(sizeof(KEThreadContextSnapshot)));
    snapshot->globals = {g_globalsKey, pthread_getspecific(g_globalsKey)};
    snapshot->exception = {g_exceptionKey, pthread_getspecific(g_exceptionKey)};
    snapshot->client = {g_clientKey, pthread_getspecific(g_clientKey)};
    return snapshot;
}

// Runs on the thread that takes over the context. The copies are byte for byte, so pointers inside
// them still refer to the saving thread's data. The globals copy is not entered in the registry
// and keeps the original's ids.
void KEThreadContextRestore(KEThreadContextSnapshot* snapshot) {
    if (!snapshot) return;
    if (snapshot->globals.value) {
        auto* copy = static_cast<KEThreadGlobals*>(KEMemAllocOrRaise(sizeof(KEThreadGlobals)));
        memcpy(copy, snapshot->globals.value, sizeof(KEThreadGlobals));
        if (SetSpecific(snapshot->globals.key, copy) != 0) {
            KEMemFree(copy);
            KERaiseFatal(KE_ERR_GENERAL);
        }
    }
    if (snapshot->exception.value) {
        auto* copy = static_cast<KEExceptionContext*>(KEMemAllocOrRaise(sizeof(KEExceptionContext)));
        memcpy(copy, snapshot->exception.value, sizeof(KEExceptionContext));
        if (SetSpecific(snapshot->exception.key, copy) != 0) {
            KEMemFree(copy);
            KERaiseFatal(KE_ERR_GENERAL);
        }
    }
    pthread_setspecific(snapshot->client.key, snapshot->client.value);
}

// Must run on the thread that called KEThreadContextRestore, because it frees what that thread's
// keys hold; on the saving thread that would be the original records.
void KEThreadContextFree(KEThreadContextSnapshot* snapshot) noexcept {
    if (!snapshot) return;
    // Only the copies that the restore made belong to the snapshot.
    if (snapshot->globals.value) KEMemFree(pthread_getspecific(snapshot->globals.key));
    if (snapshot->exception.value) KEMemFree(pthread_getspecific(snapshot->exception.key));
    KEMemFree(snapshot);
}
