#include "pd/PDPageList.h"

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"

namespace {

uint64_t Key(CosObj obj) noexcept { return uint64_t(obj.tag) << 32 | obj.payload; }

bool Same(CosObj a, CosObj b) noexcept { return a.tag == b.tag && a.payload == b.payload; }

// A node on the walk's stack: its kids and the next one to visit, and the
// number of pages before it.
struct Frame {
    CosObj node;
    CosObj kids;
    int32_t length;
    int32_t next;
    int32_t first;
};

}  // namespace

void PDPageList::Clear() noexcept {
    pages_.clear();
    index_.clear();
    built_ = false;
    unusable_ = false;
    walkCost_ = 0;
}

bool PDPageList::Build(CosObj root) {
    pages_.clear();
    index_.clear();
    std::vector<Frame> stack;
    // Every node is looked at once: a node reached twice (shared or in a
    // loop) makes the tree one that readers may see differently.
    std::unordered_map<uint64_t, int32_t> seen;
    const auto enter = [&](CosObj node) -> bool {
        if (CosObjGetType(node) != kCosDict) return false;
        if (!seen.emplace(Key(node), 0).second) return false;
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (CosObjGetType(kids) == kCosNull && !CosDictKnown(node, kPDAtomKids)) {
            index_.emplace(Key(node), int32_t(pages_.size()));
            pages_.push_back(node);
            return true;
        }
        if (CosObjGetType(kids) != kCosArray) return false;
        const int32_t length = CosArrayLength(kids);
        if (length == 0) return false;
        stack.push_back({node, kids, length, 0, int32_t(pages_.size())});
        return true;
    };
    if (!enter(root)) return false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.length) {
            // The node's count must be the pages below it.
            const CosObj count = CosDictGet(top.node, kPDAtomCount);
            if (CosObjGetType(count) != kCosInteger) return false;
            if (CosIntegerValue(count) != int32_t(pages_.size()) - top.first) return false;
            stack.pop_back();
            continue;
        }
        const CosObj kid = CosArrayGet(top.kids, top.next++);
        const CosObj node = top.node;
        if (CosObjGetType(kid) != kCosDict || !CosObjEqual(CosDictGet(kid, kPDAtomParent), node)) return false;
        if (pages_.size() >= size_t(INT32_MAX) - 1) return false;
        if (!enter(kid)) return false;
    }
    return true;
}

bool PDPageList::Ready(_t_PDDoc* doc, CosObj root) {
    const uint64_t serial = doc->cosDoc->serialCounter;
    if ((built_ || unusable_) && serial == serial_ && Same(root, root_)) return built_;
    if (built_ || unusable_) {
        // The document changed: start counting again.
        pages_.clear();
        index_.clear();
        built_ = unusable_ = false;
        walkCost_ = 0;
    }
    const int32_t count = doc->pageCount > 0 ? doc->pageCount : 0;
    if (walkCost_ <= int64_t(count) + 64) return false;
    root_ = root;
    serial_ = serial;
    bool made = false;
    if (KECatchRaise([&] { made = Build(root); }) != 0) made = false;
    // Reading the tree may have loaded objects but must not have changed
    // any; if it did, the list describes an older document.
    if (doc->cosDoc->serialCounter != serial) made = false;
    built_ = made;
    unusable_ = !made;
    if (!made) {
        pages_.clear();
        index_.clear();
    }
    return built_;
}

bool PDPageList::Find(_t_PDDoc* doc, CosObj root, int32_t index, CosObj* page) {
    if (!Ready(doc, root) || index < 0 || size_t(index) >= pages_.size()) return false;
    const CosObj found = pages_[size_t(index)];
    // A page destroyed without a change to its tree leaves a stale handle.
    CosType type = kCosNull;
    if (KECatchRaise([&] { type = CosObjGetType(found); }) != 0 || type != kCosDict) return false;
    *page = found;
    return true;
}

bool PDPageList::IndexOf(_t_PDDoc* doc, CosObj page, int32_t* index) {
    if (!Ready(doc, doc->pagesRoot)) return false;
    const auto found = index_.find(Key(page));
    if (found == index_.end()) return false;
    *index = found->second;
    return true;
}
