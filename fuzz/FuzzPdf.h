// What the PDF fuzz targets share: loading every object of a document and
// reading stream data, each step ending in a value or a raised code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEIOStm.h"
#include "support/KEExceptions.h"

// The document of a PDF held in memory, or null when it does not open.
inline _t_CosDoc* FuzzOpenPdf(const void* data, size_t size, bool allowRepair) {
    _t_CosDoc* doc = nullptr;
    KECatchRaise([&] {
        KEIOStmPtr stream;
        KEIOStmNewMemoryReader(stream, data, int32_t(size), nullptr, nullptr);
        doc = CosDocOpenFromStream(stream, allowRepair);
    });
    return doc;
}

inline void FuzzDrainStream(CosObj stream, uint8_t mode, int64_t maxBytes) {
    KECatchRaise([&] {
        KEIOStmPtr data;
        CosStreamOpenStm(data, stream, mode);
        char buffer[4096];
        for (int64_t total = 0; total < maxBytes;) {
            data->Read(buffer, sizeof buffer);
            const int32_t n = data->GetLastCount();
            if (n <= 0) break;
            total += n;
        }
    });
}

// Loads every object in use of doc, numbers 1 to maxNumber, and hands
// each stream to onStream.
template <class OnStream>
inline void FuzzForEachStream(_t_CosDoc* doc, uint32_t maxNumber, OnStream onStream) {
    const uint32_t highest = doc->fileContext->HighestObjNum();
    for (uint32_t number = 1; number <= highest && number <= maxNumber; ++number) {
        CosObj obj = CosNullObj();
        KECatchRaise([&] {
            CosXrefEntry entry = doc->fileContext->FindEntry(number);
            if (entry && entry->IsInUse())
                obj = doc->fileContext->GetOrMakeObj(number, uint16_t(entry->GetGeneration()));
        });
        CosType type = kCosNull;
        KECatchRaise([&] { type = CosObjGetType(obj); });
        if (type == kCosStream) onStream(obj);
    }
}
