// Turning parse-tree objects into Cos objects of a document: direct values
// for trailer entries and the elements of loaded objects, and the value of
// an indirect object's master when its body is read from the file.
// References become the file's indirect objects (null when no section
// lists them in use). Nothing here marks the document changed.
#include "cos/ArrayBody.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/ObjMaster.h"
#include "cos/StringBody.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"

namespace {

// Fills the body of the composite self (an array or dictionary master)
// with the elements of object.
void FillComposite(_t_CosDoc* doc, ObjMaster* self, const Object* object) {
    if (object->Type() == kCosParseArray) {
        const auto* array = static_cast<const ArrayObject*>(object);
        ArrayBody* body = self->GetArrayBody();
        int32_t i = 0;
        for (const Obj& element : array->elements) body->InsertAt(i++, CosMaterialiseDirect(doc, element), self->handle, true);
        return;
    }
    const auto* dict = static_cast<const DictObject*>(object);
    DictBody* body = self->GetDictBody();
    for (const auto& [key, value] : dict->entries) body->Put(key.Key(), CosMaterialiseDirect(doc, value), self->handle, true);
}

// A stream's dictionary stands in for the stream until stream bodies
// exist; a dictionary object is its own.
const Object* DictOf(const Obj& object) {
    if (object->Type() == kCosParseStream) return static_cast<StreamObject*>(object.get())->dict.get();
    return object.get();
}

void SetValue(ObjMaster* master, const Obj& body);

}  // namespace

CosObj CosMaterialiseDirect(_t_CosDoc* doc, const Obj& object) {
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
            return CosNewComposite(doc, false, new StringBody(doc->storage, bytes.data(), bytes.size()), kCosString);
        }
        case kCosParseArray: {
            ObjMasterHolder holder;
            const CosObj obj = CosNewComposite(doc, false, new ArrayBody(doc->storage, int32_t(object->Count())),
                                               kCosArray, &holder);
            FillComposite(doc, holder.get(), object.get());
            return obj;
        }
        case kCosParseDict:
        case kCosParseStream: {
            ObjMasterHolder holder;
            const CosObj obj = CosNewComposite(doc, false, new DictBody(doc->storage), kCosDict, &holder);
            FillComposite(doc, holder.get(), DictOf(object));
            return obj;
        }
        case kCosParseReference:
            return doc->fileContext ? doc->fileContext->GetOrMakeObj(object->objNum, object->generation)
                                    : CosNewNull();
        default:
            return CosNewNull();
    }
}

void CosMasterSetFromParsed(ObjMaster* master, const Obj& body) {
    try {
        SetValue(master, body);
    } catch (...) {
        // A value that could not be built whole is not kept: the object
        // stays not loaded.
        master->Unload();
        throw;
    }
}

namespace {

void SetValue(ObjMaster* master, const Obj& body) {
    _t_CosDoc* doc = master->doc;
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
            master->SetBody(new StringBody(doc->storage, bytes.data(), bytes.size()), kCosString);
            break;
        }
        case kCosParseArray:
            master->SetBody(new ArrayBody(doc->storage, int32_t(body->Count())), kCosArray);
            FillComposite(doc, master, body.get());
            break;
        case kCosParseDict:
        case kCosParseStream:
            master->SetBody(new DictBody(doc->storage), kCosDict);
            FillComposite(doc, master, DictOf(body));
            break;
        default:
            // A reference as a body, or null: the object is null.
            master->ClearBody();
            break;
    }
}

}  // namespace
