// Spilling object bodies to keep a thread's documents within their memory
// budget. When the bytes of all documents pass the budget, each document
// moves its least recently used unlocked masters into a private cache file
// (a temporary file of the RAM file system, whose blocks reach the disk
// only encrypted): the master's record is written there, its body and the
// master itself are deleted, and the storage slot keeps the record's place
// (RecyclableIndexedStorageEntry).
// The next lookup of the object reads the record back into a new master.
// A stream's body waits in memory for its master, unless the masters alone
// cannot bring the document within its budget: a body whose data lies in
// a file then goes into the record too.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEContainers.h"

class CosStorageManager;
struct RecyclableIndexedStorageEntry;

// A master spilled while fewer than this many unlocked masters remain
// would soon be needed again; the most recently used ones always stay.
constexpr uint32_t kCosSpillKeepRecent = 64;
// A pass ends after this many ticks (1/60 s).
constexpr uint32_t kCosSpillTickLimit = 30;
// The cache file keeps as many of its blocks in memory as the document's
// budget has bytes, and never fewer than this.
constexpr uint32_t kCosCacheFileMinBlocks = 16;

// Installs the spill pass for the calling thread's documents (part of the
// Cos layer's start-up).
void CosSpillInstall();
// The installed pass: one document's spill pass.
void CosSpillRunPass(CosStorageManager* storage);

// For walks that only follow references (the marking of a save): what a
// spilled object holds, read from its record without rebuilding its
// master, so that it stays in the cache file.
//
// The type a spilled object's record holds; -1 when obj is no spilled
// object of the calling thread's documents, or one not loaded yet.
int32_t CosSpillPeekType(CosObj obj) noexcept;

struct CosSpillElement {
    CosObj value;
    bool weak;
};
// When obj is a spilled dictionary or array without weak entries, and its
// record reads back whole: sets out to its values in the order an
// iteration gives them (a dictionary's in key order) and returns true.
// Otherwise false, with out empty: the caller takes the usual way, which
// rebuilds the object (and reports a damaged record).
bool CosSpillPeekElements(CosObj obj, KE_vector<CosSpillElement>& out);
// Whether obj is a spilled dictionary or array whose record, when it was
// written, held no weak entries and no value naming an object: walking its
// values would reach nothing, so a walk that only follows objects may pass
// it over unread.
bool CosSpillHoldsNoObjects(CosObj obj) noexcept;
// The slot entry of obj with its storage, when obj is a spilled object of
// the calling thread's documents of a loaded type; null otherwise.
RecyclableIndexedStorageEntry* CosSpillEntryOf(CosObj obj, CosStorageManager** storage) noexcept;
// Whether obj is spilled and its record reads back with the type the slot
// noted.
bool CosSpillRecordReadsBack(CosObj obj);

// Test hooks.
// The tick source of the passes (null: the support layer's clock).
void CosSpillSetTickSource(uint32_t (*ticks)());
// Spills one object's master now, if it is unlocked and in memory; false
// when it did not go.
bool CosSpillObjectNow(CosObj obj);
// Whether obj's master is in the cache file now.
bool CosSpillIsSpilled(CosObj obj);
// Copies up to room bytes of obj's record to out; returns the record's
// length, 0 when obj is not spilled.
uint32_t CosSpillRecordBytes(CosObj obj, uint8_t* out, uint32_t room);
// Changes byte at (from the start of obj's record) by xor; with reseal the
// record's check kept in memory is brought in line, so that what the
// record holds is examined. False when obj is not spilled or at lies
// outside its record.
bool CosSpillAlterRecord(CosObj obj, uint32_t at, uint8_t xorMask, bool reseal);
