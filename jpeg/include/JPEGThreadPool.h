// The codec's lanes: a pool of worker threads behind VXJPEGWorkOps, plus an
// inline table that runs every item on the caller.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGKeptBuffers.h"
#include "jpeg/include/VXJPEGTypes.h"

// Factory of the library: one worker per online processor but one.
void VXJPEGCreateThreadPool(VXJPEGWorkOps* out, void* user, void* argument);
// The same with a given number of workers (lanes = workers + 1).
void VXJPEGCreateThreadPoolWithCount(VXJPEGWorkOps* out, void* argument, uint32_t workers);
// Like VXJPEGCreateThreadPoolWithCount, but the pool comes from the stock
// of idle started pools when one of that size is there, and its destroy
// hands it back to the stock (bounded) instead of ending its threads. So
// the threads are made once per process, not once per codec object.
void VXJPEGCreateStockedThreadPoolWithCount(VXJPEGWorkOps* out, void* argument, uint32_t workers);
// Ends every pool in the stock and joins its threads (codec termination).
void VXJPEGEndStockedThreadPools() noexcept;
// Every item at once on the caller.
void VXJPEGCreateInlineWorkOps(VXJPEGWorkOps* out);
extern const VXJPEGWorkOps kVXJPEGInlineWorkOps;

// For tests: thread creation fails at this slot (-1: never).
void VXJPEGThreadPoolFailAtSlotForTesting(int32_t slot) noexcept;
// For tests: worker threads created by every pool of the process so far.
uint64_t VXJPEGThreadPoolThreadsCreatedForTesting() noexcept;
// For tests: pools waiting in the stock.
uint32_t VXJPEGThreadPoolStockedForTesting() noexcept;

namespace VXJPEG::Impl {

struct Work {
    void* argument;
    VXJPEGWorkFunction function;
    uint8_t exit;
};

class OSSemaphore : public JPEGAllocator {
public:
    explicit OSSemaphore(uint32_t initial);
    ~OSSemaphore() override;
    void Post() noexcept;
    void Wait() noexcept;

private:
    sem_t fSem;
};

// One done semaphore per slot, initialised as slots come into use.
class OSSemaphoreGroup {
public:
    void Init(uint32_t capacity);
    void Destroy() noexcept;
    void Add();
    void Post(uint32_t index) noexcept;
    void WaitFirst(uint32_t n) noexcept;

private:
    uint32_t fCapacity = 0;
    uint32_t fInitialised = 0;
    sem_t* fSems = nullptr;
};

struct WorkManager {
    Work* fWork;
    OSSemaphoreGroup fDone;
    std::atomic<bool> fItemFailed;
};

// A joinable thread running the worker loop.
class OSThread : public JPEGAllocator {
public:
    OSThread(void* (*entry)(void*), void* argument, uint32_t slot);
    ~OSThread() override;
    void Join() noexcept;

private:
    pthread_t fThread;
    bool fJoined = false;
};

struct WorkerThread {
    WorkManager* fManager;
    OSThread* fThread;
    OSSemaphore* fStart;
    uint32_t fIndex;
};

class ThreadPool;
// The kept work buffers of the stocked pool behind ops; null for any other
// lanes (a pool that is not stocked ends with its codec object).
JPEGKeptBuffers* KeptBuffersOf(const VXJPEGWorkOps& ops) noexcept;

class ThreadPool : public JPEGAllocator {
public:
    explicit ThreadPool(uint32_t workers);
    ~ThreadPool() override;

    uint32_t Start();
    int64_t Submit(void* argument, VXJPEGWorkFunction function);
    int32_t WaitAll();
    static void Destroy(ThreadPool* pool) noexcept;

    uint32_t WorkerCount() const noexcept { return fWorkerCount; }
    uint32_t ActiveWorkers() const noexcept { return fActiveWorkers; }
    // Started with every worker and no batch open: fit for another codec object.
    bool Idle() const noexcept { return !fNeedsStart && !fOutstanding && fActiveWorkers == fWorkerCount; }
    // Codec bytes an idle pool holds: itself, its arrays and every worker's
    // thread and start semaphore objects.
    uint64_t IdleBytes() const noexcept {
        return sizeof(ThreadPool) + uint64_t(fWorkerCount) * (sizeof(WorkerThread) + sizeof(Work) + sizeof(sem_t) +
                                                             sizeof(OSSemaphore) + sizeof(OSThread));
    }

    // The stock round in which the pool was made; a pool of an earlier
    // round (made before the codec was last ended) is never stocked.
    uint64_t fStockRound = 0;
    // Work buffers kept for the next decoder this pool serves.
    JPEGKeptBuffers fKept;

private:
    void HandOver(uint32_t slot, void* argument, VXJPEGWorkFunction function, bool exit);
    static void* Entry(void* argument);
    static int64_t RunItem(WorkManager* manager, const Work& work, uint32_t slot) noexcept;

    WorkerThread* fWorkers = nullptr;
    WorkManager fManager{};
    uint32_t fWorkerCount = 0;
    uint32_t fStartedCount = 0;
    uint32_t fOutstanding = 0;
    uint32_t fMaxWorkers = 0;
    uint32_t fActiveWorkers = 0;
    uint8_t fNeedsStart = 1;
};

}  // namespace VXJPEG::Impl
