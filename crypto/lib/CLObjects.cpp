/*
 * Provides the memory and lookup layer beneath contexts and keys. An object carries a list of the
 * blocks it owns and a list of info entries found by address, and the info array is itself one of
 * the tracked blocks. Allocations are registered through Track, so destroying the object releases
 * what was not freed earlier. A handle is valid while its self pointer equals its own address;
 * destruction clears that first, then takes down the host buffer, the engine if there is one, and
 * the tracked blocks. Working-context buffers stay outside the lists and have their own resize and
 * free functions.
 */
#include "crypto/lib/CLObjects.h"

#include <cstring>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLMethods.h"

namespace {

constexpr uint32_t kAllocGrowth = 10;

// A destroy procedure takes over the whole release, so nothing is wiped or freed after it. A null
// block marks an entry that a failed CLRealloc has cleared.
void ReleaseBlock(const CLAllocEntry& entry) noexcept {
    if (!entry.block) return;
    if (entry.destroy) {
        entry.destroy(entry.block);
        return;
    }
    explicit_bzero(entry.block, size_t(entry.size));
    CryptoGlueFree(entry.block);
}

CLStatus Track(CLAllocList* list, void* block, uint32_t size) noexcept {
    if (list->count == list->capacity) {
        // Grows by ten slots: the eleventh block moves the list into an array of 20. If that
        // allocation fails, the old array is still intact.
        const uint32_t capacity = list->capacity + kAllocGrowth;
        auto* grown = static_cast<CLAllocEntry*>(CryptoGlueAlloc(capacity * sizeof(CLAllocEntry)));
        if (!grown) return kCLErrNoMemory;
        if (list->count) memcpy(grown, list->entries, list->count * sizeof(CLAllocEntry));
        CryptoGlueFree(list->entries);
        list->entries = grown;
        list->capacity = capacity;
    }
    list->entries[list->count++] = {block, int32_t(size), nullptr};
    return kCLOk;
}

// The returned pointer refers into the entries array, so it is good only until Track next grows
// the list.
CLAllocEntry* FindEntry(CLAllocList* list, const void* block) noexcept {
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->entries[i].block == block) return &list->entries[i];
    return nullptr;
}

void ReleaseHost(CLHost* host) noexcept { CLBufferFree(&host->buffer); }

}  // namespace

CLStatus CLContextCheck(const CLContext* context) noexcept {
    // Only the top byte of the tag is compared, as lower bits change during use. A key's tag,
    // 0x150000, has 0 there and is refused.
    if (!context || context->self != context || (context->tag >> 24) != (kCLContextTag >> 24)) return kCLErrBadContext;
    return kCLOk;
}

CLStatus CLKeyCheck(const CLKey* key) noexcept {
    if (!key || key->self != key || ((key->tag >> 16) & 0xFF) != (kCLKeyTag >> 16)) return kCLErrBadKey;
    return kCLOk;
}

CLObjectLists CLListsOf(CLContext* context) noexcept { return {&context->allocs, &context->infos}; }
CLObjectLists CLListsOf(CLKey* key) noexcept { return {&key->allocs, &key->infos}; }

CLStatus CLContextCreate(CLContext** out) noexcept {
    if (!out) return kCLErrNullData;
    *out = nullptr;
    auto* context = static_cast<CLContext*>(CryptoGlueAlloc(sizeof(CLContext)));
    if (!context) return kCLErrNoMemory;
    memset(context, 0, sizeof *context);
    context->tag = kCLContextTag;
    context->self = context;
    *out = context;
    return kCLOk;
}

void CLContextDestroy(CLContext** handle) noexcept {
    if (!handle) return;
    CLContext* context = *handle;
    *handle = nullptr;
    if (CLContextCheck(context) != kCLOk) return;
    // From here on the handle check fails for this object, even if teardown code below tests it.
    context->self = nullptr;
    ReleaseHost(&context->host);
    if (CLEngine* engine = context->engine) {
        // The tracked blocks are still alive while the engine destroys what it owns; they are
        // released only afterwards.
        engine->classId(engine);
        CryptoGlueFree(engine);
    }
    CLAllocListRelease(&context->allocs);
    explicit_bzero(context, sizeof *context);
    CryptoGlueFree(context);
}

CLStatus CLKeyCreate(CLKey** out) noexcept {
    if (!out) return kCLErrNullData;
    *out = nullptr;
    auto* key = static_cast<CLKey*>(CryptoGlueAlloc(sizeof(CLKey)));
    if (!key) return kCLErrNoMemory;
    memset(key, 0, sizeof *key);
    key->tag = kCLKeyTag;
    key->self = key;
    *out = key;
    return kCLOk;
}

void CLKeyDestroy(CLKey** handle) noexcept {
    if (!handle) return;
    CLKey* key = *handle;
    *handle = nullptr;
    if (CLKeyCheck(key) != kCLOk) return;
    key->self = nullptr;
    ReleaseHost(&key->host);
    CLAllocListRelease(&key->allocs);
    explicit_bzero(key, sizeof *key);
    CryptoGlueFree(key);
}

CLStatus CLAlloc(CLObjectLists object, void** out, uint32_t size) noexcept {
    *out = nullptr;
    // Size 0 still yields a one-byte block, so success means a non-null pointer.
    const uint32_t bytes = size ? size : 1;
    void* block = CryptoGlueAlloc(bytes);
    if (!block) return kCLErrNoMemory;
    if (Track(object.allocs, block, bytes) != kCLOk) {
        CryptoGlueFree(block);
        return kCLErrNoMemory;
    }
    *out = block;
    return kCLOk;
}

CLStatus CLAllocCopy(CLObjectLists object, void** out, const void* source, uint32_t size) noexcept {
    const CLStatus status = CLAlloc(object, out, size);
    if (status != kCLOk) return status;
    if (size) CryptoGlueMemCopy(*out, source, size);
    else memset(*out, 0, 1);
    return kCLOk;
}

// Resizes a tracked block by moving it, and starts a new one when the pointer is null. Old
// pointers to the block are invalid after success. If no new block can be had, a tracked old one
// is released too and the caller's pointer becomes null.
CLStatus CLRealloc(CLObjectLists object, void** block, uint32_t size) noexcept {
    const uint32_t bytes = size ? size : 1;
    CLAllocEntry* entry = *block ? FindEntry(object.allocs, *block) : nullptr;
    if (*block && !entry) {
        // A block the object does not track yet: its size is unknown here.
        void* moved = CryptoGlueRealloc(*block, bytes);
        if (!moved) return kCLErrNoMemory;
        *block = moved;
        if (Track(object.allocs, moved, bytes) != kCLOk) return kCLErrNoMemory;
        return kCLOk;
    }
    // A fresh block, so that the old contents can be wiped before release.
    void* grown = CryptoGlueAlloc(bytes);
    if (!grown) {
        // The block is released and its tracking entry cleared.
        if (entry) {
            ReleaseBlock(*entry);
            // The cleared entry keeps its slot in the list; ReleaseBlock passes over it later.
            entry->block = nullptr;
        }
        *block = nullptr;
        return kCLErrNoMemory;
    }
    if (entry) {
        const uint32_t old = uint32_t(entry->size);
        // Copies the shorter of the two lengths but wipes all of the old block: going from 32 to
        // 16 bytes copies 16 and wipes 32.
        memcpy(grown, *block, old < bytes ? old : bytes);
        explicit_bzero(*block, old);
        CryptoGlueFree(*block);
    }
    if (entry) {
        entry->block = grown;
        entry->size = int32_t(bytes);
    } else if (Track(object.allocs, grown, bytes) != kCLOk) {
        CryptoGlueFree(grown);
        *block = nullptr;
        return kCLErrNoMemory;
    }
    *block = grown;
    return kCLOk;
}

CLStatus CLFree(CLObjectLists object, void** block) noexcept {
    if (!*block) return kCLOk;
    // The last entry fills the freed slot, so the list keeps no order: with five entries, freeing
    // index 1 moves index 4 there and leaves four.
    if (CLAllocEntry* entry = FindEntry(object.allocs, *block)) {
        ReleaseBlock(*entry);
        *entry = object.allocs->entries[--object.allocs->count];
    }
    *block = nullptr;
    return kCLOk;
}

void CLAllocListRelease(CLAllocList* list) noexcept {
    for (uint32_t i = 0; i < list->count; ++i) ReleaseBlock(list->entries[i]);
    CryptoGlueFree(list->entries);
    *list = {};
}

// Appends without looking for the same key, so a later duplicate is hidden behind the first. The
// array grows by one pair per call and may move, so pointers to pairs must not be kept.
CLStatus CLInfoListAdd(CLObjectLists object, const void* key, void* data) noexcept {
    CLInfoList* list = object.infos;
    void* pairs = list->pairs;
    const CLStatus status = CLRealloc(object, &pairs, (list->count + 1) * sizeof(CLInfoPair));
    if (status != kCLOk) {
        // CLRealloc has already released the old array, so the stale pointer and count must go.
        // The object loses its entries, while the data blocks stay tracked.
        list->pairs = nullptr;
        list->count = 0;
        return status;
    }
    list->pairs = static_cast<CLInfoPair*>(pairs);
    list->pairs[list->count++] = {key, data};
    return kCLOk;
}

CLStatus CLInfoListFind(const CLInfoList* list, void** out, const void* key) noexcept {
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->pairs[i].key == key) {
            *out = list->pairs[i].data;
            return kCLOk;
        }
    return kCLErrNotFound;
}

void CLBufferInit(CLBuffer* buffer) noexcept { *buffer = {}; }

CLStatus CLBufferResize(CLBuffer* buffer, uint32_t size) noexcept {
    // Whatever the old context holds is destroyed even if the block is reused. The procedure is
    // then cleared, and whoever sets up the new context must set it again.
    if (buffer->destroy && buffer->pointer) buffer->destroy(buffer->pointer);
    buffer->destroy = nullptr;
    // An equal size keeps the block with its old bytes, so callers cannot count on zeroed memory.
    if (buffer->pointer && uint32_t(buffer->size) == size) return kCLOk;
    if (buffer->pointer) {
        explicit_bzero(buffer->pointer, size_t(buffer->size));
        CryptoGlueFree(buffer->pointer);
    }
    buffer->pointer = CryptoGlueAlloc(size ? size : 1);
    if (!buffer->pointer) {
        buffer->size = 0;
        return kCLErrNoMemory;
    }
    buffer->size = int32_t(size ? size : 1);
    return kCLOk;
}

void CLBufferFree(CLBuffer* buffer) noexcept {
    if (buffer->destroy && buffer->pointer) buffer->destroy(buffer->pointer);
    if (buffer->pointer) {
        explicit_bzero(buffer->pointer, size_t(buffer->size));
        CryptoGlueFree(buffer->pointer);
    }
    *buffer = {};
}

// Skips leading zero bytes, then counts down from 8 to the top set bit. For 00 1F 00 the first
// non-zero byte is at index 1 and has 5 bits, with one byte after it: 8 + 5 = 13. An empty or
// all-zero string gives 0.
uint32_t CLBitLength(const uint8_t* bytes, uint32_t length) noexcept {
    for (uint32_t i = 0; i < length; ++i) {
        if (!bytes[i]) continue;
        uint32_t bits = 8;
        for (uint8_t top = bytes[i]; !(top & 0x80); top = uint8_t(top << 1)) --bits;
        return (length - i - 1) * 8 + bits;
    }
    return 0;
}
