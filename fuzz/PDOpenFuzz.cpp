// Fuzz target for documents: any input is opened as a document from a
// file of the RAM file system (with repair allowed when its length is
// odd), then its pages are counted and acquired, each page's geometry,
// rotation, resources and number read, and its properties read. Whatever
// the input holds, each step must end in a value or a raised error code,
// never in a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>

#include "files/KEFileAPI.h"
#include "fuzz/FuzzPDDoc.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "fuzz/FuzzInit.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "pd/PDDocProps.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "support/KEExceptions.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int32_t kMaxPages = 2000;

void ReadPage(PDDoc doc, int32_t n) {
    PDPage page = nullptr;
    if (KECatchRaise([&] { page = PDDocAcquirePage(doc, n); }) != 0 || !page) return;
    KECatchRaise([&] {
        KEDoubleRect box;
        PDPageGetMediaBox(page, &box);
        PDPageGetRotate(page);
        PDPageGetResources(page);
        PDPageObjGetPageNum(PDPageGetCosObj(page));
    });
    KECatchRaise([&] { PDPageRelease(page); });
}

void ReadProperties(PDDoc doc) {
    KECatchRaise([&] {
        char buffer[64];
        uint8_t id[32];
        int16_t major = 0;
        int16_t minor = 0;
        PDDocGetVersion(doc, &major, &minor);
        PDDocGetFlags(doc);
        PDDocGetPageMode(doc);
        PDDocGetID(doc, 0, id, sizeof id);
        PDDocGetInfo(doc, "CreationDate", buffer, sizeof buffer);
        PDDocGetInfo(doc, "Title", nullptr, 0);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    if (!FuzzLibraryReady()) return 0;
    FuzzWithPDDoc(data, size, [&](PDDoc doc) {
        int32_t pages = 0;
        KECatchRaise([&] { pages = PDDocGetNumPages(doc); });
        for (int32_t n = 0; n < pages && n < kMaxPages; ++n) ReadPage(doc, n);
        ReadProperties(doc);
    });
    FuzzCloseLeftDocs();
    return 0;
}
