// The legacy form of the Standard handler (revisions 0 and 1), whose
// dictionary carries /Owner, /User and /Perms: a password's key is the MD5
// of its bytes, the owner value holds the file key encrypted under the
// owner's key, and the permissions come from an RC4-encrypted value.
#pragma once

#include <cstdint>

#include "security/std/PDStdCommon.h"

// The key of a password (at most 32 bytes count): MD5 of its bytes, cut to
// keyLength (at most 16).
void PDStdLegacyPasswordKey(const StdSecurityData* block, const uint8_t* password, int32_t length,
                            uint8_t out[16]) noexcept;
// The owner test: on success out receives the file key decrypted from
// valueO.
bool PDStdLegacyCheckOwner(const StdSecurityData* block, const uint8_t passwordKey[16], uint8_t out[16]);
// The user test with a password's key.
bool PDStdLegacyCheckUser(const StdSecurityData* block, const uint8_t passwordKey[16]);
// The permission word under the block's fileKey: from permsValue
// (revision 1, checked; a mismatch raises 0x20030030) or from legacyPerms
// (revision 0, which also rebuilds permsValue in the revision 1 form).
uint32_t PDStdLegacyPermissions(StdSecurityData* block);
