// The name-tree walker: a stack of "Kids" positions and the current leaf.
#include "pd/PDNameTreeWalker.h"

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"

namespace {

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }
bool IsArray(CosObj obj) { return CosObjGetType(obj) == kCosArray; }

// Only the shape is tested, an array of exactly two elements; the limit keys themselves are not
// looked at.
bool HasTwoLimits(CosObj node) {
    const CosObj limits = CosDictGet(node, kPDAtomLimits);
    return IsArray(limits) && CosArrayLength(limits) == 2;
}

// node's "Names" when it is an array of even length, else null.
CosObj EvenNames(CosObj node) {
    // Keys and values alternate, so an odd length cannot be split into pairs: an array of 5 counts
    // as no "Names" at all.
    const CosObj names = CosDictGet(node, kPDAtomNames);
    return IsArray(names) && CosArrayLength(names) % 2 == 0 ? names : CosNullObj();
}

CosObj KidsArray(CosObj node) {
    const CosObj kids = CosDictGet(node, kPDAtomKids);
    return IsArray(kids) ? kids : CosNullObj();
}

}  // namespace

PDRealNameTreeWalker::PDRealNameTreeWalker(PDNameTree root) {
    // Returning here leaves no leaf and an empty stack, which is the same state as a finished
    // walk.
    if (!IsDict(root) || HasTwoLimits(root)) return;
    passed_.insert(root);
    Take(root);
}

bool PDRealNameTreeWalker::Take(CosObj node) {
    const CosObj names = EvenNames(node);
    const CosObj kids = KidsArray(node);
    // The two are equal when the node has both arrays or neither, and such a node is refused.
    if (CosObjIsNull(names) == CosObjIsNull(kids)) return false;
    const CosObj array = CosObjIsNull(names) ? kids : names;
    // "Kids" starts at -1 because Advance increments before it reads; "Names" starts at 0 because
    // GetCurrent reads at the index directly.
    const Position position{array, CosObjIsNull(names) ? -1 : 0, CosArrayLength(array)};
    if (CosObjIsNull(names)) {
        nodes_.push_back(position);
    } else if (position.count > 0) {
        // A leaf without pairs is passed over, as if it were not there.
        leaf_ = position;
        hasLeaf_ = true;
    }
    return true;
}

// Walks depth first: the innermost "Kids" position moves on by one, a kid with "Kids" is pushed
// and entered next, and an exhausted position is popped so its parent continues. It stops at the
// first leaf with pairs or when the stack is empty.
void PDRealNameTreeWalker::Advance() {
    while (!hasLeaf_ && !nodes_.empty()) {
        // Take may push onto nodes_ and move its storage, so top must not be used after that call.
        Position& top = nodes_.back();
        if (++top.index >= top.count) {
            nodes_.pop_back();
            continue;
        }
        const CosObj kid = CosArrayGet(top.array, top.index);
        if (!IsDict(kid) || !HasTwoLimits(kid)) continue;
        // The kid's level: one below the innermost node on the stack.
        if (int32_t(nodes_.size()) + 1 > kPDTreeMaxDepth) KERaiseFatal(KE_ERR_GENERAL);
        // Checked before Take, so a loop in "Kids" raises instead of being walked again. Nodes
        // that Take refuses are not recorded, and meeting one twice only skips it twice.
        if (passed_.count(kid) != 0) KERaiseFatal(kPDTreeErrRevisited);
        if (Take(kid)) passed_.insert(kid);
    }
}

bool PDRealNameTreeWalker::HasMore() {
    // The first leaf is searched for here, not in the constructor, so even this query can raise on
    // a malformed tree.
    if (!hasLeaf_) Advance();
    return hasLeaf_ && leaf_.index < leaf_.count;
}

void PDRealNameTreeWalker::GetCurrent(CosObj* key, CosObj* value) {
    if (!hasLeaf_) Advance();
    if (key) *key = hasLeaf_ ? CosArrayGet(leaf_.array, leaf_.index) : CosNullObj();
    // The value follows its key; index + 1 stays inside the array because EvenNames admits even
    // lengths only.
    if (value) *value = hasLeaf_ ? CosArrayGet(leaf_.array, leaf_.index + 1) : CosNullObj();
}

void PDRealNameTreeWalker::Next() {
    if (!hasLeaf_) Advance();
    if (!hasLeaf_) return;
    // With 4 elements the index goes 0, 2, 4; at 4 the leaf is dropped and the next one is sought
    // at once, so an error in a later node can surface from this call.
    leaf_.index += 2;
    if (leaf_.index >= leaf_.count) {
        hasLeaf_ = false;
        Advance();
    }
}

// The caller owns the walker and gives it back through PDNameTreeWalkerDestroy, which deletes it
// through the base class's virtual destructor.
PDNameTreeWalker PDNameTreeWalkerNew(PDNameTree tree) { return new PDRealNameTreeWalker(tree); }

void PDNameTreeWalkerDestroy(PDNameTreeWalker walker) { delete walker; }

bool PDNameTreeWalkerHasMore(PDNameTreeWalker walker) {
    // Unlike the destroy call, the walking calls raise on a null walker.
    if (!walker) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return walker->HasMore();
}

void PDNameTreeWalkerGetCurrent(PDNameTreeWalker walker, CosObj* key, CosObj* value) {
    if (!walker) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    walker->GetCurrent(key, value);
}

void PDNameTreeWalkerNext(PDNameTreeWalker walker) {
    if (!walker) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    walker->Next();
}
