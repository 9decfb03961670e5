// Fuzz target for the page-content reader and writer: any input, taken as
// the data of a page's content stream, must end in an element list or a
// raised error code, never in a crash, a hang or unbounded memory. What is
// read is written back and read again. The same bytes are also read split
// into two streams of a Contents array, where operands and inline arrays
// cross from one stream to the next.
#include <cstddef>
#include <cstdint>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "fuzz/FuzzInit.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/content/PDEContentEmit.h"
#include "pde/content/PDEContentParse.h"
#include "support/KEExceptions.h"

namespace {

constexpr size_t kMaxInput = 1 << 18;

CosObj NewStream(_t_CosDoc* cosDoc, const uint8_t* data, size_t size) {
    KEStm source = KEStmNewMemoryReader(data, int32_t(size));
    const CosObj stream = CosNewStream(CosDocHandle(cosDoc), true, source, 0, false, CosNewDict(cosDoc, false, 1),
                                       CosNullObj(), int32_t(size));
    KEStmClose(source);
    return stream;
}

// A document per input, closed after it, so that nothing an input made is
// carried into the next.
void ReadWriteRead(const uint8_t* data, size_t size) {
    _t_PDDoc* doc = nullptr;
    if (KECatchRaise([&] { doc = PDDocCreateInternal(nullptr); }) || !doc) return;
    _t_CosDoc* cosDoc = doc->cosDoc;
    KECatchRaise([&] {
        const CosObj empty = CosNewDict(cosDoc, false, 1);
        const CosObj stream = NewStream(cosDoc, data, size);
        PDECountedPointer<_t_PDEContent> split;
        KECatchRaise([&] {
            const CosObj array = CosNewArray(cosDoc, false, 2);
            CosArrayPut(array, 0, NewStream(cosDoc, data, size / 2));
            CosArrayPut(array, 1, NewStream(cosDoc, data + size / 2, size - size / 2));
            PDEContentParse(&split, array, &empty);
        });
        PDECountedPointer<_t_PDEContent> content;
        PDEContentParse(&content, stream, &empty);
        CosObj written = CosNullObj();
        CosObj resources = CosNullObj();
        PDEContentEmitStream(content.get(), 0, nullptr, 0, cosDoc, nullptr, &written, &resources);
        PDECountedPointer<_t_PDEContent> again;
        PDEContentParse(&again, written, &resources);
    });
    KECatchRaise([&] { PDDocClose(doc); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput || !FuzzLibraryReady()) return 0;
    ReadWriteRead(data, size);
    FuzzCloseLeftDocs();
    return 0;
}
