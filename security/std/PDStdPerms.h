// Permission answers of the Standard handler: which (object type,
// operation) pairs exist, how the permission bits of a file grant each of
// them, the answer cache in the security data block, and the evaluation
// of a request against a block (with a password test when a password
// comes with it).
#pragma once

#include <cstdint>

#include "include/PDSecurity.h"
#include "security/std/PDStdCommon.h"
#include "security/std/PDStdPasswordMemo.h"

// Whether operation is defined for object type (1 to 10; operations 1 to
// 31).
bool PDStdPermOperationDefined(PDPermReqObj objType, PDPermReqOpr operation) noexcept;
// Whether the permission word grants (object type, operation) for a
// revision; object type 9 through PDStdPermAnswerEmbedded. Operation 7 is
// granted for every type.
bool PDStdPermAnswer(PDPermReqObj objType, PDPermReqOpr operation, uint32_t perms, int32_t revision) noexcept;
bool PDStdPermAnswerEmbedded(PDPermReqOpr operation, uint32_t perms, int32_t revision) noexcept;
// table (11 rows of 32): 1 where PDStdPermAnswer grants, and for
// operation 7; *out = 4.
void PDStdFillPermTable(uint32_t perms, int32_t revision, int16_t* table, int16_t* out) noexcept;

// The permission table of a block (none: 0). Documents that encrypt only
// embedded files grant everything but a change of security without owner
// rights, which is also the result.
int16_t PDStdPermissionTableOf(const StdSecurityData* block, int16_t* table, int16_t* out) noexcept;
// Whether the metadata stream is encrypted: always, unless a crypt
// version above 3 says it is not (no block: true).
bool PDStdMetadataEncryptedOf(const StdSecurityData* block) noexcept;

// What a request evaluation needs besides the block: the file identifier
// for password tests, the document whose caches an owner grant resets
// (may be null), and the document's crypt-filter keys (fetching them all,
// and whether it holds them), which documents that encrypt only embedded
// files answer by. Without a procedure the keys count as missing. memo is
// where the document keeps the outcomes of its password tests (null: none).
struct PDStdEvalContext {
    PDStdFileID id;
    PDDoc doc = nullptr;
    PDPasswordMemo** memo = nullptr;
    bool (*fetchFilterKeys)(PDDoc doc) = nullptr;
    bool (*filterKeysHeld)(PDDoc doc) = nullptr;
};
// The answer to a request against block (null: refused), with password
// (null: none). Answers 1 for an object type above 10, 2 for an operation
// above 31, 3 for a pair that does not exist.
PDPermAnswer PDStdPermRequestEvalBlock(StdSecurityData* block, const PDStdEvalContext& context,
                                       PDPermReqObj objType, PDPermReqOpr operation, const char* password);

// The answer of the handler's request procedure: PDStdPermRequestEvalBlock,
// except for a document that encrypts only embedded files (revision 4 and
// above), where everything is granted but the embedded files themselves,
// which need the crypt-filter keys, and changing the security, which
// needs owner rights (answered 4, not to be remembered, when missing).
PDPermAnswer PDStdPermRequestBlock(StdSecurityData* block, const PDStdEvalContext& context, PDPermReqObj objType,
                                   PDPermReqOpr operation, const char* password);
