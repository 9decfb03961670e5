// Changing the page tree: inserting a page after an index, splitting wide
// nodes on the way down so that no node keeps growing, and taking a page
// out together with the nodes it leaves empty.
#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopyGraph.h"
#include "cos/CosScalars.h"
#include "pd/PDNames.h"
#include "pd/PDPageTree.h"
#include "pd/PDPageTreeWalk.h"
#include "support/KEExceptions.h"

namespace {

// A node's "Kids" may hold up to this many entries; a node found with more
// while an insertion passes through it is split.
constexpr int32_t kMaxKids = 10;
// Where a split cuts the kids.
constexpr int32_t kSplitAt = 5;

int32_t ShareIndirect(void*, CosObj child, CosObj, CosObj, int32_t, _t_CosDoc*, CosObj* out) {
    *out = child;
    return kCosCopyGraphUse;
}

void PutCount(_t_CosDoc* cosDoc, CosObj node, int64_t count) {
    const int64_t clamped = std::clamp<int64_t>(count, 0, INT32_MAX);
    CosDictPut(node, kPDAtomCount, CosNewInteger(cosDoc, 0, int32_t(clamped)));
}

// A new node with node's entries (indirect values shared, not copied)
// holding node's kids [from, to), each of which gets it as "Parent".
CosObj NewNodeWithKids(_t_CosDoc* cosDoc, CosObj node, CosObj kids, int32_t from, int32_t to) {
    const CosObjCopyGraphProcs procs{ShareIndirect, nullptr, nullptr};
    const CosObj made = CosObjCopyGraph(node, cosDoc, &procs, nullptr);
    CosDictRemove(made, kPDAtomKids);
    const CosObj madeKids = CosNewArray(cosDoc, 0, to - from);
    int64_t count = 0;
    for (int32_t i = from; i < to; ++i) {
        const CosObj kid = CosArrayGet(kids, i);
        CosArrayInsert(madeKids, i - from, kid);
        if (PDIsDict(kid)) CosDictPut(kid, kPDAtomParent, made);
        count += PDPageTreeCountPages(kid);
    }
    CosDictPut(made, kPDAtomKids, madeKids);
    PutCount(cosDoc, made, count);
    return made;
}

}  // namespace

void PDPageTreeInsertPage(_t_CosDoc* cosDoc, CosObj root, CosObj page, int32_t after) {
    if (!PDIsDict(page) || CosDictKnown(page, kPDAtomKids)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!PDIsDict(root) || !PDIsArray(CosDictGet(root, kPDAtomKids))) KERaiseFatal(PD_ERR_PAGE_TREE);
    if (!cosDoc) cosDoc = CosObjGetDocRecord(root);
    const int64_t rootCount = PDPageTreeCountPages(root);
    const int64_t target = after < 0 ? 0 : (after < rootCount ? int64_t(after) + 1 : rootCount);
    // The index one past the last page below the current node.
    int64_t end = rootCount;
    // The nodes from the root down to the current node, the way the counts
    // are raised afterwards. None of them may turn up again below.
    KE_vector<CosObj> path{root};
    KE_set<CosObj, CosObjLess> above{root};
    for (;;) {
        const CosObj node = path.back();
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (!PDIsArray(kids)) KERaiseFatal(PD_ERR_PAGE_TREE);
        const int32_t count = CosArrayLength(kids);
        // Kids point back to their node, which only an indirect node allows.
        if (!CosObjIsIndirect(node)) KERaiseFatal(PD_ERR_PAGE_TREE);
        if (count >= kMaxKids) {
            for (int32_t i = 0; i < count; ++i)
                if (above.count(CosArrayGet(kids, i))) KERaiseFatal(PD_ERR_PAGE_TREE);
            const CosObj moved = NewNodeWithKids(cosDoc, node, kids, kSplitAt, count);
            const int64_t movedCount = PDPageTreeCountPages(moved);
            if (path.size() > 1) {
                // The new node follows the node in its parent.
                const CosObj parent = path[path.size() - 2];
                const CosObj parentKids = CosDictGet(parent, kPDAtomKids);
                const int32_t at = CosArrayFind(parentKids, node);
                if (at < 0) KERaiseFatal(PD_ERR_PAGE_TREE);
                CosArrayInsert(parentKids, at + 1, moved);
                CosDictPut(moved, kPDAtomParent, parent);
                CosArraySetLength(kids, kSplitAt);
                PutCount(cosDoc, node, int64_t(PDPageTreeCountPages(node)) - movedCount);
                if (target < end - movedCount) {
                    end -= movedCount;
                } else {
                    path.back() = moved;
                    above.insert(moved);
                }
            } else {
                // The root keeps its identity and gets two halves as kids.
                const CosObj first = NewNodeWithKids(cosDoc, root, kids, 0, kSplitAt);
                CosDictPut(first, kPDAtomParent, root);
                CosDictPut(moved, kPDAtomParent, root);
                CosArraySetLength(kids, 0);
                CosArrayInsert(kids, 0, first);
                CosArrayInsert(kids, 1, moved);
            }
            continue;
        }
        if (count == 0) {
            CosArrayInsert(kids, 0, page);
            break;
        }
        bool placed = false;
        bool descended = false;
        for (int32_t i = count - 1; i >= 0 && !placed && !descended; --i) {
            const CosObj kid = CosArrayGet(kids, i);
            const int64_t span = PDPageTreeCountPages(kid);
            end -= span;
            if (target < end) continue;
            if (PDPageTreeHasKids(kid)) {
                end += span;
                if (!above.insert(kid).second) KERaiseFatal(PD_ERR_PAGE_TREE);
                path.push_back(kid);
                descended = true;
            } else {
                CosArrayInsert(kids, target == end ? i : i + 1, page);
                placed = true;
            }
        }
        if (placed) break;
        // Counts that add up to less than the position asked for.
        if (!descended) KERaiseFatal(PD_ERR_PAGE_TREE);
    }
    CosDictPut(page, kPDAtomParent, path.back());
    for (const CosObj node : path) PutCount(cosDoc, node, int64_t(PDPageTreeCountPages(node)) + 1);
}

void PDPageTreeRemovePage(CosObj page, bool destroy) {
    if (!PDIsDict(page) || CosDictKnown(page, kPDAtomKids)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    _t_CosDoc* cosDoc = CosObjGetDocRecord(page);
    if (destroy) {
        const CosObj contents = CosDictGet(page, kPDAtomContents);
        if (CosHandleIsDocObj(contents)) CosObjDestroyTree(contents);
    }
    CosObj node = CosDictGet(page, kPDAtomParent);
    CosDictRemove(page, kPDAtomParent);
    if (!PDIsDict(node)) {
        if (destroy && CosObjIsIndirect(page)) CosObjDestroy(page);
        return;
    }
    // What to take out of which node at the next step up.
    CosObj takeOut = page;
    CosObj takeFrom = node;
    PDPageTreeWalk walk;
    while (PDIsDict(node)) {
        walk.Visit(node);
        if (!CosObjIsNull(takeOut) && CosObjEqual(node, takeFrom)) {
            const CosObj kids = CosDictGet(node, kPDAtomKids);
            if (PDIsArray(kids) && CosArrayLength(kids) > 0) CosArrayRemoveObj(kids, takeOut);
            if (destroy && CosObjIsIndirect(takeOut)) CosObjDestroy(takeOut);
        }
        const int64_t left = std::max<int64_t>(0, int64_t(PDPageTreeCountPages(node)) - 1);
        PutCount(cosDoc, node, left);
        const CosObj parent = CosDictGet(node, kPDAtomParent);
        // A node left without pages goes too; the root always stays.
        takeOut = left == 0 && PDIsDict(parent) ? node : CosNullObj();
        takeFrom = parent;
        node = parent;
    }
}
