// The library's own reading of a whole file through its internal layers,
// as the in-process benchmarks do it: open, load every object in use,
// decode every stream, close.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

// Reads a stream to its end, adding the bytes to *bytes.
inline void BenchReadAll(const KEIOStmPtr& stream, size_t* bytes) {
    char buffer[65536];
    for (;;) {
        stream->Read(buffer, sizeof buffer);
        const int32_t n = stream->GetLastCount();
        if (n <= 0) break;
        *bytes += size_t(n);
    }
}

// What reading a whole file took.
struct BenchFileRead {
    KEErrorCode code = 0;  // of the open, 0 when it worked
    bool opened = false;
    uint32_t objects = 0;  // in use and loaded
    size_t streamBytes = 0;
};

// Opens the file, loads every object in use and decodes every stream (raw
// data where this build has no codec for a filter, or the data is damaged),
// then closes it. Needs the library initialised on the calling thread.
inline BenchFileRead BenchReadFile(const std::string& path) {
    BenchFileRead read;
    KEFile file = nullptr;
    KEPathName name = nullptr;
    read.code = KECatchRaise([&] {
        name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
        if (KEFileSysOpenFile(nullptr, name, KE_FILE_MODE_READ, &file) != 0) return;
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        _t_CosDoc* doc = CosDocOpenFromStream(stream);
        read.opened = true;
        const uint32_t highest = doc->fileContext->HighestObjNum();
        for (uint32_t n = 1; n <= highest; ++n) {
            CosXrefEntry entry = doc->fileContext->FindEntry(n);
            if (!entry || !entry->IsInUse()) continue;
            KECatchRaise([&] {
                const CosObj obj = doc->fileContext->GetOrMakeObj(n, uint16_t(entry->GetGeneration()));
                ++read.objects;
                if (CosObjGetType(obj) != kCosStream) return;
                KEIOStmPtr data;
                const KEErrorCode failed = KECatchRaise(
                    [&] { BenchReadAll(CosStreamOpenWholeStm(data, obj, kCosStreamDecoded), &read.streamBytes); });
                if (failed) {
                    KEIOStmPtr raw;
                    BenchReadAll(CosStreamOpenStm(raw, obj, kCosStreamOwnRaw), &read.streamBytes);
                }
            });
        }
        CosDocFree(doc);
    });
    if (file) KEFileClose(file);
    if (name) KEFileSysReleasePathName(nullptr, name);
    if (read.code != 0 && std::getenv("SORVIK_BENCH_VERBOSE"))
        std::fprintf(stderr, "%s: raised 0x%x\n", path.c_str(), unsigned(read.code));
    return read;
}
