// The encryption of strings and stream data as a save target writes them.
#include "cos/CosCryptTarget.h"

#include <algorithm>

#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosObjectKey.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomIdentity = 766;
constexpr KEErrorCode kErrCryptFilterMissing = 0x40010009;
constexpr KEErrorCode kErrBareParameter = 3;

bool Encrypts(const CosFileContext* target) { return target && !target->plainData && target->crypt.version != 0; }

// The key of the target's current object under a version 1 to 3 file key.
void FileObjectKey(CosFileContext* target, CosTargetCrypt* out) {
    const int32_t version = target->crypt.version;
    if (version >= 1 && version <= 3) {
        CosCryptKey fileKey;
        CosFileContextGetFileKey(target, &fileKey);
        CosDeriveObjectKey(target, fileKey.bytes, fileKey.length, version, &out->key);
    }
    if (out->key.Empty()) KERaiseFatal(kErrCryptFilterMissing);
    out->kind = CosTargetCrypt::kKey;
    out->method = kCosCryptV2;
}

// The document's own filter named filter, for the target's current object.
void FilterKey(CosFileContext* target, KEAtom filter, CosTargetCrypt* out) {
    _t_CosDoc* doc = target->doc;
    CosCryptFilterInfoRec record;
    CosCryptFilterInfoInit(&record, 0);
    // The filters the save set up for the target; a target made without
    // them writes with the document's own.
    if (!CosCryptParamsGetFilter(target->crypt, filter, &record) &&
        !CosDocGetCryptFilterInfo(doc, filter, &record, true))
        KERaiseFatal(kErrCryptFilterMissing);
    if (CosObjIsZero(target->currentObj)) {
        CosCryptFilterInfoClear(&record);
        KERaiseFatal(kErrBareParameter);
    }
    if (record.method == kCosCryptNone) {
        CosCryptFilterInfoClear(&record);
        out->kind = CosTargetCrypt::kHandler;
        out->filter = filter;
        if (!target->GetFileObjNumAndGen(target->currentObj, &out->objNum, &out->generation))
            out->objNum = out->generation = 0;
        return;
    }
    if (record.keyLength > 0)
        CosDeriveObjectKey(target, record.key, std::min(record.keyLength, kCosCryptMaxKeyBytes), record.version,
                           &out->key);
    out->method = record.method;
    CosCryptFilterInfoClear(&record);
    if (out->key.Empty()) KERaiseFatal(kErrCryptFilterMissing);
    out->kind = CosTargetCrypt::kKey;
}

}  // namespace

void CosFileContextGetFileKey(const CosFileContext* context, CosCryptKey* out) {
    out->Wipe();
    if (!context || context->fileKey.Empty()) return;
    out->Assign(context->fileKey.bytes, context->fileKey.length);
    CosCryptScramble(out->bytes, out->length);
}

void CosTargetStringCrypt(CosFileContext* target, CosTargetCrypt* out) {
    out->kind = CosTargetCrypt::kPlain;
    out->key.Wipe();
    if (!Encrypts(target)) return;
    const int32_t version = target->crypt.version;
    if (version >= 1 && version <= 3) return FileObjectKey(target, out);
    const int32_t filter = target->crypt.stringFilter;
    if (filter < 0 || filter == int32_t(kAtomIdentity)) return;
    FilterKey(target, KEAtom(filter), out);
}

void CosTargetStreamCrypt(CosFileContext* target, int32_t ownFilter, CosTargetCrypt* out) {
    out->kind = CosTargetCrypt::kPlain;
    out->key.Wipe();
    if (!Encrypts(target)) return;
    const int32_t version = target->crypt.version;
    if (version >= 1 && version <= 3) return FileObjectKey(target, out);
    const int32_t filter = ownFilter >= 0 ? ownFilter : target->crypt.streamFilter;
    if (filter < 0 || filter == int32_t(kAtomIdentity)) return;
    FilterKey(target, KEAtom(filter), out);
}
