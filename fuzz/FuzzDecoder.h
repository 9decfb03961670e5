// The body shared by the decoder fuzz targets: the input becomes a memory
// stream, the decoder reads it to its end (in bulk, byte by byte and with
// bytes put back), and is closed. Any out-of-bounds access or leak is the
// sanitizers' to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/KEStm.h"
#include "fuzz/FuzzInit.h"

namespace fuzz {

using Opener = KEStm (*)(KEStm source, const uint8_t* selector);

// Initialises the library once for the process.
inline void EnsureLibrary() {
    const bool initialised = FuzzLibraryReady();
    (void)initialised;
}

// The first input byte, when there is one, picks the decoder's parameters.
inline int RunDecoder(const uint8_t* data, size_t size, Opener open) {
    EnsureLibrary();
    if (size > (1u << 20)) return 0;
    const uint8_t selector = size ? data[0] : 0;
    std::vector<uint8_t> input(data + (size ? 1 : 0), data + size);
    KEStm source = KEStmNewCharVec(input.data(), int32_t(input.size()), true);
    if (!source) return 0;
    KEStm decoder = open(source, &selector);
    if (!decoder) {
        KEStmClose(source);
        return 0;
    }
    // Decoders produce bounded output; stop well beyond any honest size.
    const size_t cap = size_t(64) << 20;
    size_t total = 0;
    uint8_t buffer[4096];
    for (int step = 0; total < cap; ++step) {
        if (step % 3 == 1) {
            const int32_t c = KEStmGetc(decoder);
            if (c < 0) break;
            if (step % 9 == 4) decoder->procs->unget(c, decoder);
            ++total;
            continue;
        }
        const int32_t want = 1 + (step * 977) % int32_t(sizeof(buffer));
        const int32_t got = KEStmRead(buffer, 1, want, decoder);
        if (got <= 0) break;
        total += size_t(got);
    }
    // With options set the decoder closes the source.
    KEStmClose(decoder);
    return 0;
}

}  // namespace fuzz
