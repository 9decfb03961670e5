// The calling thread's values of the two thread keys that nearly every
// entry of the library reads (its globals record and its exception
// context), mirrored in thread-local storage and read inline.
// KEThreadContext.cpp owns the keys and drops a mirror whenever its key's
// value changes on the thread or the keys are made again.
#pragma once

#include <atomic>
#include <cstdint>

struct KEThreadGlobals;
struct KEExceptionContext;

// Zero-initialised, so that reading it needs no initialisation check.
struct KEThreadKeyMirror {
    uint64_t generation;  // the key generation the value was read in; 0: none
    void* value;
};

namespace ke_thread_keys {
extern std::atomic<bool> valid;
// Bumped each time the keys are made; never 0 while they are valid.
extern std::atomic<uint64_t> generation;
extern thread_local KEThreadKeyMirror globals;
extern thread_local KEThreadKeyMirror exception;
// Read the key and refresh the mirror; the keys are valid.
void* ReadGlobals() noexcept;
void* ReadException() noexcept;
}  // namespace ke_thread_keys

// Reading the context of the calling thread (null before VornInit).
inline KEThreadGlobals* KEThreadGetGlobals() noexcept {
    using namespace ke_thread_keys;
    if (!valid.load(std::memory_order_acquire)) return nullptr;
    const KEThreadKeyMirror& mirror = globals;
    if (mirror.generation == generation.load(std::memory_order_acquire))
        return static_cast<KEThreadGlobals*>(mirror.value);
    return static_cast<KEThreadGlobals*>(ReadGlobals());
}

inline KEExceptionContext* KEExceptionContextGet() noexcept {
    using namespace ke_thread_keys;
    if (!valid.load(std::memory_order_acquire)) return nullptr;
    const KEThreadKeyMirror& mirror = exception;
    if (mirror.generation == generation.load(std::memory_order_acquire))
        return static_cast<KEExceptionContext*>(mirror.value);
    return static_cast<KEExceptionContext*>(ReadException());
}
