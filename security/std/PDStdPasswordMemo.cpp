/*
 * Remembers password-test outcomes in a fixed-size ring that hangs on a slot the caller supplies.
 * A lookup succeeds only while the memo is bound to the block's revision, U and O; a keep for
 * other values empties the memo and binds it anew. Lookup and keep cut the password the same way,
 * so a test is found under the bytes it was kept with. The slot owns the memo from the first keep
 * until the drop.
 */
#include "security/std/PDStdPasswordMemo.h"

#include <algorithm>
#include <cstring>

#include "support/KEMem.h"

namespace {

constexpr int32_t kMaxPassword = kStdPasswordMaxR6;
// Enough for every test of an open with a few passwords; a client trying
// many passwords does not make the memo grow.
constexpr int32_t kEntries = 16;

struct Entry {
    uint8_t kind;  // 0: unused
    uint8_t passed;
    int32_t length;
    uint8_t password[kMaxPassword];
    uint8_t keyHash[32];
};

// The password bytes a test reads (as the hash cuts them).
int32_t Counted(const uint8_t* password, int32_t length) noexcept {
    // A null password counts as length 0, so it shares an entry with the empty one.
    return password ? std::clamp(length, 0, kMaxPassword) : 0;
}

}  // namespace

struct PDPasswordMemo {
    // What every outcome below was computed against (once bound).
    bool bound;
    int32_t revision;
    uint8_t valueU[48];
    uint8_t valueO[48];
    Entry entries[kEntries];
    int32_t next;  // the entry the next outcome takes
};

namespace {

bool BoundTo(const PDPasswordMemo* memo, const StdSecurityData* block) noexcept {
    return memo->bound && memo->revision == block->revision && memcmp(memo->valueU, block->valueU, 48) == 0 &&
           memcmp(memo->valueO, block->valueO, 48) == 0;
}

Entry* Lookup(PDPasswordMemo* memo, PDStdTest kind, const uint8_t* password, int32_t n) noexcept {
    for (Entry& entry : memo->entries) {
        if (entry.kind != uint8_t(kind) || entry.length != n) continue;
        // Length 0 matches without a compare, as password may be null then.
        if (n == 0 || PDStdEqualCT(entry.password, password, size_t(n))) return &entry;
    }
    return nullptr;
}

}  // namespace

bool PDStdMemoFind(PDPasswordMemo* const* slot, const StdSecurityData* block, PDStdTest kind,
                   const uint8_t* password, int32_t length, bool* passed, uint8_t keyHash[32]) noexcept {
    PDPasswordMemo* memo = slot ? *slot : nullptr;
    if (!memo || !BoundTo(memo, block)) return false;
    const Entry* entry = Lookup(memo, kind, password, Counted(password, length));
    if (!entry) return false;
    *passed = entry->passed != 0;
    if (*passed) memcpy(keyHash, entry->keyHash, 32);
    return true;
}

void PDStdMemoKeep(PDPasswordMemo** slot, const StdSecurityData* block, PDStdTest kind, const uint8_t* password,
                   int32_t length, bool passed, const uint8_t keyHash[32]) {
    if (!slot) return;
    PDPasswordMemo* memo = *slot;
    if (!memo) {
        memo = static_cast<PDPasswordMemo*>(KEMemCallocOrRaise(1, sizeof(PDPasswordMemo)));
        *slot = memo;
    } else if (!BoundTo(memo, block)) {
        // The wipe must leave zeros: bound turns false, so the new values are bound below, and
        // next restarts at 0.
        CosCryptWipe(memo, sizeof *memo);
    } else if (Lookup(memo, kind, password, Counted(password, length))) {
        return;
    }
    if (!memo->bound) {
        memo->bound = true;
        memo->revision = block->revision;
        memcpy(memo->valueU, block->valueU, 48);
        memcpy(memo->valueO, block->valueO, 48);
    }
    Entry& entry = memo->entries[memo->next];
    // Clears the tail of a longer password and the hash that the entry held before.
    CosCryptWipe(&entry, sizeof entry);
    const int32_t n = Counted(password, length);
    entry.kind = uint8_t(kind);
    entry.passed = passed ? 1 : 0;
    entry.length = n;
    if (n > 0) memcpy(entry.password, password, size_t(n));
    if (passed) memcpy(entry.keyHash, keyHash, 32);
    // After entry 15 comes (15 + 1) % 16 = 0, so a seventeenth outcome replaces the first.
    memo->next = (memo->next + 1) % kEntries;
}

void PDStdMemoDrop(PDPasswordMemo** slot) noexcept {
    if (!slot || !*slot) return;
    CosCryptWipe(*slot, sizeof **slot);
    KEMemFree(*slot);
    *slot = nullptr;
}
