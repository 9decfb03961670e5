// The blocks of RAM files and the process-wide store that keeps them: the
// least-recently-used list of unpinned blocks in memory, the count against
// the memory limit, the spill file's slots and the block lock that guards
// all of it.
//
// A block is in one of four states: no data and no slot (never written:
// reads as zeros); data only (dirty); data and a slot (clean: the slot
// holds the same bytes); a slot only (spilled). Users pin a block while they
// copy to or from its data, so that it cannot be evicted meanwhile.
#pragma once

#include <cstdint>

#include "support/KEAlloc.h"

class DataBlock;

// One file's blocks in memory: their count and, apart from the store's list,
// a list of those not pinned, most recently unpinned first. With a limit of
// its own the file keeps at most that many blocks in memory: a block of it
// coming in pushes its own least recently used one out first (the store's
// limit holds as well). Under the block lock.
struct KERamResidentShare {
    int32_t limit = 0;  // 0: only the store's limit
    int32_t count = 0;
    DataBlock* head = nullptr;
    DataBlock* tail = nullptr;
};

class DataBlock : public KEAlloc {
public:
    // Bytes to write that make a pin read the slot back and give it up,
    // without writing: how trimming moves a block out of a high slot.
    static constexpr uint32_t kPinToMove = 1;

    explicit DataBlock(KERamResidentShare* owner = nullptr) noexcept : share(owner) {}
    // Under the block lock: leaves the list, gives up its slot, frees its
    // data.
    ~DataBlock() override;
    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;

    // The block's data, in memory until Unpin. bytesToWrite is what the
    // caller is about to write into it: 0 for a read; the whole block skips
    // reading the slot back; any write makes the slot stale. Raises
    // KE_ERR_NO_MEMORY or kKERamErrSpillFile.
    uint8_t* Pin(uint32_t bytesToWrite);
    void Unpin() noexcept;
    // A copy of count bytes at offset at out of the block (or into it,
    // zeros for a null in, raising used to cover them) under one hold of
    // the block lock; a block not in memory is pinned for it. Raise as Pin
    // does.
    void CopyOut(uint32_t at, uint8_t* out, uint32_t count);
    void CopyIn(uint32_t at, const uint8_t* in, uint32_t count);

    uint64_t slot = 0;
    int32_t pinCount = 0;
    DataBlock* next = nullptr;  // towards the least recently unpinned
    DataBlock* prev = nullptr;
    uint8_t* data = nullptr;    // kKERamBlockSize bytes, or null
    uint64_t offset = 0;        // vector serial of the slot's latest write
    uint32_t used = 0;          // bytes from the start that may be non-zero
    uint8_t listed = 0;
    // The file's share, and the links of its list (while listed).
    KERamResidentShare* share = nullptr;
    DataBlock* shareNext = nullptr;  // towards the file's least recently unpinned
    DataBlock* sharePrev = nullptr;

private:
    // Pin and Unpin with the block lock held.
    uint8_t* PinLocked(uint32_t bytesToWrite);
    void UnpinLocked() noexcept;
    // The block's bytes for a copy with the lock held, pinned (*pinned set)
    // only when they must be read back; LeaveLocked undoes it.
    uint8_t* ReachLocked(uint32_t bytesToWrite, bool* pinned);
    void LeaveLocked(bool pinned) noexcept;
};

// The store's tables (the slot sets) and the limit, when they do not exist
// yet; the limit is set only when they are made.
void KERamBlocksCreateTables();
// Discards the tables and the spill file. Blocks that survive (their files
// still have handles) keep their data; those whose data is only in the
// spill file are lost, and pinning them raises kKERamErrSpillFile.
void KERamBlocksTerminate() noexcept;
void KERamBlocksSetLimit(int32_t blocks);
// Sets a file's own limit (blocks; 0 for none); blocks over it go out at
// once, least recently used first. Raises kKERamErrSpillFile when they
// cannot (those that could not stay in memory).
void KERamBlocksSetShareLimit(KERamResidentShare* share, int32_t blocks);
// Opens the spill file when there is none (raises kKERamErrSpillFile).
void KERamBlocksEnsureSpillFile();
void KERamBlocksTrim() noexcept;
// The next number for a temporary name.
uint32_t KERamBlocksNextTempNumber();
