// New security data for the Standard handler: widening a client's block
// into a library-owned one, normalising it (revision, crypt version,
// method, key length, permissions) and deriving its O and U values and
// keys, and the copies the document layer asks for.
//
// Passwords are never kept once keys are derived. New security therefore
// keeps the O and U values and keys it inherits when nothing they depend
// on changes, and otherwise needs the passwords again: a block that would
// need a password the library no longer knows raises PD_ERR_AUTH_REFUSED.
#pragma once

#include <cstdint>

#include "include/PDSecurity.h"
#include "security/std/PDStdCommon.h"

// A library-owned 1064-byte copy of a client block (min(size, 1064) bytes
// of it, size set to 1064), unmasked; null for null or a block whose size
// is 0.
StdSecurityData* PDStdSecurityDataConvert(const StdSecurityData* client);
// Copies min(client size, 1064) bytes of block back over client (when both
// exist, differ and client's size is not 0), keeping the client's size.
void PDStdSecurityDataCopyBack(StdSecurityData* client, const StdSecurityData* block);

// Normalises block in place against the document's current new security
// data (old, may be null or block itself), derives its values and keys,
// blanks its password fields and raises the document's minor version.
// Keys derived anew for revisions 2 to 4 bind the document's file
// identifier, which is made first when the document has none. On a raise
// block is as it was.
void PDStdValidateBlock(PDDoc doc, StdSecurityData* block, StdSecurityData* old);

// Records that a block's values and keys are set, with a stamp of what
// they depend on (the normalised revision, version, method, key length,
// permissions and metadata flag, and the O and U values) and one of the
// file identifier the keys were derived with.
void PDStdBindBlock(StdSecurityData* block, const PDStdFileID& id) noexcept;
// Whether a bound block's keys were derived with this identifier, or
// with none.
bool PDStdBoundToID(const StdSecurityData* block, const PDStdFileID& id) noexcept;
bool PDStdBoundToNoID(const StdSecurityData* block) noexcept;

// Record procedures.
void PDStdValidateSecurityData(PDDoc doc, void* securityData);
KEBool16 PDStdObtainNewSecurityData(PDDoc doc, KEAtom* handlerName, void** newData, void* value1, void* value2,
                                    void* value3);
KEBool16 PDStdCopySecurityData(PDDoc target, CosObj targetDict, PDDoc source, CosObj sourceDict, void** data);
