// Moving a stream's data without changing it: a whole file as data, the
// source of another stream shared, data copied from a stream of any
// document, and data read from the document's own file copied out before
// that file is overwritten or goes away.
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/CosContainers.h"
#include "cos/StreamBody.h"
#include "files/KEFileAPI.h"
#include "files/KEPathClasses.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEAtom kAtomLength = 18;

// Holds a source record's references until a body has taken its own.
struct SourceHolder {
    CosStreamSource source;
    ~SourceHolder() { CosStreamSourceRelease(source); }
};

// The body of an indirect stream, its master locked in rec.
StreamBody* BindIndirect(CosObjectRec& rec, CosObj stream) {
    StreamBody* body = CosStreamBind(rec, stream);
    if (!rec.GetMaster()->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    return body;
}

// A string object of doc with the bytes of string (of any document).
CosObj StringInDoc(_t_CosDoc* doc, CosObj string) {
    int32_t length = 0;
    char* bytes = CosStringCopy(string, &length);
    CosObj copy = CosNullObj();
    const KEErrorCode code = KECatchRaise([&] { copy = CosNewString(doc, 0, bytes, length); });
    KEMemFree(bytes);
    if (code) KERaiseFatal(code);
    return copy;
}

// Data read from the document's file (or the stream the document was
// opened from), as opposed to data the document holds or a client's
// stream that the stream refers to.
bool ReadFromDocFile(const StreamBody* body) {
    if (body->Flags() & kCosStreamIsReferenced) return false;
    return body->Source().file != nullptr || static_cast<bool>(body->Source().stream);
}

}  // namespace

void CosMasterSetStreamDataFromFile(ObjMaster* master, CosObj dict, const tams::ke::File& file) {
    _t_CosDoc* doc = master->Doc();
    dict = CosStreamCheckedDict(doc, dict);
    if (!file.GetKEFile()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const int64_t size = KEFileGetEOF64(file.GetKEFile());
    const CosObj length = CosDictGet(dict, kAtomLength);
    if (CosObjGetType(length) == kCosInteger) {
        const int64_t stated = CosInteger64Value(length);
        if (stated < 0) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        if (stated != size) CosDictPut(dict, kAtomLength, CosNewInteger64(doc, 0, size));
    } else {
        CosDictPut(dict, kAtomLength, CosNewInteger64(doc, 0, size));
    }
    SourceHolder holder;
    holder.source.length = uint64_t(size);
    holder.source.tempData = StreamDataInTempPtr(new StreamDataInTempRec(file));
    CosMasterInstallStreamBody(master, holder.source, 0, dict, false, CosNullObj(), false);
}

void CosMasterSetStreamSource(ObjMaster* master, CosObj dict, const CosStreamSource& source) {
    _t_CosDoc* doc = master->Doc();
    dict = CosStreamCheckedDict(doc, dict);
    CosDictPut(dict, kAtomLength, CosNewInteger64(doc, 0, int64_t(source.length)));
    CosMasterInstallStreamBody(master, source, 0, dict, false, CosNullObj(), false);
}

void CosStreamSetDataFromStm(CosObj stream, const KEIOStmPtr& source, int64_t start, bool encode, CosObj dict,
                             CosObj params, int64_t length, bool reference) {
    CosObjectRec rec;
    BindIndirect(rec, stream);
    CosMasterSetStreamData(rec.GetMaster(), source, start, encode, dict, params, length, reference);
}

void CosStreamCopyData(const CosObj* source, const CosObj* target, const CosObj* dict) {
    CosObjectRec targetRec;
    BindIndirect(targetRec, *target);
    ObjMaster* master = targetRec.GetMaster();

    SourceHolder shared;
    KEIOStmPtr data;
    bool referenced = false;
    {
        CosObjectRec sourceRec;
        StreamBody* body = CosStreamBind(sourceRec, *source);
        const CosStreamSource& from = body->Source();
        const bool ownData = !from.file && !from.stream && !(body->Flags() & kCosStreamIsDecoded);
        if (ownData && (from.tempData || CosHandleIsDocObj(from.object))) {
            // Data the document holds is shared; a string of another
            // document is copied into the target's.
            shared.source.start = from.start;
            shared.source.length = from.length;
            shared.source.tempData = from.tempData;
            if (CosHandleIsDocObj(from.object)) {
                shared.source.object = CosObjGetDocRecord(from.object) == master->Doc()
                                           ? from.object
                                           : StringInDoc(master->Doc(), from.object);
                CosObjAcquire(shared.source.object);
            }
        } else {
            body->OpenData(data, sourceRec, kCosStreamOwnRawDecrypted);
            referenced = (body->Flags() & kCosStreamIsReferenced) != 0;
        }
    }
    if (!data) {
        CosMasterSetStreamSource(master, *dict, shared.source);
        return;
    }
    CosMasterSetStreamData(master, data, -1, false, *dict, CosNullObj(), -1, referenced);
}

void CosStreamDetachFromFile(const CosObj* stream) {
    CosObjectRec rec;
    StreamBody* body = BindIndirect(rec, *stream);
    if (!ReadFromDocFile(body)) return;
    // The stored bytes (decrypted, once the file's decryption joins here)
    // are copied as they are: neither the filters nor the parameters
    // change, and the dictionary is not touched but for its "Length".
    KEIOStmPtr data;
    body->OpenData(data, rec, kCosStreamOwnRawDecrypted);
    CosMasterSetStreamData(rec.GetMaster(), data, -1, false, body->Dict(), CosNullObj(), -1, false);
}

void CosStreamDetachSource(const CosObj* stream, KEFile file) {
    {
        CosObjectRec rec;
        StreamBody* body = CosStreamBind(rec, *stream);
        if ((body->Flags() & kCosStreamIsReferenced) || !file || body->Source().file != file) return;
    }
    CosStreamDetachFromFile(stream);
}
