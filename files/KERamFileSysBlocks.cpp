// The RAM file system's block store: pinning, eviction to the spill file,
// slots and trimming.
#include "files/KERamFileSysBlocks.h"

#include <cstring>
#include <string.h>
#include <utility>

#include "files/KERamFileSys.h"
#include "files/KERamFileSysSpill.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEReentrantLock.h"

namespace {

// A slot whose spill file is gone: the block's data cannot be had again.
constexpr uint64_t kLostSlot = UINT64_MAX;

struct BlockStore {
    DataBlock* head = nullptr;  // most recently unpinned
    DataBlock* tail = nullptr;
    int32_t inMemoryCount = 0;
    int32_t limit = 0;
    uint64_t spillCount = 0;
    KE_set<uint64_t>* freeSlots = nullptr;           // null: no tables
    KE_map<uint64_t, DataBlock*>* spilled = nullptr;  // by slot
    SpillFile* spill = nullptr;
    uint32_t tempCounter = 0;
    uint64_t writeSerial = 0;
};

KEStaticLock g_blockLock;
BlockStore g_store;

void Unlist(DataBlock* block) noexcept {
    if (!block->listed) return;
    if (block->prev)
        block->prev->next = block->next;
    else
        g_store.head = block->next;
    if (block->next)
        block->next->prev = block->prev;
    else
        g_store.tail = block->prev;
    block->next = block->prev = nullptr;
    if (KERamResidentShare* share = block->share) {
        if (block->sharePrev)
            block->sharePrev->shareNext = block->shareNext;
        else
            share->head = block->shareNext;
        if (block->shareNext)
            block->shareNext->sharePrev = block->sharePrev;
        else
            share->tail = block->sharePrev;
        block->shareNext = block->sharePrev = nullptr;
    }
    block->listed = 0;
}

void ListAtHead(DataBlock* block) noexcept {
    block->prev = nullptr;
    block->next = g_store.head;
    if (g_store.head) g_store.head->prev = block;
    g_store.head = block;
    if (!g_store.tail) g_store.tail = block;
    if (KERamResidentShare* share = block->share) {
        block->sharePrev = nullptr;
        block->shareNext = share->head;
        if (share->head) share->head->sharePrev = block;
        share->head = block;
        if (!share->tail) share->tail = block;
    }
    block->listed = 1;
}

// Counts a block's data coming into memory or leaving it.
void CountIn(DataBlock* block) noexcept {
    g_store.inMemoryCount += 1;
    if (block->share) block->share->count += 1;
}

void CountOut(DataBlock* block) noexcept {
    g_store.inMemoryCount -= 1;
    if (block->share) block->share->count -= 1;
}

void FreeData(DataBlock* block) noexcept {
    if (!block->data) return;
    // Bytes past used are zero already.
    explicit_bzero(block->data, block->used < kKERamBlockSize ? block->used : kKERamBlockSize);
    KEMemFree(block->data);
    block->data = nullptr;
    CountOut(block);
}

// The slot's copy has become stale: the slot is free for reuse.
void ReleaseSlot(DataBlock* block) noexcept {
    const uint64_t slot = block->slot;
    block->slot = 0;
    if (slot == 0 || slot == kLostSlot || !g_store.spilled) return;
    g_store.spilled->erase(slot);
    // Without memory for the entry the slot stays unused until the file is
    // trimmed away; nothing is lost.
    KECatchRaise([&] { g_store.freeSlots->insert(slot); });
}

uint64_t TakeSlot() {
    if (!g_store.freeSlots->empty()) {
        const uint64_t slot = *g_store.freeSlots->begin();
        g_store.freeSlots->erase(g_store.freeSlots->begin());
        return slot;
    }
    return ++g_store.spillCount;
}

void CloseSpillFile() noexcept {
    delete g_store.spill;
    g_store.spill = nullptr;
    if (g_store.freeSlots) g_store.freeSlots->clear();
    g_store.spillCount = 0;
}

// Stores a block's bytes in a slot. A clean block already has one; a block
// into which nothing was written holds only zeros and needs none.
void Spill(DataBlock* block) {
    if (block->slot != 0 || block->used == 0) return;
    if (block->used < kKERamBlockSize) block->used = (block->used + 15u) & ~15u;
    const uint64_t slot = TakeSlot();
    const KEErrorCode code = KECatchRaise([&] {
        if (!g_store.spill) g_store.spill = SpillFile::Open();
        const uint64_t serial = ++g_store.writeSerial;
        g_store.spill->WriteBlock(slot, block->data, block->used, serial);
        g_store.spilled->emplace(slot, block);
        block->offset = serial;
        block->slot = slot;
    });
    if (code != 0) {
        KECatchRaise([&] { g_store.freeSlots->insert(slot); });
        KERaiseFatal(code);
    }
}

// A data buffer taken from an evicted block for the block coming in; wiped
// and freed when it is not handed on.
class SpareData {
public:
    SpareData() noexcept = default;
    SpareData(const SpareData&) = delete;
    SpareData& operator=(const SpareData&) = delete;
    ~SpareData() {
        if (!data_) return;
        explicit_bzero(data_, kKERamBlockSize);
        KEMemFree(data_);
    }
    bool Empty() const noexcept { return data_ == nullptr; }
    void Take(DataBlock* block) noexcept {
        data_ = block->data;
        block->data = nullptr;
        CountOut(block);
    }
    uint8_t* Release() noexcept { return std::exchange(data_, nullptr); }

private:
    uint8_t* data_ = nullptr;
};

// Spills and unlists the blocks at the least recently used end of a list
// (`tail` gives it) until `roomy` says there is room. The first evicted
// block's buffer goes to spare rather than back to the allocator: every byte
// of it is written again before the new block is used.
template <typename Tail, typename Roomy>
void EvictUntil(SpareData& spare, Tail tail, Roomy roomy) {
    while (DataBlock* victim = tail()) {
        Spill(victim);
        Unlist(victim);
        if (spare.Empty() && victim->data)
            spare.Take(victim);
        else
            FreeData(victim);
        if (roomy()) break;
    }
}

// Evicts until there is room for one more block, and two blocks' worth of
// headroom, so that evictions come in pairs.
void MakeRoom(SpareData& spare) {
    if (g_store.limit <= 0 || g_store.inMemoryCount < g_store.limit || !g_store.spilled) return;
    EvictUntil(spare, [] { return g_store.tail; }, [] { return g_store.inMemoryCount < g_store.limit - 1; });
}

// The same within a file's share: the file's least recently used blocks go
// until one more of its own fits under its limit.
void MakeRoomInShare(KERamResidentShare* share, SpareData& spare) {
    if (!share || share->limit <= 0 || share->count < share->limit || !g_store.spilled) return;
    EvictUntil(spare, [share] { return share->tail; }, [share] { return share->count < share->limit; });
}

// Undoes a pin that fails.
class PinGuard {
public:
    explicit PinGuard(DataBlock* block) noexcept : block_(block) {}
    PinGuard(const PinGuard&) = delete;
    PinGuard& operator=(const PinGuard&) = delete;
    ~PinGuard() {
        if (!block_) return;
        block_->pinCount -= 1;
        if (block_->pinCount == 0 && block_->data) ListAtHead(block_);
    }
    void Commit() noexcept { block_ = nullptr; }

private:
    DataBlock* block_;
};

}  // namespace

DataBlock::~DataBlock() {
    KELockHolder hold(g_blockLock);
    Unlist(this);
    ReleaseSlot(this);
    FreeData(this);
}

uint8_t* DataBlock::Pin(uint32_t bytesToWrite) {
    KELockHolder hold(g_blockLock);
    return PinLocked(bytesToWrite);
}

void DataBlock::CopyOut(uint32_t at, uint8_t* out, uint32_t count) {
    KELockHolder hold(g_blockLock);
    bool pinned = false;
    const uint8_t* bytes = ReachLocked(0, &pinned);
    memcpy(out, bytes + at, count);
    LeaveLocked(pinned);
}

void DataBlock::CopyIn(uint32_t at, const uint8_t* in, uint32_t count) {
    KELockHolder hold(g_blockLock);
    bool pinned = false;
    uint8_t* bytes = ReachLocked(count, &pinned);
    if (in)
        memcpy(bytes + at, in, count);
    else
        memset(bytes + at, 0, count);
    if (at + count > used) used = at + count;
    LeaveLocked(pinned);
}

uint8_t* DataBlock::ReachLocked(uint32_t bytesToWrite, bool* pinned) {
    if (!data) {
        uint8_t* bytes = PinLocked(bytesToWrite);
        *pinned = true;
        return bytes;
    }
    // Nothing evicts a block while the lock is held: one in memory is used
    // without a pin. Its copy in the spill file is stale once written to.
    if (slot != 0 && bytesToWrite != 0) ReleaseSlot(this);
    *pinned = false;
    return data;
}

void DataBlock::LeaveLocked(bool pinned) noexcept {
    if (pinned) {
        UnpinLocked();
        return;
    }
    // The most recently used, as unpinning would make it; a block pinned
    // elsewhere stays off the list until unpinned.
    if (pinCount != 0 || g_store.head == this) return;
    Unlist(this);
    ListAtHead(this);
}

uint8_t* DataBlock::PinLocked(uint32_t bytesToWrite) {
    pinCount += 1;
    Unlist(this);
    PinGuard guard(this);
    if (data) {
        if (slot != 0 && bytesToWrite != 0) ReleaseSlot(this);
        guard.Commit();
        return data;
    }
    if (slot == kLostSlot) KERaiseFatal(kKERamErrSpillFile);
    SpareData spare;
    MakeRoomInShare(share, spare);
    MakeRoom(spare);
    // Zero-filled past what the slot gives back: bytes never written read
    // as zeros, and no leftover content (of the heap or of the block whose
    // buffer this was) can reach the spill file or a reader.
    const bool readBack = slot != 0 && bytesToWrite != kKERamBlockSize;
    const uint32_t kept = readBack && used < kKERamBlockSize ? used : readBack ? kKERamBlockSize : 0;
    uint8_t* buffer = spare.Release();
    if (buffer) {
        memset(buffer + kept, 0, kKERamBlockSize - kept);
    } else {
        buffer = static_cast<uint8_t*>(kept != 0 ? KEMemAlloc(kKERamBlockSize) : KEMemCalloc(1, kKERamBlockSize));
        if (!buffer) KERaiseFatal(KE_ERR_NO_MEMORY);
        if (kept != 0) memset(buffer + kept, 0, kKERamBlockSize - kept);
    }
    if (readBack) {
        const KEErrorCode code = KECatchRaise([&] { g_store.spill->ReadBlock(slot, buffer, used, offset); });
        if (code != 0) {
            explicit_bzero(buffer, kKERamBlockSize);
            KEMemFree(buffer);
            KERaiseFatal(code);
        }
    }
    data = buffer;
    CountIn(this);
    // A block that is only read keeps its slot, so that evicting it again
    // needs no write.
    if (slot != 0 && bytesToWrite != 0) ReleaseSlot(this);
    guard.Commit();
    return data;
}

void DataBlock::Unpin() noexcept {
    KELockHolder hold(g_blockLock);
    UnpinLocked();
}

void DataBlock::UnpinLocked() noexcept {
    pinCount -= 1;
    if (pinCount == 0 && data) ListAtHead(this);
}

void KERamBlocksCreateTables() {
    KELockHolder hold(g_blockLock);
    if (g_store.spilled) return;
    auto* freeSlots = new KE_set<uint64_t>;
    const KEErrorCode code = KECatchRaise([&] { g_store.spilled = new KE_map<uint64_t, DataBlock*>; });
    if (code != 0) {
        delete freeSlots;
        KERaiseFatal(code);
    }
    g_store.freeSlots = freeSlots;
    // The memory query reports 64 MiB, which gives 4096 blocks (32 MiB).
    g_store.limit = KEMemGetAvailable() < 0x40000000 ? 4096 : 8192;
}

void KERamBlocksTerminate() noexcept {
    KELockHolder hold(g_blockLock);
    if (g_store.spilled) {
        for (auto& entry : *g_store.spilled) {
            DataBlock* block = entry.second;
            block->slot = block->data ? 0 : kLostSlot;
        }
        delete g_store.spilled;
        g_store.spilled = nullptr;
    }
    delete g_store.freeSlots;
    g_store.freeSlots = nullptr;
    CloseSpillFile();
    g_store.limit = 0;
}

void KERamBlocksSetLimit(int32_t blocks) {
    KELockHolder hold(g_blockLock);
    g_store.limit = blocks;
}

void KERamBlocksSetShareLimit(KERamResidentShare* share, int32_t blocks) {
    KELockHolder hold(g_blockLock);
    share->limit = blocks > 0 ? blocks : 0;
    if (share->limit == 0 || share->count <= share->limit || !g_store.spilled) return;
    while (share->count > share->limit) {
        DataBlock* victim = share->tail;
        if (!victim) break;
        Spill(victim);
        Unlist(victim);
        FreeData(victim);
    }
}

void KERamBlocksEnsureSpillFile() {
    KELockHolder hold(g_blockLock);
    if (!g_store.spill) g_store.spill = SpillFile::Open();
}

void KERamBlocksTrim() noexcept {
    KELockHolder hold(g_blockLock);
    KECatchRaise([] {
        if (!g_store.spilled || g_store.freeSlots->empty()) return;
        // Each round moves the block of the highest slot down (or ends), so
        // the rounds are bounded; the bound only guards against a fault.
        uint64_t rounds = 4 * (g_store.spillCount + 1);
        while (rounds-- > 0) {
            if (g_store.spilled->empty()) {
                CloseSpillFile();
                return;
            }
            const auto highest = g_store.spilled->rbegin();
            DataBlock* block = highest->second;
            const uint64_t lowestFree = *g_store.freeSlots->begin();
            if (highest->first > lowestFree) {
                block->Pin(DataBlock::kPinToMove);
                block->Unpin();
                continue;
            }
            g_store.spillCount = lowestFree - 1;
            g_store.freeSlots->clear();
            g_store.spill->Truncate(g_store.spillCount);
            return;
        }
    });
}

uint32_t KERamBlocksNextTempNumber() {
    KELockHolder hold(g_blockLock);
    return ++g_store.tempCounter;
}

void KERamFileSysGetStats(KERamFileSysStats* stats) {
    if (!stats) return;
    KELockHolder hold(g_blockLock);
    memset(stats, 0, sizeof *stats);
    stats->inMemoryCount = g_store.inMemoryCount;
    stats->limit = g_store.limit;
    stats->spillSlots = g_store.spillCount;
    stats->spilledBlocks = g_store.spilled ? g_store.spilled->size() : 0;
    stats->freeSlots = g_store.freeSlots ? g_store.freeSlots->size() : 0;
    stats->spillFileOpen = g_store.spill != nullptr;
    stats->spillDescriptor = g_store.spill ? g_store.spill->Descriptor() : -1;
}
