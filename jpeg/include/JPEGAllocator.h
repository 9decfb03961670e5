// Memory of the JPEG codec: every codec object and buffer comes from the
// procedures given to VXJPEGInit, under a cap on the bytes the codec holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

// A codec failure carrying a negative VXJPEGError.
class Exception : public std::exception {
public:
    explicit Exception(int64_t code) noexcept : fCode(code) {}
    int64_t Code() const noexcept { return fCode; }

private:
    int64_t fCode;
};

[[noreturn]] void Throw(int64_t code);

enum : int32_t { kAllocObject = 0, kAllocBuffer = 1 };

// Takes size bytes from the codec's allocation procedure; throws
// std::bad_alloc when it answers null or when the codec would then hold
// more than its cap.
void* Allocate(size_t size, int32_t kind);
// Gives a block back; null is ignored.
void Release(void* block, int32_t kind) noexcept;

// Base of every codec object.
class JPEGAllocator {
public:
    virtual ~JPEGAllocator() = default;

    static void* operator new(size_t size) { return Allocate(size, kAllocObject); }
    static void operator delete(void* block) noexcept { Release(block, kAllocObject); }
};

// Multiplies sizes in 64 bits; false when the product passes limit.
bool SizeProduct(uint64_t a, uint64_t b, uint64_t limit, uint64_t* out) noexcept;

// Bytes the codec holds now and the cap on them.
uint64_t BytesInUse() noexcept;
// Blocks that stay allocated while no codec object holds them (the idle
// pools kept between codec objects) leave the count of bytes in use, and
// come back into it before an object takes them or they are freed.
void SetAside(uint64_t bytes) noexcept;
void TakeBack(uint64_t bytes) noexcept;
// TakeBack when the bytes fit under the cap; false (nothing counted) when not.
bool TryTakeBack(uint64_t bytes) noexcept;
// Bytes of a block from Allocate, as asked for.
uint64_t BlockBytes(const void* block) noexcept;
uint64_t MemoryLimit() noexcept;

// The procedures in force (set by VXJPEGInit).
void SetAllocator(const VXJPEGAllocator& allocator) noexcept;

}  // namespace VXJPEG::Impl
