/*
 * Entry points that take any object handle and walk its contents, free it, hold it or read and set
 * its flags. Calls that go to the storage or the reference counts find the document through
 * DocOfHandle; calls that touch the master's fields lock it with an ObjMasterHolder first. A
 * handle whose master is gone is handled call by call: some raise, others do nothing or return 0.
 */
#include "cos/CosObjAPI.h"

#include "cos/ArrayBody.h"
#include "cos/CosCollection.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosGlobals.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/StreamBody.h"
#include "support/KEExceptions.h"

namespace {

// Null for a scalar, and when the thread has no globals record, so callers test the result before
// using it.
_t_CosDoc* DocOfHandle(CosObj obj) {
    CosGlobals* globals = CosGlobalsFind();
    return globals && CosHandleIsDocObj(obj) ? globals->GetDoc(CosHandleDocIndex(obj)) : nullptr;
}

template <class Range>
KEBool16 IsInByteRanges(CosObj obj, const Range* ranges, int32_t count) {
    if ((count & 1) != 0 || !CosHandleIsIndirect(obj) || !ranges) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Only objects read from a file have a place in one, and the file's
    // structure context places them; objects made in memory, like stale
    // handles, lie in no range.
    return 0;
}

}  // namespace

// Returns 1 when the walk runs to its end, and also when there is nothing to walk, as for a null
// object or a scalar.
KEBool16 CosObjEnum(CosObj obj, CosObjEnumProc proc, void* clientData) {
    if (!proc) KERaiseFatal(COS_ERR_NO_PROC);
    if (CosObjIsZero(obj)) return 1;
    CosObjectRec rec;
    rec.Set(obj, kCosAnyType);
    ObjMaster* master = rec.GetMaster();
    if (!master) return 1;
    if (DictBody* dict = master->GetDictBody()) return dict->Enum(proc, clientData) ? 1 : 0;
    if (ArrayBody* array = master->GetArrayBody()) return array->Enum(proc, clientData) ? 1 : 0;
    // A stream makes a single call, with its dictionary as the key and a null value, and the
    // procedure's answer is the result.
    if (master->type == kCosStream)
        return proc(static_cast<StreamBody*>(master->GetBody())->Dict(), CosNullObj(), clientData);
    return 1;
}

void CosObjDestroy(CosObj obj) {
    if (_t_CosDoc* doc = DocOfHandle(obj)) doc->storage->Free(obj);
}

void CosObjDestroyTree(CosObj obj) {
    // Depth first with a stack of our own: direct values may nest deeply.
    struct Step {
        CosObj obj;
        bool expanded;
    };
    KE_vector<Step> stack;
    stack.push_back({obj, false});
    while (!stack.empty()) {
        Step step = stack.back();
        stack.pop_back();
        if (step.expanded) {
            CosObjDestroy(step.obj);
            continue;
        }
        // The object goes back under its direct values, so they are popped and freed before it.
        // For a dictionary D holding an indirect A and a direct dictionary B, the order is A, B,
        // D.
        stack.push_back({step.obj, true});
        KE_vector<CosObj> values;
        {
            // The values are copied out and rec is gone before anything is freed, so no object is
            // destroyed while the entries are being walked.
            CosObjectRec rec;
            rec.Set(step.obj, kCosAnyType);
            if (DictBody* dict = rec.GetMaster() ? rec.GetMaster()->GetDictBody() : nullptr)
                for (const auto& entry : dict->Entries())
                    if (CosObjGetType(entry.second) != kCosNull) values.push_back(entry.second);
        }
        for (const CosObj value : values) {
            // An indirect value is freed itself, but the walk does not descend into it.
            if (CosHandleIsIndirect(value))
                CosObjDestroy(value);
            else
                stack.push_back({value, false});
        }
    }
}

void CosObjAcquire(CosObj obj) {
    _t_CosDoc* doc = DocOfHandle(obj);
    // The reference is counted only while the storage still finds a master for the handle;
    // otherwise the call does nothing.
    if (doc && doc->storage->FindMaster(obj)) doc->AcquireObjRef(obj);
}

void CosObjRelease(CosObj obj) {
    if (_t_CosDoc* doc = DocOfHandle(obj)) doc->ReleaseObjRef(obj, false);
}

KEBool16 CosObjIsInByteRanges(CosObj obj, const int32_t* ranges, int32_t count) {
    return IsInByteRanges(obj, ranges, count);
}

KEBool16 CosObjIsInByteRanges64(CosObj obj, const int64_t* ranges, int32_t count) {
    return IsInByteRanges(obj, ranges, count);
}

KEBool16 CosObjIsInCollection(CosObj obj) {
    if (!CosHandleIsIndirect(obj)) return 0;
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    return CosCollectionHandleTest(master->owner) ? 1 : 0;
}

void CosObjSetCompressible(CosObj obj, KEBool16 compressible) {
    if (!CosHandleIsIndirect(obj)) return;
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    // Direct objects, stale handles and streams are left as they are, without an error.
    if (!master || master->GetType() == kCosStream) return;
    // An object that may not go into an object stream leaves its
    // collection first.
    if (!compressible && CosCollectionHandleTest(master->owner)) CosObjCollectionRemoveObj(obj);
    master->compressible = compressible ? 1 : 0;
}

KEBool16 CosObjIsCompressible(CosObj obj) {
    if (!CosHandleIsIndirect(obj)) return 0;
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    return master ? master->compressible : 0;
}

// A scalar raises, while a document object whose master is gone gives 0. The mark is stored as 0
// or 1, but the caller gets its own value back: passing 2 stores 1 and returns 2.
KEBool16 CosObjSetReportPosition(CosObj obj, KEBool16 report) {
    if (!CosHandleIsDocObj(obj)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) return 0;
    master->reportMark = report ? 1 : 0;
    return report;
}
