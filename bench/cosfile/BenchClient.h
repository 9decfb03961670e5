// The library as a client program uses it, for the benchmarks: the tables
// found after VornInit, and the workloads on one file (open; open and load
// every object reachable from the trailer; the same and decode every
// stream; the same as load, then save the whole document as a new file;
// open as a document, count its pages and acquire each one; open as a
// document and count its pages; open an encrypted file as a document and
// read every object and stream decoded; open a document, give it new
// AES-256 security and save it as a new file; open and load every object
// with the object cache's budget at its 1 MiB minimum), and the merge of
// many files into a new document, each in a client handler frame.
#ifndef SORVIK_BENCH_COSFILE_BENCHCLIENT_H
#define SORVIK_BENCH_COSFILE_BENCHCLIENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "include/CosObj.h"
#include "include/KEHFT.h"

enum class ClientWork { kOpen, kLoad, kDecode, kSave, kPages, kCount, kMerge, kDecrypt, kEncrypt, kBudget };

struct ClientTables {
    KEHFT core = nullptr;
    KEHFT tams = nullptr;
    KEHFT cos = nullptr;
    KEHFT pd = nullptr;
};

// What a workload saw: indirect objects loaded (pages acquired, for the
// pages workload), streams read, bytes read from them (decoded where the
// stream could be decoded, raw otherwise).
struct ClientCounts {
    uint64_t objects = 0;
    uint64_t streams = 0;
    uint64_t undecoded = 0;
    uint64_t bytes = 0;
};

// The walk's state, kept out of the handler frame so that a raise skips no
// destructor.
struct ClientWalk {
    std::vector<CosObj> pending;
    std::vector<bool> seen;
};

// Finds Core, TamsSupport, Cos and PDModel on an initialised thread; false
// when one is missing.
bool ClientTablesFind(ClientTables* tables);

// Runs one workload on the file at path; 0, or the code the library raised.
// kSave and kEncrypt write the new file at outPath (created, or emptied
// first); kMerge is ClientMerge's.
int32_t ClientRun(const ClientTables& tables, const char* path, ClientWork work, ClientWalk* walk,
                  ClientCounts* counts, const char* outPath = nullptr);

// The merge: a new document (PDDocCreate) gets every page of each input
// that opens (PDDocOpen, PDDocInsertPages of all its pages after the last
// page, PDDocClose), then is saved in full to outPath (PDDocSave) and
// closed. counts->objects is the merged document's page count,
// counts->streams the inputs merged, counts->undecoded the inputs that did
// not open. 0, or the code the library raised.
int32_t ClientMerge(const ClientTables& tables, const std::vector<std::string>& inputs, const char* outPath,
                    ClientCounts* counts);

#endif
