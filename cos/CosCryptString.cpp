// Strings of encrypted files: RC4 with the file's per-object key for files
// without crypt filters, else the string filter's method (RC4, AES, or the
// security handler's own procedure) with that filter's per-object key.
#include "cos/CosCryptString.h"

#include <cstring>

#include "cos/CosCryptBuffer.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosGlobals.h"
#include "cos/CosObjectKey.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomIdentity = 766;
constexpr KEErrorCode kErrCryptFilterMissing = 0x40010009;

int32_t CallProc(CosCryptProc proc, _t_CosDoc* doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                 int32_t destinationSize, int32_t sourceLength, uint32_t objNum, uint16_t generation) {
    if (!proc) return 0;
    return proc(CosDocHandle(doc), filter, destination, source, destinationSize, sourceLength, int32_t(generation),
                int32_t(objNum));
}

}  // namespace

int32_t CosCryptCallFilterProc(_t_CosDoc* doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                               int32_t destinationSize, int32_t sourceLength, uint32_t objNum, uint16_t generation) {
    return CallProc(CosGlobalsGet()->encryptProc, doc, filter, destination, source, destinationSize, sourceLength,
                    objNum, generation);
}

int32_t CosCryptCallDecryptProc(_t_CosDoc* doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                                int32_t destinationSize, int32_t sourceLength, uint32_t objNum, uint16_t generation) {
    return CallProc(CosGlobalsGet()->decryptProc, doc, filter, destination, source, destinationSize, sourceLength,
                    objNum, generation);
}

void CosStringDecryptor::Prepare() {
    mode_ = kNone;
    CosFileContext* context = doc_ ? doc_->fileContext : nullptr;
    if (!context || context->plainData || context->crypt.version == 0) return;
    if (!CosDocUsesStrCryptFilter(doc_, false)) {
        CosComputeFileObjectKey(&key_, doc_);
        if (!key_.Empty()) mode_ = kRC4;
        return;
    }
    const int32_t filter = context->crypt.stringFilter;
    if (filter < 0 || filter == int32_t(kAtomIdentity)) return;
    CosCryptFilterInfoRec record;
    CosCryptFilterInfoInit(&record, 0);
    if (!CosDocGetCryptFilterInfo(doc_, KEAtom(filter), &record, false)) KERaiseFatal(kErrCryptFilterMissing);
    if (record.method != kCosCryptNone) {
        CosComputeObjectKey(&key_, record, doc_);
        method_ = record.method;
        CosCryptFilterInfoClear(&record);
        if (key_.Empty()) return;
        mode_ = CosCryptIsAES(method_) ? kAES : kRC4;
        return;
    }
    CosCryptFilterInfoClear(&record);
    filter_ = uint32_t(filter);
    if (!context->GetFileObjNumAndGen(context->currentObj, &objNum_, &generation_)) objNum_ = generation_ = 0;
    mode_ = kHandler;
}

CosStringDecryptor::Result CosStringDecryptor::Decrypt(const uint8_t* bytes, size_t length, KE_vector<uint8_t>* out) {
    if (mode_ == kUnknown) Prepare();
    switch (mode_) {
        case kRC4:
            if (length > 0x7FFFFFFF) return kFailed;
            out->resize(length);
            if (length > 0) CosCryptRC4Buffer(bytes, int32_t(length), out->data(), key_.bytes, key_.length);
            return kDecrypted;
        case kAES:
            return CosCryptAESDecryptBuffer(bytes, length, key_.bytes, key_.length, method_, out) ? kDecrypted
                                                                                                 : kFailed;
        case kHandler: {
            if (length > 0x7FFFFFFF) return kFailed;
            const int32_t room = CosCryptCallDecryptProc(doc_, KEAtom(filter_), nullptr, bytes, 0, int32_t(length),
                                                         objNum_, generation_);
            if (room <= 0) return kAsStored;
            out->assign(size_t(room), 0);
            const int32_t made = CosCryptCallDecryptProc(doc_, KEAtom(filter_), out->data(), bytes, room,
                                                         int32_t(length), objNum_, generation_);
            if (made < 0 || made > room) {
                out->clear();
                return kFailed;
            }
            out->resize(size_t(made));
            return kDecrypted;
        }
        default:
            return kAsStored;
    }
}
