/*
 * Encrypts, restores and wipes the password fields of a security data block. One RC4 transform
 * serves for masking and unmasking, since applying it twice under the same key gives the fields
 * back. maskKey is both key and state: zero means the fields are not masked.
 */
#include "security/std/PDStdMask.h"

#include <cstddef>

#include "crypto/CryptoRC4.h"
#include "crypto/CryptoRandom.h"

namespace {

// Both password fields through RC4 under the block's mask key (each field
// from the start of the key stream); false, with nothing changed, when no
// cipher state could be made.
bool Transform(StdSecurityData* block) noexcept {
    uint8_t key[8];
    for (int32_t i = 0; i < 8; ++i) key[i] = uint8_t(block->maskKey >> (8 * i));
    // Both states are made before either field is touched, so a failure cannot leave one field
    // masked and the other plain.
    CryptoRC4State* user = CryptoRC4Create(key, sizeof key);
    CryptoRC4State* owner = CryptoRC4Create(key, sizeof key);
    CosCryptWipe(key, sizeof key);
    const bool made = user && owner;
    if (made) {
        CryptoRC4Crypt(user, block->userPassword, block->userPassword, sizeof block->userPassword);
        CryptoRC4Crypt(owner, block->ownerPassword, block->ownerPassword, sizeof block->ownerPassword);
    }
    CryptoRC4Destroy(user);
    CryptoRC4Destroy(owner);
    return made;
}

}  // namespace

void PDStdMaskPasswords(StdSecurityData* block) noexcept {
    if (!block || block->size != sizeof(StdSecurityData) || block->maskKey != 0) return;
    uint64_t key = 0;
    // A random key of zero is refused, as it would read as not masked.
    if (!CryptoRandomBytes(&key, sizeof key) || key == 0) return;
    block->maskKey = key;
    if (!Transform(block)) block->maskKey = 0;
}

void PDStdUnmaskPasswords(StdSecurityData* block) noexcept {
    if (!block || block->size != sizeof(StdSecurityData) || block->maskKey == 0) return;
    Transform(block);
    block->maskKey = 0;
}

void PDStdBlankPasswords(StdSecurityData* block) noexcept {
    if (!block || block->size < offsetof(StdSecurityData, perms)) return;
    CosCryptWipe(block->userPassword, sizeof block->userPassword);
    CosCryptWipe(block->ownerPassword, sizeof block->ownerPassword);
    // A shorter block may end before maskKey, and clearing it there would write past the block.
    if (block->size >= offsetof(StdSecurityData, maskKey) + sizeof block->maskKey) block->maskKey = 0;
}
