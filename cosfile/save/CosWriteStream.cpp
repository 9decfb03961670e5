// Writing stream objects: the dictionary, "stream", the data as the save
// options and the target's encryption make it, "endstream".
#include <cstdint>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/CosSpillView.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosReadDamage.h"
#include "cosfile/save/COAndStream.h"
#include "cosfile/save/CosWriteObject.h"
#include "files/KEIOStmFormat.h"
#if __has_include("cosfile/save/CosSaveTarget.h")
#include "cosfile/save/CosSaveTarget.h"
#endif
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomLength = 18;
// The target kind of a document's auto-save file: auto-saves write
// streams as they are stored, without the save options.
#if __has_include("cosfile/save/CosSaveTarget.h")
constexpr uint8_t kAutoSaveTargetKind = kCosTargetAutoSave;
#else
constexpr uint8_t kAutoSaveTargetKind = 3;  // kCosTargetAutoSave of CosSaveTarget.h
#endif

}  // namespace

void CosWriteStreamObject(StreamBody* body, CosFileContext* context, CosObjectRec& accessor, const KEIOStmPtr& out,
                          ObjOffsetFunction* report, uint16_t* pending) {
    KEIOStmPtr data;
    body->OpenData(data, accessor, kCosStreamOwnRawDecrypted);
    COAndStream record(&accessor, body->Dict(), data, tams::ke::File());
    data.Reset();
    if (context->targetKind != kAutoSaveTargetKind)
        record = COAndStreamApplySaveOptions(body, record, context->saveFlags);
    record = COAndStreamEncrypt(body, record, context);
    // Data read from a file may be longer or shorter than its stored
    // "Length" says: it is written with a "Length" it has.
    record = COAndStreamMeasured(body, record);

    // The length is read before the dictionary is written: a dictionary in
    // the cache file is then read from its record once.
    const int64_t length = record->Length();
    CosWriteIndirectObject(context, record->dict, out, report, pending, false);
    CosWriteSeparatedToken(out, "stream", pending);
    KEStmWriteCString(out, "\r\n");
    // One byte more than "Length" is asked for, to tell data that runs on.
    const int64_t ask = length < 0 || length == INT64_MAX ? -1 : length + 1;
    const int64_t copied = KEStmCopy(ask, record->data, out);
    // Data that does not match the "Length" written before it would make
    // the file unreadable past this point.
    if (copied != length || record->data->DecodeFailed()) KERaiseFatal(kKEErrStmTooLarge);
    KEStmWriteEOL(out);
    *pending = 0;
    CosWriteSeparatedToken(out, "endstream", pending);
}

void CosStreamMakeLengthDirect(CosObj stream, CosObj dict) {
    // A stream in the cache file is not rebuilt for its dictionary.
    if (CosObjIsZero(dict) && !CosSpillStreamDict(stream, &dict)) dict = CosStreamDict(stream);
    // A dictionary in the cache file is read back only to be changed.
    const CosObj length = CosSpillDictGet(dict, "Length", kAtomLength);
    if (!CosHandleIsIndirect(length)) return;
    // A length object the file's bytes do not give stays as it is: the
    // writer gives the stream the length its data has.
    CosType type = kCosNull;
    if (const KEErrorCode code = KECatchRaise([&] { type = CosObjGetType(length); })) {
        if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
        return;
    }
    if (type != kCosInteger) return;
    CosDictPut(dict, kAtomLength, CosNewInteger64(CosObjGetDoc(length), 0, CosInteger64Value(length)));
}
