/*
 * Creates, resolves, walks and frees a document's objects through slots that are free,
 * placeholder, in memory or spilled. A lookup matches slot and stamp in Find, then takes the
 * master from the entry, reads it back from its record or builds it for a placeholder. A free runs
 * in a fixed order: refusals, observers, the master's preparation, ReleaseSlot, then the queued
 * children. Masters without a lock sit on a list from head (latest use) to tail. The list and the
 * master and byte counts have to change with each creation and deletion.
 */
#include "cos/CosStorage.h"

#include "cos/CacheFileMgr.h"
#include "cos/CosBody.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosGlobals.h"
#include "cos/CosSpillView.h"
#include "support/KEExceptions.h"

// ---- slot tables ----

template <class M>
MasterStorageManager<M>::MasterStorageManager(CosStorageManager* owner, bool isIndirect)
    : storage(owner), indirect(isIndirect ? 1 : 0) {
    freeSlots.reserve(256);
}

template <class M>
MasterStorageManager<M>::~MasterStorageManager() = default;

// Gives out a number only: the entry stays free until the caller sets its state, and a caller that
// fails must put the number back. A reused entry already carries its next stamp, so a slot freed
// at stamp 3 comes back with stamp 4 and the old handles miss it.
template <class M>
uint32_t MasterStorageManager<M>::TakeSlot() {
    if (!freeSlots.empty()) {
        const uint32_t slot = freeSlots.back();
        freeSlots.pop_back();
        return slot;
    }
    // Numbers start at 1, as highest starts at 0; the test keeps the signed counter from
    // overflowing.
    if (highest == INT32_MAX) KERaiseFatal(KE_ERR_NO_MEMORY);
    const uint32_t slot = uint32_t(highest) + 1;
    slots.At(slot);  // builds the page before the slot counts as handed out
    highest = int32_t(slot);
    return slot;
}

template <class M>
RecyclableIndexedStorageEntry* MasterStorageManager<M>::Find(uint32_t slot, uint16_t stamp) noexcept {
    RecyclableIndexedStorageEntry* entry = Entry(slot);
    // The state test is needed besides the stamp: a free entry already holds the stamp of its next
    // life, which no handle may resolve yet.
    if (!entry || entry->State() == kCosSlotFree || entry->Stamp() != stamp) return nullptr;
    return entry;
}

template <class M>
void MasterStorageManager<M>::ReleaseSlot(uint32_t slot, uint16_t stamp) noexcept {
    RecyclableIndexedStorageEntry* entry = Entry(slot);
    if (!entry || entry->State() == kCosSlotFree || entry->Stamp() != stamp) return;
    // Must run before SetState, which clears the record's place and the type and flag bits from
    // the entry.
    storage->ForgetSpilledSlot(indirect != 0, slot, *entry);
    if (M* master = MasterAt(entry)) {
        // Taken off the list before deletion, or its neighbours would keep pointing at freed
        // memory.
        storage->Unlink(master);
        ObjMaster::Delete(master);
        --storage->mastersInMemory;
        storage->AdjustMemory(sizeof(M), 0);
    }
    entry->SetState(kCosSlotFree);
    // Stamps run from 0 to 65534. Freeing at 65534 gives 65535, the retired stamp, and the slot is
    // then not offered again.
    entry->SetStamp(uint16_t(stamp + 1));
    --live;
    // A slot lives 65535 times; then it is retired for good.
    if (entry->Stamp() != kCosRetiredStamp) {
        // The list may have to grow, and this method may not raise. If that fails, the slot is
        // already free and its number is merely not reused.
        KECatchRaise([&] { freeSlots.push_back(slot); });
    }
}

template class MasterStorageManager<IndirectMaster>;
template class MasterStorageManager<DirectMaster>;

// ---- observers ----

IndObjFreeNotifClient::IndObjFreeNotifClient(_t_CosDoc* doc) : doc_(doc) { doc_->storage->AddClient(this); }

// Reaches through the document to its storage, so an observer must be destroyed before either of
// them.
IndObjFreeNotifClient::~IndObjFreeNotifClient() { doc_->storage->RemoveClient(this); }

// ---- the storage ----

CosStorageManager::CosStorageManager(_t_CosDoc* owner)
    : doc(owner), indirect(this, true), direct(this, false), globals(CosGlobalsFind()) {}

namespace {

// Deletes every master of one table and retires its slots. Children are not
// released: they go in the same walk.
template <class M>
void DeleteAllMasters(MasterStorageManager<M>& table, CosStorageManager& storage) noexcept {
    // Masters are deleted without Unlink, so the caller must have dropped the list first.
    // Placeholders and spilled entries hold no master here but still count in live.
    for (uint32_t slot = 1; slot <= uint32_t(table.highest); ++slot) {
        RecyclableIndexedStorageEntry& entry = table.slots.At(slot);
        if (M* master = table.MasterAt(&entry)) {
            ObjMaster::Delete(master);
            --storage.mastersInMemory;
            storage.AdjustMemory(sizeof(M), 0);
        }
        if (entry.State() != kCosSlotFree) --table.live;
        entry.SetState(kCosSlotFree);
        entry.SetStamp(kCosRetiredStamp);
    }
}

}  // namespace

CosStorageManager::~CosStorageManager() {
    // Set before anything is deleted: from here on lookups give null and spill passes return at
    // once, so a body being destroyed cannot bring masters back or move them out.
    closing = 1;
    head = tail = nullptr;
    unlockedCount = 0;
    DeleteAllMasters(indirect, *this);
    DeleteAllMasters(direct, *this);
    // Spilled streams kept their bodies in memory; the records of the other
    // spilled masters go with the cache file.
    for (auto& spilled : spilledStreams_) delete spilled.second;
    spilledStreams_.clear();
    loadedRecords_.Clear();
    delete cacheMgr_;
    cacheMgr_ = nullptr;
}

// The new master comes back unlocked at the head of the list, and its bytes are not yet reported;
// both are left to the caller. The entry is written only after the last step that can fail, so on
// an error it is still as it was.
template <class M>
M* CosStorageManager::MakeMaster(RecyclableIndexedStorageEntry& entry, CosObj handle) {
    M* master = new M;
    // An address the slot cannot keep counts as no memory.
    if (!RecyclableIndexedStorageEntry::Holds(master)) {
        delete master;
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    master->handle = handle;
    master->storage = this;
    entry.SetMaster(master);
    ++mastersInMemory;
    LinkAtHead(master);
    return master;
}

CosObj CosStorageManager::NewIndirect(ObjMasterHolder* holder) {
    const uint32_t slot = indirect.TakeSlot();
    RecyclableIndexedStorageEntry& entry = indirect.slots.At(slot);
    const CosObj handle = CosMakeDocHandle(true, doc->index, entry.Stamp(), slot);
    // A placeholder costs only its slot; FindMasterNoUse builds the master when the object is
    // first looked up.
    if (!holder) {
        entry.SetState(kCosSlotPlaceholder);
        ++indirect.live;
        return handle;
    }
    IndirectMaster* master;
    try {
        master = MakeMaster<IndirectMaster>(entry, handle);
    } catch (...) {
        // The entry is still free with the same stamp, so the number can go straight back. A
        // failure to store it is swallowed so that the first error is the one passed on.
        KECatchRaise([&] { indirect.freeSlots.push_back(slot); });
        throw;
    }
    ++indirect.live;
    *holder = ObjMasterHolder(master);
    // Reported only once the holder has its lock: growth can start a spill pass, which takes
    // unlocked masters.
    AdjustMemory(0, sizeof(IndirectMaster));
    return handle;
}

CosObj CosStorageManager::NewDirect(ObjMasterHolder& holder) {
    // Same steps as NewIndirect, but a holder is required, since direct objects have no
    // placeholder state.
    const uint32_t slot = direct.TakeSlot();
    RecyclableIndexedStorageEntry& entry = direct.slots.At(slot);
    const CosObj handle = CosMakeDocHandle(false, doc->index, entry.Stamp(), slot);
    DirectMaster* master;
    try {
        master = MakeMaster<DirectMaster>(entry, handle);
    } catch (...) {
        KECatchRaise([&] { direct.freeSlots.push_back(slot); });
        throw;
    }
    ++direct.live;
    holder = ObjMasterHolder(master);
    AdjustMemory(0, sizeof(DirectMaster));
    return handle;
}

ObjMaster* CosStorageManager::LoadedMaster(RecyclableIndexedStorageEntry& entry, CosObj handle) {
    switch (entry.State()) {
        case kCosSlotInMemory:
            return static_cast<ObjMaster*>(entry.Master());
        case kCosSlotSpilled:
            return ReloadEntry(entry, handle);
        default:
            return nullptr;
    }
}

ObjMaster* CosStorageManager::LoadedMasterQuietly(RecyclableIndexedStorageEntry& entry, CosObj handle) noexcept {
    ObjMaster* master = nullptr;
    try {
        // KECatchRaise takes raised errors and the outer catch whatever else is thrown. Callers
        // read null as a child to leave alone.
        KECatchRaise([&] { master = LoadedMaster(entry, handle); });
    } catch (...) {
        master = nullptr;
    }
    return master;
}

ObjMaster* CosStorageManager::FindMaster(CosObj obj, bool checkPlaceholder) {
    ObjMaster* master = FindMasterNoUse(obj, checkPlaceholder);
    // Every lookup counts as a use: a master just found is among the most
    // recently used, which a spill pass leaves alone.
    if (master) master->RelinkUnlocked();
    return master;
}

ObjMaster* CosStorageManager::FindMasterNoUse(CosObj obj, bool checkPlaceholder) {
    if (!CosHandleIsDocObj(obj) || CosHandleDocIndex(obj) != doc->index || closing) return nullptr;
    const uint32_t slot = CosHandleSlot(obj);
    const uint16_t stamp = CosHandleStamp(obj);
    if (!CosHandleIsIndirect(obj)) {
        RecyclableIndexedStorageEntry* entry = direct.Find(slot, stamp);
        return entry ? LoadedMaster(*entry, obj) : nullptr;
    }
    RecyclableIndexedStorageEntry* entry = indirect.Find(slot, stamp);
    if (!entry) return nullptr;
    if (entry->State() != kCosSlotPlaceholder) return LoadedMaster(*entry, obj);
    // An object the file defines: it gets its master on first use, unless
    // the file turns out not to hold it any more.
    if (checkPlaceholder && (!indirect.placeholderCheck || !indirect.placeholderCheck(this, obj))) {
        indirect.ReleaseSlot(slot, stamp);
        return nullptr;
    }
    // live does not change, as the placeholder was already counted. The entry is in memory before
    // the load procedure runs, so a lookup of obj from inside it finds this master instead of
    // building a second one.
    IndirectMaster* master = MakeMaster<IndirectMaster>(*entry, obj);
    if (indirect.placeholderLoad) indirect.placeholderLoad(this, master, obj);
    AdjustMemory(0, sizeof(IndirectMaster));
    return master;
}

// Has the full effects of a lookup: it may reload a spilled master or build one for a placeholder,
// and it moves the master to the head of the list.
ObjMaster* CosStorageManager::PeekMaster(CosObj obj) { return FindMaster(obj); }

// A placeholder counts as live here without the file being asked, and nothing is loaded.
bool CosStorageManager::IsLiveIndirect(CosObj obj) noexcept {
    return CosHandleIsIndirect(obj) && CosHandleDocIndex(obj) == doc->index &&
           indirect.Find(CosHandleSlot(obj), CosHandleStamp(obj)) != nullptr;
}

bool CosStorageManager::IsMissingIndirect(CosObj obj) {
    if (!CosHandleIsIndirect(obj) || CosHandleDocIndex(obj) != doc->index) return false;
    RecyclableIndexedStorageEntry* entry = indirect.Find(CosHandleSlot(obj), CosHandleStamp(obj));
    if (!entry) return true;
    if (entry->State() != kCosSlotPlaceholder) return false;
    // The lookup asks the file. If the object is there, its master is built as a side effect.
    return FindMaster(obj) == nullptr;
}

CosObj CosStorageManager::MissingIndirectHandle() const noexcept {
    // Slot 0 is never an object's.
    return CosMakeDocHandle(true, doc->index, kCosRetiredStamp, 0);
}

CosObj CosStorageManager::GetIndirectHandleBySlot(uint32_t slot) {
    RecyclableIndexedStorageEntry* entry = indirect.Entry(slot);
    if (!entry || entry->Stamp() == kCosRetiredStamp) return CosNullObj();
    // Placeholders give the null object just as free slots do, so a caller going through slot
    // numbers sees only objects that already have a master or a record.
    if (entry->State() != kCosSlotInMemory && entry->State() != kCosSlotSpilled) return CosNullObj();
    return CosMakeDocHandle(true, doc->index, entry->Stamp(), slot);
}

// Stale handles and those of another document are ignored. A placeholder has no master to check or
// prepare: observers are told and its slot is released.
void CosStorageManager::Free(CosObj obj) {
    if (!CosHandleIsDocObj(obj) || CosHandleDocIndex(obj) != doc->index) return;
    const uint32_t slot = CosHandleSlot(obj);
    const uint16_t stamp = CosHandleStamp(obj);
    if (CosHandleIsIndirect(obj)) {
        RecyclableIndexedStorageEntry* entry = indirect.Find(slot, stamp);
        if (!entry) return;
        // A spilled object comes back first, so that it goes the usual way.
        ObjMaster* master = LoadedMaster(*entry, obj);
        // Refusals come first: observers hear only of frees that happen.
        if (master) master->CheckFreeable();
        if (!clients.empty()) {
            // The lock keeps the master in memory while observers run, and ends with this block,
            // before the master is prepared and deleted.
            ObjMasterHolder hold(master);
            // A copy is walked because an observer may add or remove clients during its call,
            // which would disturb a walk over the set itself.
            KE_vector<IndObjFreeNotifClient*> told(clients.begin(), clients.end());
            for (IndObjFreeNotifClient* client : told) client->OnIndObjFreed(obj);
        }
        if (master) master->PrepareFreeChecked();
        indirect.ReleaseSlot(slot, stamp);
    } else {
        RecyclableIndexedStorageEntry* entry = direct.Find(slot, stamp);
        ObjMaster* master = entry ? LoadedMaster(*entry, obj) : nullptr;
        if (!master) return;
        master->CheckFreeable();
        master->PrepareFreeChecked();
        direct.ReleaseSlot(slot, stamp);
    }
    // Children queued while the body was released go now, when the container's own handle no
    // longer resolves.
    DrainPendingFrees();
}

void CosStorageManager::QueueChildFree(CosObj child, CosObj container) {
    // The container is kept beside the child so that FreeQueuedChild can tell when the child has
    // since gone to another owner.
    pendingFrees_.push_back(PendingFree{child, container});
}

void CosStorageManager::DetachChild(CosObj child, CosObj container) noexcept {
    if (!CosHandleIsDirectComposite(child) || CosHandleDocIndex(child) != doc->index) return;
    RecyclableIndexedStorageEntry* entry = direct.Find(CosHandleSlot(child), CosHandleStamp(child));
    // The owner is kept in the master, so a spilled child is read back to have it cleared. If that
    // fails, the child stays as it is.
    ObjMaster* master = entry ? LoadedMasterQuietly(*entry, child) : nullptr;
    if (!master || !CosObjSame(master->owner, container)) return;
    master->owner = CosNullObj();
}

// Makes room on top of what is already queued, so that the next pushes need no allocation: with 3
// waiting and 5 more to come, it reserves 8.
void CosStorageManager::ReservePendingFrees(size_t more) { pendingFrees_.reserve(pendingFrees_.size() + more); }

void CosStorageManager::DrainPendingFrees() noexcept {
    // A nested call returns here and leaves its entries to the loop below. If A holds B and B
    // holds C, freeing B only queues C, and the same loop takes it next, so the call stack does
    // not deepen.
    if (draining_) return;
    draining_ = true;
    while (!pendingFrees_.empty()) {
        // Copied and popped first, because freeing the child can push its own children and move
        // the vector's storage.
        const PendingFree next = pendingFrees_.back();
        pendingFrees_.pop_back();
        FreeQueuedChild(next.child, next.container);
    }
    draining_ = false;
}

void CosStorageManager::FreeQueuedChild(CosObj child, CosObj container) noexcept {
    const uint32_t slot = CosHandleSlot(child);
    const uint16_t stamp = CosHandleStamp(child);
    RecyclableIndexedStorageEntry* entry = direct.Find(slot, stamp);
    ObjMaster* master = entry ? LoadedMasterQuietly(*entry, child) : nullptr;
    // Skips a child that is already gone, cannot be read back or now belongs to another container.
    if (!master || !CosObjSame(master->owner, container)) return;
    // A child a client holds, or one in use, survives without a container.
    if (master->IsLocked() || doc->IsObjAcquired(child)) {
        master->owner = CosNullObj();
        return;
    }
    const KEErrorCode code = KECatchRaise([&] { master->PrepareFreeChecked(); });
    // A child that cannot be prepared is kept as an object without a container, which
    // FreeOrphanDirect may try again later.
    if (code != 0) {
        master->owner = CosNullObj();
        return;
    }
    direct.ReleaseSlot(slot, stamp);
}

// Spilled objects are read back to learn their owner, so a damaged record raises from here and
// ends the walk.
void CosStorageManager::FreeOrphanDirect() {
    for (uint32_t slot = 1; slot <= uint32_t(direct.highest); ++slot) {
        RecyclableIndexedStorageEntry* entry = direct.Entry(slot);
        if (entry->State() != kCosSlotInMemory && entry->State() != kCosSlotSpilled) continue;
        ObjMaster* master = LoadedMaster(*entry, CosMakeDocHandle(false, doc->index, entry->Stamp(), slot));
        if (!master || master->IsLocked() || !CosObjIsZero(master->owner) || doc->IsObjAcquired(master->handle))
            continue;
        // Also frees the object's queued children, which may lie at higher slots; the state test
        // above passes over them when the loop gets there.
        Free(master->handle);
    }
}

void CosStorageManager::AdjustMemory(uint32_t oldSize, uint32_t newSize) noexcept {
    // Unsigned arithmetic wraps, so shrinking works too: from 100 to 40 adds 2^32 - 60, which
    // lowers the total by 60.
    bytesInMemory += newSize - oldSize;
    if (globals) globals->AdjustUsage(oldSize, newSize);
}

void CosStorageManager::SpillPass() noexcept {
    if (closing) return;
    if (!globals || !globals->spillPass) return;
    // The pass may start from a destructor (a body reporting its growth),
    // even during unwinding: nothing may leave it.
    try {
        KECatchRaise([&] { globals->spillPass(this); });
    } catch (...) {
    }
}

void CosStorageManager::LinkAtHead(ObjMaster* master) noexcept {
    // A master already on the list keeps its place; to move it to the head it must be unlinked
    // first.
    if (master->linked) return;
    master->newer = nullptr;
    master->older = head;
    if (head) head->newer = master;
    head = master;
    if (!tail) tail = master;
    master->linked = true;
    ++unlockedCount;
}

void CosStorageManager::Unlink(ObjMaster* master) noexcept {
    if (!master->linked) return;
    // No newer neighbour means the master is the head, and no older one means it is the tail.
    // Removing the only master therefore leaves both null.
    if (master->newer)
        master->newer->older = master->older;
    else
        head = master->older;
    if (master->older)
        master->older->newer = master->newer;
    else
        tail = master->newer;
    master->newer = master->older = nullptr;
    master->linked = false;
    --unlockedCount;
}

void CosStorageGetMaster(ObjMasterHolder& holder, CosStorageManager* storage, CosObj obj) {
    // The old lock goes before the lookup, so the holder is empty when nothing is found or the
    // lookup raises.
    holder.Reset();
    if (ObjMaster* master = storage->FindMasterNoUse(obj, true)) holder = ObjMasterHolder(master);
}

void CosStorageGetIndirectMaster(ObjMasterHolder& holder, CosStorageManager* storage, CosObj obj) {
    holder.Reset();
    if (!CosHandleIsIndirect(obj)) return;
    if (ObjMaster* master = storage->FindMasterNoUse(obj, false)) holder = ObjMasterHolder(master);
}

// ---- iterators ----

void CosIndirectObjIter::Start(_t_CosDoc* doc, bool loadPlaceholders) {
    current_.Reset();
    storage_ = doc->storage;
    loadPlaceholders_ = loadPlaceholders;
    // Done before Seek, whose bound is the table's highest slot, so that the slots made here are
    // part of the walk.
    if (loadPlaceholders && storage_->indirect.placeholderMakeAll) storage_->indirect.placeholderMakeAll(storage_);
    Seek(1);
}

void CosIndirectObjIter::Next() {
    if (!current_) return;
    // The slot number is read before Reset, since the handle lies in the master that Reset
    // unlocks.
    const uint32_t from = CosHandleSlot(current_->handle) + 1;
    current_.Reset();
    Seek(from);
}

void CosIndirectObjIter::Seek(uint32_t slot) {
    MasterStorageManager<IndirectMaster>& table = storage_->indirect;
    // live is tested on each turn because a lookup below can release a placeholder's slot; once it
    // reaches 0, the rest of the table is not scanned.
    for (; table.live != 0 && slot <= uint32_t(table.highest); ++slot) {
        RecyclableIndexedStorageEntry* entry = table.Entry(slot);
        if (entry->State() == kCosSlotFree || entry->Stamp() == kCosRetiredStamp) continue;
        ObjMaster* master = table.MasterAt(entry);
        if (!master && (entry->State() == kCosSlotSpilled ||
                        (entry->State() == kCosSlotPlaceholder && loadPlaceholders_)))
            master =
                storage_->FindMasterNoUse(CosMakeDocHandle(true, storage_->doc->index, entry->Stamp(), slot), true);
        // Reached for a placeholder the walk was not asked to load, or one whose object the file
        // turned out not to hold.
        if (!master) continue;
        current_ = ObjMasterHolder(master);
        return;
    }
}

void CosDirectObjIter::Start(_t_CosDoc* doc) {
    current_.Reset();
    storage_ = doc->storage;
    Seek(1);
}

void CosDirectObjIter::Next() {
    if (!current_) return;
    const uint32_t from = CosHandleSlot(current_->handle) + 1;
    current_.Reset();
    Seek(from);
}

void CosDirectObjIter::Seek(uint32_t slot) {
    MasterStorageManager<DirectMaster>& table = storage_->direct;
    for (; table.live != 0 && slot <= uint32_t(table.highest); ++slot) {
        RecyclableIndexedStorageEntry* entry = table.Entry(slot);
        ObjMaster* master = table.MasterAt(entry);
        // Free slots need no test of their own: they hold no master and are not spilled, so they
        // fall through to the next slot.
        if (!master && entry->State() == kCosSlotSpilled)
            master =
                storage_->FindMasterNoUse(CosMakeDocHandle(false, storage_->doc->index, entry->Stamp(), slot), true);
        if (master) {
            current_ = ObjMasterHolder(master);
            return;
        }
    }
}

KEBool16 CosDocEnumIndirectObjs(CosDoc doc, CosObjEnumProc proc, void* clientData) {
    if (!proc) KERaiseFatal(COS_ERR_NO_PROC);
    _t_CosDoc* owner = CosDocCheck(doc);
    CosIndirectObjIter iter;
    iter.Start(owner, true);
    while (iter.HasCurrent()) {
        // Move on first, so that proc may free the object it is given.
        const CosObj obj = iter.CurrentHandle();
        // The iterator now locks the following object, so obj is no longer locked by this walk,
        // while an attempt by proc to free that following object is refused.
        iter.Next();
        // Only the low 16 bits of the result decide whether the walk goes on.
        if (uint16_t(proc(obj, CosNullObj(), clientData)) == 0) return 0;
    }
    return 1;
}
