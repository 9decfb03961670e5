#include "cos/CosSpill.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cos/ArrayBody.h"
#include "cos/CacheFileMgr.h"
#include "cos/CosBody.h"
#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "cos/CosNames.h"
#include "cos/CosPackedValue.h"
#include "cos/CosSpillRecord.h"
#include "cos/CosSpillView.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "crypto/CryptoRandom.h"
#include "files/KEFileAPI.h"
#include "files/KERamFileDirect.h"
#include "files/KERamFileSys.h"
#include "files/KERamFileSysLink.h"
#include "support/KEClock.h"
#include "support/KEExceptions.h"

namespace {

std::atomic<uint32_t (*)()> g_tickSource{nullptr};

// What a reload reads at first: the length word and, for most records,
// the whole record.
constexpr uint32_t kFirstRead = 256;

uint32_t Ticks() {
    uint32_t (*source)() = g_tickSource.load(std::memory_order_relaxed);
    return source ? source() : KEGetTicks();
}

// The cache file is private to its storage: its RAM file's blocks are
// read and written straight when they can be.
void WriteAll(KEFile file, uint64_t offset, const void* data, uint32_t length) {
    if (KERamFileDirectWrite(file, offset, data, length) != length) KERaiseFatal(KE_ERR_FILE_SHORT_WRITE);
}

uint64_t ReadAt(KEFile file, uint64_t offset, void* data, uint32_t length) {
    return KERamFileDirectRead(file, offset, data, length);
}

// A record that cannot be read whole lies outside the file: it is damaged.
void ReadAll(KEFile file, uint64_t offset, void* data, uint32_t length) {
    if (ReadAt(file, offset, data, length) != length) KERaiseFatal(kCosErrBadSpillRecord);
}

// The master's flags its record does not hold, as its slot keeps them.
uint8_t SlotFlags(const ObjMaster& master) noexcept {
    return uint8_t((master.compressible ? 1u : 0u) | (master.hex ? 2u : 0u) | (master.reportMark ? 4u : 0u) |
                   (master.reserved ? 8u : 0u));
}

void RestoreSlotFlags(ObjMaster& master, uint8_t flags) noexcept {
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

#ifndef NDEBUG
// Whether two records of master hold the same value. Their bytes may differ
// with nothing changed: a dictionary key held as an extended name packs as
// an atom once that atom exists.
bool SameRecordValue(const ObjMaster& master, StructuredDataBuffer& a, StructuredDataBuffer& b) {
    _t_CosDoc* doc = master.Doc();
    const bool stream = master.type == kCosStream;
    CosSpillHeader ha;
    CosSpillHeader hb;
    CosSpillReadHeader(a, master.handle, doc->index, stream, ha);
    CosSpillReadHeader(b, master.handle, doc->index, stream, hb);
    if (ha.type != hb.type || ha.value != hb.value || ha.digits != hb.digits || ha.objStm != hb.objStm ||
        ha.xrefStm != hb.xrefStm || ha.weakMarks != hb.weakMarks || !CosObjSame(ha.owner, hb.owner) ||
        ha.serial != hb.serial)
        return false;
    if (ha.type != kCosDict)
        return ha.packed == hb.packed && memcmp(a.Data() + ha.bodyStart, b.Data() + hb.bodyStart, ha.packed) == 0;
    const uint32_t count = a.GetVarint32();
    if (count != b.GetVarint32()) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const char* keyA = CosKeyOfNameWord(doc, a.GetVarint32()).name;
        const char* keyB = CosKeyOfNameWord(doc, b.GetVarint32()).name;
        CosObj valueA = CosNullObj();
        CosObj valueB = CosNullObj();
        if (!keyA || !keyB || strcmp(keyA, keyB) != 0 || !CosUnpackValue(a, doc->index, &valueA) ||
            !CosUnpackValue(b, doc->index, &valueB) || !CosObjSame(valueA, valueB))
            return false;
    }
    return true;
}
#endif

// Whether master's body, just rebuilt from record, packs to the same bytes.
// Records this library writes always do; the check costs a packing, so
// only builds with assertions make it (a record altered on purpose, by a
// test, may unpack to a body that packs otherwise).
bool BodyPacksAsRecorded(const ObjMaster& master, const StructuredDataBuffer& record) {
#ifndef NDEBUG
    uint32_t packed = 0;
    const StructuredDataBuffer fresh = CosSpillPackRecord(master, &packed);
    if (fresh.Size() != record.Size() || record.Size() < kCosSpillCheckSize) return false;
    // Up to the check, which only the written record has.
    const uint32_t end = record.Size() - kCosSpillCheckSize;
    const uint32_t freshStart = CosSpillHeaderEnd(fresh.Data(), end);
    const uint32_t start = CosSpillHeaderEnd(record.Data(), end);
    return freshStart == start && memcmp(fresh.Data() + start, record.Data() + start, end - start) == 0;
#else
    (void)master;
    (void)record;
    return true;
#endif
}

// Whether master is a dictionary or array without weak entries whose
// values name no object (the leaf bit of RecyclableIndexedStorageEntry).
bool NamesNoObject(const ObjMaster& master) noexcept {
    if (master.weakMarks != 0 || !master.GetBody()) return false;
    if (master.type == kCosArray) {
        const auto* array = static_cast<const ArrayBody*>(master.GetBody());
        for (int32_t i = 0; i < array->Count(); ++i)
            if (CosHandleIsDocObj(array->Get(i))) return false;
        return true;
    }
    if (master.type == kCosDict) {
        for (const auto& entry : static_cast<const DictBody*>(master.GetBody())->Entries())
            if (CosHandleIsDocObj(entry.second)) return false;
        return true;
    }
    return false;
}

}  // namespace

uint64_t CosStorageManager::CacheFileMgrUnit() noexcept { return CacheFileMgr::kRecordUnit; }

bool CosStorageManager::RecordStillHolds(const ObjMaster& master, const LoadedRecord& loaded) const {
    // The part after the header is the packed body and zeros: it holds when
    // the body has not changed since it was rebuilt from this record (a
    // master without one has nothing after the header).
    const bool packs = master.type >= kCosString && master.type <= kCosArray;
    uint32_t packed = 0;
    if (packs) {
        const CosBody* body = master.GetBody();
        if (!body || body->UnchangedSince() != loaded.Offset()) return false;
        packed = body->UnchangedPackedSize();
        if (packed == 0) return false;
    }
    uint8_t header[kCosSpillMaxHeader];
    uint32_t length = 0;
    const uint32_t headerLength = CosSpillPackHeader(master, packed, header, &length);
    if (headerLength == 0 || length != loaded.length) return false;
    const bool holds = CosSpillPartDigest(header, headerLength) == loaded.headerDigest;
#ifndef NDEBUG
    // Every change of a body must have cleared its mark.
    if (holds) {
        const uint32_t slot = CosHandleSlot(master.handle);
        const RecyclableIndexedStorageEntry* entry =
            master.indirect ? const_cast<CosStorageManager*>(this)->indirect.Entry(slot)
                            : const_cast<CosStorageManager*>(this)->direct.Entry(slot);
        if (!entry) abort();
        // The record master would be spilled with now, packed in full.
        uint32_t freshPacked = 0;
        StructuredDataBuffer fresh = CosSpillPackRecord(master, &freshPacked);
        StructuredDataBuffer stored(loaded.length);
        ReadAll(cacheMgr_->file.GetKEFile(), loaded.Offset(), stored.Data(), loaded.length);
        if (fresh.Size() != stored.Size() ||
            CosSpillRecordDigest(fresh.Data(), fresh.Size()) != CosSpillRecordDigest(stored.Data(), stored.Size())) {
            if (!SameRecordValue(master, fresh, stored)) abort();
        }
    }
#endif
    return holds;
}

void CosStorageManager::EnsureCacheFile() {
    if (cacheMgr_) {
        if (globals && globals->docBudget != cacheBudget_) LimitCacheFile();
        return;
    }
    // A scratch file of the RAM file system: no name leads to it, and it
    // goes with the manager.
    tams::ke::File file = tams::ke::File::NewScratch(KERamFileSysGet());
    // The first bytes are never a record, so that offset 0 names none.
    const uint8_t zeros[CacheFileMgr::kFirstRecord] = {};
    WriteAll(file.GetKEFile(), 0, zeros, sizeof zeros);
    cacheMgr_ = new CacheFileMgr(file);
    // Without random bytes the checks are still checks, of damage only.
    (void)CryptoRandomBytes(&cacheMgr_->seal, int32_t(sizeof cacheMgr_->seal));
    LimitCacheFile();
}

void CosStorageManager::LimitCacheFile() noexcept {
    if (!cacheMgr_ || !globals) return;
    // The records kept in memory take at most the document's budget; the
    // rest of the file waits in the RAM file system's spill file. A
    // failure to move blocks out leaves them in memory, which is safe.
    const uint32_t budget = globals->docBudget;
    cacheBudget_ = budget;
    const int32_t blocks = int32_t(std::max<uint32_t>(budget / kKERamBlockSize, kCosCacheFileMinBlocks));
    KEFile file = cacheMgr_->file.GetKEFile();
    KECatchRaise([&] { KERamFileSetResidentLimit(file, blocks); });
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
    if (!entry || entry->State() != kCosSlotInMemory || entry->Master() != master) return false;
    // A composite without its body would come back as one.
    if (master->type >= kCosString && master->type <= kCosStream && !master->GetBody()) return false;
    EnsureCacheFile();

    const uint64_t key = SlotKey(isIndirect, slot);
    // A copy: nothing below may hold on to a place in the table.
    const LoadedRecord* found = master->fromSpillRecord ? loadedRecords_.Find(key) : nullptr;
    const bool wasLoaded = found != nullptr;
    const LoadedRecord loaded = wasLoaded ? *found : LoadedRecord();
    uint64_t offset;
    uint32_t length;
    bool written = false;
    // Known only for a record written now; one kept from a reload is walked.
    bool leaf = false;
    // A stream whose body went into the record written now.
    bool bodyPacked = false;
    if (wasLoaded && RecordStillHolds(*master, loaded)) {
        // Unchanged since it was read back: its record is still there.
        offset = loaded.Offset();
        length = loaded.length;
    } else {
        uint32_t packed = 0;
        StructuredDataBuffer record = [&] {
            // Under pressure a stream whose body can go into its record
            // goes with it at once, rather than waiting in memory to be
            // written a second time.
            if (master->type == kCosStream && packStreamsAtOnce_) {
                StructuredDataBuffer withBody = CosSpillPackRecord(*master, &packed, true);
                if (withBody.Size() != 0) {
                    bodyPacked = true;
                    return withBody;
                }
            }
            return CosSpillPackRecord(*master, &packed);
        }();
        length = record.Size();
        if (length == 0) return false;
        CosSpillSealRecord(record.Data(), length, cacheMgr_->seal);
        leaf = NamesNoObject(*master);
        uint32_t allocated = 0;
        offset = cacheMgr_->Allocate(length, &allocated);
        if (offset == 0) return false;
        // A place beyond what a slot can name stays unused.
        if (offset / CacheFileMgr::kRecordUnit > RecyclableIndexedStorageEntry::kMaxUnits) {
            cacheMgr_->Free(offset, length);
            return false;
        }
        try {
            WriteAll(cacheMgr_->file.GetKEFile(), offset, record.Data(), length);
        } catch (...) {
            cacheMgr_->Free(offset, length);
            throw;
        }
        written = true;
    }
    // A stream's body waits in memory unless it went into the record.
    const bool stream = master->type == kCosStream && !bodyPacked;
    if (stream) {
        try {
            spilledStreams_[key] = master->GetBody();
        } catch (...) {
            if (written) cacheMgr_->Free(offset, length);
            throw;
        }
    }

    // Nothing fails from here on.
    if (wasLoaded) {
        if (written) cacheMgr_->Free(loaded.Offset(), loaded.length);
        loadedRecords_.Erase(key);
    }
    Unlink(master);
    CosBody* body = stream ? nullptr : master->GetBody();
    master->value = 0;
    entry->SetSpilled(offset / CacheFileMgr::kRecordUnit, master->type <= kCosStream ? master->type : kCosTypeNotLoaded,
                      SlotFlags(*master), stream, leaf);
    --mastersInMemory;
    delete body;
    ObjMaster::Delete(master);
    AdjustMemory(MasterSize(isIndirect), 0);
    return true;
}

StructuredDataBuffer CosStorageManager::ReadRecord(const RecyclableIndexedStorageEntry& entry, uint64_t* headerDigest) {
    if (!cacheMgr_) KERaiseFatal(kCosErrBadSpillRecord);
    const uint64_t offset = entry.Units() * CacheFileMgr::kRecordUnit;
    KEFile file = cacheMgr_->file.GetKEFile();

    // The length comes from the file: it is checked against the records
    // handed out before anything is read by it. Most records are short:
    // the first read takes what fits a small buffer, often all of it.
    uint32_t length = 0;
    if (!cacheMgr_->IsRecordRange(offset, CacheFileMgr::kRecordUnit)) KERaiseFatal(kCosErrBadSpillRecord);
    uint8_t first[kFirstRead];
    const uint64_t room = cacheMgr_->end - offset;
    const uint32_t wanted = room < kFirstRead ? uint32_t(room) : kFirstRead;
    const uint64_t got = ReadAt(file, offset, first, wanted);
    if (got == 0 || got > wanted || !CosSpillReadLength(first, uint32_t(got), &length))
        KERaiseFatal(kCosErrBadSpillRecord);
    if (!cacheMgr_->IsRecordRange(offset, length)) KERaiseFatal(kCosErrBadSpillRecord);
    StructuredDataBuffer record(length);
    const uint32_t head = got < length ? uint32_t(got) : length;
    memcpy(record.Data(), first, head);
    if (head < length) ReadAll(file, offset + head, record.Data() + head, length - head);
    if (!CosSpillRecordSealed(record.Data(), length, cacheMgr_->seal, headerDigest))
        KERaiseFatal(kCosErrBadSpillRecord);
    return record;
}

ObjMaster* CosStorageManager::ReloadEntry(RecyclableIndexedStorageEntry& entry, CosObj handle) {
    const bool isIndirect = CosHandleIsIndirect(handle);
    const uint64_t offset = entry.Units() * CacheFileMgr::kRecordUnit;
    const uint8_t flags = entry.Flags();
    const bool stream = entry.StreamKept();
    uint64_t headerDigest = 0;
    StructuredDataBuffer record = ReadRecord(entry, &headerDigest);
    const uint32_t length = record.Size();

    const uint64_t key = SlotKey(isIndirect, CosHandleSlot(handle));
    // A record beyond what the table can name is not taken back: it is
    // written anew when the master goes again (its old space stays unused).
    const bool named = offset / CacheFileMgr::kRecordUnit <= UINT32_MAX;
    if (named) loadedRecords_.Put(key, LoadedRecord{uint32_t(offset / CacheFileMgr::kRecordUnit), length, headerDigest});
    ObjMaster* master = nullptr;
    uint32_t packed = 0;
    try {
        master = isIndirect ? static_cast<ObjMaster*>(new IndirectMaster) : new DirectMaster;
        // An address the slot cannot keep counts as no memory.
        if (!RecyclableIndexedStorageEntry::Holds(master)) KERaiseFatal(KE_ERR_NO_MEMORY);
        master->handle = handle;
        master->storage = this;
        master->fromSpillRecord = named;
        packed = CosSpillUnpackRecord(*master, record, stream);
        // The slot knows what it spilled.
        if (master->type != entry.SpilledType()) KERaiseFatal(kCosErrBadSpillRecord);
    } catch (...) {
        ObjMaster::Delete(master);
        loadedRecords_.Erase(key);
        throw;
    }
    if (stream) {
        // The body that waited in memory; a stream is never without one.
        auto kept = spilledStreams_.find(key);
        if (kept == spilledStreams_.end() || !kept->second) {
            ObjMaster::Delete(master);
            loadedRecords_.Erase(key);
            KERaiseFatal(kCosErrBadSpillRecord);
        }
        master->value = reinterpret_cast<uint64_t>(kept->second);
        spilledStreams_.erase(kept);
    }
    if (CosBody* body = master->GetBody();
        body && master->type != kCosStream && BodyPacksAsRecorded(*master, record))
        body->SetUnchangedSince(offset, packed);
    RestoreSlotFlags(*master, flags);
    entry.SetMaster(master);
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
    if (const LoadedRecord* loaded = loadedRecords_.Find(key)) {
        FreeCacheRecord(loaded->Offset(), loaded->length);
        loadedRecords_.Erase(key);
    }
    if (entry.State() != kCosSlotSpilled || !entry.StreamKept()) return;
    auto kept = spilledStreams_.find(key);
    if (kept == spilledStreams_.end()) return;
    CosBody* body = kept->second;
    spilledStreams_.erase(kept);
    delete body;
}

uint32_t CosStorageManager::StreamFileIndex(KEFile file) {
    for (size_t i = 0; i < streamFiles_.size(); ++i)
        if (streamFiles_[i] == file) return uint32_t(i + 1);
    streamFiles_.push_back(file);
    return uint32_t(streamFiles_.size());
}

bool CosStorageManager::PackWaitingStream(uint64_t key, CosBody* body) {
    if (!cacheMgr_ || !body || body->PackedSize() == 0) return false;
    const bool isIndirect = (key >> 32) != 0;
    const uint32_t slot = uint32_t(key);
    RecyclableIndexedStorageEntry* entry = isIndirect ? indirect.Entry(slot) : direct.Entry(slot);
    if (!entry || entry->State() != kCosSlotSpilled || !entry->StreamKept()) return false;
    const CosObj handle = CosMakeDocHandle(isIndirect, doc->index, entry->Stamp(), slot);
    const RecyclableIndexedStorageEntry was = *entry;
    // The master as its record holds it, with the body that waited, packs
    // into the new record; it is never registered, and lets the body go
    // before it goes.
    IndirectMaster indirectMaster;
    DirectMaster directMaster;
    ObjMaster& master = isIndirect ? static_cast<ObjMaster&>(indirectMaster) : directMaster;
    struct Unhook {
        ObjMaster& master;
        ~Unhook() { master.value = 0; }
    } unhook{master};
    uint32_t oldLength = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    const KEErrorCode code = KECatchRaise([&] {
        uint64_t headerDigest = 0;
        StructuredDataBuffer old = ReadRecord(*entry, &headerDigest);
        oldLength = old.Size();
        master.handle = handle;
        master.storage = this;
        CosSpillUnpackRecord(master, old, true);
        RestoreSlotFlags(master, was.Flags());
        master.value = reinterpret_cast<uint64_t>(body);
        uint32_t packed = 0;
        StructuredDataBuffer record = CosSpillPackRecord(master, &packed, true);
        master.value = 0;
        length = record.Size();
        if (length == 0) return;
        CosSpillSealRecord(record.Data(), length, cacheMgr_->seal);
        uint32_t allocated = 0;
        offset = cacheMgr_->Allocate(length, &allocated);
        if (offset == 0) return;
        if (offset / CacheFileMgr::kRecordUnit > RecyclableIndexedStorageEntry::kMaxUnits) {
            cacheMgr_->Free(offset, length);
            offset = 0;
            return;
        }
        try {
            WriteAll(cacheMgr_->file.GetKEFile(), offset, record.Data(), length);
        } catch (...) {
            cacheMgr_->Free(offset, length);
            offset = 0;
            throw;
        }
    });
    if (code != 0 || offset == 0) return false;

    // Nothing fails from here on.
    cacheMgr_->Free(was.Units() * CacheFileMgr::kRecordUnit, oldLength);
    spilledStreams_.erase(key);
    entry->SetSpilled(offset / CacheFileMgr::kRecordUnit, was.SpilledType(), was.Flags(), false, false);
    delete body;
    return true;
}

void CosStorageManager::PackWaitingStreams(uint32_t target, uint32_t start) {
    // Round the table from where the last pass stopped, so that bodies that
    // pack to nothing are not looked at again pass after pass.
    size_t left = spilledStreams_.size();
    auto at = spilledStreams_.lower_bound(packCursor_);
    for (uint32_t examined = 1; left != 0 && bytesInMemory > target; ++examined, --left) {
        if (at == spilledStreams_.end()) at = spilledStreams_.begin();
        if (at == spilledStreams_.end()) break;
        const uint64_t key = at->first;
        CosBody* body = at->second;
        ++at;
        packCursor_ = at == spilledStreams_.end() ? 0 : at->first;
        PackWaitingStream(key, body);
        if (examined % 100 == 99 && Ticks() - start >= kCosSpillTickLimit) break;
    }
}

void CosStorageManager::SpillLeastRecentlyUsed() {
    if (closing) return;
    const uint32_t bytes = bytesInMemory;
    const uint32_t target = bytes / 3 * 2;
    if (bytes <= target) return;
    const uint32_t start = Ticks();
    if (unlockedCount > kCosSpillKeepRecent) {
        EnsureCacheFile();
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
    // Spilled streams keep their bodies in memory, so that reading them
    // costs no reload; when the masters alone cannot bring the bytes down,
    // bodies that can go into their records go too.
    // From then on, spilled streams whose bodies can go into their records
    // take them along at once.
    if (bytesInMemory > target && !spilledStreams_.empty()) {
        packStreamsAtOnce_ = true;
        PackWaitingStreams(target, start);
    }
}

void CosSpillRunPass(CosStorageManager* storage) { storage->SpillLeastRecentlyUsed(); }

void CosSpillInstall() { CosGlobalsSetSpillPass(&CosSpillRunPass); }

void CosSpillSetTickSource(uint32_t (*ticks)()) { g_tickSource.store(ticks, std::memory_order_relaxed); }

namespace {

// The values of a dictionary or array record whose header was read (the
// cursor at the packed body, which ends at end), each given to visit. A
// dictionary's body is a count, then pairs of a name word and a value; an
// array's a count and the values. False when the body is not sound or
// names an object of another document (visit may have seen some values by
// then); a read past the record raises.
template <class Visit>
bool ReadElements(StructuredDataBuffer& record, bool dict, uint32_t end, uint32_t docIndex, Visit&& visit) {
    const uint32_t count = record.GetVarint32();
    if (record.Cursor() > end || count > end - record.Cursor()) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (dict) (void)record.GetVarint32();
        CosObj value;
        if (!CosUnpackValue(record, docIndex, &value)) return false;
        if (dict && CosObjIsZero(value)) return false;
        if (CosHandleIsDocObj(value) && CosHandleDocIndex(value) != docIndex) return false;
        visit(value);
    }
    return record.Cursor() == end;
}

}  // namespace

RecyclableIndexedStorageEntry* CosSpillEntryOf(CosObj obj, CosStorageManager** storage) noexcept {
    if (!CosHandleIsDocObj(obj)) return nullptr;
    RecyclableIndexedStorageEntry* entry = EntryOf(obj, storage);
    if (!entry || entry->State() != kCosSlotSpilled || entry->SpilledType() > kCosStream) return nullptr;
    return entry;
}

bool CosSpillHoldsNoObjects(CosObj obj) noexcept {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(obj, &storage);
    return entry && entry->Leaf();
}

int32_t CosSpillPeekType(CosObj obj) noexcept {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(obj, &storage);
    return entry ? int32_t(entry->SpilledType()) : -1;
}

bool CosSpillRecordReadsBack(CosObj obj) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(obj, &storage);
    if (!entry) return false;
    bool fits = false;
    KECatchRaise([&] {
        uint64_t headerDigest = 0;
        StructuredDataBuffer record = storage->ReadRecord(*entry, &headerDigest);
        CosSpillHeader header;
        CosSpillReadHeader(record, obj, storage->doc->index, entry->StreamKept(), header);
        fits = header.type == entry->SpilledType();
    });
    return fits;
}

bool CosSpillPeekElements(CosObj obj, KE_vector<CosSpillElement>& out) {
    out.clear();
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(obj, &storage);
    if (!entry || (entry->SpilledType() != kCosDict && entry->SpilledType() != kCosArray)) return false;
    const bool dict = entry->SpilledType() == kCosDict;
    // A stream's dictionary was just looked at through the view its
    // document keeps.
    if (const CosSpillView* kept = dict ? CosSpillView::KeptOnly(obj) : nullptr) {
        if (kept->WeakMarks() != 0 || kept->PackedSize() == 0) return false;
        for (uint32_t i = 0; i < kept->Count(); ++i) out.push_back(CosSpillElement{kept->Element(i), false});
        return true;
    }
    const uint32_t docIndex = storage->doc->index;
    bool sound = false;
    KECatchRaise([&] {
        uint64_t headerDigest = 0;
        StructuredDataBuffer record = storage->ReadRecord(*entry, &headerDigest);
        CosSpillHeader header;
        CosSpillReadHeader(record, obj, docIndex, false, header);
        if (header.type != entry->SpilledType() || header.weakMarks != 0 || header.packed == 0) return;
        sound = ReadElements(record, dict, header.bodyStart + header.packed, docIndex,
                             [&](CosObj value) { out.push_back(CosSpillElement{value, false}); });
    });
    if (!sound) out.clear();
    return sound;
}

bool CosSpillObjectNow(CosObj obj) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = EntryOf(obj, &storage);
    if (!entry || entry->State() != kCosSlotInMemory) return false;
    return storage->SpillMaster(static_cast<ObjMaster*>(entry->Master()));
}

bool CosSpillIsSpilled(CosObj obj) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = EntryOf(obj, &storage);
    return entry && entry->State() == kCosSlotSpilled;
}

namespace {

// Where obj's record lies in its cache file: false when obj is not spilled
// or the record's length is not one of a record there.
bool LocateRecord(CosObj obj, RecyclableIndexedStorageEntry** entry, KEFile* file, uint64_t* offset,
                  uint32_t* length, CosStorageManager** where = nullptr) {
    CosStorageManager* storage = nullptr;
    *entry = EntryOf(obj, &storage);
    if (where) *where = storage;
    if (!*entry || (*entry)->State() != kCosSlotSpilled || !storage->CacheManager()) return false;
    *file = storage->CacheManager()->file.GetKEFile();
    *offset = (*entry)->Units() * CacheFileMgr::kRecordUnit;
    uint8_t first[5];
    const uint64_t got = ReadAt(*file, *offset, first, sizeof first);
    return CosSpillReadLength(first, uint32_t(got), length) &&
           storage->CacheManager()->IsRecordRange(*offset, *length);
}

}  // namespace

uint32_t CosSpillRecordBytes(CosObj obj, uint8_t* out, uint32_t room) {
    RecyclableIndexedStorageEntry* entry = nullptr;
    KEFile file = nullptr;
    uint64_t offset = 0;
    uint32_t length = 0;
    if (!LocateRecord(obj, &entry, &file, &offset, &length)) return 0;
    ReadAll(file, offset, out, length < room ? length : room);
    return length;
}

bool CosSpillAlterRecord(CosObj obj, uint32_t at, uint8_t xorMask, bool reseal) {
    RecyclableIndexedStorageEntry* entry = nullptr;
    KEFile file = nullptr;
    uint64_t offset = 0;
    uint32_t length = 0;
    CosStorageManager* storage = nullptr;
    if (!LocateRecord(obj, &entry, &file, &offset, &length, &storage) || at >= length) return false;
    StructuredDataBuffer record(length);
    ReadAll(file, offset, record.Data(), length);
    record.Data()[at] ^= xorMask;
    if (reseal) CosSpillSealRecord(record.Data(), length, storage->CacheManager()->seal);
    WriteAll(file, offset, record.Data(), length);
    // Views kept of records take a change of a record's bytes only from a
    // space given back.
    ++storage->CacheManager()->frees;
    return true;
}
