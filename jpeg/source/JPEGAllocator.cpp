/*
 * Hands out the codec's memory through procedures installed by the caller and keeps a running
 * total of the bytes held, checked against a limit. Allocate reserves its size in the total before
 * it calls the procedure, and Release reads the size back from the block's header. The state is
 * process-wide and atomic, and SetAllocator must come first, because Allocate fails without a
 * procedure.
 */
#include "jpeg/include/JPEGAllocator.h"

#include <atomic>

namespace VXJPEG::Impl {

namespace {

// Each block carries its size in front, so that the codec can count what it
// holds; 16 bytes keep the payload as aligned as the procedure's answer.
constexpr size_t kHeader = 16;
constexpr uint64_t kDefaultLimit = uint64_t(2) << 30;

std::atomic<void*> gUser{nullptr};
std::atomic<void* (*)(void*, size_t, int32_t)> gAlloc{nullptr};
std::atomic<void (*)(void*, void*, int32_t)> gFree{nullptr};
std::atomic<uint64_t> gInUse{0};
std::atomic<uint64_t> gLimit{kDefaultLimit};

}  // namespace

void Throw(int64_t code) { throw Exception(code); }

// Blocks are released through whichever procedure is installed at that moment, so change it only
// while no blocks are held.
void SetAllocator(const VXJPEGAllocator& allocator) noexcept {
    gUser.store(allocator.user);
    gAlloc.store(allocator.alloc);
    gFree.store(allocator.free);
}

void* Allocate(size_t size, int32_t kind) {
    auto* alloc = gAlloc.load();
    const uint64_t limit = gLimit.load();
    if (!alloc || size > limit || size > SIZE_MAX - kHeader) throw std::bad_alloc();
    const uint64_t before = gInUse.fetch_add(size);
    if (before + size > limit) {
        gInUse.fetch_sub(size);
        throw std::bad_alloc();
    }
    auto* block = static_cast<unsigned char*>(alloc(gUser.load(), size + kHeader, kind));
    if (!block) {
        gInUse.fetch_sub(size);
        throw std::bad_alloc();
    }
    *reinterpret_cast<size_t*>(block) = size;
    return block + kHeader;
}

void Release(void* block, int32_t kind) noexcept {
    if (!block) return;
    auto* start = static_cast<unsigned char*>(block) - kHeader;
    gInUse.fetch_sub(*reinterpret_cast<size_t*>(start));
    if (auto* free = gFree.load()) free(gUser.load(), start, kind);
}

// Dividing the limit avoids an overflowing product: for a = 3 and limit 11, b may be at most 3. On
// that refusal out is not written.
bool SizeProduct(uint64_t a, uint64_t b, uint64_t limit, uint64_t* out) noexcept {
    if (a != 0 && b > limit / a) return false;
    *out = a * b;
    return *out <= limit;
}

uint64_t BytesInUse() noexcept { return gInUse.load(); }
// Moves bytes out of the total without freeing them; TakeBack restores them without checking the
// limit, TryTakeBack only if they fit.
void SetAside(uint64_t bytes) noexcept { gInUse.fetch_sub(bytes); }
void TakeBack(uint64_t bytes) noexcept { gInUse.fetch_add(bytes); }
bool TryTakeBack(uint64_t bytes) noexcept {
    const uint64_t limit = gLimit.load();
    const uint64_t before = gInUse.fetch_add(bytes);
    if (before + bytes <= limit && bytes <= limit) return true;
    gInUse.fetch_sub(bytes);
    return false;
}
uint64_t BlockBytes(const void* block) noexcept {
    return block ? *reinterpret_cast<const size_t*>(static_cast<const unsigned char*>(block) - kHeader) : 0;
}
uint64_t MemoryLimit() noexcept { return gLimit.load(); }

}  // namespace VXJPEG::Impl

// Returns the former limit. Blocks already held stay; only later requests are measured against the
// new one.
uint64_t VXJPEGSetMemoryLimit(uint64_t bytes) noexcept { return VXJPEG::Impl::gLimit.exchange(bytes); }
