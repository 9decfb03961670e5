#include "cosfile/save/ObjStmPacker.h"

#include <libdeflate.h>

#include <algorithm>
#include <system_error>

#include "support/KEMem.h"

ObjStmPacker::~ObjStmPacker() {
    if (started_) {
        uint8_t* block = nullptr;
        size_t size = 0;
        Wait(&block, &size);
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
    if (compressor_) libdeflate_free_compressor(compressor_);
}

bool ObjStmPacker::Start(const uint8_t* data, size_t size, int level) {
    if (started_) return false;
    // One compressor serves every job of the save at the same level.
    level = std::clamp(level, 0, 12);
    if (compressor_ && level_ != level) {
        libdeflate_free_compressor(compressor_);
        compressor_ = nullptr;
    }
    if (!compressor_) {
        compressor_ = libdeflate_alloc_compressor(level);
        if (!compressor_) return false;
        level_ = level;
    }
    capacity_ = libdeflate_zlib_compress_bound(compressor_, size);
    out_ = static_cast<uint8_t*>(KEMemAlloc(capacity_));
    if (!out_) {
        Release();
        return false;
    }
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            Release();
            return false;
        }
    }
    // A job made to fail compresses into no room at all.
    if (failNext_) capacity_ = 0;
    failNext_ = false;
    in_ = data;
    inSize_ = size;
    produced_ = 0;
    started_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = false;
        queued_ = true;
    }
    wake_.notify_one();
    return true;
}

bool ObjStmPacker::Wait(uint8_t** block, size_t* size) {
    *block = nullptr;
    *size = 0;
    if (!started_) return false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return finished_; });
    }
    started_ = false;
    if (produced_ == 0) {
        Release();
        return false;
    }
    *block = out_;
    *size = produced_;
    out_ = nullptr;
    Release();
    return true;
}

void ObjStmPacker::Release() noexcept {
    KEMemFree(out_);
    out_ = nullptr;
    in_ = nullptr;
    inSize_ = 0;
    capacity_ = 0;
}

void ObjStmPacker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || queued_; });
        if (stop_) return;
        queued_ = false;
        lock.unlock();
        // The job's fields are the caller's until finished_ is set; the
        // mutex orders them both ways.
        const size_t produced =
            capacity_ == 0 ? 0
                           : libdeflate_zlib_compress(compressor_, inSize_ ? in_ : out_, inSize_, out_, capacity_);
        lock.lock();
        produced_ = produced;
        finished_ = true;
        done_.notify_one();
    }
}
