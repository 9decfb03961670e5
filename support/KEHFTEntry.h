// Turns a library function into a table entry: a plain function with the
// same signature whose body runs inside the error boundary, so that no C++
// exception leaves the library and every raise reaches the client's frame
// only after the library's own frames have been unwound.
#pragma once

#include "include/KETypes.h"
#include "support/KEExceptions.h"

template <auto Function>
struct KEEntry;

template <class R, class... Args, R (*Function)(Args...)>
struct KEEntry<Function> {
    static R Call(Args... args) { return KEEntryBoundary<R>([&]() -> R { return Function(args...); }); }
};

// The entry for a library function, as a table slot.
#define KE_ENTRY(function) reinterpret_cast<KEHFTProc>(&KEEntry<&function>::Call)
// A procedure that goes into a slot as it is (it manages frames itself).
#define KE_RAW_ENTRY(function) reinterpret_cast<KEHFTProc>(&function)
