// Reading a Standard encryption dictionary into a security data block:
// the revision, the O and U values (or the legacy /Owner, /User and
// /Perms), the permissions, the crypt version and key length, the /StdCF
// crypt filter's method and, for the AES-256 revisions, OE, UE and Perms.
#pragma once

#include "include/CosObj.h"
#include "security/std/PDStdCommon.h"

// A new zeroed 1064-byte block from the library's allocator (raising when
// memory runs out): size 1064, encryptMetadata 1.
StdSecurityData* PDStdAllocSecurityData();
// The block a new encryption starts from: revision 4, crypt version 4,
// AESV2 with a 16-byte key, /P 0xFFFFFFFC.
void PDStdSetDefaultSecurity(StdSecurityData* block) noexcept;

// /O, /U and /P (revision 2 values: crypt version 1, 5-byte key).
void PDStdReadEncryptDictR2(CosObj dict, StdSecurityData* block);
// The revision 2 values, then /V and /Length with their checks.
void PDStdReadEncryptDictR3(CosObj dict, StdSecurityData* block);
// The whole dictionary by its /R. Raises 0x20030030 for a bad /R, a bad
// legacy /Perms or a key longer than the version (or the block) allows,
// 0x2003004D for /R 7 and above or /V above 5, 0x2003006A for a key
// below 40 bits, 0x20030079 for an unknown /StdCF method, and the Cos
// layer's type errors for entries of the wrong type.
void PDStdReadEncryptDict(CosObj dict, StdSecurityData* block);
