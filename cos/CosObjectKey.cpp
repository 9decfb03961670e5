// Per-object keys from a base key and the object's number and generation
// in the file being read or written.
#include "cos/CosObjectKey.h"

#include <algorithm>
#include <cstring>

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "crypto/CryptoMD5.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrBareParameter = 3;
// Version 3 interleaves number and generation and masks them.
constexpr uint8_t kVersion3Mask[5] = {0x3A, 0x91, 0x5C, 0xE7, 0x28};
constexpr uint8_t kSalt[4] = {'s', 'A', 'l', 'T'};
constexpr int32_t kDigestBytes = 16;

}  // namespace

// Wiping out before the checks makes each early return leave an empty key. The owner tests come
// before the version test, so the encryption dictionary gets an empty key even under a version
// that would otherwise hand back the base key.
void CosDeriveObjectKey(CosFileContext* context, const uint8_t* base, int32_t length, int32_t version,
                        CosCryptKey* out) {
    out->Wipe();
    if (!context || !base || length <= 0) return;
    const CosObj owner = context->currentObj;
    if (CosObjIsZero(owner)) return;
    // The encryption dictionary's own strings are stored as they are.
    if (!CosObjIsZero(context->crypt.encryptDict) && CosObjSame(owner, context->crypt.encryptDict)) return;
    if (version < 1 || version > 4) {
        out->Assign(base, length);
        return;
    }
    uint32_t n = 0;
    uint16_t g = 0;
    // An object the context cannot number is keyed as number 0, generation 0; under version 3 the
    // tail is then the mask itself.
    if (!context->GetFileObjNumAndGen(owner, &n, &g)) n = g = 0;
    uint8_t tail[5];
    if (version == 3) {
        // Number 0x012345 with generation 2 gives 45 02 23 00 01 here, and 7F 93 7F E7 29 once
        // masked.
        const uint8_t plain[5] = {uint8_t(n), uint8_t(g), uint8_t(n >> 8), uint8_t(g >> 8), uint8_t(n >> 16)};
        for (int i = 0; i < 5; ++i) tail[i] = plain[i] ^ kVersion3Mask[i];
    } else {
        // Low bytes first, number before generation: number 0x012345 with generation 2 gives 45 23
        // 01 02 00. Bits of the number above the low 24 do not reach the key.
        tail[0] = uint8_t(n);
        tail[1] = uint8_t(n >> 8);
        tail[2] = uint8_t(n >> 16);
        tail[3] = uint8_t(g);
        tail[4] = uint8_t(g >> 8);
    }
    CryptoMD5Context md5;
    CryptoMD5Init(&md5, false);
    CryptoMD5Update(&md5, base, uint32_t(length));
    CryptoMD5Update(&md5, tail, sizeof tail);
    if (version >= 3) CryptoMD5Update(&md5, kSalt, sizeof kSalt);
    CryptoMD5Final(&md5);
    // A 5-byte base key gives a 10-byte object key; a 16-byte one would give 21 and is held to the
    // 16 bytes the digest has.
    out->Assign(md5.digest, std::min(length + 5, kDigestBytes));
    // The context still holds the digest that the key was copied from, so it is cleared before the
    // stack frame goes.
    CosCryptWipe(&md5, sizeof md5);
    CosCryptWipe(tail, sizeof tail);
}

void CosComputeObjectKey(CosCryptKey* out, const CosCryptFilterInfoRec& record, _t_CosDoc* doc) {
    out->Wipe();
    if (record.method == kCosCryptNone || record.keyLength <= 0 || !doc) return;
    CosDeriveObjectKey(doc->fileContext, record.key, std::min(record.keyLength, kCosCryptMaxKeyBytes),
                       record.version, out);
}

void CosComputeOwnerObjectKey(CosCryptKey* out, const CosCryptFilterInfoRec& record, _t_CosDoc* doc) {
    out->Wipe();
    if (record.method == kCosCryptNone || record.keyLength <= 0 || !doc) return;
    CosFileContext* target = doc->saveInProgress;
    // Number and generation must be those of the file being written, so the save target is used
    // and not doc->fileContext. With no current object there, this raises instead of returning an
    // empty key as reading does.
    if (!target || CosObjIsZero(target->currentObj)) KERaiseFatal(kErrBareParameter);
    CosDeriveObjectKey(target, record.key, std::min(record.keyLength, kCosCryptMaxKeyBytes), record.version, out);
}

void CosComputeFileObjectKey(CosCryptKey* out, _t_CosDoc* doc) {
    out->Wipe();
    CosFileContext* context = doc ? doc->fileContext : nullptr;
    // Version 4 is turned away here, as are versions for which CosDeriveObjectKey would return the
    // base key unchanged.
    if (!context || context->crypt.version < 1 || context->crypt.version > 3) return;
    CosCryptKey fileKey;
    CosDocGetFileKey(doc, &fileKey);
    if (fileKey.Empty()) return;
    CosDeriveObjectKey(context, fileKey.bytes, fileKey.length, context->crypt.version, out);
}
