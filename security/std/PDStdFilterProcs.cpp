// The Standard handler's crypt-filter procedures: it serves the /StdCF
// filter only, with the file key of its security data; the document
// layer does the decryption itself.
#include <cstring>

#include "pd/PDDoc.h"
#include "security/std/PDStdPerms.h"
#include "security/std/PDStdProcs.h"

namespace {

constexpr KEAtom kAtomStdCF = 2065;

}  // namespace

KEBool16 PDStdAuthorizeFilter(CosDoc doc, KEAtom filter, CosObj, uint16_t, uint16_t) {
    if (filter != kAtomStdCF) return 0;
    return PDStdPermRequestEval(PDDocFromCosDoc(doc), 1, 8, nullptr) == PD_PERM_GRANTED ? 1 : 0;
}

int32_t PDStdGetFilterKey(CosDoc doc, KEAtom filter, uint8_t** key, uint16_t forEncrypt, uint16_t) {
    if (key) *key = nullptr;
    if (filter != kAtomStdCF || !key) return 0;
    PDDoc pdDoc = PDDocFromCosDoc(doc);
    return PDStdFilterKeyOf(PDStdCurrentBlock(pdDoc), PDStdNewBlock(pdDoc), forEncrypt != 0, key);
}

int32_t PDStdFilterKeyOf(StdSecurityData* current, StdSecurityData* next, bool forEncrypt, uint8_t** key) {
    *key = nullptr;
    // Data is decrypted with the security it was written with, and
    // encrypted with the security it is about to be written with.
    StdSecurityData* block = forEncrypt ? (next ? next : current) : current;
    if (!block || block->keyLength <= 0 || block->keyLength > kStdMaxKeyLength) return 0;
    *key = block->fileKey;
    return block->keyLength;
}

void PDStdOpenDecryptStream(CosDoc, KEAtom, PDCryptStreamRec* stm, uint16_t, CosObj, int32_t) {
    if (!stm) return;
    stm->count = 0;
    stm->cursor = nullptr;
    stm->base = nullptr;
    stm->lengthHint = 0;
    if (stm->procs) {
        stm->procs->fill = nullptr;
        stm->procs->unget = nullptr;
        stm->procs->reset = nullptr;
        stm->procs->close = nullptr;
    }
}
