/*
 * Stores byte strings in a series of chunks and names each by a 32-bit handle, with the chunk's
 * slot in the upper 16 bits and the offset within it in the lower 16. Additions go only to the
 * last chunk; when it lacks room a new one is started and earlier ones are not filled further.
 * Slot 0 is never a chunk, so handle 0 names nothing.
 */
#include "support/KEChunkList.h"

#include <cstring>

#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEPackBuffer.h"

namespace {

constexpr int32_t kUnsizedCapacity = 32;
constexpr int32_t kUnsizedGrowth = 4096;
constexpr int32_t kSizedGrowth = 1024;

KESmallArray* Chunk(const KEChunkList* list, uint32_t slot) {
    KESmallArray* chunk;
    memcpy(&chunk, KESmallArrayElement(list->slots, slot), sizeof(chunk));
    return chunk;
}

uint32_t LastSlot(const KEChunkList* list) { return list->slots->count - 1u; }

// A positive size makes chunks of that capacity; 0 makes small ones with a larger growth step.
KESmallArray* NewChunk(int32_t chunkSize) {
    return chunkSize > 0 ? KESmallArrayNewEx(1, 0, chunkSize, kSizedGrowth)
                         : KESmallArrayNewEx(1, 0, kUnsizedCapacity, kUnsizedGrowth);
}

// Appends a new chunk to the slots.
void StartChunk(KEChunkList* list) {
    KESmallArray* chunk = NewChunk(list->chunkSize);
    const KEErrorCode code = KECatchRaise([&] { KESmallArrayAppend(list->slots, &chunk); });
    if (code) {
        // The list does not own the chunk until the append succeeds, so it is destroyed here
        // before raising again.
        KESmallArrayDestroy(chunk);
        KERaiseFatal(code);
    }
}

// Doubles up to 0x7fff, then settles at 0xffff, the largest offset a handle can carry: 1024 gives
// 2048, 0x8000 gives 0xffff.
int32_t NextChunkSize(int32_t size) {
    if (size <= 0x7fff) return size * 2;
    if (size <= 0xfffe) return 0xffff;
    return size;
}

uint64_t Align8(uint64_t offset) { return (offset + 7) & ~uint64_t(7); }

}  // namespace

KEChunkList* KEChunkListNew(int32_t chunkSize) {
    auto* list = static_cast<KEChunkList*>(KEMemCallocOrRaise(1, sizeof(KEChunkList)));
    list->chunkSize = chunkSize > 0 ? chunkSize : 0;
    const KEErrorCode code = KECatchRaise([&] {
        list->slots = KESmallArrayNew(sizeof(KESmallArray*));
        // Takes up slot 0, so real chunks start at 1.
        KESmallArrayAppend(list->slots, nullptr);
        StartChunk(list);
    });
    if (code) {
        // The list was zeroed at allocation, so it can be destroyed half built, even without
        // slots.
        KEChunkListDestroy(list);
        KERaiseFatal(code);
    }
    return list;
}

uint32_t KEChunkListAdd(KEChunkList* list, const void* bytes, int32_t length) {
    if (length < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KESmallArray* last = Chunk(list, LastSlot(list));
    if (list->chunkSize > 0) {
        // The 8 spare bytes cover alignment padding. With size 1024, 1000 bytes used and 20 to
        // add, 1028 is too much, so a chunk of 2048 is started.
        if (int64_t(last->count) + length + 8 > list->chunkSize) {
            list->chunkSize = NextChunkSize(list->chunkSize);
            StartChunk(list);
        }
    } else if (!KESmallArrayCanHold(last, Align8(last->count) + uint64_t(length))) {
        StartChunk(list);
    }
    const uint32_t slot = LastSlot(list);
    const uint32_t offset = KESmallPackBufferAppendAligned(Chunk(list, slot), bytes, length);
    // Slot 2 with offset 24 gives 0x00020018.
    return slot << 16 | offset;
}

void* KEChunkListGet(const KEChunkList* list, uint32_t handle) noexcept {
    const uint32_t slot = handle >> 16;
    const uint32_t offset = handle & 0xffff;
    if (!list || slot == 0 || slot >= list->slots->count) return nullptr;
    KESmallArray* chunk = Chunk(list, slot);
    // An offset equal to the count is accepted, as an empty entry at the end of a chunk has one.
    if (!chunk || offset > chunk->count) return nullptr;
    return static_cast<char*>(chunk->data) + offset;
}

void KEChunkListTrim(KEChunkList* list) {
    for (uint32_t slot = 1; slot < list->slots->count; ++slot) KESmallArrayTrim(Chunk(list, slot));
    KESmallArrayTrim(list->slots);
}

// Keeps the chunks and their slots, so KEChunkListAdd carries on in the last chunk.
void KEChunkListClear(KEChunkList* list) noexcept {
    for (uint32_t slot = 1; slot < list->slots->count; ++slot) KESmallArrayClear(Chunk(list, slot));
}

void KEChunkListDestroy(KEChunkList* list) noexcept {
    if (!list) return;
    if (list->slots) {
        for (uint32_t slot = 1; slot < list->slots->count; ++slot) KESmallArrayDestroy(Chunk(list, slot));
        KESmallArrayDestroy(list->slots);
    }
    KEMemFree(list);
}
