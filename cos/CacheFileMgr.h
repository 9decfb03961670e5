// The space of one document's spill cache file: where the next record goes
// and which records are free for reuse. Records are whole multiples of 8
// bytes: the file lives in the RAM file system, so a coarser unit would
// only waste memory. The first 128 bytes of the file are never used, so
// offset 0 never names a record. Free records are kept by length and
// reused only for a record of exactly that length, once they make up more
// than a quarter of the file and for as long as they make up more than an
// eighth; they are never split or merged, and the file never shrinks. The
// bookkeeping costs 4 bytes a free record (records of a few bytes are
// common: a master read back, changed and spilled again leaves its old
// record) and a bit per unit of the stretches of the file (of 256 KiB)
// where a record was ever freed.
#pragma once

#include <cstdint>

#include "files/KEPathClasses.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

class CacheFileMgr : public KEAlloc {
public:
    static constexpr uint32_t kRecordUnit = 8;
    static constexpr uint64_t kFirstRecord = 128;

    explicit CacheFileMgr(const tams::ke::File& cacheFile) : file(cacheFile) {}
    ~CacheFileMgr() override = default;
    CacheFileMgr(const CacheFileMgr&) = delete;
    CacheFileMgr& operator=(const CacheFileMgr&) = delete;

    // The rounded length of a record of size bytes; 0 when there is none
    // (size 0, or one that cannot be rounded within 32 bits).
    static uint32_t RecordLength(uint32_t size) noexcept;
    // An offset for a record of size bytes, *length its rounded length; 0
    // when RecordLength gives 0.
    uint64_t Allocate(uint32_t size, uint32_t* length);
    // Returns a record's space. Ranges that name no record handed out by
    // Allocate, or one that is free already, are ignored.
    void Free(uint64_t offset, uint32_t length) noexcept;
    // Whether [offset, offset + length) lies inside the records handed out.
    bool IsRecordRange(uint64_t offset, uint64_t length) const noexcept {
        return offset >= kFirstRecord && offset % kRecordUnit == 0 && length >= kRecordUnit &&
               length % kRecordUnit == 0 && offset <= end && length <= end - offset;
    }

    tams::ke::File file;
    uint64_t end = kFirstRecord;
    // Free records by length: their offsets in record units, a heap with
    // the lowest first. A record beyond what 32 bits of units name is not
    // kept: its space stays unused.
    KE_map<uint32_t, KE_vector<uint32_t>> freeBlocks;
    // One bit per record unit, set where a free record starts, in pages of
    // kFreePageUnits units made when a record of theirs is first freed (a
    // file where little is freed keeps next to none of them).
    static constexpr uint32_t kFreePageShift = 15;
    static constexpr uint32_t kFreePageUnits = uint32_t(1) << kFreePageShift;
    KE_vector<KE_vector<uint64_t>> freeStarts;
    bool IsFreeStart(uint32_t unit) const noexcept {
        const uint32_t page = unit >> kFreePageShift;
        if (page >= freeStarts.size() || freeStarts[page].empty()) return false;
        const uint32_t at = unit & (kFreePageUnits - 1);
        return (freeStarts[page][at / 64] >> (at % 64)) & 1;
    }
    uint64_t freeBytes = 0;
    uint8_t reuseDivisor = 4;
    // Counts calls of Free: a record's bytes can change only after its
    // space was given back, so an unchanged count means that every record
    // handed out still holds what was written to it.
    uint64_t frees = 0;
    // The secret mixed into every record's check (random, made with the
    // file), so that a record's check says something of the record only to
    // this manager.
    uint64_t seal = 0;
};
