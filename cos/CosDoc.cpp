#include "cos/CosDoc.h"

#include "cos/CosCollection.h"
#include "cos/CosErrors.h"
#include "cos/CosGlobals.h"
#include "cos/CosJBIG2GlobalsCache.h"
#include "cos/CosObjAPI.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEClock.h"
#include "support/KEExceptions.h"

_t_CosDoc::_t_CosDoc(bool isReadOnly, uint16_t slot, uint32_t serial)
    : index(slot),
      docSerial(serial),
      readOnly(isReadOnly),
      nameStore(&CosGlobalsGet()->nameStore),
      intStore(&CosGlobalsGet()->intStore) {
    storage = new CosStorageManager(this);
}

// The storage goes first (its bodies hold keys that point into the name
// store); the marks, counts and store references follow as members.
_t_CosDoc::~_t_CosDoc() {
    // Decoded JBIG2 globals of the document's streams serve no other.
    CosJBIG2GlobalsCacheDropDoc(this);
    // The collections' watch is registered with the storage.
    CosDocDropCollections(this);
    CosFileContextDelete(autoSaveContext);
    CosFileContextDelete(fileContext);
    delete storage;
}

uint64_t _t_CosDoc::NextModSerial() noexcept {
    if (saveInProgress) return serialCounter;
    return ++serialCounter;
}

void _t_CosDoc::SetDirty(bool dirty) noexcept {
    if (!dirty) {
        dirtySerial = 0;
        dirtyTime = 0;
        return;
    }
    if (!saveInProgress) ++serialCounter;
    dirtySerial = serialCounter;
    dirtyTime = KEGetTicks();
}

bool _t_CosDoc::IsDirty() const noexcept { return dirtySerial > savedSerial; }

void _t_CosDoc::AcquireObjRef(CosObj obj) {
    if (!CosHandleIsDocObj(obj)) return;
    uint32_t& count = acquireCounts[obj];
    if (count != UINT32_MAX) ++count;
}

void _t_CosDoc::ReleaseObjRef(CosObj obj, bool destroy) {
    auto found = acquireCounts.find(obj);
    if (found == acquireCounts.end() || found->second == 0) return;
    if (--found->second == 0 && destroy) {
        acquireCounts.erase(found);
        CosObjDestroy(obj);
    }
}

bool _t_CosDoc::IsObjAcquired(CosObj obj) const noexcept {
    auto found = acquireCounts.find(obj);
    return found != acquireCounts.end() && found->second != 0;
}

void _t_CosDoc::RegisterScalar(CosObj obj) {
    if (CosHandleIsDocObj(obj)) return;
    const int32_t type = CosScalarTypeBits(obj);
    if (type == kCosName && CosNameWordIsExtended(obj.payload)) {
        if (!nameStore.InternIndex(obj.payload & ~kCosExtendedNameBit)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    } else if (type == kCosInteger && CosIntegerIsStored(obj)) {
        if (!intStore.InternIndex(obj.payload)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    }
}

_t_CosDoc* CosDocAlloc(bool readOnly) { return CosGlobalsGet()->AllocDoc(readOnly); }

void CosDocFree(_t_CosDoc* doc) noexcept {
    if (CosGlobals* globals = CosGlobalsFind()) globals->FreeDoc(doc);
}
