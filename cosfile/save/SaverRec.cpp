#include "cosfile/save/SaverRec.h"

#include "cos/CosSpill.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/CosWriteObject.h"
#include "files/KEIOStmFormat.h"
#include "support/KEExceptions.h"

void SaverRec::WriteObject(const KEIOStmPtr& out, CosXrefEntry entry) {
    if (!entry || !out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj obj = entry->BoundObj();
    if (CosObjIsZero(obj)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    // An indirect object in the cache file is live: it is written from its
    // record (or read back there when it cannot be).
    ObjMasterHolder master;
    if (!CosHandleIsIndirect(obj) || CosSpillPeekType(obj) < 0) {
        CosObjGetMaster(master, obj);
        if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
        if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    }

    CosSaveCheckOutput(out);
    const int64_t start = out->Tell();
    uint16_t pending = 0;
    // The serializer frames the object, ends it with a line end, and tells
    // offsetReport where a marked object went.
    CosWriteIndirectObject(target, obj, out, offsetReport, &pending, true);
    CosSaveCheckOutput(out);
    const int64_t end = out->Tell();
    if (start < 0 || end < start) KERaiseFatal(kKEErrStmFailed);

    entry.SetLocation(uint64_t(start), uint64_t(end), CosNullObj(), 0);
    SetDisposition(obj, kDispWritten);
}

uint32_t SaverRec::NullObjectNumber() {
    if (nullObjectNumber_ != 0) return nullObjectNumber_;
    if (!writesNullObject || nullObjectDone_ || !target->isTarget) return 0;
    // A new number, as a new object would get: above every number the
    // target holds, so that no other object of the new file carries it.
    if (target->HighestObjNum() >= kCosMaxObjNum) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    const uint32_t number = target->HighestObjNum() + 1;
    target->NoteObjNum(number, false);
    XrefRecord& record = target->entries.At(number);
    record.state = kCosEntryNumbered;
    record.generation = 0;
    record.where = 0;
    record.aux = 0;
    if (XrefSide* side = target->entries.FindSide(number)) {
        side->writeStamp = 0;
        side->endOffset = 0;
        target->entries.DropSideIfEmpty(number);
    }
    nullObjectNumber_ = number;
    return number;
}

uint32_t SaverRec::WriteNullObject() {
    if (nullObjectDone_) return 0;
    nullObjectDone_ = true;
    if (nullObjectNumber_ == 0) return 0;
    const KEIOStmPtr& out = Output();
    CosSaveCheckOutput(out);
    const int64_t start = out->Tell();
    KEStmPrintf(out, "%u 0 obj\nnull", nullObjectNumber_);
    uint16_t pending = 1;
    CosWriteFrameEnd(out, &pending);
    CosSaveCheckOutput(out);
    const int64_t end = out->Tell();
    if (start < 0 || end < start) KERaiseFatal(kKEErrStmFailed);
    target->GetRawEntry(nullObjectNumber_).SetLocation(uint64_t(start), uint64_t(end), CosNullObj(), 0);
    return nullObjectNumber_;
}
