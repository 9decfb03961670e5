// A count of the calling thread's allocations that came back empty. Code
// that gets only a null from a call that fails both on bad input and on a
// refused allocation compares the count before and after it, so that it
// raises the out-of-memory code, not one that blames the input.
#pragma once

#include <cstdint>

// Refused allocations of the calling thread so far (it wraps around).
uint32_t KEMemFailureCount() noexcept;

// Notes the count on construction; Failed() tells whether an allocation
// of this thread was refused since.
class KEMemFailureWatch {
public:
    KEMemFailureWatch() noexcept : start_(KEMemFailureCount()) {}
    bool Failed() const noexcept { return KEMemFailureCount() != start_; }

private:
    uint32_t start_;
};
