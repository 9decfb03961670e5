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

// The mirrored value, or read refreshes it; null while there are no keys.
inline void* Mirrored(const KEThreadKeyMirror& mirror, void* (*read)() noexcept) noexcept {
    if (!valid.load(std::memory_order_acquire)) return nullptr;
    if (mirror.generation == generation.load(std::memory_order_acquire)) return mirror.value;
    return read();
}
}  // namespace ke_thread_keys

// Reading the context of the calling thread (null before VornInit).
inline KEThreadGlobals* KEThreadGetGlobals() noexcept {
    return static_cast<KEThreadGlobals*>(ke_thread_keys::Mirrored(ke_thread_keys::globals, ke_thread_keys::ReadGlobals));
}

inline KEExceptionContext* KEExceptionContextGet() noexcept {
    return static_cast<KEExceptionContext*>(
        ke_thread_keys::Mirrored(ke_thread_keys::exception, ke_thread_keys::ReadException));
}
