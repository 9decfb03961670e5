// Fuzz target for update files: any input is merged as an update into a
// small document, then every object of the document is loaded and every
// stream read. Each step must end in a value or a raised error code, never
// in a crash, a hang or unbounded memory, and the document must stay
// usable whatever the merge did.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosUpdateFile.h"
#include "files/KEIOStm.h"
#include "fuzz/FuzzPdf.h"
#include "fuzz/FuzzInit.h"
#include "support/KEExceptions.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint32_t kMaxObjects = 1 << 14;
constexpr int64_t kMaxStreamBytes = 1 << 24;

const char kBase[] =
    "%PDF-1.6\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>\nendobj\n"
    "4 0 obj\n<< /Length 5 >>\nstream\nq 1 Q\nendstream\nendobj\n"
    "xref\n0 5\n"
    "0000000000 65535 f \n"
    "0000000009 00000 n \n"
    "0000000058 00000 n \n"
    "0000000115 00000 n \n"
    "0000000178 00000 n \n"
    "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n232\n%%EOF\n";


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool initialised = FuzzLibraryReady();
    if (!initialised || size > kMaxInput) return 0;
    if (size == 0) data = reinterpret_cast<const uint8_t*>("");
    _t_CosDoc* doc = FuzzOpenPdf(kBase, strlen(kBase), false);
    if (!doc) return 0;
    KECatchRaise([&] {
        KEIOStmPtr update;
        KEIOStmNewMemoryReader(update, data, int32_t(size), nullptr, nullptr);
        CosDocMergeUpdateFile(doc, update);
    });
    FuzzForEachStream(doc, kMaxObjects, [](CosObj obj) { FuzzDrainStream(obj, kCosStreamDecoded, kMaxStreamBytes); });
    CosDocFree(doc);
    return 0;
}
