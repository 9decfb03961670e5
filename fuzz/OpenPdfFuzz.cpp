// Fuzz target for opening PDF files: any input is opened as a document,
// every object its cross-reference data names is loaded, every stream is
// read raw and decoded, the resources of the whole document are walked,
// and the catalog with all it reaches is copied into a new document, once
// breadth first and once depth first. Each step must end in a value or a raised error
// code, never in a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosObjCopyGraph.h"
#include "cos/CosResourceEnumerator.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEIOStm.h"
#include "fuzz/FuzzPdf.h"
#include "fuzz/FuzzInit.h"
#include "support/KEExceptions.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint32_t kMaxObjects = 1 << 14;
constexpr int64_t kMaxStreamBytes = 1 << 24;


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool initialised = FuzzLibraryReady();
    if (!initialised || size > kMaxInput) return 0;
    if (size == 0) data = reinterpret_cast<const uint8_t*>("");
    KEIOStmPtr stream;
    _t_CosDoc* doc = nullptr;
    KECatchRaise([&] {
        KEIOStmNewMemoryReader(stream, data, int32_t(size), nullptr, nullptr);
        // Repair allowed: damaged input goes through the whole-file scan too.
        doc = CosDocOpenFromStream(stream, true);
    });
    if (!doc) return 0;
    FuzzForEachStream(doc, kMaxObjects, [](CosObj obj) {
        FuzzDrainStream(obj, kCosStreamOwnRaw, kMaxStreamBytes);
        FuzzDrainStream(obj, kCosStreamDecoded, kMaxStreamBytes);
    });
    KECatchRaise([&] {
        CosResourceEnumerator resources;
        resources.EnumDocument(CosDocHandle(doc));
    });
    _t_CosDoc* target = nullptr;
    KECatchRaise([&] { target = CosDocCheck(CosDocCreate(0)); });
    if (target) {
        KECatchRaise([&] { CosObjCopy(doc->root, target, true); });
        KECatchRaise([&] { CosObjCopyGraph(doc->root, target, nullptr, nullptr); });
        CosDocFree(target);
    }
    CosDocFree(doc);
    return 0;
}
