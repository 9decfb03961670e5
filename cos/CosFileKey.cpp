// The file key of a document's source file: set by the security layer once
// a handler has authorised the document, kept scrambled in the file
// context, and the base of every per-object key of that file.
#include <algorithm>
#include <cstring>

#include "cos/CosCrypt.h"
#include "cos/CosCryptParams.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectKey.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrBadParameter = 0x40000003;

CosFileContext* SourceOrRaise(_t_CosDoc* doc) {
    if (!doc || !doc->fileContext) KERaiseFatal(kErrBadParameter);
    return doc->fileContext;
}

// The object the file's trailer names as its encryption dictionary, when
// it is an indirect object; its strings are never encrypted.
CosObj TrailerEncryptDict(CosFileContext* context) {
    Obj value;
    if (!context->TrailerEncrypt(&value) || value->Type() != kCosParseReference) return CosNullObj();
    return context->GetOrMakeObj(value->objNum, value->generation);
}

// Drops the loaded catalog when it is as read from the file, so that the
// next use reads it again with the key now in place.
void RevertCatalog(_t_CosDoc* doc) {
    if (!CosHandleIsIndirect(doc->root)) return;
    ObjMasterHolder holder;
    CosObjGetMaster(holder, doc->root);
    if (!holder || !holder->indirect || holder->type == kCosTypeNotLoaded) return;
    // Changed in memory, or in use elsewhere: it stays.
    if (holder->serial != 0 || holder->lockCount > 1) return;
    holder->Unload();
}

}  // namespace

bool CosDocHasFileKey(_t_CosDoc* doc) { return doc && doc->fileContext && !doc->fileContext->fileKey.Empty(); }

void CosDocSetFileKey(_t_CosDoc* doc, int32_t version, const uint8_t* key, int32_t length) {
    CosFileContext* context = SourceOrRaise(doc);
    if (length > kCosCryptMaxKeyBytes) KERaiseFatal(kErrBadParameter);
    const bool hasKey = key && length > 0;
    // A key is kept only for a version that has keys.
    if (hasKey && CosCryptGetKeyLength(version) < 0) KERaiseFatal(kErrBadParameter);
    context->fileKey.Wipe();
    context->crypt.version = version;
    if (CosObjIsZero(context->crypt.encryptDict)) context->crypt.encryptDict = TrailerEncryptDict(context);
    if (!hasKey) return;
    const int32_t kept = std::min(length, CosCryptGetKeyLength(version));
    CosCryptKey scrambled;
    scrambled.Assign(key, kept);
    CosCryptScramble(scrambled.bytes, kept);
    context->fileKey.Assign(scrambled.bytes, kept);
}

void CosDocInstallFileKey(_t_CosDoc* doc, int32_t version, const uint8_t* key, int32_t length) {
    CosDocSetFileKey(doc, version, key, length);
    const bool wasDirty = CosDocIsDirty(doc);
    const KEErrorCode code = KECatchRaise([&] {
        // A rebuilt file's object streams can be read now.
        doc->fileContext->AddDeferredObjStmMembers();
        RevertCatalog(doc);
        CosObjGetType(doc->root);
        if (doc->fileContext->catalogVersionPending) doc->fileContext->ResolveCatalogVersion();
    });
    if (!wasDirty) doc->SetDirty(false);
    if (code) KERaiseFatal(code);
}

void CosDocSetMetadataPlain(_t_CosDoc* doc, bool plain) { SourceOrRaise(doc)->metadataPlain = plain; }

void CosDocGetFileKey(_t_CosDoc* doc, CosCryptKey* out) {
    out->Wipe();
    if (!CosDocHasFileKey(doc)) return;
    const CosCryptKey& stored = doc->fileContext->fileKey;
    out->Assign(stored.bytes, stored.length);
    CosCryptScramble(out->bytes, out->length);
}
