// Enumerating the pairs of a name or number tree in key order. The walk
// keeps its own stack of "Kids" arrays, enters no more than
// kPDTreeMaxDepth levels and remembers every node and pair array it used,
// so a tree that loops or shares a subtree ends with an error instead of
// running on.
#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pd/PDNames.h"
#include "pd/PDTree.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

class TreeEnumeration {
public:
    TreeEnumeration(PDTreeEnumProc proc, void* clientData) : proc_(proc), clientData_(clientData) {}

    void Run(CosObj root) {
        if (!Enter(root)) return;
        while (!stack_.empty()) {
            Level& level = stack_.back();
            if (level.next >= CosArrayLength(level.kids)) {
                stack_.pop_back();
                continue;
            }
            const CosObj kid = CosArrayGet(level.kids, level.next++);
            if (!Enter(kid)) return;
        }
    }

private:
    // A "Kids" array being walked and the kid to visit next.
    struct Level {
        CosObj kids;
        int32_t next;
    };

    void MarkVisited(CosObj obj) {
        if (!visited_.insert(obj).second) KERaiseFatal(kPDTreeErrRevisited);
    }

    // Visits node: calls the procedure on its pairs, or queues its kids.
    // False when the procedure stopped the enumeration.
    bool Enter(CosObj node) {
        // The node's level: one below the levels on the stack.
        if (int32_t(stack_.size()) + 1 > kPDTreeMaxDepth) KERaiseFatal(KE_ERR_GENERAL);
        if (CosObjGetType(node) != kCosDict) KERaiseFatal(KE_ERR_GENERAL);
        MarkVisited(node);
        CosObj pairs = CosDictGet(node, kPDAtomNames);
        if (CosObjIsNull(pairs)) pairs = CosDictGet(node, kPDAtomNums);
        if (CosObjIsNonNull(pairs)) {
            if (CosObjGetType(pairs) != kCosArray) KERaiseFatal(KE_ERR_GENERAL);
            MarkVisited(pairs);
            for (int32_t at = 0; at + 1 < CosArrayLength(pairs); at += 2)
                if (!proc_(CosArrayGet(pairs, at), CosArrayGet(pairs, at + 1), clientData_)) return false;
            return true;
        }
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (CosObjIsNull(kids)) return true;
        if (CosObjGetType(kids) != kCosArray) KERaiseFatal(KE_ERR_GENERAL);
        stack_.push_back({kids, 0});
        return true;
    }

    PDTreeEnumProc proc_;
    void* clientData_;
    KE_vector<Level> stack_;
    KE_set<CosObj, CosObjLess> visited_;
};

}  // namespace

void PDTreeEnum(CosObj root, PDTreeEnumProc proc, void* clientData) {
    if (CosObjGetType(root) != kCosDict || !proc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    TreeEnumeration(proc, clientData).Run(root);
}
