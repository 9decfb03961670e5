/*
 * Tests passwords against a security block and turns the outcome into permission bits.
 * PDStdAuthorizeBlock unmasks the block, takes a snapshot of it and picks one of three authorisers
 * by revision; a nonzero result keeps what the authoriser wrote, while zero or a raise rolls it
 * back. The authorisation state in the block lasts between calls, so a later call without a
 * password can rest on an earlier success. PDStdReadSecurityData fills a new block from a
 * dictionary and takes the same path without a password to learn which passwords are set.
 */
#include "security/std/PDStdAuthorize.h"

#include <cstring>

#include "cos/CosObjCompare.h"
#include "security/std/PDStdKeysAES.h"
#include "security/std/PDStdKeysRC4.h"
#include "security/std/PDStdLegacy.h"
#include "security/std/PDStdMask.h"
#include "security/std/PDStdReadDict.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr uint32_t kOwnerBits = PD_PERM_SECURE | PD_PERM_OWNER;  // 0x8002

// Puts the block back as it was unless the authorisation succeeded, also
// when something raises on the way.
class Restore {
public:
    // The block must outlive this object, because the destructor writes the snapshot back through
    // the kept pointer.
    explicit Restore(StdSecurityData* block) noexcept : block_(block) { memcpy(saved_.data(), block, kSize); }
    ~Restore() {
        if (!committed_) memcpy(block_, saved_.data(), kSize);
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    // A success: the password fields are blanked, the new state stays.
    void Commit() noexcept {
        CosCryptWipe(block_->userPassword, sizeof block_->userPassword);
        CosCryptWipe(block_->ownerPassword, sizeof block_->ownerPassword);
        // From here on the destructor leaves the block alone.
        committed_ = true;
    }

private:
    static constexpr size_t kSize = sizeof(StdSecurityData);
    StdSecurityData* block_;
    PDStdSecret<sizeof(StdSecurityData)> saved_;
    bool committed_ = false;
};

// A candidate password as bytes, cut to the revision's limit.
struct Candidate {
    const uint8_t* bytes;
    int32_t length;
    // False for a null password, which lets an earlier authorisation stand. An empty string has
    // the same length 0 but counts as given and is tested.
    bool given;
    bool Empty() const noexcept { return length == 0; }
};

Candidate MakeCandidate(const char* password, int32_t max) noexcept {
    // A null password gets the bytes of an empty string, so the checks never receive a null
    // pointer.
    return {reinterpret_cast<const uint8_t*>(password ? password : ""), PDStdPasswordLength(password, max),
            password != nullptr};
}

uint32_t LegacyAuthorize(StdSecurityData* block, const Candidate& p, uint32_t wanted) {
    uint8_t& state = PDStdAuthState(block);
    uint32_t result = 0;
    if (!p.given && (wanted & PD_PERM_SECURE) && (state & kStdAuthOwner)) {
        result = PD_PERM_SECURE;
    } else if (!p.given && !(wanted & PD_PERM_SECURE) && (state & (kStdAuthUser | kStdAuthOwner))) {
        // For opening, an earlier authorisation of either kind is enough; the branch above needs
        // an owner one.
        result = PD_PERM_OPEN;
    } else {
        PDStdSecret<16> key;
        PDStdLegacyPasswordKey(block, p.bytes, p.length, key.data());
        // Written before the password has been proven: the zero returns below rely on the caller's
        // Restore to undo it.
        memcpy(block->fileKey, key.data(), 16);
        PDStdSecret<16> fileKey;
        // An empty password is tried as the owner password only when PD_PERM_SECURE is wanted, so
        // plain opening without a password goes to the user check.
        if ((!p.Empty() || (wanted & PD_PERM_SECURE)) && PDStdLegacyCheckOwner(block, key.data(), fileKey.data())) {
            // The order of these copies matters: userKey is saved to ownerKey before the recovered
            // key overwrites it.
            memcpy(block->ownerKey, block->userKey, sizeof block->ownerKey);
            memcpy(block->userKey, fileKey.data(), 16);
            memcpy(block->fileKey, fileKey.data(), 16);
            // An owner password used for opening returns every bit set, whatever the permissions
            // computed below.
            result = (wanted & PD_PERM_SECURE) ? PD_PERM_SECURE : 0xFFFFFFFFu;
            state |= kStdAuthOwner | kStdAuthUser;
        } else {
            if (wanted & PD_PERM_SECURE) return 0;
            if (!PDStdLegacyCheckUser(block, key.data())) return 0;
            result = PD_PERM_OPEN;
            state |= kStdAuthUser;
        }
    }
    block->rawPerms = PDStdLegacyPermissions(block);
    block->perms = block->rawPerms & ~PD_PERM_OWNER;
    return result | block->perms;
}

uint32_t RC4Authorize(StdSecurityData* block, const PDStdFileID& id, const Candidate& p, uint32_t wanted) {
    uint8_t& state = PDStdAuthState(block);
    // The owner bits are taken out of the stored word so that they are reported only after an
    // owner check. A rawPerms of 0x8006 gives 0x0004 here, and the owner returns put 0x8002 back.
    const uint32_t bits = block->rawPerms & ~kOwnerBits;
    if (wanted & PD_PERM_SECURE) {
        // Without a password an earlier owner authorisation stands; else the
        // password (the empty one when none is given) must pass.
        const bool proven = !p.given && (state & kStdAuthOwner);
        if (!proven && !PDStdCheckOwnerPassword(block, id, p.bytes, p.length)) return 0;
        block->hasOwnerPassword = 1;
        state |= kStdAuthOwner | kStdAuthUser;
        block->perms = block->rawPerms & ~PD_PERM_OWNER;
        return wanted | kOwnerBits | bits;
    }
    bool userPassed = false;
    if (!p.given && block->hasUserPassword && (state & kStdAuthUser)) {
        userPassed = true;
    } else {
        userPassed = PDStdCheckUserPassword(block, id, p.bytes, p.length);
        // An empty password that passes shows that no user password is set; a non-empty one that
        // passes shows that there is one.
        if (userPassed) block->hasUserPassword = p.Empty() ? 0 : 1;
    }
    // An empty password is not tried as the owner password when only opening is wanted; the user
    // check alone decides.
    if (p.Empty()) {
        if (!userPassed) return 0;
        state |= kStdAuthUser;
        block->perms = block->rawPerms & ~PD_PERM_OWNER;
        return PD_PERM_OPEN | bits;
    }
    // The same password may also be the owner password.
    bool ownerPassed = false;
    {
        // A failed owner test returns to the block as the user test left it. The caller's Restore
        // would go back to the state before the whole call and lose that result.
        Restore afterUserTest(block);
        ownerPassed = PDStdCheckOwnerPassword(block, id, p.bytes, p.length);
        if (ownerPassed) afterUserTest.Commit();
    }
    if (!ownerPassed) {
        if (!userPassed) return 0;
        state |= kStdAuthUser;
        block->perms = block->rawPerms & ~PD_PERM_OWNER;
        return PD_PERM_OPEN | bits;
    }
    // A password that passes both tests means there is no separate owner password; one that passes
    // only the owner test shows that there is.
    block->hasOwnerPassword = userPassed ? 0 : 1;
    state |= kStdAuthOwner | kStdAuthUser;
    block->perms = block->rawPerms & ~PD_PERM_OWNER;
    return wanted | kOwnerBits | (userPassed ? PD_PERM_OPEN : 0) | bits;
}

uint32_t AESAuthorize(StdSecurityData* block, const Candidate& p, uint32_t wanted, PDPasswordMemo** slot) {
    // Only the hardened hash of revision 6 is worth remembering.
    PDPasswordMemo** memo = block->revision >= 6 ? slot : nullptr;
    uint8_t& state = PDStdAuthState(block);
    uint32_t result = 0;
    if (!p.given && (state & (kStdAuthUser | kStdAuthOwner))) {
        // An earlier authorisation stands in for the password it was made
        // with.
        const bool user = (state & kStdAuthUser) != 0;
        const bool owner = (state & kStdAuthOwner) != 0;
        if (wanted & PD_PERM_SECURE) {
            // Owner rights come from an earlier owner authorisation, or from a user one when the
            // owner password is empty.
            if (!owner && !(user && PDStdCheckEmptyOwnerPasswordR6(block, memo))) return 0;
            result = wanted | kOwnerBits;
        } else if (user) {
            result = owner || PDStdCheckEmptyOwnerPasswordR6(block, memo) ? wanted | kOwnerBits | PD_PERM_OPEN
                                                                     : PD_PERM_OPEN;
        } else {
            result = wanted | kOwnerBits;
        }
    } else if (wanted & PD_PERM_SECURE) {
        // An empty password is turned down at once here; an empty owner password counts only
        // together with a user password that passes, as tested further down.
        if (p.Empty()) return 0;
        if (PDStdCheckOwnerPasswordR6(p.bytes, p.length, block, memo)) {
            block->hasOwnerPassword = 1;
            state |= kStdAuthOwner;
            // When one password passes both tests it is recorded as the user password alone.
            if (PDStdCheckUserPasswordR6(p.bytes, p.length, block, memo)) {
                block->hasUserPassword = 1;
                block->hasOwnerPassword = 0;
                state |= kStdAuthUser;
            }
        } else {
            // An empty owner password lets a user password holder in as
            // owner.
            if (!PDStdCheckEmptyOwnerPasswordR6(block, memo)) return 0;
            if (!PDStdCheckUserPasswordR6(p.bytes, p.length, block, memo)) return 0;
            block->hasUserPassword = 1;
            block->hasOwnerPassword = 0;
            state |= kStdAuthOwner | kStdAuthUser;
        }
        result = wanted | kOwnerBits;
    } else if (PDStdCheckUserPasswordR6(p.bytes, p.length, block, memo)) {
        block->hasUserPassword = p.Empty() ? 0 : 1;
        state |= kStdAuthUser;
        // Owner rights follow when the same password passes both tests, or when a non-empty user
        // password meets an empty owner password. For an empty password the first test already
        // covers the empty owner password, so the second is skipped.
        const bool owner = PDStdCheckOwnerPasswordR6(p.bytes, p.length, block, memo) ||
                           (!p.Empty() && PDStdCheckEmptyOwnerPasswordR6(block, memo));
        if (owner) {
            block->hasOwnerPassword = 0;
            state |= kStdAuthOwner;
            result = wanted | kOwnerBits | PD_PERM_OPEN;
        } else {
            block->hasOwnerPassword = 1;
            result = PD_PERM_OPEN;
        }
    } else {
        if (p.Empty() || !PDStdCheckOwnerPasswordR6(p.bytes, p.length, block, memo)) return 0;
        // The password has just failed as the user password, so passing as the owner password
        // shows that the two differ, and both are marked as set.
        block->hasOwnerPassword = 1;
        block->hasUserPassword = 1;
        state |= kStdAuthOwner;
        result = wanted | kOwnerBits;
    }
    PDStdCheckPermsR6(block);
    // Both owner bits leave perms, so the caller sees them only through result.
    block->perms = block->rawPerms & ~kOwnerBits;
    return result | block->perms;
}

}  // namespace

uint32_t PDStdAuthorizeBlock(StdSecurityData* block, const PDStdFileID& id, const char* password, uint32_t wanted,
                             PDPasswordMemo** memo) {
    PDStdUnmaskScope unmasked(block);
    // Declared after the unmask scope and so destroyed before it: the snapshot is both taken and
    // put back while the block is unmasked.
    Restore restore(block);
    uint32_t result = 0;
    if (block->revision <= 1)
        result = LegacyAuthorize(block, MakeCandidate(password, kStdPasswordMaxR4), wanted);
    else if (block->revision <= 4)
        result = RC4Authorize(block, id, MakeCandidate(password, kStdPasswordMaxR4), wanted);
    else
        result = AESAuthorize(block, MakeCandidate(password, kStdPasswordMaxR6), wanted, memo);
    // Every success carries at least PD_PERM_OPEN or PD_PERM_SECURE, so zero can only mean
    // failure.
    if (result != 0) restore.Commit();
    return result;
}

StdSecurityData* PDStdReadSecurityData(CosObj dict, const PDStdFileID& id, PDPasswordMemo** memo) {
    // Frees the new block (wiped) when anything raises or throws.
    struct Owned {
        StdSecurityData* block;
        ~Owned() {
            if (!block) return;
            CosCryptWipe(block, sizeof *block);
            KEMemFree(block);
        }
    } owned{PDStdAllocSecurityData()};
    StdSecurityData* block = owned.block;
    if (CosObjGetType(dict) != kCosDict) {
        PDStdSetDefaultSecurity(block);
        // Clearing the guard's pointer hands the block to the caller, who has to free it from then
        // on.
        owned.block = nullptr;
        return block;
    }
    PDStdReadEncryptDict(dict, block);
    // What opening without a password gives.
    if (!block->attachmentsOnly && !(PDStdAuthorizeBlock(block, id, nullptr, PD_PERM_SECURE, memo) & PD_PERM_SECURE))
        block->hasOwnerPassword = 1;
    // Must follow the owner attempt. From revision 5 on, that attempt fails for an empty password
    // when nothing was authorised before, which sets hasOwnerPassword to 1; this call sets it back
    // to 0 if the empty password passes as both user and owner.
    if (!(PDStdAuthorizeBlock(block, id, nullptr, PD_PERM_OPEN, memo) & PD_PERM_OPEN)) block->hasUserPassword = 1;
    // The block starts with no cached permission answers, whatever the reading and the two
    // attempts left there.
    memset(block->permCache, 0, sizeof block->permCache);
    block->permCacheValid = 0;
    block->useStoredPerms = 0;
    owned.block = nullptr;
    return block;
}
