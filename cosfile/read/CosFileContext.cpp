#include "cosfile/read/CosFileContext.h"

#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosParser.h"
#include "files/KEFileAPI.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEExceptions.h"

namespace {

// A placeholder names an object of the file while its entry is in use
// with that very handle.
bool PlaceholderStillInFile(CosStorageManager* storage, CosObj obj) {
    CosFileContext* context = storage->doc->fileContext;
    uint32_t number = 0;
    return context && context->FindEntryForHandle(obj, &number) != nullptr;
}

}  // namespace

CosFileContext::CosFileContext(_t_CosDoc* owner, const KEIOStmPtr& source) : doc(owner), stream(source) {
    doc->storage->indirect.placeholderCheck = PlaceholderStillInFile;
}

CosFileContext::CosFileContext(_t_CosDoc* owner, KEFile source, bool owns) : doc(owner), file(source), ownsFile(owns) {
    doc->storage->indirect.placeholderCheck = PlaceholderStillInFile;
    CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
}

CosFileContext::~CosFileContext() {
    stream = KEIOStmPtr();
    if (ownsFile) KEFileClose(file);
}

InfoForObjInFile* CosFileContext::FindEntry(uint32_t number) {
    auto found = entries.find(number);
    return found == entries.end() ? nullptr : &found->second;
}

InfoForObjInFile* CosFileContext::FindEntryForHandle(CosObj obj, uint32_t* number) {
    if (!CosHandleIsIndirect(obj)) return nullptr;
    auto slot = slotToNumber_.find(CosHandleSlot(obj));
    if (slot == slotToNumber_.end()) return nullptr;
    InfoForObjInFile* entry = FindEntry(slot->second);
    if (!entry || entry->state != kCosEntryInUse || !CosObjSame(entry->obj, obj)) return nullptr;
    *number = slot->second;
    return entry;
}

CosObj CosFileContext::GetOrMakeObj(uint32_t number, uint16_t generation) {
    InfoForObjInFile* entry = FindEntry(number);
    if (!entry || entry->state != kCosEntryInUse || entry->generation != generation) return CosNullObj();
    // Once handed out, the object is that handle for good: when it has been
    // freed, the number names nothing any more.
    if (!CosObjIsZero(entry->obj)) return doc->storage->IsLiveIndirect(entry->obj) ? entry->obj : CosNullObj();
    const CosObj obj = doc->storage->NewIndirect(nullptr);
    try {
        slotToNumber_[CosHandleSlot(obj)] = number;
    } catch (...) {
        doc->storage->indirect.ReleaseSlot(CosHandleSlot(obj), CosHandleStamp(obj));
        throw;
    }
    entry->obj = obj;
    return obj;
}

void CosFileContext::LoadObject(ObjMaster* master) {
    uint32_t number = 0;
    InfoForObjInFile* entry = FindEntryForHandle(master->handle, &number);
    if (!entry) {
        master->ClearBody();
        return;
    }
    // An object met again while it is being read (a /Length or a
    // reference that leads back to itself) would recurse without end.
    if (!loading_.insert(number).second) KERaiseFatal(kCosErrLoadCycle);
    struct Leave {
        KE_set<uint32_t>& set;
        uint32_t number;
        ~Leave() { set.erase(number); }
    } leave{loading_, number};

    const uint16_t generation = entry->generation;
    Obj body;
    {
        TokenQueue queue(stream, Absolute(entry->offset));
        CosParseIndirectObject(&body, queue, nullptr, nullptr);
    }
    if (body->objNum != number || body->generation != generation) KERaiseFatal(kCosErrObjMismatch);
    ObjMasterHolder hold(master);
    CosMasterSetFromParsed(master, body);
}

void CosFileContextLoad(ObjMaster* master) {
    CosFileContext* context = master->doc->fileContext;
    if (!context) {
        master->type = kCosNull;
        return;
    }
    context->LoadObject(master);
}

void CosFileContextDelete(CosFileContext* context) noexcept { delete context; }
