// Fuzz target for annotations and actions: any input is opened as a
// document, and on each page every annotation is read (subtype, rectangle,
// colour, title, dates, border, flags, appearances, popup, quadrilaterals),
// its action or destination walked along "Next" and resolved, and the
// page's reply index built and walked. Files may hold loops through "IRT",
// "Next", "Parent" and name-tree "Kids"; each step must end in a value or
// a raised error code, never in a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzPDDoc.h"
#include "fuzz/FuzzInit.h"
#include "pd/PDAction.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotExtras.h"
#include "pd/PDAnnotInfoCache.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "pd/PDViewDest.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int32_t kMaxPages = 200;
constexpr int32_t kMaxAnnots = 500;

KEBool16 CountAction(PDAction, void* count) {
    return ++*static_cast<int32_t*>(count) < 10000 ? 1 : 0;
}

void ReadAnnot(PDDoc doc, PDPage page, PDAnnot annot) {
    KECatchRaise([&] { PDAnnotGetSubtype(annot); });
    KECatchRaise([&] {
        PDColorValueRec color;
        PDAnnotGetColor(annot, &color);
    });
    KECatchRaise([&] {
        char title[16];
        PDAnnotGetTitle(annot, title, sizeof title);
        PDAnnotGetContents(annot, nullptr, 0);
    });
    KECatchRaise([&] {
        KETimeRec date;
        PDAnnotGetDate(annot, &date);
        PDAnnotGetCreationDate(annot, &date);
    });
    KECatchRaise([&] {
        PDAnnotBorderRec border;
        PDAnnotGetBorder(annot, &border);
    });
    KECatchRaise([&] { PDAnnotGetFlags(annot); });
    KECatchRaise([&] {
        CosObj appearance;
        PDAnnotGetNormalAppearance(annot, &appearance);
    });
    KECatchRaise([&] {
        PDAnnot other;
        PDAnnotGetPopup(annot, &other);
        PDPageFindPopupParent(page, annot, &other);
    });
    KECatchRaise([&] {
        int32_t count = 0;
        KEMemFree(PDAnnotGetQuadPoints(annot, &count));
    });
    KECatchRaise([&] {
        const CosObj target = PDAnnotGetActionOrDest(annot);
        int32_t visited = 0;
        PDActionWalk(target, CountAction, &visited);
        const CosObj dest = PDViewDestResolve(PDActionGetDest(target), doc);
        if (PDViewDestIsValid(dest)) PDViewDestGetPageNum(dest, doc);
    });
    KECatchRaise([&] {
        int32_t index = 0;
        int32_t count = 0;
        PDAnnotGetNumReplies(page, annot);
        PDAnnotGetThreadPosition(page, annot, &index, &count);
        PDAnnotCountReplyTree(page, annot);
        PDAnnotCountGroup(page, annot);
    });
}

void ReadPage(PDDoc doc, int32_t n) {
    PDPage page = nullptr;
    if (KECatchRaise([&] { page = PDDocAcquirePage(doc, n); }) != 0 || !page) return;
    int32_t annots = 0;
    KECatchRaise([&] { annots = PDPageGetNumAnnots(page); });
    for (int32_t i = 0; i < annots && i < kMaxAnnots; ++i) {
        PDAnnot annot;
        if (KECatchRaise([&] { annot = PDPageGetAnnot(page, i); }) == 0) ReadAnnot(doc, page, annot);
    }
    KECatchRaise([&] { PDPageRelease(page); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    if (!FuzzLibraryReady()) return 0;
    CPDPageAnnotInfoCache::Start();
    FuzzWithPDDoc(data, size, [&](PDDoc doc) {
        int32_t pages = 0;
        KECatchRaise([&] { pages = PDDocGetNumPages(doc); });
        for (int32_t n = 0; n < pages && n < kMaxPages; ++n) ReadPage(doc, n);
    });
    CPDPageAnnotInfoCache::Stop();
    FuzzCloseLeftDocs();
    return 0;
}
