// The crypto library's two object kinds, the algorithm object CLContext and
// the key object CLKey, with the per-object lists of tracked allocations and
// info entries every algorithm stores its data in. Both are opaque handles
// checked on every entry; all of their memory goes through the crypto glue.
#pragma once

#include <cstdint>

#include "crypto/lib/CLStatus.h"

struct CLEngine;

// Blocks an object owns. Each is released with the object: by its destroy
// procedure when it has one, else wiped and freed.
struct CLAllocEntry {
    void* block;
    int32_t size;
    void (*destroy)(void* block);
};

struct CLAllocList {
    uint32_t count;
    uint32_t capacity;
    CLAllocEntry* entries;
};

// Info entries: key = address of an info type or key info type; lookup
// returns the first match in insertion order.
struct CLInfoPair {
    const void* key;
    void* data;
};

struct CLInfoList {
    uint32_t count;
    CLInfoPair* pairs;  // a tracked block of the owning object
};

// A resizable block, used for an engine's working context. Freeing calls
// destroy (when set) with the pointer, then wipes and frees the block.
struct CLBuffer {
    void* pointer;
    int32_t size;
    void (*destroy)(void* pointer);
};

// Handed to engines and implementations as their host argument.
struct CLHost {
    void* reserved;
    CLBuffer buffer;
};

constexpr uint32_t kCLContextTag = 0x14000000;
constexpr uint32_t kCLKeyTag = 0x150000;
constexpr uint32_t kCLDigestFastPathTag = 0x0D00;

// The identity (self and tag) comes first in both objects, so that a handle
// of the wrong kind is recognised without reading past it.
struct CLContext {
    CLContext* self;  // cleared when destroyed
    uint32_t tag;     // bits 24-31: 0x14; bits 8-15: 0x0D after a keyless digest init
    uint32_t state;   // bit 0: initialised; bit 4: an initialisation vector is stored
    CLAllocList allocs;
    CLInfoList infos;
    CLHost host;
    CLEngine* engine;  // made when the first info type is applied
};

struct CLKey {
    CLKey* self;
    uint32_t tag;  // bits 16-23: 0x15
    CLAllocList allocs;
    CLInfoList infos;
    CLHost host;
};

constexpr uint32_t kCLStateInitialized = 0x01;
constexpr uint32_t kCLStateHasIV = 0x10;

// Life of the objects. Destroy ignores null and clears the caller's handle;
// a destroyed handle must not be passed again through a stale copy.
CLStatus CLContextCreate(CLContext** out) noexcept;
void CLContextDestroy(CLContext** handle) noexcept;
CLStatus CLKeyCreate(CLKey** out) noexcept;
void CLKeyDestroy(CLKey** handle) noexcept;

// Handle checks: 0, or 516 (context) / 530 (key).
CLStatus CLContextCheck(const CLContext* context) noexcept;
CLStatus CLKeyCheck(const CLKey* key) noexcept;

// The lists of an object, found through either kind of handle.
struct CLObjectLists {
    CLAllocList* allocs;
    CLInfoList* infos;
};
CLObjectLists CLListsOf(CLContext* context) noexcept;
CLObjectLists CLListsOf(CLKey* key) noexcept;

// Tracked memory of an object.
CLStatus CLAlloc(CLObjectLists object, void** out, uint32_t size) noexcept;
CLStatus CLAllocCopy(CLObjectLists object, void** out, const void* source, uint32_t size) noexcept;
CLStatus CLRealloc(CLObjectLists object, void** block, uint32_t size) noexcept;
CLStatus CLFree(CLObjectLists object, void** block) noexcept;
// Releases every tracked block and the list arrays.
void CLAllocListRelease(CLAllocList* list) noexcept;

// Info entries of an object.
CLStatus CLInfoListAdd(CLObjectLists object, const void* key, void* data) noexcept;
CLStatus CLInfoListFind(const CLInfoList* list, void** out, const void* key) noexcept;  // 535 when absent

// Working-context buffers.
void CLBufferInit(CLBuffer* buffer) noexcept;
CLStatus CLBufferResize(CLBuffer* buffer, uint32_t size) noexcept;
void CLBufferFree(CLBuffer* buffer) noexcept;

// Number of significant bits of a big-endian unsigned byte string.
uint32_t CLBitLength(const uint8_t* bytes, uint32_t length) noexcept;
