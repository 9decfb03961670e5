// A document's pages in order, flattened from its page tree by one walk
// that reaches every page it can: kids that cannot be read or are no
// dictionaries, nodes without kids and nodes met before (loops, subtrees
// listed twice) are passed over, and no "Count" is believed. Every leaf
// dictionary is a page, whatever its "Type" says, as other readers take
// it; a page listed twice is two pages. The walk's pages are the
// document's pages, the same for its count and for every lookup.
//
// The walk also tells whether the tree is sound: every node's "Count"
// equal to the pages below it, each kid's "Parent" its node, every kid
// readable and of its kind, nothing twice. A tree that is not is mended
// to what the walk found (the kids it passed over leave "Kids", a page
// listed again becomes a copy of its own, counts and parents are set
// right), so that every later reader of the document
// and every file it is saved to have the same pages. A sound tree is one
// every reader sees the same way: its root's "Count" counts it (kept so
// by the tree edits) and lookups may walk it by the counts; its list is
// built only once the lookups have cost more than building it would, and
// dropped as soon as any object of the Cos document changes. A root that
// cannot be read has no pages, and is walked again when asked again.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEContainers.h"

struct _t_PDDoc;

class PDPageList {
public:
    // The number of pages of the tree under root (the document's pages
    // root): the pages the walk reaches, or a sound tree's root "Count".
    // A root that cannot be read has none.
    int32_t CountPages(_t_PDDoc* doc, CosObj root);
    // The page at index of the tree under root: 1 with *page set, 0 when
    // the tree is not sound and the walk found no such page, -1 when the
    // list cannot answer (the caller walks the tree).
    int32_t Find(_t_PDDoc* doc, CosObj root, int32_t index, CosObj* page);
    // The index of a page dictionary in the document's tree, with the
    // same answers.
    int32_t Lookup(_t_PDDoc* doc, CosObj page, int32_t* index);
    // Whether Lookup finds the page.
    bool IndexOf(_t_PDDoc* doc, CosObj page, int32_t* index) { return Lookup(doc, page, index) == 1; }
    // Counts the nodes a tree walk looked at; once they pass the page
    // count, the next lookup builds the list.
    void AddWalkCost(int64_t nodes) noexcept { walkCost_ += nodes; }
    void Clear() noexcept;

private:
    // Whether the list answers for the Cos document as it is now, walking
    // the tree when it must or when the walks have earned it.
    bool Ready(_t_PDDoc* doc, CosObj root);
    // The walk: fills the list and the verdict on the tree, mending a
    // broken tree.
    void Scan(_t_PDDoc* doc, CosObj root);

    KE_vector<CosObj> pages_;
    KE_unordered_map<uint64_t, int32_t> index_;
    CosObj root_{0, 0};
    uint64_t serial_ = 0;  // the Cos document's modification serial the list matches
    bool built_ = false;
    int64_t walkCost_ = 0;
    // The verdict of the last walk of the tree under treeRoot_.
    CosObj treeRoot_{0, 0};
    bool treeKnown_ = false;
    bool treeSound_ = false;
};
