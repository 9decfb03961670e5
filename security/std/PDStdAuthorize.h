// Authorisation with the Standard handler: a password (or none) is tried
// as user and as owner password against a security data block, the file
// key is recovered, and the permission word is built from the file's
// permissions. Passwords are never kept: once a password has produced the
// keys, the block records only what it proved (PDStdAuthState), and the
// password fields are left blank.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "security/std/PDStdCommon.h"
#include "security/std/PDStdPasswordMemo.h"

// Permission word for password (null: none given) and the wanted rights
// (0x1 open, 0x2 change security). 0 means refused, and then the block is
// as it was. Bits: 0x1 open; 0x2 and 0x8000 owner; the rest are the
// file's permission bits. A failed check of the encrypted permissions
// raises 0x20030030 (the block is as it was). memo is where the document
// keeps the outcomes of the revision 6 password tests (null: none), which
// are then hashed at most once each.
uint32_t PDStdAuthorizeBlock(StdSecurityData* block, const PDStdFileID& id, const char* password, uint32_t wanted,
                             PDPasswordMemo** memo = nullptr);

// A new block from an encryption dictionary (or, for anything else, the
// default block for new encryption), with hasOwnerPassword and
// hasUserPassword set when opening without a password does not give
// those rights. Raises as PDStdReadEncryptDict and PDStdAuthorizeBlock;
// nothing is left allocated then. memo as for PDStdAuthorizeBlock: the
// tests made here answer the open that follows.
StdSecurityData* PDStdReadSecurityData(CosObj dict, const PDStdFileID& id, PDPasswordMemo** memo = nullptr);
