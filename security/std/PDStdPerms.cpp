/*
 * Decides permission requests from a block's permission word, its revision and, where needed, a
 * password test. A request is first screened against the table of defined pairs, then answered
 * from the block's cache or from a word that is either stored or won by a test. A word that counts
 * refills the whole cache, so later requests without a password need no test. Documents that
 * encrypt only embedded files take a separate path, which turns on proven owner rights and held
 * crypt-filter keys instead of the word.
 */
#include "security/std/PDStdPerms.h"

#include <cstring>
#include <initializer_list>

#include "security/PDDocSecurity.h"
#include "security/std/PDStdAuthorize.h"

namespace {

// Bit n stands for operation n, so Ops({1, 4}) is 0x12. Operations must stay below 32 to fit the
// mask.
constexpr uint32_t Ops(std::initializer_list<uint32_t> operations) {
    uint32_t mask = 0;
    for (const uint32_t n : operations) mask |= 1u << n;
    return mask;
}

// The operations of each object type (index 1 to 10), as bit masks.
constexpr uint32_t kDefined[11] = {
    0,
    Ops({1, 4, 5, 6, 7, 8, 9, 10, 11, 19, 20, 21, 22, 29, 30, 31}),
    Ops({1, 2, 3, 4, 5, 13, 14, 16, 17, 18, 21, 22}),
    Ops({1, 2, 3, 4, 20, 21, 22}),
    Ops({1, 2, 3, 4, 7, 21, 22}),
    Ops({1, 2, 3, 7, 21, 22}),
    Ops({1, 2, 3, 4, 5, 7, 15, 20, 21, 22, 26, 27}),
    Ops({1, 2, 3, 4, 7, 12, 20, 21, 22, 24, 25, 26, 28}),
    Ops({1, 2, 3, 4, 7, 12, 22}),
    Ops({1, 2, 3, 4, 8, 9, 17, 20, 21, 22}),
    Ops({1, 2, 3, 4, 5, 7, 15, 20, 21, 22}),
};

constexpr uint32_t kOwner = PD_PERM_SECURE;
constexpr uint32_t kPrint = PD_PERM_PRINT;
constexpr uint32_t kEdit = PD_PERM_EDIT;
constexpr uint32_t kCopy = PD_PERM_COPY;
constexpr uint32_t kNotes = PD_PERM_EDIT_NOTES;
constexpr uint32_t kForms = PD_PERM_FILL_FORMS;
constexpr uint32_t kAccess = PD_PERM_ACCESSIBLE;
constexpr uint32_t kAssemble = PD_PERM_ASSEMBLE;
constexpr uint32_t kHighPrint = PD_PERM_HIGH_PRINT;

bool Is(uint32_t operation, std::initializer_list<uint32_t> set) noexcept {
    for (const uint32_t n : set)
        if (n == operation) return true;
    return false;
}

// This pair is asked for with the open right instead of the owner right, and a cached refusal of
// it is tested again.
constexpr bool DocumentWide(uint32_t objType, uint32_t operation) noexcept { return objType == 1 && operation == 8; }

}  // namespace

bool PDStdPermOperationDefined(PDPermReqObj objType, PDPermReqOpr operation) noexcept {
    // The range checks come first because they guard the array index and the shift. Operation 0 is
    // in no mask, so it is undefined for each type.
    return objType >= 1 && objType <= 10 && operation <= 31 && (kDefined[objType] >> operation & 1u);
}

bool PDStdPermAnswerEmbedded(PDPermReqOpr op, uint32_t w, int32_t revision) noexcept {
    // The forms bit counts only from revision 3: a word with just that bit refuses operation 4 at
    // revision 2 and grants it at revision 3.
    const bool r3 = revision >= 3;
    const bool editOrNotes = (w & (kEdit | kNotes)) != 0;
    if (op == 1) return editOrNotes && (w & kCopy);
    if (Is(op, {2, 3, 20})) return editOrNotes;
    if (Is(op, {4, 17})) return editOrNotes || (r3 && (w & kForms));
    if (op == 21) return (w & kCopy) != 0;
    if (op == 22) return (w & (kEdit | kNotes | kCopy)) || (r3 && (w & kForms));
    return false;
}

bool PDStdPermAnswer(PDPermReqObj t, PDPermReqOpr op, uint32_t w, int32_t revision) noexcept {
    // This comes before the type is looked at, so even pairs outside kDefined, such as (2, 7), are
    // granted here. PDStdPermRequestEvalBlock screens such pairs out beforehand; the permission
    // table shows them as 1.
    if (op == 7) return true;
    const bool r3 = revision >= 3;
    const bool editOrAssemble = (w & kEdit) || (r3 && (w & kAssemble));
    const bool editAndNotes = (w & kEdit) && (w & kNotes);
    switch (t) {
        case 1:
            if (Is(op, {1, 9})) return w & kOwner;
            if (Is(op, {4, 20})) return w & kEdit;
            if (Is(op, {5, 21})) return w & kCopy;
            if (op == 6) return (w & kCopy) || (r3 && (w & kAccess));
            if (op == 8) return w & PD_PERM_OPEN;
            // Up to revision 2 the print bit is enough; from revision 3 the high-print bit must be
            // set as well.
            if (op == 10) return (w & kPrint) && (revision <= 2 || (w & kHighPrint));
            if (op == 11) return w & kPrint;
            if (op == 19) return (w & (kOwner | kEdit | kNotes)) || (r3 && (w & (kForms | kAssemble)));
            if (op == 22) return w & (kPrint | kEdit | kCopy);
            return Is(op, {29, 30, 31});
        case 2:
            if (Is(op, {1, 21})) return w & kOwner;
            if (Is(op, {2, 4, 5, 14, 17, 18})) return w & kEdit;
            if (Is(op, {3, 13, 16})) return editOrAssemble;
            if (op == 22) return (w & kOwner) || editOrAssemble;
            return false;
        case 3:
            if (Is(op, {1, 2, 3, 4, 20})) return w & kEdit;
            if (Is(op, {21, 22})) return w & (kEdit | kCopy);
            return false;
        case 4:
            return Is(op, {1, 2, 3, 4, 21, 22}) && editOrAssemble;
        case 5:
            return Is(op, {1, 2, 3, 21, 22}) && editOrAssemble;
        case 6:
        case 10:
            // Only type 6 defines these two operations, so for type 10 a request is turned away
            // before it gets here.
            if (Is(op, {26, 27})) return true;
            if (Is(op, {1, 2, 3, 4, 5, 15, 20})) return w & kNotes;
            if (Is(op, {21, 22})) return w & (kNotes | kCopy);
            return false;
        case 7:
            if (Is(op, {1, 2, 3, 4})) return editAndNotes;
            if (Is(op, {12, 20})) return (w & (kEdit | kNotes)) || (r3 && (w & kForms));
            if (op == 21) return (w & kCopy) || editAndNotes;
            if (Is(op, {22, 24, 26, 28})) return true;
            // From revision 3 the forms bit takes the place of the notes bit: a word with notes
            // alone grants this at revision 2 but not at revision 3.
            if (op == 25) return (w & kEdit) || (r3 ? (w & kForms) : (w & kNotes));
            return false;
        case 8:
            if (Is(op, {1, 2, 3, 4})) return editAndNotes;
            if (Is(op, {12, 22})) return (w & (kEdit | kNotes)) || (r3 && (w & kForms));
            return false;
        case 9:
            return PDStdPermAnswerEmbedded(op, w, revision);
        default:
            return false;
    }
}

// The caller's table must hold 11 * 32 = 352 entries, with the pair (t, n) at t * 32 + n. Row 0
// belongs to no object type and gets a 1 only at operation 7.
void PDStdFillPermTable(uint32_t perms, int32_t revision, int16_t* table, int16_t* out) noexcept {
    if (out) *out = 4;
    for (uint32_t t = 0; t <= 10; ++t)
        for (uint32_t n = 0; n < 32; ++n) table[t * 32 + n] = PDStdPermAnswer(t, n, perms, revision) ? 1 : 0;
}

int16_t PDStdPermissionTableOf(const StdSecurityData* block, int16_t* table, int16_t* out) noexcept {
    if (!block || !table) return 0;
    // Below revision 4 attachmentsOnly is ignored and the permission word decides.
    if (block->revision < 4 || !block->attachmentsOnly) {
        PDStdFillPermTable(block->perms, block->revision, table, out);
        return 1;
    }
    for (int32_t i = 0; i < 11 * 32; ++i) table[i] = 1;
    const int16_t owner = (block->perms & PD_PERM_SECURE) ? 1 : 0;
    // Entry 41, the pair (1, 9), is the one that can be 0 here.
    table[1 * 32 + 9] = owner;
    return owner;
}

bool PDStdMetadataEncryptedOf(const StdSecurityData* block) noexcept {
    return !block || block->version <= 3 || block->encryptMetadata != 0;
}

// Without a password, a valid cache answers first, then the stored word; only the pairs (1, 8) and
// (1, 9) can lead to a test. A password skips the cached answer. The screening must stay first,
// since it keeps t - 1 within the cache.
PDPermAnswer PDStdPermRequestEvalBlock(StdSecurityData* block, const PDStdEvalContext& context, PDPermReqObj t,
                                       PDPermReqOpr op, const char* password) {
    if (t > 10) return PD_PERM_BAD_OBJECT;
    if (op > 31) return PD_PERM_BAD_OPERATION;
    if (!PDStdPermOperationDefined(t, op)) return PD_PERM_NOT_DEFINED;
    if (!block) return PD_PERM_REFUSED;

    bool authorise = password != nullptr;
    uint32_t wanted = DocumentWide(t, op) ? PD_PERM_OPEN : PD_PERM_SECURE;
    uint32_t w = 0;
    if (!password) {
        if (block->permCacheValid) {
            if (block->permCache[t - 1] >> op & 1u) return PD_PERM_GRANTED;
            // A cached refusal is final except for the document-wide pair, which goes on to a test
            // with a null password.
            if (!DocumentWide(t, op)) return PD_PERM_REFUSED;
            authorise = true;
        } else if (DocumentWide(t, op)) {
            authorise = true;
        } else if (t == 1 && op == 9) {
            authorise = true;
            wanted = 0;
        } else {
            w = block->perms;
        }
    }
    // The stored word always refills the cache; after a test, the result decides below.
    bool rebuild = !authorise;
    if (authorise) {
        w = block->useStoredPerms ? block->perms
                                  : PDStdAuthorizeBlock(block, context.id, password, wanted, context.memo);
        if (!block->hasOwnerPassword && w == 0xFFFF7BFDu) w = 0xFFFF7BFFu;
        // No separate owner password: the empty password is the owner's,
        // once owner rights have been proven for this block.
        if (t == 1 && op == 9 && password && !block->hasOwnerPassword && password[0] == '\0' &&
            (PDStdAuthState(block) & kStdAuthOwner))
            w |= PD_PERM_SECURE | PD_PERM_OWNER;
        // A password that wins neither right leaves the cache as it was. So does the (1, 9) test
        // without a password.
        rebuild = (password && (w & (PD_PERM_OPEN | PD_PERM_SECURE))) || (DocumentWide(t, op) && (w & PD_PERM_OPEN));
    }
    if (rebuild) {
        for (uint32_t type = 1; type <= 10; ++type) {
            uint64_t bits = 0;
            for (uint32_t n = 1; n <= 31; ++n) {
                // The owner right grants each defined pair whatever PDStdPermAnswer says. Type 3
                // then caches 0x70001E: bits 1 to 4 and 20 to 22.
                const bool granted = (w & PD_PERM_SECURE) || PDStdPermAnswer(type, n, w, block->revision);
                if (PDStdPermOperationDefined(type, n) && granted) bits |= uint64_t(1) << n;
            }
            block->permCache[type - 1] = bits;
        }
        block->permCacheValid = 1;
        // Only an owner grant won with a password resets the document's caches.
        if (t == 1 && op == 9 && password && (w & PD_PERM_SECURE)) {
            if (context.doc) PDDocResetPermCaches(context.doc, 1);
            return PD_PERM_GRANTED;
        }
    }
    if (w & PD_PERM_SECURE) return PD_PERM_GRANTED;
    return PDStdPermAnswer(t, op, w, block->revision) ? PD_PERM_GRANTED : PD_PERM_REFUSED;
}

PDPermAnswer PDStdPermRequestBlock(StdSecurityData* block, const PDStdEvalContext& context, PDPermReqObj t,
                                   PDPermReqOpr op, const char* password) {
    if (!block || block->revision < 4 || !block->attachmentsOnly)
        return PDStdPermRequestEvalBlock(block, context, t, op, password);
    const auto fetch = [&] { return context.fetchFilterKeys && context.fetchFilterKeys(context.doc); };
    const auto held = [&] { return context.filterKeysHeld && context.filterKeysHeld(context.doc); };
    // Without a password this relies on owner rights already proven for the block; with one it
    // runs the owner test.
    const auto owner = [&] {
        if (!password) return (PDStdAuthState(block) & kStdAuthOwner) != 0;
        return (PDStdAuthorizeBlock(block, context.id, password, PD_PERM_SECURE, context.memo) & PD_PERM_SECURE) != 0;
    };
    if (t == 9 && op == 9) {
        // The owner test comes before the fetch, so a failed password never sets off fetching the
        // keys.
        if (!password || !owner()) return PD_PERM_REFUSED;
        return fetch() ? PD_PERM_GRANTED : PD_PERM_REFUSED;
    }
    // This only asks whether the keys are held and does not fetch them.
    if (t == 9 && op == 1) return held() ? PD_PERM_GRANTED : PD_PERM_REFUSED;
    // Holding the crypt filters' keys (which the user password gives) is
    // not owner rights: changing the security needs the owner test.
    if (t == 1 && (op == 9 || op == 1)) return owner() ? PD_PERM_GRANTED : PD_PERM_REFUSED_UNCACHED;
    return PD_PERM_GRANTED;
}
