/*
 * Copies a graph with a work stack of source objects and a result stack of their copies. An object
 * on top of the work stack for the first time gets its copy made and its walked children pushed by
 * FirstVisit. When it is on top again at the same position, its children are done, and Finish
 * moves their copies from the result stack into its own copy. Each item taken off the work stack
 * leaves exactly one result, and Fill relies on that balance. CosObjCopyGraph runs the walk and
 * undoes it on a raise.
 */
#include "cos/CosObjCopyGraph.h"

#include <tuple>

#include "cos/CosContainers.h"
#include "cos/CosCopySupport.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosErrors.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStack.h"
#include "cos/StreamBody.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

// An object's way through the walk: its children pushed and its copy made
// (visiting), done (finished), or never visited because every reference to
// it was answered by the object procedure (answered).
constexpr uint8_t kVisiting = 0;
constexpr uint8_t kFinished = 1;
constexpr uint8_t kAnswered = 2;

constexpr KEAtom kAtomLength = 18;

struct Record {
    CosObj copy = CosNullObj();  // the object's own copy
    int32_t depth = -1;          // work-stack position of its first visit
    int32_t pending = -1;        // children pushed at its first visit
    // Ask can create a record for an object that was never visited, so this is the default.
    // FirstVisit replaces the state but keeps an answer already given, as happens when an object
    // refers to itself.
    uint8_t state = kAnswered;
    // What references met from the object procedure's answer on get.
    bool answered = false;
    CosObj answer = CosNullObj();
};

// Names one entry of a source container, by the raw handles of the source parent and the key. Ask
// notes the entries that want a fix-up, and Finish looks them up again.
struct Slot {
    uint64_t parent;
    uint64_t key;
    int32_t index;
    bool operator<(const Slot& other) const noexcept {
        return std::tie(parent, key, index) < std::tie(other.parent, other.key, other.index);
    }
};

// Ties each stack to the copier's lifetime, so both are deleted after a raise too.
struct StackHolder {
    _t_CosStack* stack = _t_CosStack::Create();
    ~StackHolder() { _t_CosStack::Delete(stack); }
};

// Children that are walked: references to indirect objects, and direct
// containers.
bool IsWalked(CosObj child) {
    // An indirect object is walked whatever its type, so an indirect integer is also copied once
    // and shared. FirstVisit and Fill must get the same result from this test for a given entry,
    // or the count of results no longer fits.
    if (CosHandleIsIndirect(child)) return true;
    if (!CosHandleIsDocObj(child)) return false;
    const CosType type = CosObjGetType(child);
    return type == kCosDict || type == kCosArray || type == kCosStream;
}

class GraphCopier {
public:
    GraphCopier(_t_CosDoc* target, const CosObjCopyGraphProcs* procs, void* clientData)
        : target_(target), clientData_(clientData) {
        if (procs) procs_ = *procs;
    }

    CosObj Run(CosObj obj) {
        _t_CosStack* work = work_.stack;
        _t_CosStack::Push(work, obj);
        while (_t_CosStack::Size(work) > 0) {
            const CosObj s = _t_CosStack::Top(work);
            // The position tells an object's own turn from a later reference to it. If A at 0
            // holds B and B at 1 refers to A, A is pushed again at 2. Its recorded depth is 0, so
            // that item just yields A's copy. B is then finished at 1, and A at 0.
            const int32_t n = _t_CosStack::Size(work) - 1;
            const auto found = records_.find(s);
            if (found == records_.end()) {
                FirstVisit(s, n);
                continue;
            }
            if (found->second.state == kVisiting && found->second.depth == n) {
                Finish(s);
                continue;
            }
            // Met again: finished, answered, or below itself (a cycle).
            const Record& rec = found->second;
            // An answer from the object procedure outranks a copy, even one already made.
            _t_CosStack::Push(results_.stack, rec.answered ? rec.answer : rec.copy);
            _t_CosStack::Pop(work);
        }
        return _t_CosStack::Pop(results_.stack);
    }

    CosCopyLedger made;

private:
    CosObj KeyName(CosObj parent, const CosCopyEntry& entry) {
        if (!entry.hasKey) return CosNullObj();
        // Ask and Finish both build their keys here, because a slot is found again by the key's
        // raw handle.
        return CosNewNameFromKey(CosObjGetDocRecord(parent), false, entry.key);
    }

    // The entries of s that are copied: all but a stream dictionary's
    // "Length", which the copied data sets.
    void ReadEntries(CosObj s, KE_vector<CosCopyEntry>* entries) {
        CosCopyReadEntries(s, entries);
        if (!streamDicts_.count(s)) return;
        // A skipped entry is marked, not removed, so the indexes stay those of the source.
        for (CosCopyEntry& entry : *entries) entry.skip = entry.hasKey && entry.key.atom == kAtomLength;
    }

    void FirstVisit(CosObj s, int32_t n) {
        KE_vector<CosCopyEntry> entries;
        ReadEntries(s, &entries);
        const bool stream = CosObjGetType(s) == kCosStream;
        int32_t pending = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].skip) continue;
            const CosObj child = entries[i].value;
            // An answered child is still pushed below. Its record then yields the answer as its
            // result, so Fill finds one result for each walked entry.
            if (CosHandleIsIndirect(child) && procs_.objProc) Ask(s, entries[i], int32_t(i));
            if (IsWalked(child)) {
                if (stream) streamDicts_.insert(child);
                ++pending;
                _t_CosStack::Push(work_.stack, child);
            }
        }
        // Without walked children the copy is filled at once, and Finish later has nothing to put
        // in. Otherwise a container stays empty until then.
        const CosObj copy = CreateCopy(s, pending == 0, entries);
        Record& rec = records_[s];
        rec.copy = copy;
        rec.depth = n;
        rec.pending = pending;
        rec.state = kVisiting;
        // The procedure may be given a container that is still empty, since its walked children
        // have not been visited yet.
        if (CosHandleIsIndirect(s) && !CosObjIsZero(copy) && procs_.notifyProc)
            procs_.notifyProc(clientData_, s, copy);
    }

    void Ask(CosObj parent, const CosCopyEntry& entry, int32_t index) {
        const CosObj key = KeyName(parent, entry);
        CosObj out = CosNullObj();
        const int32_t answer = procs_.objProc(clientData_, entry.value, parent, key, index, target_, &out);
        if (answer != kCosCopyGraphDrop && answer != kCosCopyGraphUseAndFixup && answer != kCosCopyGraphUse)
            return;
        // The answer is stored for the child, not for the slot, so references still waiting on the
        // work stack get it too when they are reached.
        Record& rec = records_[entry.value];
        rec.answered = true;
        rec.answer = answer == kCosCopyGraphDrop ? CosNullObj() : out;
        if (answer == kCosCopyGraphUseAndFixup) slots_.insert(Slot{CosObjRaw(parent), CosObjRaw(key), index});
    }

    CosObj CreateCopy(CosObj s, bool fillNow, const KE_vector<CosCopyEntry>& entries) {
        const bool indirect = CosHandleIsIndirect(s);
        CosObj copy = CosNullObj();
        switch (CosObjGetType(s)) {
            case kCosDict:
                copy = CosNewDict(target_, indirect, 5);
                break;
            case kCosArray:
                copy = CosNewArray(target_, indirect, int32_t(entries.size()));
                break;
            case kCosStream:
                // Always has its dictionary pending: filled by Finish.
                copy = CosNewEmptyStream(target_);
                break;
            default:
                copy = CosCopyScalar(target_, s, indirect);
                if (CosHandleIsDocObj(copy)) made.Add(copy);
                return copy;
        }
        made.Add(copy);
        if (fillNow) Fill(s, copy, entries, 0);
        return copy;
    }

    // Puts into copy the copies of the entries of s: those of walked
    // children lie on the result stack, the first child's on top.
    void Fill(CosObj s, CosObj copy, const KE_vector<CosCopyEntry>& entries, int32_t pending) {
        const CosType type = CosObjGetType(copy);
        int32_t popped = 0;
        // Children were pushed in entry order, so the last is finished first and the first ends on
        // top. For an array [X 7 Y] with X and Y indirect, Y's result is pushed before X's. This
        // loop pops X for index 0, copies 7 directly and pops Y for index 2.
        for (size_t i = 0; i < entries.size(); ++i) {
            const CosCopyEntry& entry = entries[i];
            if (entry.skip) continue;
            CosObj value = CosNullObj();
            if (IsWalked(entry.value)) {
                // Checked before the pop, so that a result belonging to an outer container is not
                // taken.
                if (++popped > pending) KERaiseFatal(kCosErrStackEmpty);
                value = _t_CosStack::Pop(results_.stack);
            } else {
                value = CosCopyScalar(target_, entry.value, false);
            }
            if (type == kCosDict) {
                if (!CosObjIsZero(value)) CosDictPutByKey(copy, entry.key, value);
            } else if (type == kCosArray) {
                // Nulls are stored as well, which keeps the later elements at their source index.
                CosArrayPut(copy, int32_t(i), value);
            } else if (type == kCosStream) {
                // The value here is the finished copy of the stream's dictionary.
                CosStreamCopyData(&s, &copy, &value);
            }
        }
        // The source changed under the walk: the stacks are out of step.
        if (popped != pending) KERaiseFatal(kCosErrStackEmpty);
    }

    void Finish(CosObj s) {
        KE_vector<CosCopyEntry> entries;
        ReadEntries(s, &entries);
        Record& rec = records_[s];
        const CosObj copy = rec.copy;
        if (rec.pending > 0) Fill(s, copy, entries, rec.pending);
        // Runs after Fill, so the procedure sees the copy with its entries in place. In a cycle, a
        // container that the copy refers to may still be unfilled.
        if (procs_.fixupProc && !slots_.empty()) {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].skip) continue;
                const CosObj key = KeyName(s, entries[i]);
                if (slots_.count(Slot{CosObjRaw(s), CosObjRaw(key), int32_t(i)}))
                    procs_.fixupProc(clientData_, copy, s, key, int32_t(i));
            }
        }
        Record& done = records_[s];
        done.depth = -1;
        done.pending = -1;
        done.state = kFinished;
        // This result stands for the item popped next, which keeps the two stacks in step.
        _t_CosStack::Push(results_.stack, copy);
        _t_CosStack::Pop(work_.stack);
    }

    _t_CosDoc* target_;
    CosObjCopyGraphProcs procs_{nullptr, nullptr, nullptr};
    void* clientData_;
    StackHolder work_;
    StackHolder results_;
    KE_map<CosObj, Record, CosObjLess> records_;
    KE_set<Slot> slots_;
    KE_set<CosObj, CosObjLess> streamDicts_;
};

int32_t DropEveryReference(void*, CosObj, CosObj, CosObj, int32_t, _t_CosDoc*, CosObj* out) {
    *out = CosNullObj();
    return kCosCopyGraphDrop;
}

}  // namespace

CosObj CosObjCopyGraph(CosObj obj, _t_CosDoc* target, const CosObjCopyGraphProcs* procs, void* clientData) {
    CosDocRequire(target);
    if (CosHandleIsDocObj(obj) && !CosObjGetDocRecord(obj)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    GraphCopier copier(target, procs, clientData);
    CosObj copy = CosNullObj();
    // The copier is built outside the guarded call, so its ledger still exists when Undo needs it.
    const KEErrorCode code = KECatchRaise([&] { copy = copier.Run(obj); });
    if (code) {
        // Nothing half-copied stays behind for a save to write.
        copier.made.Undo();
        KERaiseFatal(code);
    }
    return copy;
}

CosObj CosObjCopyGraphToDoc(CosObj obj, _t_CosDoc* target) {
    // The procedure is asked about entries only, so obj itself is copied even when indirect. If it
    // refers to itself, that entry becomes null.
    const CosObjCopyGraphProcs procs{DropEveryReference, nullptr, nullptr};
    return CosObjCopyGraph(obj, target, &procs, nullptr);
}
