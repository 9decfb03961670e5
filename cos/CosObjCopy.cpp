/*
 * Copies an object by making empty containers first and filling them from queues, so nesting in
 * the source does not deepen the call stack. Run converts the root, and Convert hands back a
 * scalar, a known copy or a new one from NewCopy, which queues the containers it makes. FillDict
 * and FillArray convert the entries and so may queue more work. The copies made are noted in a
 * ledger, which Run undoes on a raise.
 */
#include "cos/CosObjCopy.h"

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosErrors.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomLength = 18;

}  // namespace

CosObjCopyMachine::CosObjCopyMachine(_t_CosDoc* source, _t_CosDoc* target, bool copyIndirect)
    : source_(source), target_(target), copyIndirect_(copyIndirect ? 1 : 0) {}

CosObjCopyMachine::~CosObjCopyMachine() = default;

CosObj CosObjCopyMachine::Run(CosObj obj) {
    CosObj result = CosNullObj();
    const KEErrorCode code = KECatchRaise([&] {
        // The flag is set for the root's Convert alone, so an indirect root is copied even without
        // copyIndirect. Its children are not covered, because Convert only queues a container and
        // the filling starts after the flag is cleared.
        rootPending_ = 1;
        result = Convert(obj);
        rootPending_ = 0;
        for (;;) {
            while (!dictTasks_.empty()) {
                // The task is taken by value, since FillDict may push to this same queue after the
                // front is gone.
                const dictTaskData task = dictTasks_.front();
                dictTasks_.pop_front();
                FillDict(task);
            }
            // The dictionaries have just run out here, so an empty array queue means that no
            // container is left to fill.
            if (arrayTasks_.empty()) break;
            const arrayTaskData task = arrayTasks_.front();
            arrayTasks_.pop_front();
            FillArray(task);
        }
        // By now each stream's new dictionary holds its converted entries.
        while (!streamTasks_.empty()) {
            const streamTaskData task = streamTasks_.front();
            streamTasks_.pop_front();
            CosStreamCopyData(&task.source, &task.copy, &task.dict);
        }
    });
    if (code) {
        // Nothing half-copied stays behind for a save to write.
        made_.Undo();
        KERaiseFatal(code);
    }
    return result;
}

CosObj CosObjCopyMachine::Convert(CosObj x) {
    if (!CosHandleIsDocObj(x)) return CosCopyScalar(target_, x, false);
    const CosType type = CosObjGetType(x);
    if (type == kCosNull) return CosNullObj();
    const bool indirect = CosHandleIsIndirect(x);
    if (indirect) {
        if (!copyIndirect_ && !rootPending_) return target_ == source_ ? x : CosNullObj();
        const auto found = copies_.find(x);
        if (found != copies_.end()) return found->second;
    }
    const CosObj copy = NewCopy(x, type, indirect);
    // Recorded while still unfilled, which is what ends cycles: if A holds B and B refers back to
    // A, filling B's copy finds A's copy here instead of making another.
    if (indirect) copies_[x] = copy;
    return copy;
}

CosObj CosObjCopyMachine::NewCopy(CosObj x, CosType type, bool indirect) {
    CosObj copy = CosNullObj();
    switch (type) {
        case kCosDict:
            copy = CosNewDict(target_, indirect, 0);
            made_.Add(copy);
            dictTasks_.push_back({x, copy, this, false});
            return copy;
        case kCosArray:
            copy = CosNewArray(target_, indirect, 0);
            made_.Add(copy);
            arrayTasks_.push_back({x, copy});
            return copy;
        case kCosStream: {
            copy = CosNewEmptyStream(target_);
            made_.Add(copy);
            // The dictionary is direct, always a new one of its own.
            const CosObj dict = CosNewDict(target_, false, 0);
            made_.Add(dict);
            dictTasks_.push_back({CosStreamDict(x), dict, this, true});
            streamTasks_.push_back({x, copy, dict});
            return copy;
        }
        default:
            copy = CosCopyScalar(target_, x, indirect);
            if (CosHandleIsDocObj(copy)) made_.Add(copy);
            return copy;
    }
}

void CosObjCopyMachine::FillDict(const dictTaskData& task) {
    KE_vector<CosCopyEntry> entries;
    CosCopyReadEntries(task.source, &entries);
    for (const CosCopyEntry& entry : entries) {
        // The copied data sets it; a reference would copy an object that
        // nothing refers to afterwards.
        if (task.streamDict && entry.hasKey && entry.key.atom == kAtomLength) continue;
        const CosObj value = Convert(entry.value);
        // A null value gets no key in the copy, whereas FillArray stores nulls so that later
        // elements keep their index.
        if (!CosObjIsZero(value)) CosDictPutByKey(task.copy, entry.key, value);
    }
}

void CosObjCopyMachine::FillArray(const arrayTaskData& task) {
    KE_vector<CosCopyEntry> entries;
    CosCopyReadEntries(task.source, &entries);
    for (size_t i = 0; i < entries.size(); ++i) CosArrayPut(task.copy, int32_t(i), Convert(entries[i].value));
}

CosObj CosObjCopy(CosObj obj, _t_CosDoc* doc, bool copyIndirect) {
    CosDocRequire(doc);
    if (!CosHandleIsDocObj(obj)) {
        doc->RegisterScalar(obj);
        return obj;
    }
    _t_CosDoc* source = CosObjGetDocRecord(obj);
    if (!source) KERaiseFatal(COS_ERR_OBJECT_GONE);
    CosObjCopyMachine machine(source, doc, copyIndirect);
    return machine.Run(obj);
}

CosObj CosObjCopy(CosObj obj, CosDoc doc, KEBool16 copyIndirect) {
    return CosObjCopy(obj, CosDocCheck(doc), copyIndirect != 0);
}
