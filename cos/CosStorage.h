// A document's object storage: two slot tables (indirect objects, direct
// composites) that hold the masters, hand out the handles naming them and
// resolve handles back to masters. Each slot carries a 16-bit reuse stamp
// that moves on when the slot is freed, so handles to a freed object stop
// resolving; a slot retires after 65535 lives. The storage also keeps the
// list of unlocked masters and the count of bytes in memory that a spill
// layer works from, and tells observers before an indirect object goes.
#pragma once

#include <cstdint>
#include <memory>

#include "cos/KEGigaVector.h"
#include "cos/CosSlotTable.h"
#include "cos/ObjMaster.h"
#include "cos/StructuredDataBuffer.h"
#include "include/KEFileSys.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class CosStorageManager;
class CosBody;
struct CosDictEnumRec;
class CacheFileMgr;
class CosGlobals;
struct CosSpillKeptView;

// Slot states.
constexpr uint8_t kCosSlotFree = 0;
constexpr uint8_t kCosSlotPlaceholder = 1;
constexpr uint8_t kCosSlotInMemory = 2;
constexpr uint8_t kCosSlotSpilled = 3;
constexpr uint16_t kCosRetiredStamp = 0xFFFF;

struct CosSpillElement;

// A slot of a storage table in one 64-bit word, so that a document keeps
// 8 bytes for each handle it ever handed out, whatever is in memory:
//   bits 48..63  the reuse stamp
//   bits 0..1    the state
// in memory:
//   bits 3..47   the master's address (masters are 8-byte aligned)
// spilled:
//   bit 2        the stream's body stayed in memory
//   bit 3        the record is a dictionary or array without weak entries
//                whose values name no object (walking it reaches nothing)
//   bits 4..7    the type the record holds
//   bits 8..11   the master's compressible, hexadecimal, report and
//                reserved flags, which the record does not hold
//   bits 12..47  the record's offset in the cache file, in record units.
// The record carries its own check (CosSpillRecord.h).
struct RecyclableIndexedStorageEntry {
    static constexpr uint64_t kStateMask = 0x3;
    static constexpr uint64_t kStreamBit = uint64_t(1) << 2;
    static constexpr uint64_t kLeafBit = uint64_t(1) << 3;
    static constexpr int kTypeShift = 4;
    static constexpr int kFlagShift = 8;
    static constexpr int kUnitShift = 12;
    static constexpr int kStampShift = 48;
    static constexpr uint64_t kPayloadMask = (uint64_t(1) << kStampShift) - 1;
    // Record units the word can name.
    static constexpr uint64_t kMaxUnits = (uint64_t(1) << (kStampShift - kUnitShift)) - 1;

    uint64_t word = 0;

    uint8_t State() const noexcept { return uint8_t(word & kStateMask); }
    uint16_t Stamp() const noexcept { return uint16_t(word >> kStampShift); }
    void SetStamp(uint16_t stamp) noexcept { word = (word & kPayloadMask) | (uint64_t(stamp) << kStampShift); }
    // Free or a placeholder: the stamp stays, nothing else is kept.
    void SetState(uint8_t state) noexcept { word = (word & ~kPayloadMask) | state; }

    // Whether a master at this address can be kept in the word.
    static bool Holds(const void* master) noexcept {
        const uint64_t address = reinterpret_cast<uint64_t>(master);
        return (address & 0x7) == 0 && (address & ~kPayloadMask) == 0;
    }
    // In memory (the address checked with Holds).
    void SetMaster(const void* master) noexcept {
        word = (word & ~kPayloadMask) | reinterpret_cast<uint64_t>(master) | kCosSlotInMemory;
    }
    void* Master() const noexcept { return reinterpret_cast<void*>(word & kPayloadMask & ~uint64_t(0x7)); }

    // Spilled, with the record at units (at most kMaxUnits) record units.
    void SetSpilled(uint64_t units, uint8_t type, uint8_t flags, bool stream, bool leaf) noexcept {
        word = (word & ~kPayloadMask) | (units << kUnitShift) | (uint64_t(flags & 0xF) << kFlagShift) |
               (uint64_t(type & 0xF) << kTypeShift) | (leaf ? kLeafBit : 0) | (stream ? kStreamBit : 0) |
               kCosSlotSpilled;
    }
    uint64_t Units() const noexcept { return (word & kPayloadMask) >> kUnitShift; }
    uint8_t SpilledType() const noexcept { return uint8_t((word >> kTypeShift) & 0xF); }
    uint8_t Flags() const noexcept { return uint8_t((word >> kFlagShift) & 0xF); }
    bool StreamKept() const noexcept { return (word & kStreamBit) != 0; }
    bool Leaf() const noexcept { return (word & kLeafBit) != 0; }
};
static_assert(sizeof(RecyclableIndexedStorageEntry) == 8, "a slot is one word");

// Observers told before an indirect object of their document is freed
// (only once the free is certain to happen).
class IndObjFreeNotifClient : public KEAlloc {
public:
    explicit IndObjFreeNotifClient(_t_CosDoc* doc);
    ~IndObjFreeNotifClient() override;
    virtual void OnIndObjFreed(CosObj obj) = 0;
    _t_CosDoc* GetDoc() const noexcept { return doc_; }

private:
    _t_CosDoc* doc_;
};

// For a slot that names an object of the document's file that has no master
// yet: whether the file still holds the object, and registering the master
// made for it. Installed by the file layer.
using CosPlaceholderCheckProc = bool (*)(CosStorageManager* storage, CosObj obj);
using CosPlaceholderLoadProc = void (*)(CosStorageManager* storage, IndirectMaster* master, CosObj obj);
// Gives every object the file holds a slot: the file layer makes handles on
// first use, and a walk over all objects (or their count) must see them all.
using CosPlaceholderMakeAllProc = void (*)(CosStorageManager* storage);

template <class M>
class MasterStorageManager : public KEAlloc {
public:
    MasterStorageManager(CosStorageManager* owner, bool isIndirect);
    ~MasterStorageManager() override;

    // The slot number for a new object: the last freed one, else a new one.
    uint32_t TakeSlot();
    // The entry of a live slot whose stamp matches; null otherwise. Never
    // builds pages for slots that were never handed out.
    RecyclableIndexedStorageEntry* Find(uint32_t slot, uint16_t stamp) noexcept;
    RecyclableIndexedStorageEntry* Entry(uint32_t slot) noexcept {
        return slot == 0 || slot > uint32_t(highest) ? nullptr : &slots.At(slot);
    }
    // Frees the slot when its stamp is still stamp; deletes a master held
    // there.
    void ReleaseSlot(uint32_t slot, uint16_t stamp) noexcept;
    M* MasterAt(RecyclableIndexedStorageEntry* entry) const noexcept {
        return entry && entry->State() == kCosSlotInMemory ? static_cast<M*>(entry->Master()) : nullptr;
    }

    KEGigaVector<RecyclableIndexedStorageEntry> slots;
    KE_vector<uint32_t> freeSlots;
    int32_t highest = 0;
    int32_t live = 0;
    CosStorageManager* storage;
    uint8_t indirect;
    CosPlaceholderCheckProc placeholderCheck = nullptr;
    CosPlaceholderLoadProc placeholderLoad = nullptr;
    CosPlaceholderMakeAllProc placeholderMakeAll = nullptr;
};

class CosStorageManager : public KEAlloc {
public:
    explicit CosStorageManager(_t_CosDoc* owner);
    // Deletes every master (with its body) and retires every slot.
    ~CosStorageManager() override;
    CosStorageManager(const CosStorageManager&) = delete;
    CosStorageManager& operator=(const CosStorageManager&) = delete;

    // A new indirect object of type "not loaded", locked into the holder.
    // Without a holder only a placeholder slot is reserved.
    CosObj NewIndirect(ObjMasterHolder* holder);
    // A new direct object, locked into the holder.
    CosObj NewDirect(ObjMasterHolder& holder);

    // The master of a handle of this document, without a lock; null for a
    // stale handle. A placeholder gets its master here (or, when the file
    // no longer holds the object, its slot is freed); a caller that knows
    // the file holds the object may skip asking. A spilled master is
    // reloaded (a damaged record raises). The master counts as used: it
    // moves to the head of the unlocked list.
    ObjMaster* FindMaster(CosObj obj, bool checkPlaceholder = true);
    // FindMaster for a caller that locks the master at once: the lock takes
    // it off the unlocked list and the unlock puts it at the head, which
    // records the use, so moving it first would be wasted.
    ObjMaster* FindMasterNoUse(CosObj obj, bool checkPlaceholder);
    // FindMaster for a type query.
    ObjMaster* PeekMaster(CosObj obj);
    bool IsLiveIndirect(CosObj obj) noexcept;
    // Whether an indirect handle of this document names no object: a stale
    // handle, or a placeholder whose object the file does not hold (its
    // slot is then freed). Objects in memory or spilled are not touched.
    bool IsMissingIndirect(CosObj obj);
    // What a reference to an object the file does not hold (a number beyond
    // its size, or one it lists free) reads as inside a value: a handle
    // that names no object and reads as null, as a stale handle does, so
    // that a save still knows a reference stood there.
    CosObj MissingIndirectHandle() const noexcept;
    int32_t GetIndirectCount() const noexcept { return indirect.live; }
    CosObj GetIndirectHandleBySlot(uint32_t slot);

    // Frees a document object. A locked or acquired object is refused with
    // 0x40010017 before anything happens; observers hear of an indirect
    // object only when it is about to go.
    void Free(CosObj obj);
    // Queues a direct child of a body being released, to be freed (or
    // detached when it is acquired or in use) once the body is gone.
    void QueueChildFree(CosObj child, CosObj container);
    void ReservePendingFrees(size_t more);
    // Lets a direct child go from container (nothing when it has another
    // container or is no direct composite).
    void DetachChild(CosObj child, CosObj container) noexcept;
    // Frees what was queued; the outermost caller does the work, so nested
    // objects are freed iteratively, however deep.
    void DrainPendingFrees() noexcept;
    // Frees every direct object that is unlocked, has no container and no
    // external reference.
    void FreeOrphanDirect();

    // Bodies and masters report footprint changes here.
    void AdjustMemory(uint32_t oldSize, uint32_t newSize) noexcept;
    // One pass of the installed spill layer over this document. A failure
    // only ends the pass: whatever was not spilled stays in memory.
    void SpillPass() noexcept;

    // Spilling (CosSpill.cpp). The pass moves least recently used unlocked
    // masters into the cache file until a third of the document's bytes are
    // gone, never touching the 64 most recently used ones and stopping after
    // about half a second.
    void SpillLeastRecentlyUsed();
    // Moves one unlocked master into the cache file; false when it cannot
    // go (locked, or being read). Raises when the record cannot be written;
    // the master then stays as it was.
    bool SpillMaster(ObjMaster* master);
    // Makes the cache file and its manager on first need; the blocks of it
    // kept in memory follow the document's budget.
    void EnsureCacheFile();
    // The files the data of packed stream bodies lies in, by index from 1:
    // a record names its body's file by index, never by address. The index
    // of file is made on first need; an index the table does not hold
    // gives null.
    uint32_t StreamFileIndex(KEFile file);
    KEFile StreamFileAt(uint32_t index) const noexcept {
        return index >= 1 && index <= streamFiles_.size() ? streamFiles_[index - 1] : nullptr;
    }
    // Writes a spilled stream's record anew with its body packed, and lets
    // the body that waited in memory go. False when the body packs to
    // nothing or the record cannot be written (the body then stays).
    bool PackWaitingStream(uint64_t key, CosBody* body);
    // Packs waiting stream bodies until the bytes in memory reach target or
    // the pass that began at tick start runs out of time.
    void PackWaitingStreams(uint32_t target, uint32_t start);
    // Returns a record's space to the cache file.
    void FreeCacheRecord(uint64_t offset, uint32_t length) noexcept;
    CacheFileMgr* CacheManager() const noexcept { return cacheMgr_; }
    // Calls visit(body) for the body of each spilled stream: such bodies
    // stay in memory while their masters are in the cache file, so whatever
    // must reach every stream body (a switch of the document's file) also
    // visits these.
    template <class Visit>
    void ForEachSpilledStreamBody(Visit&& visit) const {
        for (const auto& spilled : spilledStreams_) visit(spilled.second);
    }

    // The list of unlocked masters.
    void LinkAtHead(ObjMaster* master) noexcept;
    void Unlink(ObjMaster* master) noexcept;
    // Masters in memory that some holder has locked.
    uint32_t LockedMasterCount() const noexcept { return mastersInMemory - unlockedCount; }

    void AddClient(IndObjFreeNotifClient* client) { clients.insert(client); }
    void RemoveClient(IndObjFreeNotifClient* client) noexcept { clients.erase(client); }

    _t_CosDoc* doc;
    MasterStorageManager<IndirectMaster> indirect;
    MasterStorageManager<DirectMaster> direct;
    KE_set<IndObjFreeNotifClient*> clients;
    uint32_t unlockedCount = 0;
    ObjMaster* head = nullptr;
    ObjMaster* tail = nullptr;
    uint32_t bytesInMemory = 0;
    // The Cos state of the thread whose document table holds this document
    // (null when none was set up); it outlives the document, and every
    // change of the bytes in memory is reported to it.
    CosGlobals* const globals;
    uint8_t closing = 0;
    uint32_t mastersInMemory = 0;
    // The running enumerations of the document's dictionaries, innermost
    // first (DictBody.cpp).
    CosDictEnumRec* dictEnumerations = nullptr;

private:
    template <class M>
    M* MakeMaster(RecyclableIndexedStorageEntry& entry, CosObj handle);
    void FreeQueuedChild(CosObj child, CosObj container) noexcept;
    // The master of a live entry: in memory, or reloaded from the cache
    // file when spilled; null for a placeholder.
    ObjMaster* LoadedMaster(RecyclableIndexedStorageEntry& entry, CosObj handle);
    // The same without a raise: null also when the reload fails.
    ObjMaster* LoadedMasterQuietly(RecyclableIndexedStorageEntry& entry, CosObj handle) noexcept;
    // Rebuilds the master of a spilled entry from its record (CosSpill.cpp).
    ObjMaster* ReloadEntry(RecyclableIndexedStorageEntry& entry, CosObj handle);
    // Reads a spilled entry's record and checks its length and check word
    // (raising kCosErrBadSpillRecord); *headerDigest is the digest of its
    // header.
    StructuredDataBuffer ReadRecord(const RecyclableIndexedStorageEntry& entry, uint64_t* headerDigest);
    friend bool CosSpillPeekElements(CosObj obj, KE_vector<CosSpillElement>& out);
    friend bool CosSpillRecordReadsBack(CosObj obj);
    friend class CosSpillView;
    // A slot released while its master is in memory or spilled gives up
    // whatever the spill layer keeps for it.
    void ForgetSpilledSlot(bool isIndirect, uint32_t slot, RecyclableIndexedStorageEntry& entry) noexcept;
    template <class M>
    friend class MasterStorageManager;

    // A slot's key in the maps below: bit 32 for the indirect table.
    static uint64_t SlotKey(bool isIndirect, uint32_t slot) noexcept {
        return (isIndirect ? uint64_t(1) << 32 : 0) | slot;
    }
    // Bodies of spilled streams, by slot.
    KE_map<uint64_t, CosBody*> spilledStreams_;
    KE_vector<KEFile> streamFiles_;
    // Where the next round of PackWaitingStreams starts.
    uint64_t packCursor_ = 0;
    // Set once the masters alone could not bring the document within its
    // budget: a stream spilled from then on packs its body into its record
    // at once when it can.
    bool packStreamsAtOnce_ = false;
    // Records of reloaded masters, by slot: a master that is spilled again
    // unchanged takes its record back without writing; a changed one frees
    // it.
    struct LoadedRecord {
        uint32_t offsetUnits = 0;  // the record's offset in record units
        uint32_t length = 0;
        // The digest of the record's header (its check is in the record).
        uint64_t headerDigest = 0;
        uint64_t Offset() const noexcept { return uint64_t(offsetUnits) * CacheFileMgrUnit(); }
    };
    static uint64_t CacheFileMgrUnit() noexcept;
    // Whether master, spilled again, would write the record it was read
    // back from: its body (if any) is unchanged since, and its header
    // packs to the same digest.
    bool RecordStillHolds(const ObjMaster& master, const LoadedRecord& loaded) const;
    CosSlotTable<LoadedRecord> loadedRecords_;
    // Limits the cache file's blocks in memory to the document's budget.
    void LimitCacheFile() noexcept;
    CacheFileMgr* cacheMgr_ = nullptr;
    // The budget the cache file's limit was set for.
    uint32_t cacheBudget_ = 0;
    // The view of the spilled dictionary last asked about (CosSpillView.cpp).
    std::unique_ptr<CosSpillKeptView> keptDict_;

    struct PendingFree {
        CosObj child;
        CosObj container;
    };
    KE_vector<PendingFree> pendingFrees_;
    bool draining_ = false;
};

// The same as CosObjGetMaster for a known storage; the second takes
// indirect handles only and gives a placeholder its master without asking
// whether the file holds it (its caller is reading the object from there).
void CosStorageGetMaster(ObjMasterHolder& holder, CosStorageManager* storage, CosObj obj);
void CosStorageGetIndirectMaster(ObjMasterHolder& holder, CosStorageManager* storage, CosObj obj);

// Walks the live indirect objects of a document in slot order, holding a
// lock on the current one.
class CosIndirectObjIter {
public:
    // Positions on the first live indirect object.
    void Start(_t_CosDoc* doc, bool loadPlaceholders);
    void Next();
    bool HasCurrent() const noexcept { return bool(current_); }
    CosObj CurrentHandle() const noexcept { return current_ ? current_->handle : CosNullObj(); }
    void GetCurrent(ObjMasterHolder& holder) const noexcept { holder = current_; }

private:
    void Seek(uint32_t slot);

    ObjMasterHolder current_;
    CosStorageManager* storage_ = nullptr;
    bool loadPlaceholders_ = false;
};

// The same over the direct objects.
class CosDirectObjIter {
public:
    void Start(_t_CosDoc* doc);
    void Next();
    bool HasCurrent() const noexcept { return bool(current_); }
    CosObj CurrentHandle() const noexcept { return current_ ? current_->handle : CosNullObj(); }

private:
    void Seek(uint32_t slot);

    ObjMasterHolder current_;
    CosStorageManager* storage_ = nullptr;
};

// Cos#52: proc(object, null, clientData) for each live indirect object in
// slot order; 0 from proc stops with 0. proc may free the object it gets.
KEBool16 CosDocEnumIndirectObjs(CosDoc doc, CosObjEnumProc proc, void* clientData);
