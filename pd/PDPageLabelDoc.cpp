// The document's page labels: finding the range of a page, setting and
// removing the label at the start of a range with the merging of ranges
// whose numbering carries on, and moving the ranges when pages are
// inserted, deleted or moved.
#include <climits>

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPageLabel.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "pd/PDTree.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }
bool IsArray(CosObj obj) { return CosObjGetType(obj) == kCosArray; }

// An integer key or limit of 32 bits.
bool ReadKey(CosObj obj, int32_t* value) {
    if (CosObjGetType(obj) != kCosInteger || !CosNumberFitsInt32(obj)) return false;
    *value = CosIntegerValue(obj);
    return true;
}

CosObj TreeOf(_t_PDDoc* doc) {
    const CosObj tree = CosDictGet(doc->catalog, kPDAtomPageLabels);
    return IsDict(tree) ? tree : CosNullObj();
}

// The kid of node to go on to; null when none fits.
CosObj ChooseKid(CosObj kids, int64_t page, int32_t mode) {
    // Relies on the kids standing in ascending key order. With limits 0..4 and 10..19 and page 7,
    // the containing search takes the first kid, and the at-or-after search the second, whose high
    // of 19 is the first not below 7.
    CosObj chosen = CosNullObj();
    for (int32_t i = 0; i < CosArrayLength(kids); ++i) {
        const CosObj kid = CosArrayGet(kids, i);
        const CosObj limits = IsDict(kid) ? CosDictGet(kid, kPDAtomLimits) : CosNullObj();
        int32_t low = 0;
        int32_t high = 0;
        if (!IsArray(limits) || !ReadKey(CosArrayGet(limits, 0), &low) || !ReadKey(CosArrayGet(limits, 1), &high))
            continue;
        if (mode == kPDPageLabelAtOrAfter) {
            if (high >= page) return kid;
            continue;
        }
        if (low > page) break;
        // The last kid starting at or below the page holds its range.
        chosen = kid;
        if (high >= page) break;
    }
    return chosen;
}

// Decimal numbering from 1: what pages without labels read as.
PDPageLabel NewDefaultLabel(_t_PDDoc* doc) { return PDDocNewPageLabel(doc, kPDAtomD, nullptr, 0, 1); }

PDPageLabel NewLabelLike(_t_PDDoc* doc, PDPageLabel model, int64_t start) {
    // start comes in 64 bits so that callers can add page distances to it before the limit is
    // checked here.
    if (start > INT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    int32_t length = 0;
    const char* prefix = PDPageLabelGetPrefix(model, &length);
    return PDPageLabelNew(doc, PDPageLabelGetStyle(model), prefix, length, int32_t(start));
}

// Destroys a label this code made (or copied) when it did not go into the
// tree.
void DropUnless(bool kept, PDPageLabel label) {
    if (!kept && (CosObjIsIndirect(label) || CosHandleIsDirectComposite(label))) CosObjDestroy(label);
}

void PutLabel(_t_PDDoc* doc, CosObj* tree, int32_t page, PDPageLabel label) {
    // The root made here is not in the catalog yet; SetLabel enters it once the tree says
    // something.
    if (!IsDict(*tree)) *tree = PDDocNewTreeRoot(doc);
    PDTreePut(*tree, CosNewInteger(doc->cosDoc, 0, page), label, kPDTreeReplace);
}

// PDDocSetPageLabelAt; true when the label (or its copy) went into the
// tree. A direct label is copied first; the copy is dropped when unused.
bool SetLabel(_t_PDDoc* doc, int32_t a, PDPageLabel given) {
    // Drops the next range if it would only carry on the new label, then compares the label with
    // the range before, and last settles the catalog entry. A false result means the label was not
    // put in, so a caller that made it still has to destroy it.
    PDDocRequirePermission(doc, 1, 4);
    if (a < 0) return false;
    if (!PDPageLabelIsValid(given)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const bool copied = !CosObjIsIndirect(given);
    const PDPageLabel label = copied ? CosObjCopy(given, doc->cosDoc, false) : given;
    bool kept = false;
    const KEErrorCode code = KECatchRaise([&] {
        CosObj tree = TreeOf(doc);
        if (IsDict(tree)) {
            int32_t next = -1;
            const PDPageLabel after = PDPageLabelFindRange(tree, int64_t(a) + 1, &next, kPDPageLabelAtOrAfter);
            // Example: a label with start 6 set at page 5 makes a range at page 8 with start 9
            // redundant, as 6 + (8 - 5) = 9.
            if (next >= 0 && PDPageLabelContinues(label, a, after, next))
                PDTreeRemove(tree, nullptr, 0, next, kPDTreeIgnoreMissing);
        }
        int32_t previous = -1;
        // For page 0 this finds the range at 0 itself, if there is one.
        const PDPageLabel before = PDPageLabelFindRange(tree, a < 2 ? 0 : a - 1, &previous, kPDPageLabelContaining);
        if (previous < 0) {
            const PDPageLabel fallback = NewDefaultLabel(doc);
            bool fallbackKept = false;
            // Without an earlier range, pages count as decimal from 1: a plain decimal label with
            // start 4 at page 3 adds nothing and is not put in.
            if (!PDPageLabelContinues(fallback, 0, label, a)) {
                // The pages before a need a range of their own once the tree has a key, since a
                // page below the first key has no label.
                if (a != 0) {
                    PutLabel(doc, &tree, 0, fallback);
                    fallbackKept = true;
                }
                PutLabel(doc, &tree, a, label);
                kept = true;
            }
            DropUnless(fallbackKept, fallback);
        } else if (PDPageLabelContinues(before, previous, label, a)) {
            // The range before already gives these numbers, so the key at a goes. When a is
            // previous, both are the range at 0, and removing it would lose the numbering.
            if (a != previous) PDTreeRemove(tree, nullptr, 0, a, kPDTreeIgnoreMissing);
        } else {
            PutLabel(doc, &tree, a, label);
            kept = true;
        }
        // A "PageLabels" that is no tree is replaced by the one made here.
        if (PDPageLabelsAreMeaningful(tree)) {
            if (!CosObjEqual(CosDictGet(doc->catalog, kPDAtomPageLabels), tree))
                CosDictPut(doc->catalog, kPDAtomPageLabels, tree);
        } else {
            CosDictRemove(doc->catalog, kPDAtomPageLabels);
        }
    });
    if (copied) DropUnless(kept, label);
    if (code != 0) KERaiseFatal(code);
    return kept;
}

// The first page of the range holding page count and beyond: ranges that
// start there number no page. -1 when there is none.
int32_t LastRangeStart(_t_PDDoc* doc) {
    int32_t start = -1;
    PDPageLabelFindRange(TreeOf(doc), INT32_MAX, &start, kPDPageLabelContaining);
    return start;
}

// Removes the ranges that start at or after the page count; each pass must
// take a lower range off, so a tree that keeps one ends the loop.
void DropRangesPastEnd(_t_PDDoc* doc) {
    int32_t previous = INT32_MAX;
    for (int32_t start = LastRangeStart(doc); start >= 0 && start >= PDDocCountPages(doc) && start < previous;
         start = LastRangeStart(doc)) {
        previous = start;
        PDDocRemovePageLabelAt(doc, start);
        if (CosObjIsNull(TreeOf(doc))) break;
    }
}

}  // namespace

// Goes down through Kids to a leaf, then scans its Nums, a flat array of keys and labels in turn.
// With keys 0, 4 and 9 and page 6, the containing search stops at 9 and answers 4; the at-or-after
// search answers 9. start must not be null.
PDPageLabel PDPageLabelFindRange(CosObj tree, int64_t page, int32_t* start, int32_t mode) {
    *start = -1;
    KE_set<CosObj, CosObjLess> visited;
    CosObj node = tree;
    if (!IsDict(node)) return CosNullObj();
    visited.insert(node);
    for (;;) {
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (!IsArray(kids)) break;
        const CosObj kid = ChooseKid(kids, page, mode);
        if (!IsDict(kid) || visited.size() > size_t(kPDPageLabelMaxNodes)) return CosNullObj();
        // A node met twice means the kids form a loop, which would never reach a leaf.
        if (!visited.insert(kid).second) return CosNullObj();
        node = kid;
    }
    const CosObj nums = CosDictGet(node, kPDAtomNums);
    if (!IsArray(nums)) return CosNullObj();
    const int32_t count = CosArrayLength(nums) / 2;
    int32_t chosen = -1;
    for (int32_t i = 0; i < count; ++i) {
        int32_t key = 0;
        if (!ReadKey(CosArrayGet(nums, 2 * i), &key)) continue;
        if (mode == kPDPageLabelAtOrAfter) {
            if (key >= page) {
                chosen = i;
                break;
            }
            continue;
        }
        if (key > page) break;
        chosen = i;
        if (key == page) break;
    }
    if (chosen < 0) return CosNullObj();
    ReadKey(CosArrayGet(nums, 2 * chosen), start);
    // The value is returned as it stands, valid label or not; callers tell from start whether a
    // range was found.
    return CosArrayGet(nums, 2 * chosen + 1);
}

// Example with adjust: in a range at page 4 with start 1, page 6 gets 1 + (6 - 4) = 3. The label
// is a new object, so even this query needs the modify permission, and the caller has to destroy a
// label it does not put in the tree.
PDPageLabel PDDocGetPageLabel(_t_PDDoc* doc, int32_t page, bool adjust) {
    if (page < 0) return CosNullObj();
    int32_t first = -1;
    const PDPageLabel range = PDPageLabelFindRange(TreeOf(doc), page, &first, kPDPageLabelContaining);
    if (first < 0) return CosNullObj();
    const int64_t start = int64_t(PDPageLabelGetStart(range)) + (adjust ? int64_t(page) - first : 0);
    return NewLabelLike(doc, range, start);
}

// The label returned is the tree's own, not a copy to be destroyed. Example: with ranges at 0 and
// 4 in 10 pages, page 2 gives 0 to 3 and page 7 gives 4 to 9.
PDPageLabel PDDocGetPageLabelRange(_t_PDDoc* doc, int32_t page, int32_t* first, int32_t* last) {
    if (first) *first = -1;
    if (last) *last = -1;
    const int32_t pages = PDDocCountPages(doc);
    if (page < 0 || page >= pages) return CosNullObj();
    const CosObj tree = TreeOf(doc);
    int32_t start = -1;
    const PDPageLabel label = PDPageLabelFindRange(tree, page, &start, kPDPageLabelContaining);
    if (start < 0) return CosNullObj();
    int32_t next = -1;
    PDPageLabelFindRange(tree, int64_t(page) + 1, &next, kPDPageLabelAtOrAfter);
    if (first) *first = start;
    if (last) *last = next >= 0 ? next - 1 : pages - 1;
    return label;
}

void PDDocSetPageLabelAt(_t_PDDoc* doc, int32_t page, PDPageLabel label) { SetLabel(doc, page, label); }

// Removes by setting: a label that carries on the range before goes to SetLabel, which finds it
// redundant and deletes the key. With a range at 0 starting at 1, removing at page 4 tries a label
// with start 1 + 4 - 0 = 5. At page 0 nothing comes before, so decimal numbering from 1 replaces
// the old label.
void PDDocRemovePageLabelAt(_t_PDDoc* doc, int32_t page) {
    PDDocRequirePermission(doc, 1, 4);
    const CosObj tree = TreeOf(doc);
    if (CosObjIsNull(tree)) return;
    int32_t previous = -1;
    const PDPageLabel before = PDPageLabelFindRange(tree, int64_t(page) - 1, &previous, kPDPageLabelContaining);
    PDPageLabel carryOn;
    if (previous >= 0) {
        carryOn = NewLabelLike(doc, before, int64_t(PDPageLabelGetStart(before)) + page - previous);
    } else {
        int32_t zero = -1;
        PDPageLabelFindRange(tree, 0, &zero, kPDPageLabelContaining);
        if (page != 0 && zero == 0) return;
        carryOn = NewDefaultLabel(doc);
    }
    bool kept = false;
    const KEErrorCode code = KECatchRaise([&] { kept = SetLabel(doc, page, carryOn); });
    DropUnless(kept, carryOn);
    if (code != 0) KERaiseFatal(code);
}

void PDDocSetPageLabel(_t_PDDoc* doc, int32_t page, PDPageLabel label) {
    if (page >= 0 && page < PDDocCountPages(doc)) PDDocSetPageLabelAt(doc, page, label);
}

void PDDocRemovePageLabel(_t_PDDoc* doc, int32_t page) {
    if (page >= 0 && page < PDDocCountPages(doc)) PDDocRemovePageLabelAt(doc, page);
}

bool PDPageLabelsAreMeaningful(CosObj tree) {
    bool meaningful = false;
    const KEErrorCode code = KECatchRaise([&] {
        if (!IsDict(tree)) return;
        if (CosDictKnown(tree, kPDAtomKids)) {
            meaningful = true;
            return;
        }
        const CosObj nums = CosDictGet(tree, kPDAtomNums);
        if (!IsArray(nums)) return;
        const int32_t length = CosArrayLength(nums);
        if (length > 2) {
            meaningful = true;
            return;
        }
        int32_t key = -1;
        if (length < 2 || !ReadKey(CosArrayGet(nums, 0), &key) || key != 0) return;
        const PDPageLabel label = CosArrayGet(nums, 1);
        int32_t prefix = 0;
        PDPageLabelGetPrefix(label, &prefix);
        // A lone range at 0 with style D, start 1 and no prefix says nothing; style r or a start
        // of 3 would.
        meaningful = !(PDPageLabelGetStart(label) == 1 && PDPageLabelGetStyle(label) == kPDAtomD && prefix == 0);
    });
    return code == 0 && meaningful;
}

bool PDDocHasPageLabels(_t_PDDoc* doc) {
    return CosDictKnown(doc->catalog, kPDAtomPageLabels) &&
           PDPageLabelsAreMeaningful(CosDictGet(doc->catalog, kPDAtomPageLabels));
}

void PDDocTidyPageLabels(_t_PDDoc* doc) {
    if (CosDictKnown(doc->catalog, kPDAtomPageLabels) &&
        !PDPageLabelsAreMeaningful(CosDictGet(doc->catalog, kPDAtomPageLabels)))
        CosDictRemove(doc->catalog, kPDAtomPageLabels);
}

void PDDocShiftPageLabelsForInsert(_t_PDDoc* doc, int32_t after, int32_t count) {
    if (count <= 0 || CosObjIsNull(TreeOf(doc))) return;
    const int32_t fixed = after > 0 ? after : 0;
    // Goes from the last range down, so that a range never lands on one still to be moved.
    // Example: 3 pages inserted after page 4 with ranges at 0, 5 and 8 move 8 to 11, then 5 to 8,
    // and stop at 0. An insertion at the front leaves the range at 0 in place, so the new pages
    // join it.
    for (int64_t page = int64_t(PDDocCountPages(doc)) - 1; page >= 0;) {
        int32_t first = -1;
        PDPageLabelFindRange(TreeOf(doc), page, &first, kPDPageLabelContaining);
        // Ranges at or before the insertion point stay, and so do those
        // before them.
        if (first < 0 || first <= fixed) break;
        if (int64_t(first) + count > INT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        const PDPageLabel moved = PDDocGetPageLabel(doc, first, false);
        bool kept = false;
        const KEErrorCode code = KECatchRaise([&] {
            // The old key goes first: with it still there, SetLabel would see an unnumbered label
            // as carrying on that range and not put it in.
            PDDocRemovePageLabelAt(doc, first);
            kept = SetLabel(doc, first + count, moved);
        });
        DropUnless(kept, moved);
        if (code != 0) KERaiseFatal(code);
        page = int64_t(first) - 1;
    }
}

void PDDocShiftPageLabelRanges(_t_PDDoc* doc, int32_t first, int32_t count, bool keepCount) {
    if (count <= 0) return;
    // Pages are numbered in 32 bits; so are the ones taken out.
    if (int64_t(first) + count > INT32_MAX) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const int64_t last = int64_t(first) + count - 1;
    // The ranges still stand where they did before the pages left, so the walk covers the old page
    // count. With keepCount the document's count is already that one.
    const int64_t limit = int64_t(PDDocCountPages(doc)) + (keepCount ? 0 : count);
    // Goes up range by range, d to e being the one that holds p. Example: taking out pages 3 and 4
    // leaves a range at 0 alone and moves one at 6 to 4.
    for (int64_t p = first; p >= 0 && p < limit;) {
        int32_t d = -1;
        const PDPageLabel label = PDPageLabelFindRange(TreeOf(doc), p, &d, kPDPageLabelContaining);
        if (d < 0) break;
        int32_t next = -1;
        PDPageLabelFindRange(TreeOf(doc), p + 1, &next, kPDPageLabelAtOrAfter);
        const int64_t e = next >= 0 ? int64_t(next) - 1 : limit - 1;
        if (d < first) {
            // Begins before the pages taken out: stays.
        } else if (e <= last) {
            PDDocRemovePageLabelAt(doc, d);
        } else if (d > last) {
            PDDocSetPageLabelAt(doc, int32_t(d - count), label);
            PDDocRemovePageLabelAt(doc, d);
        } else {
            // Begins among the pages taken out and ends after them.
            if (PDPageLabelGetStyle(label) == kPDAtomNone || PDPageLabelGetStart(label) == 1) {
                // A range that starts at 1 starts at 1 again with the first of its pages left.
                PDDocSetPageLabelAt(doc, first, label);
            } else {
                // The pages left keep their numbers: a range at 3 with start 5 that loses pages 3
                // and 4 goes on at 3 with start 7, the number of page 5.
                const PDPageLabel kept = PDDocGetPageLabel(doc, int32_t(last + 1), true);
                bool put = false;
                const KEErrorCode code = KECatchRaise([&] { put = SetLabel(doc, first, kept); });
                DropUnless(put, kept);
                if (code != 0) KERaiseFatal(code);
            }
            if (d != first) PDDocRemovePageLabelAt(doc, d);
        }
        // next is above p, so e is at least p and each round moves on.
        p = e + 1;
    }
}

void PDDocShiftPageLabelsForDelete(_t_PDDoc* doc, int32_t first, int32_t count) {
    PDDocTidyPageLabels(doc);
    if (count <= 0 || CosObjIsNull(TreeOf(doc))) return;
    PDDocShiftPageLabelRanges(doc, first, count, false);
    DropRangesPastEnd(doc);
}

void PDDocMovePageLabels(_t_PDDoc* doc, int32_t from, int32_t to) {
    PDDocTidyPageLabels(doc);
    if (to == from || int64_t(to) == int64_t(from) - 1 || !PDDocHasPageLabels(doc)) return;
    const PDPageLabel moved = PDDocGetPageLabel(doc, from, true);
    PDDocShiftPageLabelRanges(doc, from, 1, true);
    // c is where the page ends up. Moving 2 after 5 closes the gap first, so it lands on 5; moving
    // 5 after 2 lands on 3.
    const int32_t c = from < to ? to : to + 1;
    const PDPageLabel before = PDDocGetPageLabel(doc, c - 1, true);
    const PDPageLabel at = PDDocGetPageLabel(doc, c, true);
    bool movedKept = false;
    bool atKept = false;
    const KEErrorCode code = KECatchRaise([&] {
        if (PDPageLabelSameStyleAndPrefix(moved, before)) {
            PDDocShiftPageLabelsForInsert(doc, c - 1, 1);
        } else if (PDPageLabelSameStyleAndPrefix(moved, at)) {
            // Passing c, not c - 1, keeps the range that starts at c in place, so the moved page
            // becomes its first.
            PDDocShiftPageLabelsForInsert(doc, c, 1);
            if (PDPageLabelGetStyle(at) != kPDAtomNone && PDPageLabelGetStart(at) != 1) {
                // Starting one lower lets the pages behind keep their numbers: if page c read 5,
                // the moved page gets 4 and the next one 5. A range from 1 cannot go lower and
                // counts the page in instead.
                const PDPageLabel earlier = NewLabelLike(doc, at, int64_t(PDPageLabelGetStart(at)) - 1);
                bool put = false;
                const KEErrorCode inner = KECatchRaise([&] { put = SetLabel(doc, c, earlier); });
                DropUnless(put, earlier);
                if (inner != 0) KERaiseFatal(inner);
            }
        } else {
            PDDocShiftPageLabelsForInsert(doc, c - 1, 1);
            // The page gets a range of its own, and at restores the numbering behind it. If the
            // page went to the end, c + 1 is the page count, and the range put there is dropped
            // again.
            if (PDPageLabelIsValid(moved)) movedKept = SetLabel(doc, c, moved);
            if (PDPageLabelIsValid(at)) atKept = SetLabel(doc, c + 1, at);
            DropRangesPastEnd(doc);
        }
    });
    DropUnless(movedKept, moved);
    DropUnless(atKept, at);
    DropUnless(false, before);
    if (code != 0) KERaiseFatal(code);
}
