#include "cosfile/save/SaverRec.h"

#include "cos/CosSpill.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/CosWriteObject.h"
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
