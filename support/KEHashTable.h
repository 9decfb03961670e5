// Chained hash table with fixed key and value sizes. Each bucket holds one
// entry in place and a chain of overflow nodes; entries and nodes come from
// two block pools.
#pragma once

#include <cstdint>

struct KEBlockPool;

using KEHashProc = uint16_t (*)(const void* key, uint16_t keySize, uint16_t bucketCount);
using KEHashCompareProc = int16_t (*)(const void* key, const void* entryKey, uint16_t keySize);
using KEHashEnumProc = int16_t (*)(void* clientData, void* entryKey, void* entryValue);

// chain is null whenever entry is null; removal keeps this by moving a chain entry into the place.
struct KEHashBucket {
    void* entry;
    struct KEHashNode* chain;
};

// Comes from nodePool, while the entry it points to comes from entryPool; removal gives both back.
struct KEHashNode {
    void* entry;
    KEHashNode* next;
};

struct KEHashTable {
    uint16_t bucketCount;
    uint16_t keySize;
    // Distance from the start of an entry to its value: keySize rounded up to 8.
    uint16_t valueOffset;
    uint16_t valueSize;
    KEBlockPool* nodePool;
    KEBlockPool* entryPool;
    // Entry found by the latest successful lookup, tried first by the next one; null after a
    // change of value or a removal.
    void* lastHit;
    KEHashProc hashProc;
    KEHashCompareProc compareProc;
    // Declared with one element but allocated with bucketCount of them, so it must stay the last
    // member.
    KEHashBucket buckets[1];
};

KEHashTable* KEHashTableNew(uint16_t bucketCount, uint16_t keySize, uint16_t valueSize, KEHashProc hashProc,
                            KEHashCompareProc compareProc);
void KEHashTableDestroy(KEHashTable* table) noexcept;
void* KEHashTableAdd(KEHashTable* table, const void* key, const void* value);
void* KEHashTableLookup(KEHashTable* table, const void* key);
void* KEHashTableSetValue(KEHashTable* table, const void* key, const void* value);
int32_t KEHashTableRemove(KEHashTable* table, const void* key);
int32_t KEHashTableEnum(KEHashTable* table, KEHashEnumProc proc, void* clientData);
uint16_t KEHashTableGetKeySize(const KEHashTable* table) noexcept;
uint16_t KEHashTableGetValueSize(const KEHashTable* table) noexcept;
uint16_t KEHashTableDefaultHash(const void* key, uint16_t keySize, uint16_t bucketCount);
int16_t KEHashTableDefaultCompare(const void* key, const void* entryKey, uint16_t keySize);
