#include "cos/CosSpill.h"

#include <atomic>

#include "cos/CacheFileMgr.h"
#include "cos/CosBody.h"
#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "cos/CosSpillRecord.h"
#include "cos/CosStorage.h"
#include "files/KEFileAPI.h"
#include "files/KERamFileSysLink.h"
#include "support/KEClock.h"
#include "support/KEExceptions.h"

namespace {

std::atomic<uint32_t (*)()> g_tickSource{nullptr};

uint32_t Ticks() {
    uint32_t (*source)() = g_tickSource.load(std::memory_order_relaxed);
    return source ? source() : KEGetTicks();
}

void WriteAll(KEFile file, uint64_t offset, const void* data, uint32_t length) {
    if (KEFileWriteAt(file, offset, data, length) != length) KERaiseFatal(KE_ERR_FILE_SHORT_WRITE);
}

// A record that cannot be read whole lies outside the file: it is damaged.
void ReadAll(KEFile file, uint64_t offset, void* data, uint32_t length) {
    if (KEFileReadAt(file, offset, data, length, 0) != length) KERaiseFatal(kCosErrBadSpillRecord);
}

// Whether a file of that name exists already. Names in the RAM file system
// belong to the whole process: one that some other code uses is not taken
// over (opening it with create would empty it).
bool NameTaken(KEFileSys fs, KEPathName path) {
    KEFile existing = nullptr;
    KEErrorCode error = 0;
    const KEErrorCode raised = KECatchRaise([&] { error = KEFileSysOpenFile(fs, path, KE_FILE_MODE_READ, &existing); });
    if (raised != 0 || error != 0 || !existing) return false;
    KEFileClose(existing);
    return true;
}

uint64_t LocationFlags(const ObjMaster& master) noexcept {
    return (master.compressible ? 1u : 0u) | (master.hex ? 2u : 0u) | (master.reportMark ? 4u : 0u) |
           (master.reserved ? 8u : 0u);
}

void RestoreLocationFlags(ObjMaster& master, uint64_t location) noexcept {
    const uint64_t flags = location >> kCosSpillFlagShift;
    master.compressible = (flags & 1u) ? 1 : 0;
    master.hex = (flags & 2u) ? 1 : 0;
    master.reportMark = (flags & 4u) ? 1 : 0;
    master.reserved = (flags & 8u) ? 1 : 0;
}

uint32_t MasterSize(bool isIndirect) noexcept {
    return isIndirect ? uint32_t(sizeof(IndirectMaster)) : uint32_t(sizeof(DirectMaster));
}

// The storage and slot entry of a document object of the calling thread.
RecyclableIndexedStorageEntry* EntryOf(CosObj obj, CosStorageManager** storage) noexcept {
    CosGlobals* globals = CosGlobalsFind();
    _t_CosDoc* doc = globals && CosHandleIsDocObj(obj) ? globals->GetDoc(CosHandleDocIndex(obj)) : nullptr;
    if (!doc) return nullptr;
    *storage = doc->storage;
    if (CosHandleIsIndirect(obj)) return doc->storage->indirect.Find(CosHandleSlot(obj), CosHandleStamp(obj));
    return doc->storage->direct.Find(CosHandleSlot(obj), CosHandleStamp(obj));
}

}  // namespace

void CosStorageManager::EnsureCacheFile() {
    if (cacheMgr_) return;
    KEFileSys ram = KERamFileSysGet();
    tams::ke::File file;
    for (int attempt = 0; attempt < 16 && !file.get(); ++attempt) {
        // A fresh temporary name; the file goes when it is closed. The RAM
        // file system has no exclusive create, so a name that some other
        // code holds already is passed over.
        tams::ke::TempPathName name(ram, tams::ke::PathName());
        if (!name.get()) KERaiseFatal(KE_ERR_FILE_NO_TEMP_NAME);
        if (NameTaken(ram, name.GetPath())) {
            // Not ours: the name must outlive this attempt.
            name.get()->removeFileOnDestroy = 0;
            continue;
        }
        file = tams::ke::File::FromPathName(name, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE),
                                            true, true);
    }
    if (!file.get()) KERaiseFatal(KE_ERR_FILE_NO_TEMP_NAME);
    // The first bytes are never a record, so that offset 0 names none.
    const uint8_t zeros[CacheFileMgr::kFirstRecord] = {};
    WriteAll(file.GetKEFile(), 0, zeros, sizeof zeros);
    cacheMgr_ = new CacheFileMgr(file);
}

void CosStorageManager::FreeCacheRecord(uint64_t offset, uint32_t length) noexcept {
    if (cacheMgr_) cacheMgr_->Free(offset, length);
}

bool CosStorageManager::SpillMaster(ObjMaster* master) {
    if (closing || !master || master->IsLocked()) return false;
    const bool isIndirect = master->indirect != 0;
    // A value being built from the file is not complete yet.
    if (isIndirect && static_cast<IndirectMaster*>(master)->parseInProgress) return false;
    const uint32_t slot = CosHandleSlot(master->handle);
    const uint16_t stamp = CosHandleStamp(master->handle);
    RecyclableIndexedStorageEntry* entry = isIndirect ? indirect.Find(slot, stamp) : direct.Find(slot, stamp);
    if (!entry || entry->State() != kCosSlotInMemory ||
        entry->masterOrLocation != reinterpret_cast<uint64_t>(master))
        return false;
    // A composite without its body would come back as one.
    if (master->type >= kCosString && master->type <= kCosStream && !master->GetBody()) return false;
    const uint32_t length = CosSpillRecordLength(*master);
    if (length == 0) return false;
    EnsureCacheFile();

    StructuredDataBuffer record(length);
    CosSpillPackRecord(*master, record);
    const uint64_t digest = CosSpillRecordDigest(record.Data(), length);
    const uint64_t key = SlotKey(isIndirect, slot);
    auto loaded = loadedRecords_.find(key);
    uint64_t offset;
    bool written = false;
    if (loaded != loadedRecords_.end() && loaded->second.length == length && loaded->second.digest == digest) {
        // Unchanged since it was read back: its record is still there.
        offset = loaded->second.offset;
    } else {
        uint32_t allocated = 0;
        offset = cacheMgr_->Allocate(length, &allocated);
        if (offset == 0) return false;
        try {
            WriteAll(cacheMgr_->file.GetKEFile(), offset, record.Data(), length);
        } catch (...) {
            cacheMgr_->Free(offset, length);
            throw;
        }
        written = true;
    }
    const bool stream = master->type == kCosStream;
    if (stream) {
        try {
            spilledStreams_[key] = master->GetBody();
        } catch (...) {
            if (written) cacheMgr_->Free(offset, length);
            throw;
        }
    }

    // Nothing fails from here on.
    if (loaded != loadedRecords_.end()) {
        if (written) cacheMgr_->Free(loaded->second.offset, loaded->second.length);
        loadedRecords_.erase(loaded);
    }
    Unlink(master);
    CosBody* body = stream ? nullptr : master->GetBody();
    master->value = 0;
    entry->masterOrLocation = offset | (LocationFlags(*master) << kCosSpillFlagShift);
    entry->check = uint32_t(digest);
    entry->state = uint8_t((entry->state & ~0x1Fu) | kCosSlotSpilled | (stream ? kCosSlotStreamBit : 0));
    --mastersInMemory;
    delete body;
    delete master;
    AdjustMemory(MasterSize(isIndirect), 0);
    return true;
}

ObjMaster* CosStorageManager::ReloadEntry(RecyclableIndexedStorageEntry& entry, CosObj handle) {
    if (!cacheMgr_) KERaiseFatal(kCosErrBadSpillRecord);
    const bool isIndirect = CosHandleIsIndirect(handle);
    const uint64_t location = entry.masterOrLocation;
    const uint64_t offset = location & kCosSpillOffsetMask;
    const bool stream = (entry.state & kCosSlotStreamBit) != 0;
    KEFile file = cacheMgr_->file.GetKEFile();

    // The length comes from the file: it is checked against the records
    // handed out before anything is read by it.
    uint32_t length = 0;
    if (!cacheMgr_->IsRecordRange(offset, CacheFileMgr::kRecordUnit)) KERaiseFatal(kCosErrBadSpillRecord);
    ReadAll(file, offset, &length, sizeof length);
    if (!cacheMgr_->IsRecordRange(offset, length)) KERaiseFatal(kCosErrBadSpillRecord);
    StructuredDataBuffer record(length);
    ReadAll(file, offset, record.Data(), length);
    const uint64_t digest = CosSpillRecordDigest(record.Data(), length);
    if (uint32_t(digest) != entry.check) KERaiseFatal(kCosErrBadSpillRecord);

    const uint64_t key = SlotKey(isIndirect, CosHandleSlot(handle));
    loadedRecords_[key] = LoadedRecord{offset, length, digest};
    ObjMaster* master = nullptr;
    try {
        master = isIndirect ? static_cast<ObjMaster*>(new IndirectMaster) : new DirectMaster;
        master->handle = handle;
        master->doc = doc;
        master->storage = this;
        CosSpillUnpackRecord(*master, record, stream);
    } catch (...) {
        delete master;
        loadedRecords_.erase(key);
        throw;
    }
    if (stream) {
        // The body that waited in memory; a stream is never without one.
        auto kept = spilledStreams_.find(key);
        if (kept == spilledStreams_.end() || !kept->second) {
            delete master;
            loadedRecords_.erase(key);
            KERaiseFatal(kCosErrBadSpillRecord);
        }
        master->value = reinterpret_cast<uint64_t>(kept->second);
        spilledStreams_.erase(kept);
    }
    RestoreLocationFlags(*master, location);
    master->cacheOffset = offset;
    master->cacheLength = length;
    entry.masterOrLocation = reinterpret_cast<uint64_t>(master);
    entry.state = uint8_t((entry.state & ~0x1Fu) | kCosSlotInMemory);
    entry.check = 0;
    ++mastersInMemory;
    // Locked while its size is charged, so that the pass this may start
    // leaves it alone; unlocking puts it at the head of the list.
    ObjMasterHolder hold(master);
    AdjustMemory(0, MasterSize(isIndirect));
    return master;
}

void CosStorageManager::ForgetSpilledSlot(bool isIndirect, uint32_t slot,
                                          RecyclableIndexedStorageEntry& entry) noexcept {
    const uint64_t key = SlotKey(isIndirect, slot);
    auto loaded = loadedRecords_.find(key);
    if (loaded != loadedRecords_.end()) {
        FreeCacheRecord(loaded->second.offset, loaded->second.length);
        loadedRecords_.erase(loaded);
    }
    if (entry.State() != kCosSlotSpilled || !(entry.state & kCosSlotStreamBit)) return;
    auto kept = spilledStreams_.find(key);
    if (kept == spilledStreams_.end()) return;
    CosBody* body = kept->second;
    spilledStreams_.erase(kept);
    delete body;
}

void CosStorageManager::SpillLeastRecentlyUsed() {
    if (closing) return;
    const uint32_t bytes = bytesInMemory;
    const uint32_t target = bytes / 3 * 2;
    if (bytes <= target || unlockedCount <= kCosSpillKeepRecent) return;
    EnsureCacheFile();
    const uint32_t start = Ticks();
    uint32_t now = start;
    // Masters that cannot go move to the head; the walk ends once every
    // master has been looked at.
    uint32_t left = unlockedCount;
    for (uint32_t examined = 1; left != 0; ++examined, --left) {
        if (now - start >= kCosSpillTickLimit) break;
        ObjMaster* master = tail;
        if (!master || master->IsLocked()) break;
        if (!SpillMaster(master)) {
            Unlink(master);
            LinkAtHead(master);
        }
        if (bytesInMemory <= target || unlockedCount <= kCosSpillKeepRecent) break;
        if (examined % 100 == 99) now = Ticks();
    }
}

void CosSpillRunPass(CosStorageManager* storage) { storage->SpillLeastRecentlyUsed(); }

void CosSpillInstall() { CosGlobalsSetSpillPass(&CosSpillRunPass); }

void CosSpillSetTickSource(uint32_t (*ticks)()) { g_tickSource.store(ticks, std::memory_order_relaxed); }

bool CosSpillObjectNow(CosObj obj) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = EntryOf(obj, &storage);
    if (!entry || entry->State() != kCosSlotInMemory) return false;
    return storage->SpillMaster(reinterpret_cast<ObjMaster*>(entry->masterOrLocation));
}

bool CosSpillIsSpilled(CosObj obj) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = EntryOf(obj, &storage);
    return entry && entry->State() == kCosSlotSpilled;
}

bool CosSpillAlterRecord(CosObj obj, uint32_t at, uint8_t xorMask, bool reseal) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = EntryOf(obj, &storage);
    if (!entry || entry->State() != kCosSlotSpilled || !storage->CacheManager()) return false;
    KEFile file = storage->CacheManager()->file.GetKEFile();
    const uint64_t offset = entry->masterOrLocation & kCosSpillOffsetMask;
    uint32_t length = 0;
    ReadAll(file, offset, &length, sizeof length);
    if (at >= length || !storage->CacheManager()->IsRecordRange(offset, length)) return false;
    StructuredDataBuffer record(length);
    ReadAll(file, offset, record.Data(), length);
    record.Data()[at] ^= xorMask;
    WriteAll(file, offset, record.Data(), length);
    if (reseal) entry->check = uint32_t(CosSpillRecordDigest(record.Data(), length));
    return true;
}
