#include "security/std/PDStdNewSecurity.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "crypto/CryptoRandom.h"
#include "include/PDModel.h"
#include "pd/PDDoc.h"
#include "security/PDDocSecurity.h"
#include "security/std/PDStdKeysAES.h"
#include "security/std/PDStdKeysRC4.h"
#include "security/std/PDStdMask.h"
#include "security/std/PDStdProcs.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "files/KEUnixHostServices.h"

namespace {

constexpr size_t kBlockSize = sizeof(StdSecurityData);

// The stamp lives in the block's last reserved word.
void PutStamp(StdSecurityData* block, uint32_t stamp) noexcept { memcpy(block->reserved3, &stamp, 4); }
uint32_t GetStamp(const StdSecurityData* block) noexcept {
    uint32_t stamp;
    memcpy(&stamp, block->reserved3, 4);
    return stamp;
}

// Revision, crypt version, method and key length as new security writes
// them, and the permission word with the bits each revision fixes.
void Normalise(StdSecurityData* b) noexcept {
    const int32_t r = b->revision;
    const bool short40 = b->version == 1 || b->keyLength == 5;
    auto set = [b](int32_t revision, int32_t version, uint32_t method, int32_t keyLength) {
        b->revision = revision;
        b->version = version;
        b->cryptMethod = method;
        b->keyLength = keyLength;
    };
    if (r == 0) {
        set(4, 4, 6, 16);
    } else if (r == 1) {
        set(2, 1, 2, 5);
    } else if (r == 2) {
        if (b->perms >= 0xFFFFFF00u && short40)
            set(2, 1, 2, 5);
        else if (short40)
            set(3, 1, 2, 5);
        else
            set(3, 2, 2, 16);
    } else if (r == 3) {
        set(3, 2, 2, short40 ? 5 : 16);
    } else if (r == 5 || r == 6) {
        set(r, 5, 7, 32);
    } else {
        set(4, 4, b->cryptMethod == 2 || b->cryptMethod == 3 ? 2 : 6, 16);
    }
    if (b->revision == 2)
        b->rawPerms = (b->perms & 0x3Cu) | 0xFFFFFFC0u;
    else
        b->rawPerms = (b->perms & 0xF3Cu) | 0xFFFFF0C0u;
    b->rawPerms &= ~0x3u;
}

// FNV-1a over what a block's values and keys depend on, normalised.
uint32_t Stamp(const StdSecurityData* block) noexcept {
    StdSecurityData view;
    memcpy(&view, block, kBlockSize);
    view.perms = block->rawPerms;
    Normalise(&view);
    uint32_t hash = 2166136261u;
    auto add = [&hash](const void* data, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    };
    add(&view.revision, sizeof view.revision);
    add(&view.version, sizeof view.version);
    add(&view.keyLength, sizeof view.keyLength);
    add(&view.cryptMethod, sizeof view.cryptMethod);
    add(&view.rawPerms, sizeof view.rawPerms);
    const uint8_t metadata = view.encryptMetadata ? 1 : 0;
    add(&metadata, 1);
    add(view.valueO, 48);
    add(view.valueU, 48);
    // The view held nothing secret beyond what the block shows; still,
    // leave no copy of the keys behind.
    CosCryptWipe(&view, kBlockSize);
    return hash;
}

// A 24-bit stamp of a file identifier, kept in the first reserved word
// beside the authorisation state.
uint32_t IDStamp(const PDStdFileID& id) noexcept {
    uint32_t hash = 2166136261u;
    hash = (hash ^ uint8_t(id.length)) * 16777619u;
    for (int32_t i = 0; i < id.length; ++i) hash = (hash ^ id.bytes[i]) * 16777619u;
    return hash & 0xFFFFFFu;
}
void PutIDStamp(StdSecurityData* block, uint32_t stamp) noexcept {
    for (int32_t i = 0; i < 3; ++i) block->reserved1[1 + i] = uint8_t(stamp >> (8 * i));
}
uint32_t GetIDStamp(const StdSecurityData* block) noexcept {
    return uint32_t(block->reserved1[1]) | uint32_t(block->reserved1[2]) << 8 | uint32_t(block->reserved1[3]) << 16;
}

// Makes the document's file identifier when it has none, so that keys
// bound to it stay valid through the saves (which keep its first element).
PDStdFileID EnsureFileID(PDDoc doc) {
    PDStdFileID id = PDStdDocFileID(doc);
    if (id.length > 0 || !doc) return id;
    uint8_t fresh[16];
    KEUUIDGenFromTime(fresh);
    CosDocSetID(doc->cosDoc, fresh, fresh, 16, 16);
    return PDStdDocFileID(doc);
}

bool Bound(const StdSecurityData* block) noexcept {
    return block && (block->reserved1[0] & kStdKeysBound) != 0;
}

int32_t FieldLength(const char* field, int32_t max) noexcept { return PDStdPasswordLength(field, max); }

const uint8_t* Bytes(const char* field) noexcept { return reinterpret_cast<const uint8_t*>(field); }

// The values and keys old holds, which stay valid while nothing they
// depend on changes.
void TakeValues(StdSecurityData* b, const StdSecurityData* old) noexcept {
    memcpy(b->valueO, old->valueO, sizeof b->valueO);
    memcpy(b->valueU, old->valueU, sizeof b->valueU);
    memcpy(b->ownerKey, old->ownerKey, sizeof b->ownerKey);
    memcpy(b->userKey, old->userKey, sizeof b->userKey);
    memcpy(b->fileKey, old->fileKey, sizeof b->fileKey);
}

// Revisions 2 to 4: O from the owner and user passwords, then the file key
// and U from the user password; or, when a password is not known, the
// values of old as long as they still apply.
void DeriveRC4(PDDoc doc, StdSecurityData* b, const StdSecurityData* old, bool userKnown, bool ownerKnown,
               bool anyNew) {
    if (userKnown && ownerKnown) {
        const PDStdFileID id = EnsureFileID(doc);
        if (!b->hasOwnerPassword) memcpy(b->ownerPassword, b->userPassword, sizeof b->ownerPassword);
        const int32_t owner = FieldLength(b->ownerPassword, kStdPasswordMaxR4);
        const int32_t user = FieldLength(b->userPassword, kStdPasswordMaxR4);
        PDStdComputeOwnerKey(b, Bytes(b->ownerPassword), owner);
        PDStdComputeOwnerValue(b, Bytes(b->userPassword), user);
        PDStdComputeUserEntries(b, id, Bytes(b->userPassword), user);
        PDStdBindBlock(b, id);
        return;
    }
    // Keys bound to the same revision, key, permissions and values: keep.
    StdSecurityData* probe = static_cast<StdSecurityData*>(KEMemCallocOrRaise(1, kBlockSize));
    memcpy(probe, b, kBlockSize);
    TakeValues(probe, old);
    const bool same = !anyNew && Bound(old) && old->revision >= 2 && old->revision <= 4 &&
                      Stamp(probe) == GetStamp(old);
    CosCryptWipe(probe, kBlockSize);
    KEMemFree(probe);
    if (!same) KERaiseFatal(PD_ERR_AUTH_REFUSED);
    TakeValues(b, old);
    PDStdAuthState(b) |= kStdKeysBound;
    PutIDStamp(b, GetIDStamp(old));
    PutStamp(b, Stamp(b));
}

// Revisions 5 and 6: a fresh random file key with new U, UE, O and OE when
// the user password is known; otherwise the file key, U and UE stay and
// only O and OE follow a new owner password.
void DeriveAES(StdSecurityData* b, const StdSecurityData* old, bool userKnown, bool ownerKnown) {
    const bool oldAES = old && (old->revision == 5 || old->revision == 6);
    if (userKnown) {
        if (!b->hasOwnerPassword) {
            memcpy(b->ownerPassword, b->userPassword, sizeof b->ownerPassword);
        } else if (b->hasUserPassword) {
            if (b->userPassword[0] == '\0') b->hasUserPassword = 0;
            if (b->ownerPassword[0] != '\0' &&
                memcmp(b->userPassword, b->ownerPassword, sizeof b->userPassword) == 0)
                b->hasOwnerPassword = 0;
        }
        if (!ownerKnown && b->hasOwnerPassword) KERaiseFatal(PD_ERR_AUTH_REFUSED);
        memset(b->fileKey, 0, sizeof b->fileKey);
        CryptoRandomBytesOrThrow(b->fileKey, 32);
        PDStdComputeUserEntriesR6(b, Bytes(b->userPassword), FieldLength(b->userPassword, kStdPasswordMaxR6));
        PDStdComputeOwnerEntriesR6(b, Bytes(b->ownerPassword), FieldLength(b->ownerPassword, kStdPasswordMaxR6));
        return;
    }
    if (!oldAES || !Bound(old)) KERaiseFatal(PD_ERR_AUTH_REFUSED);
    TakeValues(b, old);
    if (ownerKnown) {
        if (!b->hasOwnerPassword) memset(b->ownerPassword, 0, sizeof b->ownerPassword);
        PDStdComputeOwnerEntriesR6(b, Bytes(b->ownerPassword), FieldLength(b->ownerPassword, kStdPasswordMaxR6));
    }
}

int16_t MinorVersionFor(const StdSecurityData* b) noexcept {
    if (b->version == 1) return 3;
    if (b->version == 2 || b->version == 3) return 4;
    if (b->version == 5) return b->revision == 5 ? 8 : 9;
    return b->cryptMethod == 2 || b->cryptMethod == 3 ? 5 : 6;
}

StdSecurityData* NewPrivateCopy(const StdSecurityData* source) {
    auto* copy = static_cast<StdSecurityData*>(KEMemCallocOrRaise(1, kBlockSize));
    if (source) {
        const uint64_t size = source->size & 0xFFFFFFFFu;
        memcpy(copy, source, size == 0 || size > kBlockSize ? kBlockSize : size_t(size));
    }
    copy->size = kBlockSize;
    return copy;
}

void FreeBlock(StdSecurityData* block) noexcept {
    if (!block) return;
    CosCryptWipe(block, kBlockSize);
    KEMemFree(block);
}

}  // namespace

StdSecurityData* PDStdSecurityDataConvert(const StdSecurityData* client) {
    if (!client || (client->size & 0xFFFFFFFFu) == 0) return nullptr;
    StdSecurityData* copy = NewPrivateCopy(client);
    PDStdUnmaskPasswords(copy);
    return copy;
}

void PDStdSecurityDataCopyBack(StdSecurityData* client, const StdSecurityData* block) {
    if (!client || !block || client == block) return;
    const uint64_t size = client->size;
    if ((size & 0xFFFFFFFFu) == 0) return;
    memcpy(client, block, size > kBlockSize ? kBlockSize : size_t(size));
    client->size = size;
}

void PDStdBindBlock(StdSecurityData* block, const PDStdFileID& id) noexcept {
    PDStdAuthState(block) |= kStdKeysBound;
    PutIDStamp(block, IDStamp(id));
    PutStamp(block, Stamp(block));
}

bool PDStdBoundToID(const StdSecurityData* block, const PDStdFileID& id) noexcept {
    return GetIDStamp(block) == IDStamp(id);
}

bool PDStdBoundToNoID(const StdSecurityData* block) noexcept { return PDStdBoundToID(block, PDStdFileID()); }

void PDStdValidateBlock(PDDoc doc, StdSecurityData* block, StdSecurityData* old) {
    // Work on a copy so that a raise leaves the block as it was; old may be
    // the block itself.
    struct Cleanup {
        StdSecurityData* b = nullptr;
        StdSecurityData* prior = nullptr;
        ~Cleanup() {
            FreeBlock(b);
            FreeBlock(prior);
        }
    } cleanup;
    StdSecurityData* b = cleanup.b = NewPrivateCopy(block);
    StdSecurityData* prior = old ? (cleanup.prior = NewPrivateCopy(old)) : nullptr;

    Normalise(b);
    // Passwords the client leaves alone come from the data it replaces.
    // Blocks bound to keys keep no passwords, so those are then unknown
    // unless the flags say they are empty.
    const bool anyNew = b->newUserPassword || b->newOwnerPassword;
    if (prior) {
        if (!b->newUserPassword) {
            b->hasUserPassword = prior->hasUserPassword;
            memcpy(b->userPassword, prior->userPassword, sizeof b->userPassword);
        }
        if (!b->newOwnerPassword) {
            b->hasOwnerPassword = prior->hasOwnerPassword;
            memcpy(b->ownerPassword, prior->ownerPassword, sizeof b->ownerPassword);
        }
    }
    const bool priorBound = Bound(prior);
    const bool userKnown = b->newUserPassword || !b->hasUserPassword || !priorBound;
    const bool ownerKnown = b->newOwnerPassword || !priorBound || (!b->hasOwnerPassword && userKnown);
    if (b->revision <= 4) {
        DeriveRC4(doc, b, prior, userKnown, ownerKnown, anyNew);
    } else {
        DeriveAES(b, prior, userKnown, ownerKnown || !b->hasOwnerPassword);
        PDStdComputePermsR6(b);
    }

    b->newUserPassword = 0;
    b->newOwnerPassword = 0;
    memset(b->permCache, 0, sizeof b->permCache);
    b->permCacheValid = 0;
    // Whoever sets new security holds its rights.
    PDStdAuthState(b) |= kStdAuthUser | kStdAuthOwner;
    PDStdBlankPasswords(b);
    if (b->revision >= 5) PDStdBindBlock(b, PDStdFileID());
    PutStamp(b, Stamp(b));
    if (doc) CosDocRaiseMinorVersion(doc->cosDoc, MinorVersionFor(b));

    memcpy(block, b, kBlockSize);
}

void PDStdValidateSecurityData(PDDoc doc, void* securityData) {
    auto* client = static_cast<StdSecurityData*>(securityData);
    if (!client || (client->size & 0xFFFFFFFFu) == 0) return;
    StdSecurityData* old = PDStdNewBlock(doc);
    if ((client->size & 0xFFFFFFFFu) == kBlockSize) {
        PDStdUnmaskPasswords(client);
        PDStdValidateBlock(doc, client, old);
        return;
    }
    StdSecurityData* wide = PDStdSecurityDataConvert(client);
    try {
        PDStdValidateBlock(doc, wide, old);
    } catch (...) {
        FreeBlock(wide);
        throw;
    }
    PDStdSecurityDataCopyBack(client, wide);
    FreeBlock(wide);
}

KEBool16 PDStdObtainNewSecurityData(PDDoc doc, KEAtom*, void** newData, void*, void*, void*) {
    if (newData) *newData = nullptr;
    StdSecurityData* current = PDStdNewBlock(doc);
    if (!current) return 0;
    StdSecurityData* copy = NewPrivateCopy(current);
    copy->perms = current->rawPerms;
    if (current->revision <= 1 && copy->hasUserPassword && copy->userPassword[0] == '\0') {
        copy->hasUserPassword = 0;
        FreeBlock(copy);
        return 1;
    }
    try {
        PDStdValidateBlock(doc, copy, current);
    } catch (...) {
        FreeBlock(copy);
        throw;
    }
    if (newData)
        *newData = copy;
    else
        FreeBlock(copy);
    return 1;
}

KEBool16 PDStdCopySecurityData(PDDoc, CosObj, PDDoc source, CosObj, void** data) {
    if (!data) return 1;
    StdSecurityData* from = source ? PDStdCurrentBlock(source) : nullptr;
    StdSecurityData* copy = NewPrivateCopy(from);
    if (!from) {
        memset(copy, 0, kBlockSize);
        copy->size = kBlockSize;
    }
    PDStdBlankPasswords(copy);
    *data = copy;
    return 1;
}
