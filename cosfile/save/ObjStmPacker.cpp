/*
 * Hands blocks to a single worker thread for zlib compression and gives the results back by slot
 * number. Start prepares a slot and either compresses on the spot or queues it through Enlist; Run
 * takes queued slots, and Wait blocks until one is finished and passes its output block to the
 * caller. The mutex guards the queue state, while the started flags and the in-flight count are
 * touched on the caller's side alone.
 */
#include "cosfile/save/ObjStmPacker.h"

#include <libdeflate.h>

#include <algorithm>
#include <system_error>

#include "filters/KEFlateWhole.h"
#include "support/KEMem.h"

ObjStmPacker::~ObjStmPacker() {
    for (int job = 0; job < kJobSlots; ++job) {
        uint8_t* block = nullptr;
        size_t size = 0;
        // Must come before stop_ is set: Run leaves as soon as it sees stop_, even with jobs
        // queued, and a later Wait would then block forever.
        if (jobs_[job].started) Wait(job, &block, &size);
        KEMemFree(block);
    }
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }
    // Kept for the thread's next save rather than freed.
    KEFlateKeepCompressor(compressor_, level_);
}

int ObjStmPacker::Start(const uint8_t* data, size_t size, int level) {
    int slot = 0;
    while (slot < kJobSlots && jobs_[slot].started) ++slot;
    if (slot == kJobSlots) return -1;
    // One compressor serves every job of the save at the same level; the
    // worker holds it while jobs are in flight.
    level = std::clamp(level, 0, 12);
    if (compressor_ && level_ != level) {
        // The worker may be using the compressor without holding the mutex, so it is replaced only
        // once every job has been waited for.
        if (inFlight_ != 0) return -1;
        libdeflate_free_compressor(compressor_);
        compressor_ = nullptr;
    }
    if (!compressor_) {
        compressor_ = KEFlateTakeCompressor(level);
        if (!compressor_) return -1;
        level_ = level;
    }
    Job& job = jobs_[slot];
    job.capacity = libdeflate_zlib_compress_bound(compressor_, size);
    job.out = static_cast<uint8_t*>(KEMemAlloc(job.capacity));
    if (!job.out) {
        Release(job);
        return -1;
    }
    // A job made to fail compresses into no room at all.
    if (failNext_) job.capacity = 0;
    failNext_ = false;
    job.in = data;
    job.inSize = size;
    job.produced = 0;
    // inlineBytes_ grows only by sizes that fit, so the subtraction cannot wrap. After 40 KB
    // inline, 24 KB remain: a 30 KB job then starts the worker, and later jobs of any size go
    // there too.
    if (!worker_.joinable() && size <= kInlineBytes - inlineBytes_) {
        // The first bytes of a save are compressed here and now: a small
        // file's save makes no thread, whose start and end would cost
        // more than its compression.
        inlineBytes_ += size;
        job.produced = Compress(job);
        Enlist(job, true);
        return slot;
    }
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            Release(job);
            return -1;
        }
    }
    Enlist(job, false);
    wake_.notify_one();
    return slot;
}

void ObjStmPacker::Enlist(Job& job, bool finished) {
    job.started = true;
    ++inFlight_;
    std::lock_guard<std::mutex> lock(mutex_);
    job.order = started_++;
    job.finished = finished;
    job.queued = !finished;
}

bool ObjStmPacker::Wait(int slot, uint8_t** block, size_t* size) {
    *block = nullptr;
    *size = 0;
    if (slot < 0 || slot >= kJobSlots || !jobs_[slot].started) return false;
    Job& job = jobs_[slot];
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&job] { return job.finished; });
    }
    job.started = false;
    --inFlight_;
    if (job.produced == 0) {
        Release(job);
        return false;
    }
    *block = job.out;
    *size = job.produced;
    // The block now belongs to the caller; clearing the pointer keeps Release from freeing it.
    job.out = nullptr;
    Release(job);
    return true;
}

void ObjStmPacker::Release(Job& job) noexcept {
    KEMemFree(job.out);
    job.out = nullptr;
    job.in = nullptr;
    job.inSize = 0;
    job.capacity = 0;
}

size_t ObjStmPacker::Compress(const Job& job) noexcept {
    if (job.capacity == 0) return 0;
    // Empty input may come with a null pointer, so the output block stands in as a valid address
    // of which no byte is read.
    return libdeflate_zlib_compress(compressor_, job.inSize ? job.in : job.out, job.inSize, job.out, job.capacity);
}

void ObjStmPacker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The oldest job queued.
        Job* next = nullptr;
        // Slots are reused, so the order number decides, not the index: with orders 3, 1, 2 in
        // slots 0 to 2, slot 1 goes first.
        wake_.wait(lock, [&] {
            next = nullptr;
            for (Job& job : jobs_)
                if (job.queued && (!next || job.order < next->order)) next = &job;
            return stop_ || next;
        });
        if (stop_) return;
        next->queued = false;
        // Compressing unlocked lets the caller enlist further jobs meanwhile.
        lock.unlock();
        const size_t produced = Compress(*next);
        lock.lock();
        next->produced = produced;
        next->finished = true;
        done_.notify_all();
    }
}
