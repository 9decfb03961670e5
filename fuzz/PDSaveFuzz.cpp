// Fuzz target for document saves: any input is opened as a document from
// a file of the RAM file system (with repair allowed when its length is
// odd), one Info entry is changed, and the document is saved to another
// RAM file once of each kind: in full with object streams and a
// cross-reference stream, and as an update of a copy; then its pages are
// inserted into a new document, which deletes its first page and is saved
// in full with a cross-reference table. The files written are not opened
// again: reading files is the other targets' work, and an open of each
// would double an input's cost. Whatever the input holds, each step must
// end in a file or a raised error code, never in a crash, a hang or
// unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "files/KEFileAPI.h"
#include "fuzz/FuzzPDDoc.h"
#include "files/KEFileSysAPI.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "fuzz/FuzzInit.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pd/PDDocOpen.h"
#include "pd/PDDocSave.h"
#include "pd/PDPageDelete.h"
#include "pd/PDPageInsert.h"
#include "pd/PDPageTree.h"
#include "support/KEExceptions.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Save(PDDoc doc, uint32_t flags, uint32_t flags2) {
    tams::ke::PathName out = tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName());
    PDSaveParams params;
    std::memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = flags;
    params.flags2 = flags2;
    params.path = out.GetPath();
    params.fileSys = KERamFileSysGet();
    KECatchRaise([&] { PDDocSaveWithParams(doc, &params); });
    KECatchRaise([&] { KEFileSysRemoveFile(KERamFileSysGet(), out.GetPath()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    if (!FuzzLibraryReady()) return 0;
    FuzzWithPDDoc(data, size, [&](PDDoc doc) {
        KECatchRaise([&] { PDDocSetInfoString(doc, "Title", "Saved", 5); });
        Save(doc, PD_SAVE_FULL | PD_SAVE_COPY, PD_SAVE2_COMPRESS_FULL);
        Save(doc, PD_SAVE_INCREMENTAL | PD_SAVE_COPY, 0);
        PDDoc merged = nullptr;
        if (KECatchRaise([&] { merged = PDDocCreate(); }) == 0) {
            if (KECatchRaise([&] {
                    PDDocInsertPages(merged, PD_LAST_PAGE, doc, 0, PD_ALL_PAGES, PD_INSERT_ALL, nullptr, nullptr,
                                     nullptr, nullptr);
                }) == 0) {
                KECatchRaise([&] { PDDocDeletePages(merged, 0, 0, nullptr, nullptr); });
                Save(merged, PD_SAVE_FULL | PD_SAVE_COPY, 0);
            }
            PDDocClose(merged);
        }
    });
    FuzzCloseLeftDocs();
    return 0;
}
