// The library start-up of a fuzz target: the calling thread is initialised
// once, on the first input, and ended when the process exits. Starting and
// ending the library around every input would rebuild its tables, atoms,
// layers, file systems and thread pool on every run and leave little of
// the time for the input itself.
#pragma once

#include <cstdlib>

#include "files/KEFileStatics.h"
#include "files/KERamFileSysLink.h"
#include "include/VornInit.h"
#include "pd/PDLayer.h"
#include "support/KEExceptions.h"

inline bool FuzzLibraryReady() {
    static const bool ready = [] {
        if (VornInit(nullptr) != 0) return false;
        std::atexit([] { VornTerm(); });
        // New documents and scratch files live in memory: an input never
        // waits on the disk, and a crash leaves no file behind.
        KEFileSysSetTempFileSys(KERamFileSysGet());
        return true;
    }();
    return ready;
}

// The end of a document target's input: a document that its close left
// open (it raised) goes now, so that nothing of one input is carried into
// the next.
inline void FuzzCloseLeftDocs() {
    KECatchRaise([] { PDLayerCloseAllDocs(); });
}
