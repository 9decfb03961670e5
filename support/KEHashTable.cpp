/*
 * Stores fixed-size key and value pairs in buckets chosen by a hash procedure. An entry is one
 * pool block holding the key and, at valueOffset, the value; the first entry of a bucket is held
 * by the bucket itself and further ones by chain nodes. Lookup, change and removal go through
 * Find, which relies on a bucket without its own entry having no chain. The last entry looked up
 * is remembered and must be forgotten before it is freed.
 */
#include "support/KEHashTable.h"

#include <cstddef>
#include <cstring>

#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"

namespace {

constexpr int32_t kNodeSize = 16;

char* ValueOf(const KEHashTable* table, void* entry) { return static_cast<char*>(entry) + table->valueOffset; }

bool Matches(const KEHashTable* table, const void* key, const void* entry) {
    return entry && table->compareProc(key, entry, table->keySize) != 0;
}

KEHashBucket& BucketFor(KEHashTable* table, const void* key) {
    uint16_t index = table->hashProc(key, table->keySize, table->bucketCount);
    // A client's hash procedure may overshoot: 13 with 8 buckets becomes bucket 5.
    if (index >= table->bucketCount) index = uint16_t(index % table->bucketCount);
    return table->buckets[index];
}

// Finds the entry for key; on return *owner is the node holding it, or null
// when it is the bucket's in-place entry.
void* Find(KEHashTable* table, const void* key, KEHashBucket** bucketOut, KEHashNode** nodeOut,
           KEHashNode** prevOut) {
    KEHashBucket& bucket = BucketFor(table, key);
    *bucketOut = &bucket;
    *nodeOut = *prevOut = nullptr;
    if (Matches(table, key, bucket.entry)) return bucket.entry;
    if (!bucket.entry) return nullptr;
    KEHashNode* prev = nullptr;
    for (KEHashNode* node = bucket.chain; node; prev = node, node = node->next) {
        if (Matches(table, key, node->entry)) {
            *nodeOut = node;
            *prevOut = prev;
            return node->entry;
        }
    }
    return nullptr;
}

}  // namespace

// Takes each key byte in turn as h * 32 + byte, reduced at every step so that the sum cannot
// overflow. Bytes 1 and 2 with 10 buckets give 1, then 34 % 10 = 4.
uint16_t KEHashTableDefaultHash(const void* key, uint16_t keySize, uint16_t bucketCount) {
    if (bucketCount == 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(key);
    uint32_t h = 0;
    for (uint16_t i = 0; i < keySize; ++i) h = (h * 32 + bytes[i]) % bucketCount;
    return uint16_t(h);
}

int16_t KEHashTableDefaultCompare(const void* key, const void* entryKey, uint16_t keySize) {
    return KEmemcmp(key, entryKey, keySize) == 0 ? 1 : 0;
}

KEHashTable* KEHashTableNew(uint16_t bucketCount, uint16_t keySize, uint16_t valueSize, KEHashProc hashProc,
                            KEHashCompareProc compareProc) {
    if (bucketCount == 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The struct already declares one bucket, so the size is counted from the start of the array.
    const size_t bytes = offsetof(KEHashTable, buckets) + sizeof(KEHashBucket) * bucketCount;
    auto* table = static_cast<KEHashTable*>(KEMemCallocOrRaise(1, bytes));
    table->bucketCount = bucketCount;
    table->keySize = keySize;
    // Rounded up to a multiple of 8 to keep the value aligned: a 5-byte key puts it at 8, a
    // 12-byte key at 16.
    table->valueOffset = uint16_t((keySize + 7) & ~7);
    table->valueSize = valueSize;
    table->hashProc = hashProc ? hashProc : KEHashTableDefaultHash;
    table->compareProc = compareProc ? compareProc : KEHashTableDefaultCompare;
    const KEErrorCode code = KECatchRaise([&] {
        table->nodePool = KEBlockPoolNew(kNodeSize, 0, 0, 0, 0);
        table->entryPool = KEBlockPoolNew(table->valueOffset + ((valueSize + 7) & ~7), 0, 0, 0, 0);
    });
    if (code) {
        KEHashTableDestroy(table);
        KERaiseFatal(code);
    }
    return table;
}

// Entries are not visited, so anything their values point to must be released by the caller
// beforehand.
void KEHashTableDestroy(KEHashTable* table) noexcept {
    if (!table) return;
    KEBlockPoolDestroy(table->nodePool);
    KEBlockPoolDestroy(table->entryPool);
    KEMemFree(table);
}

// Does not look for an existing equal key: a duplicate goes to the front of the chain, and Find
// still prefers the bucket's own entry. Returns the value's address when a value was copied,
// otherwise the start of the entry, where the key is.
void* KEHashTableAdd(KEHashTable* table, const void* key, const void* value) {
    KEHashBucket& bucket = BucketFor(table, key);
    auto* entry = static_cast<char*>(KEBlockPoolAlloc(table->entryPool));
    if (bucket.entry) {
        KEHashNode* node = static_cast<KEHashNode*>(KEBlockPoolTryAlloc(table->nodePool));
        if (!node) {
            // The entry was taken first, so it goes back before the raise and the table stays
            // unchanged.
            KEBlockPoolFree(table->entryPool, entry);
            KERaiseFatal(KE_ERR_BLOCK_POOL_EXHAUSTED);
        }
        node->entry = entry;
        node->next = bucket.chain;
        bucket.chain = node;
    } else {
        bucket.entry = entry;
    }
    if (key)
        memcpy(entry, key, table->keySize);
    else
        memset(entry, 0, table->keySize);
    if (table->valueSize > 0 && value) {
        memcpy(ValueOf(table, entry), value, table->valueSize);
        return ValueOf(table, entry);
    }
    return entry;
}

void* KEHashTableLookup(KEHashTable* table, const void* key) {
    if (table->lastHit && table->compareProc(key, table->lastHit, table->keySize)) return ValueOf(table, table->lastHit);
    KEHashBucket* bucket;
    KEHashNode* node;
    KEHashNode* prev;
    void* entry = Find(table, key, &bucket, &node, &prev);
    if (!entry) return nullptr;
    table->lastHit = entry;
    return ValueOf(table, entry);
}

void* KEHashTableSetValue(KEHashTable* table, const void* key, const void* value) {
    table->lastHit = nullptr;
    KEHashBucket* bucket;
    KEHashNode* node;
    KEHashNode* prev;
    void* entry = Find(table, key, &bucket, &node, &prev);
    if (!entry) return nullptr;
    if (value)
        memcpy(ValueOf(table, entry), value, table->valueSize);
    else
        memset(ValueOf(table, entry), 0, table->valueSize);
    return ValueOf(table, entry);
}

int32_t KEHashTableRemove(KEHashTable* table, const void* key) {
    // The remembered entry may be the one freed below.
    table->lastHit = nullptr;
    KEHashBucket* bucket;
    KEHashNode* node;
    KEHashNode* prev;
    void* entry = Find(table, key, &bucket, &node, &prev);
    if (!entry) return 0;
    if (!node) {
        // The newest overflow entry moves into the place.
        KEHashNode* first = bucket->chain;
        // With no overflow entry the bucket becomes empty, which keeps the rule that an empty
        // place has no chain.
        bucket->entry = first ? first->entry : nullptr;
        if (first) {
            bucket->chain = first->next;
            KEBlockPoolFree(table->nodePool, first);
        }
    } else {
        if (prev)
            prev->next = node->next;
        else
            bucket->chain = node->next;
        KEBlockPoolFree(table->nodePool, node);
    }
    KEBlockPoolFree(table->entryPool, entry);
    return 1;
}

// Stops with 0 as soon as proc returns 0, otherwise returns the number of buckets, not of entries:
// 31 buckets holding 2 entries give 31.
int32_t KEHashTableEnum(KEHashTable* table, KEHashEnumProc proc, void* clientData) {
    for (uint16_t i = 0; i < table->bucketCount; ++i) {
        KEHashBucket& bucket = table->buckets[i];
        if (!bucket.entry) continue;
        if (!proc(clientData, bucket.entry, ValueOf(table, bucket.entry))) return 0;
        for (KEHashNode* node = bucket.chain; node;) {
            // Read before the call, so proc may remove the chain entry it is given.
            KEHashNode* next = node->next;
            if (!proc(clientData, node->entry, ValueOf(table, node->entry))) return 0;
            node = next;
        }
    }
    return table->bucketCount;
}

uint16_t KEHashTableGetKeySize(const KEHashTable* table) noexcept { return table->keySize; }
uint16_t KEHashTableGetValueSize(const KEHashTable* table) noexcept { return table->valueSize; }
