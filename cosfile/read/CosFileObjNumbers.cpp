// Object numbers: the number and generation each indirect object has in
// the document's file, numbers for objects made in memory, and the object
// bound to a number (Cos#42, #43, #44).
#include "cos/CosCollection.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosGlobals.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"

namespace {

_t_CosDoc* DocOfObject(CosObj obj) {
    CosGlobals* globals = CosGlobalsFind();
    _t_CosDoc* doc = globals && CosHandleIsDocObj(obj) ? globals->GetDoc(CosHandleDocIndex(obj)) : nullptr;
    if (!doc) KERaiseFatal(COS_ERR_OBJECT_GONE);
    return doc;
}

}  // namespace

CosXrefEntry CosFileContext::BindObject(CosObj obj) {
    uint32_t number = 0;
    uint16_t generation = 0;
    if (GetFileObjNumAndGen(obj, &number, &generation)) return GetRawEntry(number);
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    // A save target may give a new object the number of a freed one, when
    // its saver allows it. Members of collections, object streams and
    // cross-reference streams always take new numbers: the savers place
    // them after the objects they hold or name.
    CosXrefEntry entry;
    if (isTarget && saver && SaverReusesFreeNumbers() && !CosCollectionHandleTest(master->owner) &&
        !master->objStm && !master->xrefStm)
        entry = PopFreeEntry();
    if (entry) {
        number = entry.Number();
        generation = entry->Generation();
    } else {
        // A new object: the number above the highest the file or this
        // context has used.
        if (highestObjNum_ >= kCosMaxObjNum) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        number = highestObjNum_ + 1;
        generation = 0;
        NoteObjNum(number, false);
        entry = GetRawEntry(number);
    }
    entries.SetObj(number, obj);
    try {
        Bind(obj, number, generation);
    } catch (...) {
        (void)entries.TakeObj(number);
        throw;
    }
    XrefRecord& record = entries.At(number);
    record.state = kCosEntryNumbered;
    record.generation = generation;
    record.where = 0;
    record.aux = 0;
    if (XrefSide* side = entries.FindSide(number)) {
        side->writeStamp = 0;
        side->endOffset = 0;
        entries.DropSideIfEmpty(number);
    }
    return entry;
}

CosFileContext* CosDocSourceContext(_t_CosDoc* doc) {
    if (!doc->fileContext) doc->fileContext = new CosFileContext(doc, KEIOStmPtr());
    return doc->fileContext;
}

int32_t CosObjGetObjNum(CosObj obj) {
    if (!CosHandleIsDocObj(obj)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    _t_CosDoc* doc = DocOfObject(obj);
    if (!CosHandleIsIndirect(obj)) return int32_t(CosHandleSlot(obj));
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    return int32_t(CosDocSourceContext(doc)->BindObject(obj)->Number());
}

int32_t CosObjGetGeneration(CosObj obj) {
    if (!CosHandleIsIndirect(obj)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    CosFileContext* context = DocOfObject(obj)->fileContext;
    uint32_t number = 0;
    uint16_t generation = 0;
    if (!context || !context->GetFileObjNumAndGen(obj, &number, &generation)) return -1;
    const uint32_t found = context->GetRawEntry(number)->GetGeneration();
    return found == 0xFFFFFFFFu ? -1 : int32_t(found);
}

CosObj CosDocGetObjByNum(CosDoc doc, int32_t number) {
    CosFileContext* context = CosDocCheck(doc)->fileContext;
    if (!context || number <= 0) return CosNullObj();
    return context->GetEntry(uint32_t(number))->GetMaster();
}
