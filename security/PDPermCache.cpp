/*
 * Keeps permission answers as bit sets, with a row for each object type and a bit for each
 * operation. Lookups and stores first pass through PDPermIsValid, which also keeps the row index
 * and the shift in range. A row has a granted and a refused mask, and a grant sets its bit in
 * both, so the masks must be read in a fixed order. PDPermGroupsStore turns a permission word into
 * single stores by way of the group table.
 */
#include "security/PDPermCache.h"

namespace {

constexpr uint64_t Bit(uint32_t op) { return uint64_t(1) << op; }

template <class... Ops>
constexpr uint64_t Bits(Ops... ops) {
    // Bits(1, 4) is 0x12.
    return (uint64_t(0) | ... | Bit(uint32_t(ops)));
}

// Operations defined for each object type (index 10 equals 6).
constexpr uint64_t kDefined[11] = {
    0,
    Bits(1, 4, 5, 6, 7, 8, 9, 10, 11, 19, 20, 21, 22, 29, 30, 31),
    Bits(1, 2, 3, 4, 5, 13, 14, 16, 17, 18, 21, 22),
    Bits(1, 2, 3, 4, 20, 21, 22),
    Bits(1, 2, 3, 4, 21, 22),
    Bits(1, 2, 3, 21, 22),
    Bits(1, 2, 3, 4, 5, 15, 20, 21, 22, 26, 27),
    Bits(1, 2, 3, 4, 12, 20, 21, 22, 24, 25, 26, 28),
    Bits(1, 2, 3, 4, 12, 22),
    Bits(1, 2, 3, 4, 9, 17, 20, 21, 22),
    Bits(1, 2, 3, 4, 5, 15, 20, 21, 22, 26, 27),
};

constexpr uint64_t kAll = ~uint64_t(0);
// An operation defined for types 1 to 10 that doubles as a row's marker: set in granted, it says
// that some operations were granted one by one.
constexpr uint32_t kMarker = 22;

}  // namespace

const PDPermGroup kPDPermGroups[kPDPermGroupCount] = {
    {0x8000, {0, Bits(1)}},
    {0x1, {0, Bits(8)}},
    {0x2, {0, Bits(9, 19)}},
    {0x8,
     {0, Bits(4, 19, 20), Bits(2, 3, 4, 5, 13, 14, 16, 17, 18), Bits(1), Bits(1), Bits(1), 0, Bits(12), Bits(12),
      Bits(2, 3, 4, 17, 20)}},
    {0x20, {0, Bits(19), 0, 0, 0, 0, Bits(1), Bits(12), Bits(12)}},
    {0x10, {0, Bits(5, 6, 7, 21), 0, 0, 0, 0, 0, 0, 0, Bits(21)}},
    {0x4, {0, Bits(10, 11)}},
    {0x40, {0, Bits(19)}},
    {0x28, {0, Bits(19), 0, 0, 0, 0, 0, Bits(2, 3, 4, 12, 20, 28), Bits(2, 3, 4, 12)}},
};

PDPermAnswer PDPermIsValid(PDPermReqObj t, PDPermReqOpr op) noexcept {
    // The type is tested first because it indexes kDefined. For example, type 5 with operation 4
    // passes both range tests but is not among its defined operations, so it is not defined.
    if (t == 0 || t > 10) return PD_PERM_BAD_OBJECT;
    if (op > 32 || op == 23) return PD_PERM_BAD_OPERATION;
    if (op == 0 || op == 32 || (kDefined[t] & Bit(op)) == 0) return PD_PERM_NOT_DEFINED;
    return PD_PERM_GRANTED;
}

PDPermLookup PDPermCacheLookup(const PDPermCache& cache, PDPermReqObj t, PDPermReqOpr op) noexcept {
    const PDPermAnswer valid = PDPermIsValid(t, op);
    if (valid != 0) return {false, valid};
    const PDPermCacheRow& row = cache.rows[t];
    // Bit 0 is no valid request; it is set only when a whole row is granted.
    if (row.granted & Bit(0)) return {true, PD_PERM_GRANTED};
    // Must come before the refused test, since a granted operation has its bit in both masks.
    if (row.granted & Bit(op)) return {true, PD_PERM_GRANTED};
    if (row.refused & Bit(op)) return {true, PD_PERM_REFUSED};
    // Other operations of this type were granted, but this one has no answer yet, so it is
    // reported as uncached.
    if (row.granted & Bit(kMarker)) return {false, PD_PERM_REFUSED};
    if (row.refused & Bit(kMarker)) return {true, PD_PERM_REFUSED};
    return {false, PD_PERM_REFUSED};
}

PDPermAnswer PDPermCacheStore(PDPermCache& cache, PDPermReqObj t, PDPermReqOpr op, bool granted) noexcept {
    const PDPermAnswer valid = PDPermIsValid(t, op);
    if (valid != 0) return valid;
    PDPermCacheRow& row = cache.rows[t];
    if (granted) {
        if (t == 1 && op == 1) {
            // Granting operation 1 on type 1 grants every type; on another type it fills that row
            // alone.
            for (PDPermCacheRow& each : cache.rows) each.granted = each.refused = kAll;
        } else if (op == 1) {
            row.granted = row.refused = kAll;
        } else {
            row.granted |= Bit(op) | Bit(kMarker);
            row.refused |= Bit(op) | Bit(kMarker);
        }
        return PD_PERM_GRANTED;
    }
    if (t == 1 && op == 1) {
        row.granted &= ~Bit(1);
        row.refused |= Bit(1);
    } else if (op == kMarker) {
        // Refusing the marker operation refuses the whole type.
        row.granted = 0;
        row.refused = kAll;
    } else {
        row.granted &= ~Bit(op);
        row.refused |= Bit(op);
        // Once the marker is the last granted bit, it is dropped from both masks. Granting (2, 3)
        // and then refusing it leaves only bit 3 in refused, so (2, 4) is uncached again.
        if ((row.granted & ~Bit(kMarker)) == 0) {
            row.granted = 0;
            row.refused &= ~Bit(kMarker);
        }
    }
    return PD_PERM_REFUSED;
}

PDPermAnswer PDPermCombine(PDPermAnswer a, PDPermAnswer b) noexcept {
    if (a == PD_PERM_REFUSED || b == PD_PERM_REFUSED) return PD_PERM_REFUSED;
    if (a == PD_PERM_REFUSED_UNCACHED || b == PD_PERM_REFUSED_UNCACHED) return PD_PERM_REFUSED_UNCACHED;
    if (a == PD_PERM_BAD_OPERATION || b == PD_PERM_BAD_OPERATION) return PD_PERM_BAD_OPERATION;
    if (a == PD_PERM_NOT_DEFINED) return b;
    if (b == PD_PERM_NOT_DEFINED) return a;
    return PD_PERM_GRANTED;
}

void PDPermGroupsStore(PDPermCache& cache, uint32_t mask, bool granted) noexcept {
    const uint32_t m = mask & ~0x8000u;
    for (const PDPermGroup& group : kPDPermGroups) {
        // A group needs all its bits: 0x28 selects the groups 0x8, 0x20 and 0x28, while 0x8
        // selects only its own.
        if (!PDPermGroupWithin(group, m)) continue;
        for (uint32_t t = 1; t <= 10; ++t)
            for (uint32_t op = 1; op <= 31; ++op)
                if (group.ops[t] & Bit(op)) PDPermCacheStore(cache, t, op, granted);
    }
}

void PDPermCacheReset(PDPermCache& cache, bool full) noexcept {
    // Read before the cache is cleared, and put into both masks below, as a grant would be.
    const uint64_t kept = full ? 0 : (cache.rows[1].granted & (Bit(8) | Bit(9)));
    cache = PDPermCache{};
    cache.rows[1].granted = cache.rows[1].refused = kept;
}
