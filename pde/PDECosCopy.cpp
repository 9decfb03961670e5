#include "pde/PDECosCopy.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEDoc.h"
#include "pde/PDEGlobals.h"
#include "pde/content/PDEEmitState.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomColorSpace = 29;
constexpr KEAtom kAtomOCG = 1964;
constexpr KEAtom kAtomOCMD = 1975;
constexpr KEAtom kAtomOCGs = 1981;

// One copy operation: its flags and the copies made so far (each source
// array and dictionary copied once, so shared objects stay shared and
// cycles close on the copy).
struct CopyOp {
    _t_CosDoc* target;
    bool descend;
    bool copyIndirect;
    KE_map<CosObj, CosObj, CosObjLess> visited;
};

// The operation running on this thread, and the nesting depth of every copy
// running on it. A wrapper met during a copy copies its object through a
// copy of its own: it joins the running operation (same target, same
// flags), so that objects wrapped on both sides of a cycle end on each
// other's copies, and the depth counts across them, so that no chain of
// objects, wrapped or not, runs the stack out.
thread_local CopyOp* t_running = nullptr;
thread_local int32_t t_depth = 0;

class RunningOp {
public:
    explicit RunningOp(CopyOp* op) noexcept : previous_(t_running) { t_running = op; }
    ~RunningOp() { t_running = previous_; }
    RunningOp(const RunningOp&) = delete;
    RunningOp& operator=(const RunningOp&) = delete;

private:
    CopyOp* previous_;
};

class DepthStep {
public:
    DepthStep() {
        if (t_depth >= kPDECosMaxDepth) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
        ++t_depth;
    }
    ~DepthStep() { --t_depth; }
    DepthStep(const DepthStep&) = delete;
    DepthStep& operator=(const DepthStep&) = delete;
};

CosObj CopyNode(CopyOp& op, CosObj v, int32_t mode, bool topLevel);

bool LivesIn(CosObj obj, _t_CosDoc* doc) { return CosObjIsDocObj(obj) && CosObjGetDocRecord(obj) == doc; }

struct EntryList {
    KE_vector<std::pair<CosObj, CosObj>> entries;
};

KEBool16 CollectEntry(CosObj key, CosObj value, void* data) {
    static_cast<EntryList*>(data)->entries.emplace_back(key, value);
    return 1;
}

// A scalar of the source rebuilt in the target.
CosObj NewScalar(_t_CosDoc* target, CosObj v, bool indirect) {
    switch (CosObjGetType(v)) {
        case kCosInteger:
            return CosNewInteger64(target, indirect, CosInteger64Value(v));
        case kCosReal:
            return CosNewFloat(target, indirect, CosFloatValue32(v));
        case kCosBoolean:
            return CosNewBoolean(target, indirect, CosBooleanValue(v));
        case kCosName:
            return CosNewName(target, indirect, CosNameValue(v));
        case kCosString: {
            int32_t length = 0;
            const char* bytes = CosStringValue(v, &length);
            const CosObj copy = CosNewString(target, indirect, bytes, length);
            if (CosStringIsHex(v)) CosStringSetHex(copy, 1);
            return copy;
        }
        default:
            return CosNullObj();
    }
}

bool IsComposite(CosType type) { return type == kCosArray || type == kCosDict || type == kCosStream; }

// A nested composite: the earlier copy when there is one, else a new one.
// The depth of the whole operation is bounded, whatever its shape.
CosObj CopyNested(CopyOp& op, CosObj v) {
    auto found = op.visited.find(v);
    if (found != op.visited.end()) return found->second;
    DepthStep step;
    return CopyNode(op, v, -1, false);
}

// The copy of one value of a container (a dictionary entry or an array
// element); false when the value is left out.
bool CopyMember(CopyOp& op, CosObj v, CosObj* out) {
    if (!CosObjIsDocObj(v)) {
        *out = v;
        return true;
    }
    const bool indirect = CosObjIsIndirect(v) != 0;
    if (indirect && !op.copyIndirect) {
        if (!LivesIn(v, op.target)) return false;
        *out = v;
        return true;
    }
    const CosType type = CosObjGetType(v);
    if (!IsComposite(type)) {
        *out = NewScalar(op.target, v, indirect);
        return true;
    }
    if (!op.descend) return false;
    *out = CopyNested(op, v);
    return true;
}

// A value copied on its own (the colour space of a stream, a top-level
// scalar); false when it cannot be copied.
bool CopyValue(_t_CosDoc* target, CosObj v, int32_t mode, CosObj* out, CopyOp* op) {
    const bool indirect = CosObjIsIndirect(v) != 0;
    const bool makeIndirect = mode == -1 ? indirect : mode != 0;
    if (!makeIndirect && !CosObjIsDocObj(v)) {
        *out = v;
        return true;
    }
    if (!op || op->copyIndirect || !indirect) {
        const CosType type = CosObjGetType(v);
        if (!IsComposite(type)) {
            *out = NewScalar(target, v, makeIndirect);
            return true;
        }
        if (!op || !op->descend) return false;
        *out = CopyNested(*op, v);
        return true;
    }
    if (!LivesIn(v, target)) return false;
    *out = v;
    return true;
}

// A stream with a colour-space array or dictionary: the colour space goes
// through the operation's map (so images sharing it share its copy), the
// rest through the Cos layer's copy. The source ends as it was, its
// document's changed flag included.
CosObj CopyStream(CopyOp& op, CosObj stream) {
    const CosObj dict = CosStreamDict(stream);
    const CosObj space = CosDictGet(dict, kAtomColorSpace);
    const CosType spaceType = CosObjGetType(space);
    if (spaceType != kCosArray && spaceType != kCosDict) return CosObjCopy(stream, op.target, true);
    PDECosDocDirtyGuard guard(CosObjGetDocRecord(stream));
    CosDictRemove(dict, kAtomColorSpace);
    CosObj copy = CosNullObj();
    CosObj spaceCopy = CosNullObj();
    const KEErrorCode code = KECatchRaise([&] {
        if (!CopyValue(op.target, space, -1, &spaceCopy, &op)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        copy = CosObjCopy(stream, op.target, true);
    });
    const KEErrorCode restored = KECatchRaise([&] { CosDictPut(dict, kAtomColorSpace, space); });
    guard.Restore();
    if (code) KERaiseFatal(code);
    if (restored) KERaiseFatal(restored);
    CosDictPut(CosStreamDict(copy), kAtomColorSpace, spaceCopy);
    return copy;
}

// A stream reached by the copy (or at its top) made indirect.
CosObj CopyIndirectStream(CopyOp& op, CosObj v) {
    if (LivesIn(v, op.target)) return v;
    // No content generation shares its stream copies yet: each operation
    // copies its streams itself.
    return CopyStream(op, v);
}

void Remember(CopyOp& op, CosObj v, CosObj copy) {
    // A direct copy of an indirect source cannot stand for it a second
    // time (a direct object has one place); a second meeting copies again.
    if (CosObjIsIndirect(v) && !CosObjIsIndirect(copy)) return;
    op.visited[v] = copy;
}

CosObj CopyNodeBody(CopyOp& op, CosObj v, int32_t mode, bool topLevel) {
    const bool indirect = mode == -1 ? CosObjIsIndirect(v) != 0 : mode != 0;
    const CosType type = CosObjGetType(v);
    if (!topLevel && CosObjIsIndirect(v)) {
        // An object the layer wraps comes through its wrapper, which copies
        // it once per target document.
        _t_PDEObject* wrapper = nullptr;
        if (PDEGlobalsFindDoc(CosObjGetDocRecord(v)) && PDEDocFindByCosObj(v, &wrapper)) {
            const CosObj copy = LivesIn(v, op.target) ? v : wrapper->GetCosObjForDoc(op.target);
            op.visited[v] = copy;
            return copy;
        }
    }
    if (type == kCosArray) {
        const int32_t length = CosArrayLength(v);
        const CosObj copy = CosNewArray(op.target, indirect, length);
        Remember(op, v, copy);
        int32_t next = 0;
        for (int32_t i = 0; i < length; ++i) {
            CosObj item;
            if (CopyMember(op, CosArrayGet(v, i), &item)) CosArrayPut(copy, next++, item);
        }
        return copy;
    }
    if (type == kCosDict) {
        EntryList list;
        CosObjEnum(v, CollectEntry, &list);
        const CosObj copy = CosNewDict(op.target, indirect, int32_t(list.entries.size()));
        Remember(op, v, copy);
        for (const auto& entry : list.entries) {
            CosObj value;
            if (CopyMember(op, entry.second, &value)) CosDictPutByName(copy, entry.first, value);
        }
        return copy;
    }
    if (type == kCosStream) {
        if (indirect && CosObjIsIndirect(v)) return CopyIndirectStream(op, v);
        return CosObjCopy(v, op.target, true);
    }
    CosObj copy;
    return CopyValue(op.target, v, mode, &copy, &op) ? copy : CosNullObj();
}

// While a content is written, an indirect object of another document is
// copied once for the whole write, however many copy operations meet it.
CosObj CopyNode(CopyOp& op, CosObj v, int32_t mode, bool topLevel) {
    const bool indirect = mode == -1 ? CosObjIsIndirect(v) != 0 : mode != 0;
    const bool shared = indirect && CosObjIsIndirect(v) && !LivesIn(v, op.target);
    CosObj copy;
    if (shared && PDEEmitObjMapLookup(op.target, CosObjRaw(v), &copy)) {
        op.visited[v] = copy;
        return copy;
    }
    copy = CopyNodeBody(op, v, mode, topLevel);
    if (shared && CosObjIsIndirect(copy) && LivesIn(copy, op.target)) PDEEmitObjMapSet(op.target, CosObjRaw(v), copy);
    return copy;
}

CosObj CopyTop(_t_CosDoc* target, CosObj obj, bool indirect, bool descend, bool copyIndirect, bool streamAsIs) {
    if (!target) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CopyOp own{target, descend, copyIndirect, {}};
    CopyOp* running = t_running;
    const bool join = running && running->target == target && running->descend == descend &&
                      running->copyIndirect == copyIndirect;
    if (join) {
        auto found = running->visited.find(obj);
        if (found != running->visited.end() && (CosObjIsIndirect(found->second) != 0) == indirect)
            return found->second;
    }
    CopyOp& op = join ? *running : own;
    RunningOp scope(&op);
    DepthStep step;
    const CosType type = CosObjGetType(obj);
    if (type == kCosArray || type == kCosDict) return CopyNode(op, obj, indirect ? 1 : 0, true);
    if (type == kCosStream) {
        if (streamAsIs) return CosObjCopy(obj, target, true);
        if (indirect && CosObjIsIndirect(obj)) return CopyNode(op, obj, 1, true);
        return CosObjCopy(obj, target, true);
    }
    CosObj copy;
    return CopyValue(target, obj, indirect ? 1 : 0, &copy, nullptr) ? copy : CosNullObj();
}

// Decides which group stands in the target for a source group and its new
// copy; true when the copy is replaced (by *use).
using OCProc = bool (*)(_t_CosDoc* target, CosObj source, CosObj copy, CosObj* use);

bool SameDocGroup(_t_CosDoc*, CosObj source, CosObj, CosObj* use) {
    *use = source;
    return true;
}

bool CrossDocGroup(_t_CosDoc* target, CosObj source, CosObj copy, CosObj* use) {
    CosObj recorded = copy;
    if (!PDEDocRecordCopy(target, source, &recorded)) return false;
    *use = recorded;
    return true;
}

bool FixOCReferences(CosObj source, CosObj copy, _t_CosDoc* target, OCProc proc, CosObj* result) {
    *result = copy;
    if (!LivesIn(copy, target) || CosObjGetType(copy) != kCosDict) return false;
    const CosObj type = CosDictGet(copy, kAtomType);
    if (CosObjGetType(type) != kCosName) return false;
    const KEAtom name = CosNameValue(type);
    if (name == kAtomOCG) {
        CosObj use;
        if (proc(target, source, copy, &use)) *result = use;
        return true;
    }
    if (name != kAtomOCMD || !CosDictKnown(source, kAtomOCGs)) return false;
    const CosObj groups = CosDictGet(source, kAtomOCGs);
    const CosObj copied = CosDictGet(copy, kAtomOCGs);
    const CosType groupsType = CosObjGetType(groups);
    if (groupsType == kCosDict) {
        CosObj use;
        if (proc(target, groups, copied, &use)) CosDictPut(copy, kAtomOCGs, use);
        return true;
    }
    if (groupsType != kCosArray) return false;
    if (CosObjGetType(copied) != kCosArray) return true;
    const int32_t length = CosArrayLength(groups);
    if (CosArrayLength(copied) != length) return true;
    bool replaced = false;
    for (int32_t i = 0; i < length; ++i) {
        CosObj use;
        if (proc(target, CosArrayGet(groups, i), CosArrayGet(copied, i), &use)) {
            CosArrayPut(copied, i, use);
            replaced = true;
        }
    }
    if (replaced) CosDictPut(copy, kAtomOCGs, copied);
    return true;
}

}  // namespace

CosObj PDECosObjCopyToDoc(_t_CosDoc* target, CosObj obj, bool indirect) {
    return CopyTop(target, obj, indirect, true, true, false);
}

CosObj PDECosObjCopyDirectToDoc(_t_CosDoc* target, CosObj obj, bool indirect) {
    return CopyTop(target, obj, indirect, true, false, false);
}

CosObj PDECosObjCopyAll(_t_CosDoc* target, CosObj obj, bool indirect) {
    return CopyTop(target, obj, indirect, true, true, true);
}

CosObj PDECosObjCopyShallow(_t_CosDoc* target, CosObj obj, bool indirect) {
    return CopyTop(target, obj, indirect, false, true, false);
}

CosObj PDECosObjCopyToDocWithOC(_t_CosDoc* target, CosObj obj, bool indirect) {
    if (!target) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj copy = PDECosObjCopyToDoc(target, obj, indirect);
    const OCProc proc = LivesIn(obj, target) ? SameDocGroup : CrossDocGroup;
    CosObj result;
    if (!FixOCReferences(obj, copy, target, proc, &result)) return CosNullObj();
    // A copy that another group replaced is referred to by nothing.
    if (!CosObjSame(result, copy) && CosObjIsIndirect(copy)) KECatchRaise([&] { CosObjDestroy(copy); });
    return result;
}
