/*
 * Connects the document layer to the block-level Standard handler code. Each request looks up the
 * document's current or new block afresh, adds the file identifier and the password memo, and
 * passes them on. Blocks of another handler or another size count as absent, so callers get the
 * answer for no block. Keys go out as copies that must come back through PDStdFreeCryptKey, and
 * the free procedures wipe what they release.
 */
#include "security/std/PDStdProcs.h"

#include <algorithm>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "pd/PDDoc.h"
#include "security/PDDocSecurity.h"
#include "security/PDSecurityInternal.h"
#include "security/std/PDStdAuthorize.h"
#include "security/std/PDStdNewSecurity.h"
#include "security/std/PDStdPerms.h"
#include "support/KEMem.h"

namespace {

constexpr KEAtom kAtomStandard = 469;

StdSecurityData* StandardBlock(const _t_PDCryptHandlerEntry* entry, void* data) {
    // The handler's name is checked before the cast because another handler's data need not have
    // this layout.
    if (!entry || !data || PDCryptHandlerEntryName(entry) != kAtomStandard) return nullptr;
    auto* block = static_cast<StdSecurityData*>(data);
    return block->size == sizeof(StdSecurityData) ? block : nullptr;
}

}  // namespace

StdSecurityData* PDStdCurrentBlock(PDDoc doc) {
    return StandardBlock(PDDocGetCryptHandlerEntry(doc), PDDocGetCurrentSecurityData(doc));
}

StdSecurityData* PDStdNewBlock(PDDoc doc) {
    return StandardBlock(PDDocGetNewCryptHandlerEntry(doc), PDDocGetNewSecurityDataBlock(doc));
}

// Hands out the slot's address, not the memo, so that the first keep can store a new memo there.
PDPasswordMemo** PDStdDocPasswordMemo(PDDoc doc) { return doc ? &PDDocSec(doc).passwordMemo : nullptr; }

PDStdFileID PDStdDocFileID(PDDoc doc) {
    PDStdFileID id;
    const uint8_t* permanent = nullptr;
    int32_t length = 0;
    if (doc && CosDocGetID(PDDocGetCosDoc(doc), nullptr, &permanent, nullptr, &length) && permanent && length > 0) {
        // The identifier only points at the bytes CosDocGetID gave; nothing is copied here.
        id.bytes = permanent;
        id.length = length;
    }
    return id;
}

uint32_t PDStdAuthorizeWithPassword(PDDoc doc, StdSecurityData* block, const char* password, uint32_t wanted) {
    return PDStdAuthorizeBlock(block, PDStdDocFileID(doc), password, wanted, PDStdDocPasswordMemo(doc));
}

PDPermAnswer PDStdPermRequestEval(PDDoc doc, PDPermReqObj objType, PDPermReqOpr operation, const char* password) {
    StdSecurityData* block = PDStdCurrentBlock(doc);
    // The new security answers when there is no usable current block.
    if (!block) block = PDStdNewBlock(doc);
    PDStdEvalContext context;
    context.id = PDStdDocFileID(doc);
    context.doc = doc;
    context.memo = PDStdDocPasswordMemo(doc);
    return PDStdPermRequestEvalBlock(block, context, objType, operation, password);
}

uint32_t PDStdAuthorize(PDDoc doc, void* authData, uint32_t wanted) {
    StdSecurityData* block = PDStdCurrentBlock(doc);
    if (!block) return 0;
    // Zero stays zero below, so a failed test gains no rights; at revision 4 a result of 0x4 is
    // reported as 0xF04.
    uint32_t result = PDStdAuthorizeWithPassword(doc, block, static_cast<const char*>(authData), wanted);
    // Fill forms, accessibility, assembly and high-quality printing are
    // reported for these revisions whatever the file says; requests still
    // decide by the file's bits.
    if (result != 0 && block->revision >= 4) result |= 0x0F00u;
    return result;
}

void* PDStdNewSecurityData(PDDoc doc, CosObj encryptDict) {
    // The same identifier serves the read and the binding, so the stamp names the one the keys
    // were derived with.
    const PDStdFileID id = PDStdDocFileID(doc);
    StdSecurityData* block = PDStdReadSecurityData(encryptDict, id, PDStdDocPasswordMemo(doc));
    // A block read from a file holds the file's values and keys.
    if (CosObjGetType(encryptDict) == kCosDict) PDStdBindBlock(block, id);
    return block;
}

void PDStdGetCryptKeyEx(PDDoc doc, uint8_t** key, int32_t* keyLength, int32_t* cryptVersion) {
    // The outputs are cleared before the lookup, so without a block the caller sees null and 0.
    // cryptVersion is left untouched then.
    if (key) *key = nullptr;
    if (keyLength) *keyLength = 0;
    StdSecurityData* block = PDStdNewBlock(doc);
    if (!block || !key) return;
    // Copies always have room for the longest key, so that freeing can
    // wipe them whatever the block says by then.
    auto* copy = static_cast<uint8_t*>(KEMemCallocOrRaise(1, kStdMaxKeyLength));
    // A negative length becomes 0, and the caller still gets a buffer to free.
    const int32_t n = std::clamp(block->keyLength, 0, kStdMaxKeyLength);
    memcpy(copy, block->fileKey, size_t(n));
    *key = copy;
    if (keyLength) *keyLength = n;
    if (cryptVersion) *cryptVersion = block->version;
}

void PDStdGetCryptKey(PDDoc doc, uint8_t** key, int32_t* keyLength) {
    PDStdGetCryptKeyEx(doc, key, keyLength, nullptr);
}

void PDStdFreeCryptKey(PDDoc, uint8_t* key) {
    if (!key) return;
    // The wipe covers the full kStdMaxKeyLength, so only buffers of at least that size, as
    // PDStdGetCryptKeyEx makes them, may be passed.
    CosCryptWipe(key, kStdMaxKeyLength);
    KEMemFree(key);
}

void PDStdFreeSecurityData(PDDoc, void* securityData) {
    if (!securityData) return;
    auto* block = static_cast<StdSecurityData*>(securityData);
    const uint64_t size = block->size;
    // The block's own size bounds the wipe, so a block of 64 bytes is not written past its end.
    if (size >= 1 && size <= sizeof(StdSecurityData)) CosCryptWipe(block, size_t(size));
    KEMemFree(block);
}

void PDStdFreeAuthData(PDDoc, void* authData) {
    if (!authData) return;
    auto* password = static_cast<char*>(authData);
    // The password must end in a zero byte, as its length is measured here.
    CosCryptWipe(password, strlen(password));
    KEMemFree(password);
}

PDPermAnswer PDStdPermRequest(PDDoc doc, PDPermReqObj objType, PDPermReqOpr operation, void* authData) {
    StdSecurityData* block = PDStdCurrentBlock(doc);
    if (!block) block = PDStdNewBlock(doc);
    PDStdEvalContext context;
    context.id = PDStdDocFileID(doc);
    context.doc = doc;
    context.memo = PDStdDocPasswordMemo(doc);
    // These two procedures, which PDStdPermRequestEval leaves null, let documents that encrypt
    // only embedded files answer by their keys.
    context.fetchFilterKeys = PDDocFetchCryptFilterKeys;
    context.filterKeysHeld = PDDocCryptFiltersHaveKeys;
    return PDStdPermRequestBlock(block, context, objType, operation, static_cast<const char*>(authData));
}

int16_t PDStdGetPermissionTable(PDDoc doc, int16_t* table, int16_t* out) {
    // This reads the new security, not the current one; without a new block the result is 0 and
    // the table stays untouched.
    return PDStdPermissionTableOf(PDStdNewBlock(doc), table, out);
}

KEBool16 PDStdMetadataEncrypted(PDDoc doc) { return PDStdMetadataEncryptedOf(PDStdNewBlock(doc)) ? 1 : 0; }
