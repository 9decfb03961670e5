// Keys and password values of the Standard handler's AES-256 revisions (5
// and 6): the user and owner password tests, which recover the file key
// from UE or OE, the check of the encrypted permissions value, and the
// values a new security setting writes. Pure functions over a security
// data block; passwords are given as bytes (at most 127 count).
#pragma once

#include <cstdint>

#include "security/std/PDStdCommon.h"
#include "security/std/PDStdPasswordMemo.h"

// The password checks against U (user) or O with U (owner); on success
// the key from UE or OE fills the first keyLength bytes of fileKey when
// they are all zero, and must equal them otherwise. memo is where the
// document keeps the outcomes of these tests (null: none): a test it
// knows is not hashed again, and one it does not know is kept there.
bool PDStdCheckUserPasswordR6(const uint8_t* password, int32_t length, StdSecurityData* block,
                              PDPasswordMemo** memo = nullptr);
bool PDStdCheckOwnerPasswordR6(const uint8_t* password, int32_t length, StdSecurityData* block,
                               PDPasswordMemo** memo = nullptr);
// The owner test of the empty password through the no-password rounds.
bool PDStdCheckEmptyOwnerPasswordR6(StdSecurityData* block, PDPasswordMemo** memo = nullptr);
// Decrypts permsValue under the file key: raises 0x20030030 unless it
// carries the marker letters and 'T' or 'F'; sets encryptMetadata and
// rawPerms from it.
void PDStdCheckPermsR6(StdSecurityData* block);

// valueU (with fresh salts) and userKey = UE for the block's fileKey.
void PDStdComputeUserEntriesR6(StdSecurityData* block, const uint8_t* userPassword, int32_t length);
// valueO (with fresh salts, after valueU) and ownerKey = OE.
void PDStdComputeOwnerEntriesR6(StdSecurityData* block, const uint8_t* ownerPassword, int32_t length);
// permsValue from rawPerms and encryptMetadata, with random filler bytes.
void PDStdComputePermsR6(StdSecurityData* block);
