// The whole-file scan of a repair: one pass of the lexer over the file
// from the header. Every object header found ("N G obj") gives the object's
// place, a later one of the same generation replacing an earlier one (as
// incremental updates require) and a higher generation winning over a
// lower; "xref" tables met on the way tell which numbers exist (never
// where); "trailer" dictionaries are kept for the caller.
//
// The scan only ever moves forward through the file, so it ends in time
// proportional to the file whatever the bytes are: stream data is skipped
// by a /Length that is checked against the file before it is used, or by
// lines; a failure passes over the rest of its line.
#pragma once

#include <cstdint>

#include "cosfile/read/ParseTree.h"
#include "cosfile/read/TokenQueue.h"

class CosFileContext;

class CosRepairScan {
public:
    explicit CosRepairScan(CosFileContext* context);
    CosRepairScan(const CosRepairScan&) = delete;
    CosRepairScan& operator=(const CosRepairScan&) = delete;

    // Scans to the end of the file, or to a failure the scan cannot pass
    // over (what was found so far stays). Raises 0x400A0013 as it comes.
    void Run();

    // Trailer dictionaries: the last one, the one before it, and the
    // first one (kept for linearized files). A "trailer" keyword followed
    // by anything but a dictionary changes none of them.
    Obj latestTrailer;
    Obj previousTrailer;
    Obj firstTrailer;
    // The file starts with a linearization dictionary.
    bool linearized = false;

private:
    // One step; false at the end of the file.
    bool Pass(bool first);
    void ParseObject(bool first);
    // Where a stream object ends: past "endobj" when it follows the data.
    int64_t StreamEnd(const Obj& stream);
    void ReadTable();
    void ApplyTableLine(uint32_t n, uint16_t generation, bool inUse);
    void ReadTrailer();
    void Record(uint32_t n, uint16_t generation, int64_t start, int64_t end);
    // Frees the entry's object (a lower generation, superseded).
    void DropEntryObject(uint32_t n);

    CosFileContext* context_;
    TokenQueue queue_;
    int32_t startxrefCount_ = 0;
};
