// Permission answers and their per-document caches: which operations exist
// for which object type, how cached grants and refusals are kept, how two
// answers combine, and the groups of requests behind each bit of the
// permission word.
#pragma once

#include <cstdint>

#include "include/PDSecurity.h"
#include "pd/PDSecurityHooks.h"

// 0 when op is defined for t; else 1 (bad object type), 2 (bad operation)
// or 3 (not defined for the type).
PDPermAnswer PDPermIsValid(PDPermReqObj t, PDPermReqOpr op) noexcept;

struct PDPermLookup {
    bool cached;
    PDPermAnswer answer;
};
// The cached answer of (t, op); an invalid request reports its validity
// code, uncached. A request with nothing cached reports -1, uncached.
PDPermLookup PDPermCacheLookup(const PDPermCache& cache, PDPermReqObj t, PDPermReqOpr op) noexcept;
// Records (t, op) as granted or refused; returns 0 or -1, or the validity
// code (storing nothing) for an invalid request.
PDPermAnswer PDPermCacheStore(PDPermCache& cache, PDPermReqObj t, PDPermReqOpr op, bool granted) noexcept;
// Combines two answers: -1 wins, then 4, then 2; 3 is neutral.
PDPermAnswer PDPermCombine(PDPermAnswer a, PDPermAnswer b) noexcept;

// The groups of requests, walked in this order.
constexpr int kPDPermGroupCount = 9;
struct PDPermGroup {
    uint32_t mask;
    uint64_t ops[11];  // by object type: bit k = operation k
};
extern const PDPermGroup kPDPermGroups[kPDPermGroupCount];
// Whether every bit of the group's mask is in mask.
inline bool PDPermGroupWithin(const PDPermGroup& group, uint32_t mask) noexcept {
    return (group.mask & ~mask) == 0;
}
// Stores every request of the groups within mask (without 0x8000) as
// granted or refused.
void PDPermGroupsStore(PDPermCache& cache, uint32_t mask, bool granted) noexcept;
// Clears a cache; a partial reset keeps granted (1, 8) and (1, 9).
void PDPermCacheReset(PDPermCache& cache, bool full) noexcept;
