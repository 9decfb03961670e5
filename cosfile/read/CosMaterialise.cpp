// Turning parse-tree objects into Cos objects of a document: direct values
// for trailer entries and the elements of loaded objects, and the value of
// an indirect object's master when its body is read from the file.
// References become the file's indirect objects (null when no section
// lists them in use). Nothing here marks the document changed.
#include <cstring>

#include "cos/ArrayBody.h"
#include "cos/CosCollection.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosCryptString.h"
#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cos/StringBody.h"
#include "cos/CosObjHelpers.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosFileRepair.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "include/KEWarningHFT.h"
#include "support/KEExceptions.h"

namespace {

CosObj MaterialiseDirect(_t_CosDoc* doc, const Obj& object, CosStringDecryptor* decryptor);

// Fills the body of the composite self (an array or dictionary master)
// with the elements of object.
void FillComposite(_t_CosDoc* doc, ObjMaster* self, const Object* object, CosStringDecryptor* decryptor) {
    if (object->Type() == kCosParseArray) {
        const auto* array = static_cast<const ArrayObject*>(object);
        ArrayBody* body = self->GetArrayBody();
        int32_t i = 0;
        for (const Obj& element : array->elements)
            body->InsertAt(i++, MaterialiseDirect(doc, element, decryptor), self->handle, true);
        return;
    }
    const auto* dict = static_cast<const DictObject*>(object);
    DictBody* body = self->GetDictBody();
    for (const auto& [key, value] : dict->entries)
        body->Put(key.Key(), MaterialiseDirect(doc, value, decryptor), self->handle, true);
}

// The body of a string read from the file: decrypted when a decryptor is
// given and the file's encryption covers it. Bytes that do not decrypt
// (a damaged string, a wrong key) are kept as stored, with a warning,
// rather than lost.
StringBody* NewStringBody(_t_CosDoc* doc, const KE_basic_string<char>& bytes, CosStringDecryptor* decryptor) {
    if (decryptor) {
        KE_vector<uint8_t> plain;
        switch (decryptor->Decrypt(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &plain)) {
            case CosStringDecryptor::kDecrypted:
                return new StringBody(doc->storage, reinterpret_cast<const char*>(plain.data()), plain.size());
            case CosStringDecryptor::kFailed: {
                uint32_t number = 0;
                uint16_t generation = 0;
                CosFileContext* context = doc->fileContext;
                if (context) context->GetFileObjNumAndGen(context->currentObj, &number, &generation);
                XrefSendWarning(doc, KE_WARNING_XREF_STRING_NOT_DECRYPTED, number, generation);
                break;
            }
            default:
                break;
        }
    }
    return new StringBody(doc->storage, bytes.data(), bytes.size());
}

void SetValue(ObjMaster* master, const Obj& body, CosStringDecryptor* decryptor);
void SetStream(ObjMaster* master, const StreamObject* stream, CosStringDecryptor* decryptor);

// A stream met as a direct value (not PDF, but writers make them, most
// often as a page's /Contents) becomes a new indirect stream over its
// data, so that the object holding it keeps it. The data of an encrypted
// file would need the key of the object around it, which no stream of its
// own has: there the value is dropped, and so it is when the stream
// cannot be made.
CosObj DirectStream(_t_CosDoc* doc, const Obj& object, CosStringDecryptor* decryptor) {
    CosFileContext* context = doc->fileContext;
    if (!context || (decryptor && !context->plainData && context->crypt.version != 0)) return CosNewNull();
    ObjMasterHolder holder;
    const CosObj obj = doc->storage->NewIndirect(&holder);
    const KEErrorCode code =
        KECatchRaise([&] { SetStream(holder.get(), static_cast<const StreamObject*>(object.get()), nullptr); });
    if (code == 0) {
        holder->Touch();
        return obj;
    }
    holder.Reset();
    KECatchRaise([&] { doc->storage->Free(obj); });
    const uint32_t system = (uint32_t(code) >> 16) & 0xFF;
    if (code == kCosErrKeepAsIs || (system != 1 && system != 2)) KERaiseFatal(code);
    return CosNewNull();
}

CosObj MaterialiseDirect(_t_CosDoc* doc, const Obj& object, CosStringDecryptor* decryptor) {
    switch (object->Type()) {
        case kCosParseInteger:
            return CosNewInteger64(doc, false, object->GetInt64());
        case kCosParseReal:
            return CosNewRealDigits(doc, false, static_cast<const RealObject*>(object.get())->digits,
                                    object->GetReal());
        case kCosParseBoolean:
            return CosNewBoolean(doc, false, object->GetBoolean());
        case kCosParseName:
            return CosNewNameFromKey(doc, false, object->GetName());
        case kCosParseString: {
            const auto& bytes = static_cast<const StringObject*>(object.get())->bytes;
            return CosNewComposite(doc, false, NewStringBody(doc, bytes, decryptor), kCosString);
        }
        case kCosParseArray: {
            ObjMasterHolder holder;
            const CosObj obj = CosNewComposite(doc, false, new ArrayBody(doc->storage, int32_t(object->Count())),
                                               kCosArray, &holder);
            FillComposite(doc, holder.get(), object.get(), decryptor);
            return obj;
        }
        case kCosParseDict: {
            ObjMasterHolder holder;
            const CosObj obj = CosNewComposite(doc, false, new DictBody(doc->storage, int32_t(object->Count())),
                                               kCosDict, &holder);
            FillComposite(doc, holder.get(), object.get(), decryptor);
            return obj;
        }
        case kCosParseStream:
            return DirectStream(doc, object, decryptor);
        case kCosParseReference: {
            if (!doc->fileContext) return CosNewNull();
            const CosObj obj = doc->fileContext->GetOrMakeObj(object->objNum, object->generation);
            return CosObjIsZero(obj) ? doc->storage->MissingIndirectHandle() : obj;
        }
        default:
            return CosNewNull();
    }
}

}  // namespace

CosObj CosMaterialiseDirect(_t_CosDoc* doc, const Obj& object) { return MaterialiseDirect(doc, object, nullptr); }

void CosMasterSetFromParsed(ObjMaster* master, const Obj& body, bool decryptStrings) {
    CosStringDecryptor decryptor(master->Doc());
    try {
        SetValue(master, body, decryptStrings ? &decryptor : nullptr);
    } catch (...) {
        // A value that could not be built whole is not kept: the object
        // stays not loaded.
        master->Unload();
        throw;
    }
}

namespace {

void SetValue(ObjMaster* master, const Obj& body, CosStringDecryptor* decryptor) {
    _t_CosDoc* doc = master->Doc();
    switch (body->Type()) {
        case kCosParseInteger:
            master->SetBody(nullptr, kCosNull);
            master->SetInteger(body->GetInt64());
            break;
        case kCosParseReal:
            master->SetBody(nullptr, kCosNull);
            master->SetReal(static_cast<const RealObject*>(body.get())->digits, body->GetReal());
            break;
        case kCosParseBoolean:
            master->SetBody(nullptr, kCosNull);
            master->SetBoolean(body->GetBoolean());
            break;
        case kCosParseName:
            master->SetBody(nullptr, kCosNull);
            master->SetName(CosNameWordOfKey(doc, body->GetName()));
            break;
        case kCosParseString: {
            const auto& bytes = static_cast<const StringObject*>(body.get())->bytes;
            master->SetBody(NewStringBody(doc, bytes, decryptor), kCosString);
            break;
        }
        case kCosParseArray:
            master->SetBody(new ArrayBody(doc->storage, int32_t(body->Count())), kCosArray);
            FillComposite(doc, master, body.get(), decryptor);
            break;
        case kCosParseDict:
            master->SetBody(new DictBody(doc->storage, int32_t(body->Count())), kCosDict);
            FillComposite(doc, master, body.get(), decryptor);
            break;
        case kCosParseStream:
            SetStream(master, static_cast<const StreamObject*>(body.get()), decryptor);
            break;
        default:
            // A reference as a body, or null: the object is null.
            master->ClearBody();
            break;
    }
}

}  // namespace

namespace {

constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomXRef = 1953;
constexpr KEAtom kAtomObjStm = 1959;

// The name atom of the parsed dictionary's /Type, when it is a name that
// has one.
KEAtom TypeOf(const Object* dict) {
    Obj type;
    if (!static_cast<const DictObject*>(dict)->Find("Type", &type) || type->Type() != kCosParseName)
        return kKEAtomNone;
    return KEAtom(type->GetName().atom);
}

// A stream read from the file: its dictionary built from the parsed one,
// with the strings of a cross-reference stream's dictionary stored as
// they are.
void SetStream(ObjMaster* master, const StreamObject* stream, CosStringDecryptor* decryptor) {
    _t_CosDoc* doc = master->Doc();
    const KEAtom type = TypeOf(stream->dict.get());
    ObjMasterHolder dictHolder;
    const CosObj dict = CosNewComposite(doc, false, new DictBody(doc->storage, int32_t(stream->dict->Count())),
                                        kCosDict, &dictHolder);
    if (const KEErrorCode code = KECatchRaise([&] {
            FillComposite(doc, dictHolder.get(), stream->dict.get(), type == kAtomXRef ? nullptr : decryptor);
        })) {
        dictHolder.Reset();
        KECatchRaise([&] { CosObjDestroy(dict); });
        KERaiseFatal(code);
    }
    dictHolder.Reset();
    CosMasterSetStream(master, dict, type, stream->stream, stream->dataStart);
}

// Holds a stream source's references until the body has copied them.
struct SourceHolder {
    CosStreamSource source;
    ~SourceHolder() { CosStreamSourceRelease(source); }
};

}  // namespace

// A stream read from the file: its dictionary, and a source over the data's
// byte range of the file (or of the stream the document is read from).
void CosMasterSetStream(ObjMaster* master, CosObj dict, KEAtom type, const KEIOStmPtr& stream, int64_t dataStart) {
    _t_CosDoc* doc = master->Doc();
    CosFileContext* context = doc->fileContext;
    const bool objStm = type == kAtomObjStm;
    const bool xref = type == kAtomXRef;
    const KEErrorCode code = KECatchRaise([&] {
        if (!master->indirect || !context) KERaiseFatal(COS_ERR_NOT_INDIRECT);
        // A reference is followed here: the length object is loaded now.
        // In a repaired file /Length is believed only when "endstream"
        // follows the data; otherwise the data is measured and the
        // dictionary corrected.
        const int64_t length = context->repaired ? CosRepairedStreamLength(doc, stream, dataStart, dict)
                                                 : CosInteger64Value(CosDictGet(dict, kAtomLength));
        if (length < 0) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);

        SourceHolder holder;
        holder.source.length = uint64_t(length);
        // A reader of a byte range of a file gives positions in its range;
        // the source needs the file's own.
        auto* fileReader = dynamic_cast<CosFileIStmRec*>(stream.get());
        if (fileReader) {
            holder.source.file = fileReader->GetKEFile();
            holder.source.start = fileReader->start + uint64_t(dataStart);
        } else {
            holder.source.stream = stream;
            holder.source.start = uint64_t(dataStart);
        }
        // Data positions count from the header, like table offsets.
        const uint64_t dataPos = uint64_t(dataStart - context->readStart);
        // Outside a repair the data is measured when it is first read.
        master->SetBody(CosStreamBodyCreate(doc, holder.source, dataPos, dict, objStm, false, CosNullObj(), false,
                                            !context->repaired),
                        kCosStream);
    });
    if (code) {
        // The dictionary belongs to nothing yet; the object keeps no value.
        KECatchRaise([&] { CosObjDestroy(dict); });
        master->Unload();
        KERaiseFatal(code);
    }
    master->objStm = objStm ? 1 : 0;
    master->xrefStm = xref ? 1 : 0;
    // A stream never goes into an object stream: an object put into a
    // collection before it was read leaves it now.
    if (CosCollectionHandleTest(master->owner)) CosObjCollectionRemoveObj(master->handle);
    master->compressible = 0;
    CosObjAttach(dict, master->handle, true);
}
