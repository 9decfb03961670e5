// The whole-file scan of a repair: one pass of the lexer over the file
// from the header. Every object header found ("N G obj") gives the object's
// place, a later one of the same generation replacing an earlier one (as
// incremental updates require) and a higher generation winning over a
// lower; "xref" tables met on the way tell which numbers exist (never
// where); "trailer" dictionaries, and the trailer entries of
// cross-reference streams, are kept for the caller, and so is every
// object stream found, whose members the caller adds.
//
// The same scan can instead only note where each object header stands,
// leaving the context's entries alone: an index in which objects that the
// cross-reference data does not lead to are looked up.
//
// The scan only ever moves forward through the file, so it ends in time
// proportional to the file whatever the bytes are: stream data is skipped
// by a /Length that is checked against the file before it is used, or by
// lines; a failure passes over the rest of its line.
#pragma once

#include <cstdint>

#include "cosfile/read/ParseTree.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEContainers.h"

class CosFileContext;

// Where the last header of each number and generation stands (from the
// header of the file), keyed by number << 16 | generation.
using CosObjectIndex = KE_map<uint64_t, int64_t>;

class CosRepairScan {
public:
    // With index, the scan only fills it.
    explicit CosRepairScan(CosFileContext* context, CosObjectIndex* index = nullptr);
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
    // Object streams in the order of the file: number, generation and
    // where the header stands (absolute).
    struct FoundObjStm {
        uint32_t number;
        uint16_t generation;
        int64_t start;
    };
    KE_vector<FoundObjStm> objStms;
    // Dictionaries whose /Type is /Catalog, in the order of the file:
    // number and generation.
    struct FoundCatalog {
        uint32_t number;
        uint16_t generation;
    };
    KE_vector<FoundCatalog> catalogs;

private:
    // One step; false at the end of the file.
    bool Pass(bool first);
    void ParseObject(bool first);
    // Where a stream object ends: past "endobj" when it follows the data.
    int64_t StreamEnd(const Obj& stream);
    void ReadTable();
    void ApplyTableLine(uint32_t n, uint16_t generation, bool inUse);
    void ReadTrailer();
    // The entries of a damaged dictionary whose "<<" was read, up to its
    // ">>" or to where the next structure starts.
    Obj ReadLenientDict(int64_t position, int32_t depth);
    void TakeTrailer(const Obj& dict);
    // The trailer entries of a cross-reference stream's dictionary.
    void TakeStreamTrailer(const Obj& dict);
    void Record(uint32_t n, uint16_t generation, int64_t start, int64_t end);
    // Frees the entry's object (a lower generation, superseded).
    void DropEntryObject(uint32_t n);

    CosFileContext* context_;
    CosObjectIndex* index_;
    TokenQueue queue_;
    int32_t startxrefCount_ = 0;
};
