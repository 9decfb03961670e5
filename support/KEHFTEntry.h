// Turns a library function into a table entry: a plain function with the
// same signature whose body runs inside the error boundary, so that no C++
// exception leaves the library and every raise reaches the client's frame
// only after the library's own frames have been unwound.
#pragma once

#include "include/KETypes.h"
#include "support/KEExceptions.h"

template <class Type, Type Function>
struct KEEntryOfType;

template <class R, class... Args, R (*Function)(Args...)>
struct KEEntryOfType<R (*)(Args...), Function> {
    static R Call(Args... args) { return KEEntryBoundary<R>([&]() -> R { return Function(args...); }); }
};

// A function that cannot raise (declared noexcept) needs no boundary: its
// entry calls it straight.
template <class R, class... Args, R (*Function)(Args...) noexcept>
struct KEEntryOfType<R (*)(Args...) noexcept, Function> {
    static R Call(Args... args) noexcept { return Function(args...); }
};

template <auto Function>
struct KEEntry : KEEntryOfType<decltype(Function), Function> {};

// The entry for a library function, as a table slot.
#define KE_ENTRY(function) reinterpret_cast<KEHFTProc>(&KEEntry<&function>::Call)
// A procedure that goes into a slot as it is (it manages frames itself).
#define KE_RAW_ENTRY(function) reinterpret_cast<KEHFTProc>(&function)
