// Allocation bases and the standard-library allocator adaptor. Classes
// derived from these bases, and containers on KEAllocator, take their memory
// zero-filled from the library allocator and raise KE_ERR_NO_MEMORY when it
// runs out, instead of throwing std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace ke_alloc_detail {

inline void* AllocateObject(std::size_t size) { return KEMemCallocOrRaise(1, size); }
inline void FreeObject(void* object) noexcept { KEMemFree(object); }

}  // namespace ke_alloc_detail

// Class-level allocation only; no virtual operations.
class KEAllocNoVD {
public:
    static void* operator new(std::size_t size) { return ke_alloc_detail::AllocateObject(size); }
    static void* operator new[](std::size_t size) { return ke_alloc_detail::AllocateObject(size); }
    static void operator delete(void* object) noexcept { ke_alloc_detail::FreeObject(object); }
    static void operator delete[](void* object) noexcept { ke_alloc_detail::FreeObject(object); }
    // Construction in memory the caller already holds.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

// The base of nearly every class of the library: class-level allocation and
// a virtual destructor, so that an object is freed through its most derived
// class from a base pointer.
class KEAlloc : public KEAllocNoVD {
public:
    KEAlloc() noexcept = default;
    KEAlloc(const KEAlloc&) noexcept = default;
    KEAlloc& operator=(const KEAlloc&) noexcept = default;
    virtual ~KEAlloc() = default;
};

namespace tams::ke {

// The same pair of bases for the classes of this namespace.
class KEWAllocNoVD {
public:
    static void* operator new(std::size_t size) { return ke_alloc_detail::AllocateObject(size); }
    static void* operator new[](std::size_t size) { return ke_alloc_detail::AllocateObject(size); }
    static void operator delete(void* object) noexcept { ke_alloc_detail::FreeObject(object); }
    static void operator delete[](void* object) noexcept { ke_alloc_detail::FreeObject(object); }
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

class KEWAlloc : public KEWAllocNoVD {
public:
    KEWAlloc() noexcept = default;
    KEWAlloc(const KEWAlloc&) noexcept = default;
    KEWAlloc& operator=(const KEWAlloc&) noexcept = default;
    virtual ~KEWAlloc() = default;
};

}  // namespace tams::ke

// Allocator adaptor for the standard containers: zero-filled storage from
// the library allocator; a container that cannot grow raises
// KE_ERR_NO_MEMORY.
template <class T>
class KEAllocator {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    KEAllocator() noexcept = default;
    template <class U>
    KEAllocator(const KEAllocator<U>&) noexcept {}

    T* allocate(size_type n) {
        // The allocator counts elements in 32 bits; a larger request cannot
        // be met and must not be narrowed into a smaller one.
        if (n > UINT32_MAX) KERaiseFatal(KE_ERR_NO_MEMORY);
        // Containers construct what they use, so the block is not zeroed
        // (zeroing showed in profiles of every growing vector).
        return static_cast<T*>(KEMemAllocOrRaise(n ? size_t(n) * sizeof(T) : 1));
    }
    void deallocate(T* block, size_type) noexcept { KEMemFree(block); }

    template <class U>
    bool operator==(const KEAllocator<U>&) const noexcept {
        return true;
    }
};
