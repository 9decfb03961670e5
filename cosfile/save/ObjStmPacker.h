// Compressing the data of new object streams on a worker thread of a save,
// while the save's own thread builds the next object stream. One job is in
// flight at a time, so the memory it holds is bounded by one stream's data
// and its compressed form. Everything that can fail (the compressor, the
// output block, the thread) is had on the caller's thread before the job
// starts; the worker only compresses. A packer belongs to one save: it
// takes no lock shared with anything else.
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
    ObjStmPacker() = default;
    // Waits for the job in flight (dropping its result) and ends the worker.
    ~ObjStmPacker() override;
    ObjStmPacker(const ObjStmPacker&) = delete;
    ObjStmPacker& operator=(const ObjStmPacker&) = delete;

    // Starts compressing size bytes at data (which stay put and unchanged
    // until Wait returns) into one zlib-wrapped Flate stream at level, as
    // KEFlateDeflateWhole makes it. False, with nothing started, when a job
    // is in flight already or the compressor, its output block or the
    // worker cannot be had: the caller then compresses by itself.
    bool Start(const uint8_t* data, size_t size, int level);
    // Waits for the job started last. True with *block (free it with
    // KEMemFree) holding the *size compressed bytes; false, with *block
    // null, when the job produced nothing or none was started.
    bool Wait(uint8_t** block, size_t* size);
    bool Busy() const noexcept { return started_; }

    // Test hook: the next Start takes a job whose compression fails.
    void FailNextJob() noexcept { failNext_ = true; }

private:
    void Run();
    // Drops what the job started last holds (called once it is done); the
    // compressor stays for the next job.
    void Release() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::thread worker_;
    bool stop_ = false;
    bool queued_ = false;
    bool finished_ = false;
    // The job, owned by the caller's thread between Start and Wait.
    bool started_ = false;
    bool failNext_ = false;
    const uint8_t* in_ = nullptr;
    size_t inSize_ = 0;
    uint8_t* out_ = nullptr;
    size_t capacity_ = 0;
    size_t produced_ = 0;
    libdeflate_compressor* compressor_ = nullptr;
    int level_ = -1;
};
