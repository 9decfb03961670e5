// The calling thread's CMap state, kept in its globals record.
#pragma once

#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "text/KECMap.h"

struct KECMapThreadState : public KEAllocNoVD {
    // Cached converters by the atom of their CMap name; an entry leaves the
    // cache with its converter's last reference.
    KE_map<KEAtom, KECMapConverter*> cache;
    // CMap names whose loading failed on this thread.
    KE_vector<KEAtom> failed;
    // CMap names being parsed, innermost last: a usecmap that comes back to
    // one of them is a cycle.
    KE_vector<KEAtom> loading;
    // CMap files by name, from the scan of the configured folders (null
    // until a scan found a file).
    KE_map<KEAtom, KE_basic_string<char>>* files = nullptr;
    // Converters of encoding names, each name looked up once.
    struct Pair {
        KE_basic_string<char> name;
        KECMapConverter* converters[2];
    };
    KE_list<Pair> pairs;
    bool teardown = false;
};

// The calling thread's state, made when create is set (null before
// VornInit, and when it does not exist and create is clear).
KECMapThreadState* CosCMapState(bool create);
