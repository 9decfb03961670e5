// Decrypting a stream's own data as it is opened: the file's per-object
// key for files without crypt filters, else the default stream filter
// (RC4, AES, or the security handler's own stream through the "Crypt"
// filter). Data a stream's own Crypt stage covers is left to that stage.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosCryptStream.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectKey.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "filters/CosFilterRegistry.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomCrypt = 602;
constexpr KEAtom kAtomIdentity = 766;
constexpr KEAtom kAtomMetadata = 1952;
constexpr KEErrorCode kErrCryptFilterMissing = 0x40010009;
constexpr KEErrorCode kErrNoMemory = 0x40000002;

// A missing /Type, or one that is not a name, means the stream is not metadata.
bool IsMetadata(CosObj dict) {
    const CosObj type = CosDictGet(dict, kAtomType);
    return CosObjGetType(type) == kCosName && CosNameAtomIfKnown(type) == kAtomMetadata;
}

// The security handler's stream, through the registered "Crypt" filter.
void OpenHandlerStream(_t_CosDoc* doc, KEAtom filter, KEIOStmPtr& stream) {
    // The handler is given the filter's name, so that it can tell which filter is meant. stream is
    // replaced only after the open succeeded; on failure the reference in below is closed here and
    // stream stays as it was.
    const CosFilterHandlerRec* crypt = CosFilterRegistryLookup(kAtomCrypt);
    if (!crypt || !crypt->openDecode) KERaiseFatal(kErrCryptFilterMissing);
    const CosObj name = CosNewName(doc, 0, filter);
    KEStm below = KEIOStmGetKEStm(stream);
    KEStm opened = nullptr;
    const KEErrorCode code = KECatchRaise([&] { opened = crypt->openDecode(CosDocHandle(doc), below, 1, name, 0); });
    if (code || !opened) {
        KEStmClose(below);
        // A handler that returns no stream without raising is reported as lack of memory.
        KERaiseFatal(code ? code : kErrNoMemory);
    }
    KEIOStmPtr wrapped;
    KEIOStmFromKEStm(wrapped, opened, 0);
    stream = std::move(wrapped);
}

}  // namespace

// Picks one of three ways: RC4 under a per-object key, the handler's stream, or the default
// filter's method and key. Where no decryption applies, stream is left untouched.
void CosStreamDecryptOwnData(_t_CosDoc* doc, CosObj dict, int64_t length, KEIOStmPtr& stream) {
    CosFileContext* context = doc ? doc->fileContext : nullptr;
    if (!context || context->plainData || context->crypt.version == 0) return;
    if (context->metadataPlain && IsMetadata(dict)) return;
    const int32_t version = context->crypt.version;
    // Without a file key, even versions 1 to 3 go on to the default stream filter below.
    if (version >= 1 && version <= 3 && CosDocHasFileKey(doc)) {
        CosCryptKey key;
        CosComputeFileObjectKey(&key, doc);
        if (key.Empty()) return;
        KEIOStmPtr decrypted;
        CosOpenDecryptStream(decrypted, stream, length, key, kCosCryptV2);
        stream = std::move(decrypted);
        return;
    }
    // Any name found here means the stream has its own Crypt stage; decrypting now as well would
    // run the data through a cipher twice.
    if (CosStreamDictCryptFilterName(dict) != -1) return;
    const int32_t filter = context->crypt.streamFilter;
    // An unset default (-1) and Identity both mean that the data is stored unencrypted.
    if (filter < 0 || filter == int32_t(kAtomIdentity)) return;
    CosCryptFilterInfoRec record;
    CosCryptFilterInfoInit(&record, 0);
    // A default filter that is named but not defined raises, so that ciphertext is not passed on
    // as stream data.
    if (!CosDocGetCryptFilterInfo(doc, KEAtom(filter), &record, false)) KERaiseFatal(kErrCryptFilterMissing);
    const int32_t method = record.method;
    if (method == kCosCryptNone) {
        CosCryptFilterInfoClear(&record);
        OpenHandlerStream(doc, KEAtom(filter), stream);
        return;
    }
    CosCryptKey key;
    CosComputeObjectKey(&key, record, doc);
    // The record holds the key in the clear and is wiped as soon as the object key is derived,
    // before the open below can raise. The method was copied out earlier because the wipe zeroes
    // it too.
    CosCryptFilterInfoClear(&record);
    if (key.Empty()) return;
    KEIOStmPtr decrypted;
    CosOpenDecryptStream(decrypted, stream, length, key, method);
    stream = std::move(decrypted);
}
