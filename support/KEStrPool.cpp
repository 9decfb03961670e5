/*
 * Stores strings in text chunks and finds them again through hash chains. A string's hash picks a
 * bucket, whose head link starts a chain; a link holds an index into the strings array, and that
 * array holds the address of the text in its chunk. A caller can run a find first and, on a miss,
 * pass the bucket it got to the add, which saves a second hash.
 */
#include "support/KEStrPool.h"

#include <cstring>

#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KESafeString.h"

namespace {

constexpr int32_t kDefaultStrings = 64;
constexpr int32_t kDefaultChunkSize = 2176;
constexpr int32_t kStringsGrowStep = 64;
constexpr int32_t kLinkGrowStep = 32;
constexpr uint16_t kChunkRecordStep = 8;
constexpr size_t kMaxStringBytes = 0x7fffffff;

KEStrLink* Link(const KEStrPool* pool, int32_t index) {
    return static_cast<KEStrLink*>(KEDynArrayElement(pool, uint32_t(index)));
}

const char* StringAt(const KEStrPool* pool, int32_t index) {
    const char* string;
    memcpy(&string, KEDynArrayElement(pool->strings, uint32_t(index)), sizeof(string));
    return string;
}

// Makes a chunk of `size` zeroed bytes current, growing the chunk records
// by 8 when they are all taken.
void StartChunk(KEStrPool* pool, int32_t size) {
    // Worked out as an index before the records can move in the reallocation; a pool without a
    // current chunk starts at record 0.
    int32_t next = pool->currentChunk ? int32_t(pool->currentChunk - pool->chunks) + 1 : 0;
    if (next >= pool->chunkCapacity) {
        const uint32_t capacity = uint32_t(pool->chunkCapacity) + kChunkRecordStep;
        // The capacity is kept in 16 bits and grows by 8, so 65528 records is the largest size
        // that passes.
        if (capacity > UINT16_MAX) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
        auto* chunks = static_cast<KEStrChunk*>(KEMemReallocOrRaise(pool->chunks, capacity * sizeof(KEStrChunk)));
        // Unused records keep a null text, which lets the destroy walk the whole capacity without
        // a count of the records in use.
        memset(chunks + pool->chunkCapacity, 0, kChunkRecordStep * sizeof(KEStrChunk));
        pool->chunks = chunks;
        pool->chunkCapacity = uint16_t(capacity);
    }
    char* text = static_cast<char*>(KEMemCallocOrRaise(uint32_t(size), 1));
    KEStrChunk& chunk = pool->chunks[next];
    chunk = KEStrChunk{0, size, text};
    pool->currentChunk = &chunk;
}

void Build(KEStrPool* pool, int32_t bucketCount, int32_t initialStrings, int32_t firstChunkSize) {
    KEDynArrayInitStorage(pool, sizeof(KEStrLink), 2 * bucketCount, kLinkGrowStep);
    const KEStrLink empty{-1, -1};
    // The heads go in before any other link, so a bucket's number is also its link index: with 10
    // buckets the heads are links 0 to 9, and the first collision takes link 10.
    for (int32_t i = 0; i < bucketCount; ++i) KEDynArrayAppend(pool, &empty);
    pool->strings = KEDynArrayNewEx(sizeof(char*), 0, initialStrings, kStringsGrowStep);
    pool->chunks = static_cast<KEStrChunk*>(KEMemCallocOrRaise(kChunkRecordStep, sizeof(KEStrChunk)));
    pool->chunkCapacity = kChunkRecordStep;
    StartChunk(pool, firstChunkSize);
}

}  // namespace

KEStrPool* KEStrPoolNew(int32_t bucketCount, int32_t initialStrings, int32_t firstChunkSize, int32_t chunkSize) {
    // The count must fit its 16-bit field and must not be 0, because the hash takes a remainder by
    // it.
    if (bucketCount <= 0 || bucketCount > UINT16_MAX) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    auto* pool = KEArrayHeaderNew<KEStrPool>(KEArrayKind::Dynamic);
    pool->bucketCount = uint16_t(bucketCount);
    pool->chunkSize = chunkSize > 0 ? chunkSize : kDefaultChunkSize;
    const KEErrorCode code = KECatchRaise([&] {
        Build(pool, bucketCount, initialStrings > 0 ? initialStrings : kDefaultStrings,
              firstChunkSize > 0 ? firstChunkSize : kDefaultChunkSize);
    });
    if (code) {
        KEStrPoolDestroy(pool);
        KERaiseFatal(code);
    }
    return pool;
}

void KEStrPoolDestroy(KEStrPool* pool) noexcept {
    if (!pool) return;
    KEDynArrayDestroy(pool->strings);
    if (pool->chunks) {
        for (uint32_t i = 0; i < pool->chunkCapacity; ++i) KEMemFree(pool->chunks[i].text);
        KEMemFree(pool->chunks);
    }
    // Comes last because the pool is itself the link array, and its own fields are read above.
    KEDynArrayDestroy(pool);
}

// Each byte is added to four times the sum so far, in 16 bits: "ab" gives 97 * 4 + 98 = 486, which
// is bucket 38 of 64. A byte is shifted out after eight more, so strings with the same last eight
// bytes share a bucket. A null string hashes like an empty one.
int32_t KEStrPoolHash(const KEStrPool* pool, const char* string) noexcept {
    uint16_t h = 0;
    if (string)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(string); *p; ++p)
            h = uint16_t(h * 4 + *p);
    return h % pool->bucketCount;
}

int32_t KEStrPoolFind(const KEStrPool* pool, const char* string, int32_t* bucket) {
    if (!string) return -1;
    const int32_t found = KEStrPoolHash(pool, string);
    // Stored before the search, so that a miss still tells the caller where to add the string.
    if (bucket) *bucket = found;
    for (const KEStrLink* link = Link(pool, found); link->stringIndex != -1;) {
        if (strcmp(string, StringAt(pool, link->stringIndex)) == 0) return link->stringIndex;
        if (link->nextLink == -1) break;
        link = Link(pool, link->nextLink);
    }
    return -1;
}

int32_t KEStrPoolAdd(KEStrPool* pool, const char* string, const int32_t* bucket) {
    const size_t length = KEstrnlen_safe(string, kMaxStringBytes);
    const int32_t head = bucket ? *bucket : KEStrPoolHash(pool, string);
    // Only the range is checked: a string added to a bucket other than its own would not be found
    // by a later find.
    if (head < 0 || head >= pool->bucketCount) KERaiseFatal(KE_ERR_BAD_PARAMETER);

    // Everything that can fail comes first, so that a failure leaves the
    // pool's strings and chains as they were.
    KEStrChunk* chunk = pool->currentChunk;
    // The sum is taken in 64 bits so that it cannot overflow. An exact fit also starts a new
    // chunk: with 2170 of 2176 bytes used, a string of 5 characters and its zero reach 2176 and
    // move on, and the rest of the old chunk stays unused.
    if (uint64_t(chunk->used) + length + 1 >= uint64_t(chunk->size)) {
        const int32_t size = length + 1 > size_t(pool->chunkSize) ? int32_t(length + 1) : pool->chunkSize;
        StartChunk(pool, size);
        chunk = pool->currentChunk;
    }
    // Stays -1 when the bucket is empty and its head link can hold the string itself. Link
    // pointers are taken only after the append, so none is held while the array may grow.
    int32_t newLink = -1;
    if (Link(pool, head)->stringIndex != -1) {
        const KEStrLink unused{-1, -1};
        newLink = int32_t(KEDynArrayAppend(pool, &unused));
    }
    char* copy = chunk->text + chunk->used;
    const int32_t index = int32_t(KEDynArrayAppend(pool->strings, &copy));

    KEstrcpy_safe(copy, size_t(chunk->size - chunk->used), string);
    chunk->used += int32_t(length + 1);
    if (newLink == -1) {
        Link(pool, head)->stringIndex = index;
        return index;
    }
    Link(pool, newLink)->stringIndex = index;
    KEStrLink* last = Link(pool, head);
    while (last->nextLink != -1) last = Link(pool, last->nextLink);
    // Attached at the end, once the link holds its string; of equal strings in a chain, a find
    // therefore returns the one added first.
    last->nextLink = newLink;
    return index;
}

const char* KEStrPoolGetString(const KEStrPool* pool, int32_t index) noexcept {
    // As an unsigned number a negative index is larger than the count, so the -1 of a failed find
    // gives null too.
    if (!pool || uint32_t(index) >= pool->strings->count) return nullptr;
    return StringAt(pool, index);
}

int32_t KEStrPoolGetCount(const KEStrPool* pool) noexcept { return pool ? int32_t(pool->strings->count) : 0; }
