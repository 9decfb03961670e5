// Reads a stream object's data to its end, or to a bound, in one of the
// open modes; a raised error ends the read. Shared by the PDF targets.
#pragma once

#include <cstdint>

#include "cos/StreamBody.h"
#include "files/KEIOStm.h"
#include "support/KEExceptions.h"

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
