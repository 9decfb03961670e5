/*
 * Keeps worker threads that run submitted work items, one item per worker in a batch, behind
 * tables of plain function pointers that a codec calls. Start makes the threads, Submit hands an
 * item to the next free slot or runs it on the caller, and WaitAll collects one completion post
 * from each slot used and tells whether an item threw. Each slot has a start semaphore that wakes
 * its worker and a done semaphore that answers, so a work record is written only while its worker
 * is not reading it. Idle started pools can go into a small stock under a mutex and be taken
 * again, which saves making threads anew. An inline table with the same calls runs everything on
 * the caller.
 */
#include "jpeg/include/JPEGThreadPool.h"

#include <unistd.h>

#include <cstring>
#include <mutex>


namespace {

using VXJPEG::Impl::ThreadPool;

// -1 matches no slot. With 2, the threads for slots 0 and 1 are made, the third throws, and Start
// returns 3: two workers and the caller.
std::atomic<int32_t> gFailAtSlot{-1};
std::atomic<uint64_t> gThreadsCreated{0};

// Idle started pools kept between codec objects. The mutex is taken when a
// codec object gets or gives back its pool, never per item; a pool in use
// belongs to one codec object alone.
constexpr uint32_t kStockCapacity = 4;
// The pointers are plain, so destroying the stock ends no pool; pools still in it are ended by
// VXJPEGEndStockedThreadPools.
struct PoolStock {
    std::mutex mutex;
    ThreadPool* pools[kStockCapacity] = {};
    uint32_t count = 0;
    uint64_t round = 0;
};
PoolStock& Stock() {
    static PoolStock stock;
    return stock;
}

// Only an exact match of the worker count will do; otherwise null, and the caller makes a new
// pool.
ThreadPool* TakeStocked(uint32_t workers) noexcept {
    PoolStock& stock = Stock();
    std::lock_guard<std::mutex> lock(stock.mutex);
    for (uint32_t i = 0; i < stock.count; ++i) {
        ThreadPool* pool = stock.pools[i];
        if (pool->WorkerCount() != workers) continue;
        // The last entry fills the gap: taking index 0 of 3 moves entry 2 there and leaves count
        // 2. When the pool taken is itself the last, the next line clears it.
        stock.pools[i] = stock.pools[--stock.count];
        stock.pools[stock.count] = nullptr;
        VXJPEG::Impl::TakeBack(pool->IdleBytes());
        return pool;
    }
    return nullptr;
}

void StockedPoolDestroy(void* context) {
    auto* pool = static_cast<ThreadPool*>(context);
    if (!pool) return;
    if (pool->Idle()) {
        PoolStock& stock = Stock();
        std::lock_guard<std::mutex> lock(stock.mutex);
        if (pool->fStockRound == stock.round && stock.count < kStockCapacity) {
            stock.pools[stock.count++] = pool;
            VXJPEG::Impl::SetAside(pool->IdleBytes());
            return;
        }
    }
    // A pool with a batch open, with a worker that could not be made, of an
    // earlier round or beyond the stock's bound is ended as usual.
    ThreadPool::Destroy(pool);
}

int32_t PoolReserved(void*) { return 1; }
void PoolDestroy(void* context) { VXJPEG::Impl::ThreadPool::Destroy(static_cast<VXJPEG::Impl::ThreadPool*>(context)); }
int64_t PoolSubmit(void* context, void* argument, VXJPEGWorkFunction function) {
    return static_cast<VXJPEG::Impl::ThreadPool*>(context)->Submit(argument, function);
}
int32_t PoolWaitAll(void* context) { return static_cast<VXJPEG::Impl::ThreadPool*>(context)->WaitAll(); }
uint32_t PoolStart(void* context) { return static_cast<VXJPEG::Impl::ThreadPool*>(context)->Start(); }

int32_t InlineReserved(void*) { return 1; }
void InlineDestroy(void*) {}
// Runs on the submitting thread before returning, and hands back the item's own result. Nothing is
// caught here, unlike in RunItem.
int64_t InlineSubmit(void*, void* argument, VXJPEGWorkFunction function) { return function(argument, 0); }
int32_t InlineWaitAll(void*) { return 1; }
uint32_t InlineStart(void*) { return 1; }

}  // namespace

const VXJPEGWorkOps kVXJPEGInlineWorkOps = {nullptr, InlineReserved, InlineDestroy, InlineSubmit, InlineWaitAll,
                                            InlineStart};

void VXJPEGThreadPoolFailAtSlotForTesting(int32_t slot) noexcept { gFailAtSlot = slot; }

uint64_t VXJPEGThreadPoolThreadsCreatedForTesting() noexcept { return gThreadsCreated.load(); }

uint32_t VXJPEGThreadPoolStockedForTesting() noexcept {
    std::lock_guard<std::mutex> lock(Stock().mutex);
    return Stock().count;
}

void VXJPEGCreateInlineWorkOps(VXJPEGWorkOps* out) { *out = kVXJPEGInlineWorkOps; }

void VXJPEGCreateThreadPoolWithCount(VXJPEGWorkOps* out, void*, uint32_t workers) {
    // No thread exists yet: the constructor only allocates the slots, and Start makes the threads.
    auto* pool = new VXJPEG::Impl::ThreadPool(workers);
    *out = {pool, PoolReserved, PoolDestroy, PoolSubmit, PoolWaitAll, PoolStart};
}

void VXJPEGCreateStockedThreadPoolWithCount(VXJPEGWorkOps* out, void*, uint32_t workers) {
    ThreadPool* pool = TakeStocked(workers);
    if (!pool) {
        pool = new ThreadPool(workers);
        std::lock_guard<std::mutex> lock(Stock().mutex);
        // Marked once, when made. A pool taken from stock already bears the current round, since
        // ending a round empties the stock.
        pool->fStockRound = Stock().round;
    }
    *out = {pool, PoolReserved, StockedPoolDestroy, PoolSubmit, PoolWaitAll, PoolStart};
}

void VXJPEGEndStockedThreadPools() noexcept {
    // The pools are moved out under the lock and destroyed after it is dropped, so joining their
    // threads holds up no one who needs the stock.
    ThreadPool* ended[kStockCapacity] = {};
    uint32_t count = 0;
    {
        PoolStock& stock = Stock();
        std::lock_guard<std::mutex> lock(stock.mutex);
        for (; count < stock.count; ++count) {
            ended[count] = stock.pools[count];
            stock.pools[count] = nullptr;
            VXJPEG::Impl::TakeBack(ended[count]->IdleBytes());
        }
        stock.count = 0;
        // Pools still held by codec objects are ended, not stocked, when
        // those objects go: the next start may bring another allocator.
        ++stock.round;
    }
    for (uint32_t i = 0; i < count; ++i) ThreadPool::Destroy(ended[i]);
}

void VXJPEGCreateThreadPool(VXJPEGWorkOps* out, void*, void* argument) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // One fewer than the processors online, as the caller works too: 8 give 7 workers. One
    // processor, or a failed sysconf (-1), gives 0, and every item then runs inside Submit.
    const uint32_t workers = online > 1 ? uint32_t(online - 1) : 0;
    VXJPEGCreateStockedThreadPoolWithCount(out, argument, workers);
}

namespace VXJPEG::Impl {

JPEGKeptBuffers* KeptBuffersOf(const VXJPEGWorkOps& ops) noexcept {
    // The destroy pointer tells whether the context is a stocked ThreadPool; the cast below would
    // be wrong for another kind of table.
    if (ops.destroy != StockedPoolDestroy || !ops.context) return nullptr;
    return &static_cast<ThreadPool*>(ops.context)->fKept;
}

OSSemaphore::OSSemaphore(uint32_t initial) {
    if (sem_init(&fSem, 0, initial) != 0) Throw(kVXJPEGErrThread);
}
OSSemaphore::~OSSemaphore() { sem_destroy(&fSem); }
void OSSemaphore::Post() noexcept { sem_post(&fSem); }
void OSSemaphore::Wait() noexcept {
    // sem_wait also returns nonzero when a signal interrupts it, so it is tried again until a post
    // is really taken.
    while (sem_wait(&fSem) != 0) {
    }
}

void OSSemaphoreGroup::Init(uint32_t capacity) {
    if (capacity) fSems = static_cast<sem_t*>(Allocate(sizeof(sem_t) * capacity, kAllocBuffer));
    fCapacity = capacity;
}
void OSSemaphoreGroup::Destroy() noexcept {
    for (uint32_t i = 0; i < fInitialised; ++i) sem_destroy(&fSems[i]);
    Release(fSems, kAllocBuffer);
    fSems = nullptr;
    fInitialised = fCapacity = 0;
}
void OSSemaphoreGroup::Add() {
    // fInitialised grows only after sem_init succeeds, so Destroy touches just the semaphores that
    // were made.
    if (fInitialised >= fCapacity || sem_init(&fSems[fInitialised], 0, 0) != 0) Throw(kVXJPEGErrThread);
    ++fInitialised;
}
void OSSemaphoreGroup::Post(uint32_t index) noexcept { sem_post(&fSems[index]); }
// Takes one post from each of the first n. Workers may finish in any order, because a post made
// early stays counted until its turn.
void OSSemaphoreGroup::WaitFirst(uint32_t n) noexcept {
    for (uint32_t i = 0; i < n; ++i)
        while (sem_wait(&fSems[i]) != 0) {
        }
}

OSThread::OSThread(void* (*entry)(void*), void* argument, uint32_t slot) {
    if (gFailAtSlot.load() == int32_t(slot) || pthread_create(&fThread, nullptr, entry, argument) != 0)
        Throw(kVXJPEGErrThread);
    gThreadsCreated.fetch_add(1, std::memory_order_relaxed);
}
OSThread::~OSThread() { Join(); }
void OSThread::Join() noexcept {
    if (!fJoined) pthread_join(fThread, nullptr);
    fJoined = true;
}

ThreadPool::ThreadPool(uint32_t workers) {
    // A constructor that throws gets no destructor call, so this guard frees what was allocated
    // until it is disarmed at the end.
    struct Undo {
        ThreadPool* pool;
        bool armed = true;
        ~Undo() {
            if (!armed) return;
            pool->fManager.fDone.Destroy();
            Release(pool->fManager.fWork, kAllocObject);
            Release(pool->fWorkers, kAllocObject);
        }
    } undo{this};
    if (workers) {
        fWorkers = static_cast<WorkerThread*>(Allocate(sizeof(WorkerThread) * workers, kAllocObject));
        // HandOver and the destructor tell an unused slot by its null fThread and fStart.
        std::memset(static_cast<void*>(fWorkers), 0, sizeof(WorkerThread) * workers);
        fManager.fWork = static_cast<Work*>(Allocate(sizeof(Work) * workers, kAllocObject));
        std::memset(static_cast<void*>(fManager.fWork), 0, sizeof(Work) * workers);
        fManager.fDone.Init(workers);
    }
    fManager.fItemFailed = false;
    fWorkerCount = fMaxWorkers = workers;
    undo.armed = false;
}

ThreadPool::~ThreadPool() {
    if (fOutstanding) WaitAll();
    for (uint32_t k = 0; k < fActiveWorkers; ++k) {
        // An empty item with exit set: the worker runs nothing, posts done and leaves its loop.
        fManager.fWork[k] = {nullptr, nullptr, 1};
        fWorkers[k].fStart->Post();
    }
    fManager.fDone.WaitFirst(fActiveWorkers);
    // Goes over all slots, not just the active ones, since a slot whose thread failed may still
    // own a start semaphore. Threads are joined before the semaphores they use are destroyed.
    for (uint32_t k = 0; k < fWorkerCount; ++k) {
        delete fWorkers[k].fThread;  // joins: the worker has left its loop
        delete fWorkers[k].fStart;
    }
    fManager.fDone.Destroy();
    Release(fManager.fWork, kAllocObject);
    Release(fWorkers, kAllocObject);
}

void ThreadPool::Destroy(ThreadPool* pool) noexcept { delete pool; }

int64_t ThreadPool::RunItem(WorkManager* manager, const Work& work, uint32_t slot) noexcept {
    if (!work.function) return 1;
    try {
        return work.function(work.argument, slot);
    } catch (...) {
        // An item that throws must not end the process; its batch reports it.
        manager->fItemFailed = true;
        return 0;
    }
}

void* ThreadPool::Entry(void* argument) {
    auto* worker = static_cast<WorkerThread*>(argument);
    WorkManager* manager = worker->fManager;
    const uint32_t i = worker->fIndex;
    for (;;) {
        // Copied, because once done is posted the submitter may write the slot's next item. The
        // first pass needs no wait: HandOver fills the slot before it makes the thread.
        const Work work = manager->fWork[i];
        RunItem(manager, work, i);
        manager->fDone.Post(i);
        if (work.exit) return nullptr;
        worker->fStart->Wait();
    }
}

void ThreadPool::HandOver(uint32_t slot, void* argument, VXJPEGWorkFunction function, bool exit) {
    fManager.fWork[slot] = {argument, function, uint8_t(exit)};
    WorkerThread& worker = fWorkers[slot];
    worker.fManager = &fManager;
    if (worker.fThread) {
        worker.fStart->Post();
        return;
    }
    if (!worker.fStart) worker.fStart = new OSSemaphore(0);
    // The done semaphore must exist before the thread that posts it. Slots are first used in order
    // 0, 1, 2, so fIndex equals the slot.
    fManager.fDone.Add();
    worker.fIndex = fStartedCount++;
    worker.fThread = new OSThread(Entry, &worker, slot);
}

uint32_t ThreadPool::Start() {
    if (!fNeedsStart) return fActiveWorkers + 1;
    uint32_t created = 0;
    try {
        for (uint32_t k = 0; k < fMaxWorkers; ++k) {
            HandOver(k, nullptr, nullptr, false);
            ++created;
            ++fOutstanding;
        }
    } catch (...) {
        // A thread (or its semaphore) that cannot be made: the pool goes on
        // with the workers it has, and the failed slot stays unused.
    }
    fActiveWorkers = created;
    // Each new thread posts done for its empty first item. Those posts are taken here, or the
    // first WaitAll would return before the real items were finished.
    if (fActiveWorkers && fOutstanding) fManager.fDone.WaitFirst(fOutstanding);
    fOutstanding = 0;
    fNeedsStart = 0;
    return fActiveWorkers + 1;
}

int64_t ThreadPool::Submit(void* argument, VXJPEGWorkFunction function) {
    // With 3 workers, items one to three go to slots 0 to 2 and a fourth runs here, on the caller.
    // fOutstanding is both count and next slot, so one thread at a time may submit.
    if (fOutstanding >= fActiveWorkers) return RunItem(&fManager, {argument, function, 0}, 0);
    HandOver(fOutstanding, argument, function, false);
    ++fOutstanding;
    // Means handed over, not done: the item's own result is dropped, and a throw shows up in
    // WaitAll.
    return 1;
}

int32_t ThreadPool::WaitAll() {
    fManager.fDone.WaitFirst(fOutstanding);
    fOutstanding = 0;
    // Reading the flag also clears it, so a failure is reported for its own batch and not for the
    // next.
    return fManager.fItemFailed.exchange(false) ? 0 : 1;
}

}  // namespace VXJPEG::Impl
