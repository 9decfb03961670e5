// Compressing the data of new object streams on a worker thread of a save,
// while the save's own thread builds the next ones; the first KB of a save
// are compressed on the save's own thread, so that a small file's save
// starts no thread. A few jobs may be in flight; they are compressed in
// the order they were started, and their caller bounds the memory they
// hold. Everything that can fail (the compressor, the output block, the
// thread) is had on the caller's thread before a job starts; the worker
// only compresses. A packer belongs to one save: it takes no lock shared
// with anything else.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/KEAlloc.h"

struct libdeflate_compressor;

class ObjStmPacker : public KEAlloc {
public:
    // Jobs that may be in flight at once.
    static constexpr int kJobSlots = 3;

    ObjStmPacker() = default;
    // Waits for the jobs in flight (dropping their results) and ends the
    // worker.
    ~ObjStmPacker() override;
    ObjStmPacker(const ObjStmPacker&) = delete;
    ObjStmPacker& operator=(const ObjStmPacker&) = delete;

    // Starts compressing size bytes at data (which stay put and unchanged
    // until the job is waited for) into one zlib-wrapped Flate stream at
    // level, as KEFlateDeflateWhole makes it. The job's number, or -1, with
    // nothing started, when every slot is taken, another level is in flight
    // or the compressor, the output block or the worker cannot be had: the
    // caller then compresses by itself.
    int Start(const uint8_t* data, size_t size, int level);
    // Waits for a job started and not yet waited for. True with *block
    // (free it with KEMemFree) holding the *size compressed bytes; false,
    // with *block null, when the job produced nothing or is not in flight.
    bool Wait(int job, uint8_t** block, size_t* size);
    bool Busy() const noexcept { return inFlight_ != 0; }

    // Test hook: the next Start takes a job whose compression fails.
    void FailNextJob() noexcept { failNext_ = true; }

private:
    // A job is the caller's between Start and Wait except while queued or
    // running; the mutex orders its fields both ways.
    struct Job {
        bool started = false;   // between Start and Wait
        bool queued = false;    // waiting for the worker
        bool finished = false;  // done by the worker
        uint64_t order = 0;     // when it was started
        const uint8_t* in = nullptr;
        size_t inSize = 0;
        uint8_t* out = nullptr;
        size_t capacity = 0;
        size_t produced = 0;
    };

    // Input bytes a packer compresses on its caller's thread before it
    // starts its worker.
    static constexpr size_t kInlineBytes = size_t(64) << 10;

    void Run();
    // A job's compressed size (0 when it produced nothing).
    size_t Compress(const Job& job) noexcept;
    // Drops what a job holds (once it is done).
    static void Release(Job& job) noexcept;
    // Counts a started job in and gives it its place in the save's order;
    // finished when it was compressed on the caller's thread, queued for
    // the worker otherwise.
    void Enlist(Job& job, bool finished);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::thread worker_;
    bool stop_ = false;
    bool failNext_ = false;
    int inFlight_ = 0;
    size_t inlineBytes_ = 0;  // compressed on the caller's thread so far
    uint64_t started_ = 0;
    Job jobs_[kJobSlots];
    libdeflate_compressor* compressor_ = nullptr;
    int level_ = -1;
};
