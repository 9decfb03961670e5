#include "pd/PDPageList.h"

#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPageTree.h"
#include "pd/PDPageTreeWalk.h"
#include "support/KEExceptions.h"

namespace {

uint64_t Key(CosObj obj) noexcept { return uint64_t(obj.tag) << 32 | obj.payload; }

bool Same(CosObj a, CosObj b) noexcept { return a.tag == b.tag && a.payload == b.payload; }

// A node on the walk's stack: its kids and the next one to visit, and its
// record.
struct Frame {
    CosObj kids;
    int32_t length;
    int32_t next;
    size_t record;
};

// What the walk kept of a node: the kids it took (in order) and where its
// pages run in the list.
struct NodeRecord {
    CosObj node;
    KE_vector<CosObj> kids;
    size_t first;
    size_t last;
};

// A page the tree lists a second time: it stays a page of its own, as a
// copy made when the tree is mended, at the place of the second listing.
struct Repeat {
    size_t record;  // the node listing it
    size_t kid;     // its place among the kids the node kept
    size_t page;    // its place in the list of pages
};

// What the walk reads of one kid.
struct KidView {
    CosType type = kCosNull;
    bool hasKids = false;
    CosObj kids{0, 0};
    CosType kidsType = kCosNull;
    int32_t length = 0;
    bool typed = false;  // "Type" is there
    KEAtom typeName = kKEAtomNone;
    bool parentRight = true;
    bool hasParent = false;
};

// Reads the kid of parent (null for the root); false when it cannot be
// read.
bool View(CosObj kid, CosObj parent, KidView* view) {
    const KEErrorCode code = KECatchRaise([&] {
        view->type = CosObjGetType(kid);
        if (view->type != kCosDict) return;
        view->hasKids = CosDictKnown(kid, kPDAtomKids);
        view->kids = CosDictGet(kid, kPDAtomKids);
        view->kidsType = CosObjGetType(view->kids);
        if (view->kidsType == kCosArray) view->length = CosArrayLength(view->kids);
        const CosObj type = CosDictGet(kid, kPDAtomType);
        view->typed = !CosObjIsNull(type);
        view->typeName = PDNameAtom(type);
        view->hasParent = CosDictKnown(kid, kPDAtomParent);
        if (!CosObjIsZero(parent)) view->parentRight = CosObjEqual(CosDictGet(kid, kPDAtomParent), parent);
    });
    if (code != 0 && !PDPageTreeDamage(code)) KERaiseFatal(code);
    return code == 0;
}

// Whether node's "Count" is pages.
bool CountIs(CosObj node, int64_t pages) {
    bool right = false;
    const KEErrorCode code = KECatchRaise([&] {
        const CosObj count = CosDictGet(node, kPDAtomCount);
        right = CosObjGetType(count) == kCosInteger && CosInteger64Value(count) == pages;
    });
    if (code != 0 && !PDPageTreeDamage(code)) KERaiseFatal(code);
    return right;
}

// Makes the tree what the walk took of it: each repeated page a copy of
// its own (in the list of pages too), each node's "Kids" the kids it took,
// its "Count" the pages below, each kid's "Parent" its node. What is right
// already is left alone.
void Mend(_t_PDDoc* doc, CosObj root, KE_vector<NodeRecord>& nodes, const KE_vector<Repeat>& repeats,
          KE_vector<CosObj>& pages, KE_unordered_map<uint64_t, int32_t>& index) {
    _t_CosDoc* cosDoc = doc->cosDoc;
    for (const Repeat& repeat : repeats) {
        const CosObj copy = CosObjCopy(pages[repeat.page], cosDoc, false);
        nodes[repeat.record].kids[repeat.kid] = copy;
        pages[repeat.page] = copy;
        index.emplace(Key(copy), int32_t(repeat.page));
    }
    // Nothing is above the root: a "Parent" there would only lead inherited
    // attributes astray, or round in a loop.
    if (PDIsDict(root) && CosDictKnown(root, kPDAtomParent)) CosDictRemove(root, kPDAtomParent);
    for (const NodeRecord& record : nodes) {
        const CosObj kids = CosDictGet(record.node, kPDAtomKids);
        bool same = CosObjGetType(kids) == kCosArray && CosArrayLength(kids) == int32_t(record.kids.size());
        for (size_t i = 0; same && i < record.kids.size(); ++i)
            same = CosObjEqual(CosArrayGet(kids, int32_t(i)), record.kids[i]);
        if (!same) {
            const CosObj made = CosNewArray(cosDoc, 0, int32_t(record.kids.size()));
            for (size_t i = 0; i < record.kids.size(); ++i) CosArrayInsert(made, int32_t(i), record.kids[i]);
            CosDictPut(record.node, kPDAtomKids, made);
        }
        const int64_t pages = int64_t(record.last - record.first);
        if (!CountIs(record.node, pages)) CosDictPut(record.node, kPDAtomCount, CosNewInteger(cosDoc, 0, int32_t(pages)));
        for (const CosObj kid : record.kids)
            if (!CosObjEqual(CosDictGet(kid, kPDAtomParent), record.node)) CosDictPut(kid, kPDAtomParent, record.node);
    }
}

}  // namespace

void PDPageList::Clear() noexcept {
    pages_.clear();
    index_.clear();
    built_ = false;
    walkCost_ = 0;
    treeKnown_ = false;
}

void PDPageList::Scan(_t_PDDoc* doc, CosObj root) {
    pages_.clear();
    index_.clear();
    built_ = false;
    treeKnown_ = false;
    bool sound = true;
    // Every node is looked at once, so the walk ends in time proportional
    // to the objects it reads, whatever loops the tree has.
    KE_unordered_set<uint64_t> seen;
    KE_vector<Frame> stack;
    KE_vector<NodeRecord> nodes;
    KE_vector<Repeat> repeats;
    // Takes kid (of the node of record parent, or the root) into the walk.
    const auto enter = [&](CosObj kid, size_t parent) {
        KidView view;
        const CosObj parentNode = parent == SIZE_MAX ? CosObj{0, 0} : nodes[parent].node;
        if (!View(kid, parentNode, &view) || view.type != kCosDict) {
            sound = false;
            return;
        }
        const bool first = seen.insert(Key(kid)).second;
        // A node met again is a loop or a shared subtree: passed over.
        if (!first && (view.hasKids || parent == SIZE_MAX)) {
            sound = false;
            return;
        }
        if (!view.parentRight || (parent == SIZE_MAX && view.hasParent)) sound = false;
        if (!view.hasKids) {
            // A leaf dictionary is a page, as every reader takes it, even
            // one whose "Type" says otherwise; only an intermediate node
            // that lost its kids is none.
            if ((view.typed && view.typeName == kPDAtomPages) || pages_.size() >= size_t(INT32_MAX) - 1) {
                sound = false;
                return;
            }
            if (view.typed && view.typeName != kPDAtomPage) sound = false;
            if (!first) {
                // The page listed again is a page again, of its own.
                sound = false;
                repeats.push_back({parent, nodes[parent].kids.size(), pages_.size()});
            } else {
                index_.emplace(Key(kid), int32_t(pages_.size()));
            }
            if (parent != SIZE_MAX) nodes[parent].kids.push_back(kid);
            pages_.push_back(kid);
            return;
        }
        if (view.kidsType != kCosArray) {
            sound = false;
            return;
        }
        if (view.typed && view.typeName != kPDAtomPages) sound = false;
        if (parent != SIZE_MAX) nodes[parent].kids.push_back(kid);
        nodes.push_back({kid, {}, pages_.size(), pages_.size()});
        stack.push_back({view.kids, view.length, 0, nodes.size() - 1});
    };
    if (!CosObjIsNull(root)) enter(root, SIZE_MAX);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.length) {
            NodeRecord& record = nodes[top.record];
            record.last = pages_.size();
            if (!CountIs(record.node, int64_t(record.last - record.first))) sound = false;
            stack.pop_back();
            continue;
        }
        const size_t record = top.record;
        CosObj kid{0, 0};
        const KEErrorCode code = KECatchRaise([&] { kid = CosArrayGet(top.kids, top.next++); });
        if (code != 0) {
            if (!PDPageTreeDamage(code)) KERaiseFatal(code);
            sound = false;
            continue;
        }
        enter(kid, record);
    }
    // A broken tree is mended to what the walk found, so that the
    // document's other readers, and every file it is saved to, see the
    // same pages.
    if (!sound) Mend(doc, root, nodes, repeats, pages_, index_);
    root_ = root;
    // Reading the tree may have loaded objects (and corrected what a
    // repaired file needed), and mending it changed it: the list is of
    // the tree as it is now.
    serial_ = doc->cosDoc->serialCounter;
    built_ = true;
    walkCost_ = 0;
    treeRoot_ = root;
    treeKnown_ = true;
    // Mended, the tree is sound, unless there was no tree to mend (no root,
    // or none that can be read): its count is not the root's to give.
    treeSound_ = !nodes.empty() || !pages_.empty();
    // A count taken before the tree was mended is the walk's now.
    if (doc->pageCount != -1) doc->pageCount = int32_t(pages_.size());
}

int32_t PDPageList::CountPages(_t_PDDoc* doc, CosObj root) {
    if (treeKnown_ && treeSound_ && Same(root, treeRoot_)) {
        int32_t count = 0;
        const KEErrorCode code = KECatchRaise([&] { count = PDPageTreeCountPages(root); });
        if (code == 0) return count;
        if (!PDPageTreeDamage(code)) KERaiseFatal(code);
    }
    Scan(doc, root);
    return int32_t(pages_.size());
}

bool PDPageList::Ready(_t_PDDoc* doc, CosObj root) {
    // A tree not walked yet is walked now: only the walk tells whether the
    // counts can be believed.
    if (!treeKnown_ || !Same(root, treeRoot_)) {
        Scan(doc, root);
        return true;
    }
    const uint64_t serial = doc->cosDoc->serialCounter;
    if (built_ && Same(root, root_)) {
        if (serial == serial_) return true;
        // A tree that is not sound keeps its list until its pages change.
        if (!treeSound_ && doc->pageCount != -1) return true;
    }
    if (!treeSound_) {
        Scan(doc, root);
        return true;
    }
    if (built_) {
        // The document changed: start counting again.
        pages_.clear();
        index_.clear();
        built_ = false;
        walkCost_ = 0;
    }
    const int32_t count = doc->pageCount > 0 ? doc->pageCount : 0;
    if (walkCost_ <= int64_t(count) + 64) return false;
    Scan(doc, root);
    return true;
}

int32_t PDPageList::Find(_t_PDDoc* doc, CosObj root, int32_t index, CosObj* page) {
    if (!Ready(doc, root)) return -1;
    const int32_t unknown = treeSound_ ? -1 : 0;
    if (index < 0 || size_t(index) >= pages_.size()) return unknown;
    const CosObj found = pages_[size_t(index)];
    // A page destroyed without a change to its tree leaves a stale handle.
    CosType type = kCosNull;
    if (KECatchRaise([&] { type = CosObjGetType(found); }) != 0 || type != kCosDict) return unknown;
    *page = found;
    return 1;
}

int32_t PDPageList::Lookup(_t_PDDoc* doc, CosObj page, int32_t* index) {
    if (!Ready(doc, doc->pagesRoot)) return -1;
    const auto found = index_.find(Key(page));
    if (found == index_.end()) return treeSound_ ? -1 : 0;
    *index = found->second;
    return 1;
}
