// Fuzz target for the CMap parser and the converters it compiles: any
// input must end in a converter or a raised error code, never in a crash,
// a hang or unbounded memory. A converter that comes out is run over the
// input itself, with every operation, to the end.
#include <cstddef>
#include <cstdint>

#include "cosfile/read/CosCMap.h"
#include "files/KEIOStm.h"
#include "fuzz/FuzzInit.h"
#include "support/KEExceptions.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Walk(KECMapConverter* converter, const uint8_t* data, size_t size) {
    const uint8_t* cursor = data;
    auto remaining = int32_t(size);
    uint8_t buffer[256];
    for (int step = 0; remaining > 0 && step < (1 << 16); ++step) {
        KECMapCodeInfo info;
        const int32_t before = remaining;
        converter->ops->codeLength(converter, cursor, remaining);
        switch (step % 3) {
            case 0:
                converter->ops->next(converter, &cursor, &remaining, step & 4, &info);
                break;
            case 1:
                converter->ops->nextBytes(converter, &cursor, &remaining, buffer, int32_t(sizeof buffer), nullptr);
                break;
            default:
                converter->ops->nextCode(converter, &cursor, &remaining);
                break;
        }
        if (remaining == before) break;  // nothing consumed: a code of length 0
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool initialised = FuzzLibraryReady();
    if (!initialised || size > kMaxInput) return 0;
    if (size == 0) data = reinterpret_cast<const uint8_t*>("");
    KECMapConverter* converter = nullptr;
    KECatchRaise([&] {
        KEIOStmPtr stream;
        KEIOStmNewMemoryReader(stream, data, int32_t(size), nullptr, nullptr);
        converter = KECMapParse(stream);
    });
    if (!converter) return 0;
    converter->refCount = 1;
    converter->heapOwned = 1;
    Walk(converter, data, size);
    KECMapConverterRelease(converter);
    return 0;
}
