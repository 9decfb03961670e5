// Walks the stream objects of a corpus PDF whose filter list names a given
// filter, for tests that check decoded image data against outside oracles.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace corpusstreams {

inline bool HasFilter(CosObj dict, const char* name) {
    const CosObj filters = CosDictGetByString(dict, "Filter");
    auto is = [name](CosObj n) {
        if (CosObjGetType(n) != kCosName) return false;
        const char* text = KEAtomGetString(CosNameValue(n));
        return text && std::string(text) == name;
    };
    if (is(filters)) return true;
    if (CosObjGetType(filters) != kCosArray) return false;
    for (int32_t i = 0; i < CosArrayLength(filters); ++i)
        if (is(CosArrayGet(filters, i))) return true;
    return false;
}

// Reads a stream's decoded data to its end: the code raised (0 for none),
// the bytes, and whether the data stopped at a decoding failure.
inline KEErrorCode ReadDecoded(CosObj stream, std::string* bytes, bool* failed) {
    *failed = true;
    return KECatchRaise([&] {
        KEIOStmPtr data;
        CosStreamOpenStm(data, stream, kCosStreamDecoded);
        *bytes = syntaxtest::ReadAll(data);
        *failed = data->DecodeFailed();
    });
}

// Opens the PDF at path and calls visit(object number, stream) for each
// stream naming filter. Returns the number of streams visited.
inline int ForEachStreamWithFilter(const std::string& path, const char* filter,
                                   const std::function<void(uint32_t, CosObj)>& visit) {
    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    EXPECT_TRUE(file) << path;
    if (!file) return 0;
    _t_CosDoc* doc = nullptr;
    KECatchRaise([&] {
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        doc = CosDocOpenFromStream(stream, true);
    });
    EXPECT_TRUE(doc) << path;
    int visited = 0;
    if (doc) {
        const uint32_t highest = doc->fileContext->HighestObjNum();
        for (uint32_t n = 1; n <= highest; ++n) {
            CosObj obj = CosNullObj();
            KECatchRaise([&] {
                CosXrefEntry entry = doc->fileContext->FindEntry(n);
                if (entry && entry->IsInUse()) obj = doc->fileContext->GetOrMakeObj(n, uint16_t(entry->GetGeneration()));
            });
            if (CosObjGetType(obj) != kCosStream || !HasFilter(CosStreamDict(obj), filter)) continue;
            SCOPED_TRACE("object " + std::to_string(n));
            ++visited;
            visit(n, obj);
        }
        CosDocFree(doc);
    }
    KEFileClose(file);
    return visited;
}

}  // namespace corpusstreams
