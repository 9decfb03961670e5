// The walk over an action and the actions that follow it under "Next".
// Actions come from files, so the walk keeps the path from the first
// action down to the current one: an action met again on it is a loop, and
// a path longer than kPDActionWalkMaxDepth ends the walk, which also bounds
// the recursion.
#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pd/PDAction.h"
#include "pd/PDNames.h"
#include "support/KEContainers.h"

namespace {

struct Walk {
    PDActionWalkProc proc;
    void* clientData;
    KE_deque<CosObj> path;
};

// Takes the action off the path on every way out of its step.
class OnPath {
public:
    OnPath(Walk& walk, CosObj action) : walk_(walk) { walk_.path.push_back(action); }
    ~OnPath() { walk_.path.pop_back(); }
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;

private:
    Walk& walk_;
};

bool Step(Walk& walk, CosObj action) {
    if (!PDActionIsValid(action) || !walk.proc) return false;
    const bool seen = std::any_of(walk.path.begin(), walk.path.end(),
                                  [&](CosObj on) { return CosObjEqual(on, action) != 0; });
    if (seen || int32_t(walk.path.size()) > kPDActionWalkMaxDepth) return false;
    const OnPath onPath(walk, action);
    const CosType type = CosObjGetType(action);
    if (type == kCosArray) {
        // An array of dictionaries lists actions; any other array is a
        // destination.
        const int32_t count = CosArrayLength(action);
        bool list = true;
        for (int32_t i = 0; i < count && list; ++i) list = CosObjGetType(CosArrayGet(action, i)) == kCosDict;
        if (!list) return walk.proc(action, walk.clientData) != 0;
        for (int32_t i = 0; i < count; ++i) {
            const CosObj element = CosArrayGet(action, i);
            const CosType elementType = CosObjGetType(element);
            if (elementType != kCosDict && elementType != kCosString) continue;
            if (!Step(walk, PDActionFromCosObj(element))) return false;
        }
        return true;
    }
    if (!walk.proc(action, walk.clientData)) return false;
    if (type == kCosDict) {
        const CosObj next = CosDictGet(action, kPDAtomNext);
        if (CosObjIsNonNull(next)) return Step(walk, PDActionFromCosObj(next));
    }
    return true;
}

}  // namespace

KEBool16 PDActionWalk(PDAction action, PDActionWalkProc proc, void* clientData) {
    Walk walk{proc, clientData, {}};
    return Step(walk, action) ? 1 : 0;
}
