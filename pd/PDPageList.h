// A document's pages in order, flattened from its page tree, so that
// finding a page by index and the index of a page take constant time on
// trees of any width. It is built only from a tree that every reader sees
// the same way (each node's "Count" equal to the pages below it, each
// kid's "Parent" its node, no node twice) and only once the lookups have
// cost more than building it would; it is dropped as soon as any object
// of the Cos document changes. Lookups it cannot answer return false and
// the caller walks the tree.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cos/CosHandle.h"

struct _t_PDDoc;

class PDPageList {
public:
    // The page at index of the tree under root; false when the list cannot
    // answer.
    bool Find(_t_PDDoc* doc, CosObj root, int32_t index, CosObj* page);
    // The index of a page dictionary; false when the list cannot answer.
    bool IndexOf(_t_PDDoc* doc, CosObj page, int32_t* index);
    // Counts the nodes a tree walk looked at; once they pass the page
    // count, the next lookup builds the list.
    void AddWalkCost(int64_t nodes) noexcept { walkCost_ += nodes; }
    void Clear() noexcept;

private:
    // Whether the list matches the Cos document as it is now, building it
    // when the walks have earned it.
    bool Ready(_t_PDDoc* doc, CosObj root);
    bool Build(CosObj root);

    std::vector<CosObj> pages_;
    std::unordered_map<uint64_t, int32_t> index_;
    CosObj root_{0, 0};
    uint64_t serial_ = 0;  // the Cos document's modification serial it matches
    bool built_ = false;
    bool unusable_ = false;  // the tree at serial_ cannot be flattened
    int64_t walkCost_ = 0;
};
