// Reading the page tree: page counts, the page at an index, the index of a
// page and inherited attributes. The tree is the file's own objects; no
// copy of it is kept. Files may carry trees whose "Kids" or "Parent"
// entries loop, so every walk here is bounded and reports a loop as
// 0x2003000A.
#include "pd/PDPageTree.h"

#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "files/KEStmHolders.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "pd/PDNames.h"
#include "pd/PDPageTreeWalk.h"
#include "support/KEExceptions.h"

namespace {

// The document of obj's Cos document; null when obj is no document object
// or its Cos document has no document.
_t_PDDoc* DocOf(CosObj obj) {
    if (!CosHandleIsDocObj(obj)) return nullptr;
    _t_PDDoc* doc = nullptr;
    KECatchRaise([&] { doc = PDDocFindByCosDoc(CosObjGetDocRecord(obj)); });
    return doc;
}

// The node (node itself or an ancestor) that holds key; null when none does.
CosObj InheritedHolder(CosObj node, KEAtom key) {
    PDPageTreeWalk walk;
    for (CosObj current = node; PDIsDict(current); current = CosDictGet(current, kPDAtomParent)) {
        walk.Visit(current);
        if (CosObjIsNonNull(CosDictGet(current, key))) return current;
    }
    return CosNullObj();
}

// The page index climb, without the document's shortcuts.
int32_t ClimbToRoot(CosObj page, _t_PDDoc* doc) {
    CosObj parent = CosDictGet(page, kPDAtomParent);
    if (!PDIsDict(parent)) {
        // A page that is the root of its tree is the document's only page.
        const bool pageAsRoot = doc && !PDPageTreeHasKids(page) && CosObjEqual(page, doc->pagesRoot);
        return pageAsRoot ? 0 : -1;
    }
    const int64_t limit = doc ? PDDocCountPages(doc) : INT32_MAX;
    int64_t total = 0;
    int64_t steps = 0;
    PDPageTreeWalk walk;
    walk.Visit(page);
    CosObj node = page;
    while (PDIsDict(parent)) {
        walk.Visit(parent);
        const CosObj kids = CosDictGet(parent, kPDAtomKids);
        if (!PDIsArray(kids)) KERaiseFatal(PD_ERR_PAGE_TREE);
        const int32_t count = CosArrayLength(kids);
        int32_t at = 0;
        for (; at < count; ++at) {
            const CosObj kid = CosArrayGet(kids, at);
            ++steps;
            if (CosObjEqual(kid, node)) break;
            total += PDPageTreeKidSpan(kid);
            if (total >= limit) KERaiseFatal(PD_ERR_PAGE_TREE);
        }
        // A parent that does not list the node gives the page no place.
        if (at == count) KERaiseFatal(PD_ERR_PAGE_TREE);
        node = parent;
        parent = CosDictGet(node, kPDAtomParent);
    }
    if (doc) doc->pageList.AddWalkCost(steps);
    return int32_t(total);
}

}  // namespace

bool PDIsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }
bool PDIsArray(CosObj obj) { return CosObjGetType(obj) == kCosArray; }

KEAtom PDNameAtom(CosObj obj) { return CosObjGetType(obj) == kCosName ? CosNameAtomIfKnown(obj) : kKEAtomNone; }

KEAtom PDTypeOf(CosObj dict) { return PDNameAtom(CosDictGet(dict, kPDAtomType)); }

bool PDPageTreeHasKids(CosObj node) { return PDIsDict(node) && CosDictKnown(node, kPDAtomKids); }

int64_t PDPageTreeKidSpan(CosObj kid) {
    if (!PDIsDict(kid)) return 1;
    const CosObj count = CosDictGet(kid, kPDAtomCount);
    if (CosObjIsNull(count)) return 1;
    return std::max<int64_t>(0, CosIntegerValue(count));
}

bool PDPageTreeDamage(KEErrorCode code) noexcept {
    // Bytes of a file read as they arrive.
    constexpr KEErrorCode kNotReady = 0x400A0013;
    constexpr KEErrorCode kPassOn = 0x300A0014;
    constexpr KEErrorCode kLoadCycle = 0x40000004;
    constexpr KEErrorCode kStreamFailed = 0x400A0006;
    if (code == kNotReady || code == kPassOn) return false;
    const int32_t system = KE_ERROR_SYSTEM(code);
    return system == KE_SYS_COS || system == 2 || code == kLoadCycle || code == KE_ERR_NUMERIC_OVERFLOW ||
           code == kStreamFailed;
}

void PDPageTreeWalk::Visit(CosObj node) {
    if (++steps_ <= kUncheckedSteps) return;
    if (!seen_.insert(node).second) KERaiseFatal(PD_ERR_PAGE_TREE);
}

int32_t PDPageTreeCountPages(CosObj node) {
    if (!PDPageTreeHasKids(node)) return 1;
    const CosObj count = CosDictGet(node, kPDAtomCount);
    if (CosObjIsNull(count)) return 1;
    // A count beyond what an index can hold is brought within it.
    return int32_t(std::clamp<int64_t>(CosInteger64Value(count), 0, INT32_MAX));
}

int32_t PDDocCountPages(_t_PDDoc* doc) {
    if (doc->pageCount != -1) return doc->pageCount;
    // Nothing is cached while the document is being opened: a count taken
    // then would outlive the open.
    if (!doc->openCompleted) return 0;
    // The pages a walk of the tree reaches (PDPageList.h): a broken tree
    // counts what can be read of it rather than failing.
    doc->pageCount = doc->pageList.CountPages(doc, doc->pagesRoot);
    return doc->pageCount;
}

int32_t PDDocGetNumPages(PDDoc doc) {
    PDDocValidate(doc);
    return PDDocCountPages(doc);
}

int32_t PDPageTreeGetPageIndex(CosObj page) {
    if (!PDIsDict(page)) return -1;
    _t_PDDoc* doc = DocOf(page);
    int32_t listed = -1;
    if (doc) {
        const int32_t answer = doc->pageList.Lookup(doc, page, &listed);
        if (answer == 1) return listed;
        // A page the walk of a broken tree did not reach has no number.
        if (answer == 0) return -1;
    }
    KEFileFlag4Saver flag4;
    flag4.Set(doc ? doc->file : nullptr, false, doc && doc->file && PDGlobalGetStrictErrors() != 0);
    int32_t index = -1;
    const KEErrorCode code = KECatchRaise([&] { index = ClimbToRoot(page, doc); });
    flag4.Restore();
    if (code != 0) KERaiseFatal(code);
    return index;
}

int32_t PDPageObjGetPageNum(CosObj page) { return PDPageTreeGetPageIndex(page); }

CosObj PDPageTreeFindPage(CosObj root, int32_t index) {
    if (!PDIsDict(root)) KERaiseFatal(PD_ERR_PAGE_TREE);
    _t_PDDoc* doc = DocOf(root);
    const bool ofDoc = doc && CosObjSame(root, doc->pagesRoot);
    CosObj listed = CosNullObj();
    if (ofDoc) {
        const int32_t answer = doc->pageList.Find(doc, root, index, &listed);
        if (answer == 1) return listed;
        if (answer == 0) KERaiseFatal(PD_ERR_PAGE_TREE);
    }
    KE_set<CosObj, CosObjLess> seen;
    seen.insert(root);
    int64_t total = 0;
    CosObj node = root;
    for (;;) {
        if (!PDPageTreeHasKids(node)) {
            // What this walk cost counts towards the list of pages.
            if (ofDoc) doc->pageList.AddWalkCost(int64_t(seen.size()));
            // A root without "Kids" is the document's only page.
            if (CosObjSame(node, root) ? index == 0 : PDPageTreeGetPageIndex(node) == index) return node;
            KERaiseFatal(PD_ERR_PAGE_TREE);
        }
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (!PDIsArray(kids)) KERaiseFatal(PD_ERR_PAGE_TREE);
        const int32_t count = CosArrayLength(kids);
        if (count == 0) KERaiseFatal(PD_ERR_PAGE_TREE);
        bool descended = false;
        for (int32_t i = 0; i < count && !descended; ++i) {
            const CosObj kid = CosArrayGet(kids, i);
            if (!seen.insert(kid).second) KERaiseFatal(PD_ERR_PAGE_TREE);
            const int64_t end = total + PDPageTreeKidSpan(kid);
            if (index < end) {
                node = kid;
                descended = true;
            } else {
                total = end;
            }
        }
        if (!descended) KERaiseFatal(PD_ERR_PAGE_TREE);
    }
}

CosObj PDDocGetPageObjByNum(CosObj root, int32_t index) {
    _t_PDDoc* doc = DocOf(root);
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The document's own tree has the pages its walk reaches.
    const bool ofDoc = doc->openCompleted && CosObjSame(root, doc->pagesRoot);
    const int32_t count = ofDoc ? PDDocCountPages(doc) : PDPageTreeCountPages(root);
    if (index < 0 || index >= count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosObj page = CosNullObj();
    if (PDGlobalGetStrictErrors() != 0) {
        page = PDPageTreeFindPage(root, index);
    } else {
        // A tree that cannot be walked reads as a missing page.
        KEFileFlag4Saver flag4;
        flag4.Set(doc->file, false, doc->file != nullptr);
        KECatchRaise([&] { page = PDPageTreeFindPage(root, index); });
        flag4.Restore();
    }
    if (!PDIsDict(page)) KERaiseFatal(PD_ERR_NO_PAGE);
    return page;
}

CosObj PDPageTreeGetInherited(CosObj node, KEAtom key) {
    const CosObj holder = InheritedHolder(node, key);
    return PDIsDict(holder) ? CosDictGet(holder, key) : CosNullObj();
}

bool PDPageTreeHasInherited(CosObj node, KEAtom key) { return CosObjIsNonNull(PDPageTreeGetInherited(node, key)); }

KEBool16 PDPageTreeGetInheritedRect(CosObj node, KEAtom key, KEDoubleRect* rect) {
    const CosObj holder = InheritedHolder(node, key);
    if (!PDIsDict(holder)) return 0;
    KEDoubleRect read;
    CosDictGetRect(holder, key, &read);
    *rect = read;
    return 1;
}
