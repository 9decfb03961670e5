// Building object streams for a save: members are serialized one by one
// into a data spool and their numbers and positions into an offset spool
// (in memory, or temporary files of the RAM file system once the members
// pass 16 MiB); Finish compresses both, the header first, into the data of
// a /Type /ObjStm stream (kept in memory when it is small). An object stream
// holds no stream, no object of a generation other than 0 and not the
// encryption dictionary: AddObject refuses those.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "files/KEPathClasses.h"
#include "cos/CosHandle.h"
#include "include/CosObj.h"
#include "support/KEAlloc.h"
#include "support/KEMem.h"

struct _t_CosDoc;
class ObjStmPacker;

// A new, empty indirect object stream of doc: /Length 0, /N 0, /First 0,
// /Type /ObjStm.
CosObj CosDocNewObjStm(_t_CosDoc* doc);

class ObjStmMaker : public KEAlloc {
public:
    // Fills a new object stream of doc.
    explicit ObjStmMaker(_t_CosDoc* doc);
    // Fills the given object stream (0x4001002B when it is none).
    explicit ObjStmMaker(CosObj objStm);
    ~ObjStmMaker() override;
    ObjStmMaker(const ObjStmMaker&) = delete;
    ObjStmMaker& operator=(const ObjStmMaker&) = delete;

    void InitForStream(CosObj objStm);
    // Appends obj, numbered in the document's save in progress; a direct
    // scalar or a stale handle is left out. A stream, an object of another
    // generation than 0 or the encryption dictionary raises 0x40010038.
    void AddObject(CosObj obj);
    // Completes the stream (once, after the last member) and returns it.
    CosObj Finish();
    // Finish in two halves, for a caller that builds the next streams while
    // packer compresses this one: BeginPacking hands the members to packer
    // when they take the in-memory way (true), EndPacking completes the
    // stream as Finish does, from packer's result or, when there is none,
    // by Finish's own ways (without BeginPacking it is Finish). A maker that
    // is destroyed between the two waits for packer first.
    bool BeginPacking(ObjStmPacker& packer);
    CosObj EndPacking();

    // The bytes the members and their header take so far.
    uint64_t SpooledBytes() const;
    uint32_t Count() const noexcept { return count; }
    CosObj Stream() const noexcept { return stream; }

private:
    void OpenSpools();
    void CloseSpools() noexcept;
    // Moves what the memory spools hold into files and goes on there.
    void MoveSpoolsToFiles();
    // Sets /First; the bytes the spools hold.
    uint64_t PrepareFinish();
    // The header pairs, then the members, as one block (null when memory
    // is short); *size its size.
    KEMemPtr<uint8_t> JoinSpools(size_t* size) const;
    // Compresses the memory spools in one piece into the stream's data;
    // false, with nothing changed, when memory is short.
    bool FinishInMemory();
    // Makes the compressed block the stream's data.
    void StorePacked(const uint8_t* block, size_t size);
    // The incremental way from the spools (moved to files first).
    CosObj FinishFromFiles(uint64_t spooled);
    bool DeflateWholeFromFiles(uint64_t spooled, const KEIOStmPtr& writer);
    void SetStreamKeys();
    // Whether obj is the encryption dictionary the document's file names.
    bool IsEncryptDict(CosObj obj) const;

    _t_CosDoc* doc = nullptr;
    CosObj stream = CosNullObj();
    tams::ke::File dataFile;
    KEIOStmPtr dataWriter;
    tams::ke::File offsetFile;
    KEIOStmPtr offsetWriter;
    uint16_t pending = 0;
    uint32_t count = 0;
    bool inMemory = false;
    CosObj dict = CosNullObj();
    // Between BeginPacking and EndPacking: the packer compressing whole.
    ObjStmPacker* packer_ = nullptr;
    int job_ = -1;
    KEMemPtr<uint8_t> whole_;
    uint64_t spooled_ = 0;
    bool begun_ = false;
    // The file's own encryption dictionary, looked up in its trailer once
    // per stream: 1 when it has one (its number and generation below), 0
    // when not, -1 before the first look.
    mutable int8_t fileEncrypt_ = -1;
    mutable uint32_t fileEncryptNumber_ = 0;
    mutable uint16_t fileEncryptGeneration_ = 0;
};
